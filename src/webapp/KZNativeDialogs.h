#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The native dialogs that plug-ins open over their page: choosing a file of
// the device and a yes-or-no question. Both answer later, exactly once, on the
// main thread; the event loop runs while they wait. Tests put their own
// answers in place with the setters.
namespace KZNativeDialogs {

using FileAnswer = std::function<void(const std::optional<QString> &path)>;
using QuestionAnswer = std::function<void(bool yes)>;
using FileChooser = std::function<void(QWidget *parent, const QString &title, FileAnswer answer)>;
using Question =
    std::function<void(const QString &title, const QString &text, const QString &yesTitle, QuestionAnswer answer)>;

// The chosen file's absolute path, or nullopt when the user cancelled.
void chooseFile(QWidget *parent, const QString &title, FileAnswer answer);
// "取消" answers no, the yes button yes.
void ask(const QString &title, const QString &text, const QString &yesTitle, QuestionAnswer answer);

// Replace the dialogs; an empty function puts the built-in one back. Each
// returns the one that was in place.
FileChooser setFileChooser(FileChooser chooser);
Question setQuestion(Question question);

} // namespace KZNativeDialogs
