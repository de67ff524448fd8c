#pragma once

#include <QJsonValue>
#include <QString>

class HybridPlugin;

// Whether the page that runs a plug-in may read the user's session and
// customer data: only a catalogue app whose own description asks for a login
// ("needlogin"), running from its own folder. Everyone else gets the answers
// of a logged-out device. Main thread.
class KZSessionAccess {
public:
    static bool mayReadSession(const HybridPlugin &plugin);
    // The page is the node's web home page ("webview"), which the portal
    // embeds; it reads the user's default numbers whichever app was opened
    // last.
    static bool isHomePage(const HybridPlugin &plugin);

    // A plug-in argument as text: texts as they are, numbers in decimal,
    // flags as "1"/"0"; anything else empty.
    static QString textOf(const QJsonValue &value);
};
