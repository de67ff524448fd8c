#pragma once

#include <QString>

class QFileDialog;
class QTranslator;
class QWidget;

// The file picker of the app: Qt's own dialog (the same on every desktop),
// in the user's language and laid out to fit inside the phone-sized window.
class KZFileDialog {
public:
    // A dialog that deletes itself on close, over the window of `parent`
    // (the active window when none), no larger than it. "~" typed in its
    // name box is the user's home (UserEnvironment); "~name" another
    // user's.
    static QFileDialog *make(QWidget *parent, const QString &title, const QString &folder);
    // Loads Qt's own translations (qtbase) for the Chinese of the app's
    // texts: the dialogs' labels and buttons. The installed translator
    // (owned by the application), none when they were not found.
    static QTranslator *installTranslations();
};
