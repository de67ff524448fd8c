#include "KZFileDialog.h"

#include "Logging.h"
#include "UserEnvironment.h"

#include <QApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QTranslator>

namespace {

// "~" alone, or before a "/", as the user's own home: the dialog reads it as
// HOME, which names the engine's folder in the app's home. "~name" (the
// home of the user of that name) stays as it is.
QString withUsersHome(const QString &text)
{
    if (text != QLatin1String("~") && !text.startsWith(QLatin1String("~/")))
        return text;
    return UserEnvironment::home() + text.mid(1);
}

// Reads a "~" still alone in the name box as the user's home when the
// choice is made.
class UsersFileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        if (auto *name = findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(withUsersHome(name->text()));
        QFileDialog::accept();
    }
};

} // namespace

QFileDialog *KZFileDialog::make(QWidget *parent, const QString &title, const QString &folder)
{
    QWidget *window = parent ? parent->window() : QApplication::activeWindow();
    auto *dialog = new UsersFileDialog(window, title, folder);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setViewMode(QFileDialog::List);
    dialog->setSizeGripEnabled(false);
    // The places side bar and the view switches need more width than a
    // phone-sized window has; the folder box and the list remain.
    for (const char *name : {"sidebar", "listModeButton", "detailModeButton"}) {
        if (auto *part = dialog->findChild<QWidget *>(QLatin1String(name)))
            part->hide();
    }
    // "~/" as it is typed or pasted, so that the completer lists the user's
    // home; "~" alone may still become "~name".
    if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
        QObject::connect(name, &QLineEdit::textEdited, name, [name](const QString &text) {
            if (!text.startsWith(QLatin1String("~/")))
                return;
            const QString expanded = withUsersHome(text);
            const int cursor = name->cursorPosition();
            name->setText(expanded);
            name->setCursorPosition(cursor > 0 ? cursor + int(expanded.size() - text.size()) : 0);
        });
    }
    if (window) {
        const QRect frame = window->geometry();
        const QSize size = dialog->minimumSizeHint().expandedTo(QSize(frame.width(), frame.height() * 2 / 3));
        dialog->resize(size.boundedTo(frame.size()));
        dialog->move(frame.x() + (frame.width() - dialog->width()) / 2,
                     frame.y() + (frame.height() - dialog->height()) / 2);
    }
    return dialog;
}

QTranslator *KZFileDialog::installTranslations()
{
    auto *translator = new QTranslator(qApp);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        KZLOG_WARN("{}", "Qt's Chinese translations (qtbase_zh_CN) not found; Qt's own dialogs stay in English");
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}
