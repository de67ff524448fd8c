#pragma once

#include <QString>

class AlertView;

// The alert of the platform's "900001" answers: the platform's message under
// an empty title with the one button "确定".
class KZCentralAlert {
public:
    // Makes every such answer show the alert (the app delegate calls it at
    // launch).
    static void install();
    // Shows the alert now; it goes by itself when tapped. Main thread.
    static AlertView *showAlert(const QString &message);
};
