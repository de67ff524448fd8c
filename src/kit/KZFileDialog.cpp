#include "KZFileDialog.h"

#include "Logging.h"
#include "UserEnvironment.h"

#include <QApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QTranslator>

QFileDialog *KZFileDialog::make(QWidget *parent, const QString &title, const QString &folder)
{
    QWidget *window = parent ? parent->window() : QApplication::activeWindow();
    auto *dialog = new QFileDialog(window, title, folder);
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
    // The dialog reads "~" as HOME, which names the engine's folder in the
    // app's home: typed, it is the user's own home.
    if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
        QObject::connect(name, &QLineEdit::textEdited, name, [name](const QString &text) {
            if (text != QLatin1String("~") && !text.startsWith(QLatin1String("~/")))
                return;
            const QString home = UserEnvironment::home();
            const int cursor = name->cursorPosition();
            name->setText(home + text.mid(1));
            name->setCursorPosition(cursor > 0 ? cursor - 1 + int(home.size()) : 0);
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
