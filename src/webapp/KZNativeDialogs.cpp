/*
 * Routes file choice and yes-or-no questions either to a replaceable function held in a static
 * slot or to a built-in Qt dialog. chooseFile and ask test their slot on each call, so setting an
 * empty function returns them to the built-in dialogs. The setters hand back whatever was in
 * place, letting a caller restore it.
 */
#include "KZNativeDialogs.h"

#include "UserEnvironment.h"

#include "AlertView.h"
#include "KZFileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include <memory>

namespace KZNativeDialogs {

namespace {

// Function-local statics are created on first use and start empty, which selects the built-in
// dialogs.
FileChooser &chooserSlot()
{
    static FileChooser slot;
    return slot;
}

Question &questionSlot()
{
    static Question slot;
    return slot;
}

void builtInChooser(QWidget *parent, const QString &title, FileAnswer answer)
{
    QFileDialog *dialog = KZFileDialog::make(parent, title, UserEnvironment::home());
    dialog->setFileMode(QFileDialog::ExistingFile);
    // The answer lives in one shared copy. The first of selection, rejection or the dialog's
    // destruction empties it before calling it, so later signals find it empty and do nothing.
    auto shared = std::make_shared<FileAnswer>(std::move(answer));
    auto once = [shared](const std::optional<QString> &path) {
        if (!*shared)
            return;
        const FileAnswer answer = std::exchange(*shared, {});
        answer(path);
    };
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [once](const QString &path) { once(QFileInfo(path).absoluteFilePath()); });
    QObject::connect(dialog, &QDialog::rejected, dialog, [once] { once(std::nullopt); });
    QObject::connect(dialog, &QObject::destroyed, [once] { once(std::nullopt); });
    dialog->open();
}

void builtInQuestion(const QString &title, const QString &text, const QString &yesTitle, QuestionAnswer answer)
{
    auto *alert = new AlertView(title, text, QStringLiteral("取消"), {yesTitle});
    QObject::connect(alert, &AlertView::clickedButtonAtIndex, alert,
                     [answer, cancel = alert->cancelButtonIndex()](int index) {
                         if (answer)
                             answer(index != cancel);
                     });
    alert->show();
}

} // namespace

void chooseFile(QWidget *parent, const QString &title, FileAnswer answer)
{
    if (chooserSlot())
        chooserSlot()(parent, title, std::move(answer));
    else
        builtInChooser(parent, title, std::move(answer));
}

void ask(const QString &title, const QString &text, const QString &yesTitle, QuestionAnswer answer)
{
    if (questionSlot())
        questionSlot()(title, text, yesTitle, std::move(answer));
    else
        builtInQuestion(title, text, yesTitle, std::move(answer));
}

FileChooser setFileChooser(FileChooser chooser)
{
    return std::exchange(chooserSlot(), std::move(chooser));
}

Question setQuestion(Question question)
{
    return std::exchange(questionSlot(), std::move(question));
}

} // namespace KZNativeDialogs
