#include "KZFileDialog.h"

#include "Logging.h"

#include <QApplication>
#include <QFileDialog>
#include <QLibraryInfo>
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
