#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The phone's SMS and mail composers. A desktop has no text-message service
// and no mail account the app can use: by default the SMS composer is there
// but cannot send, and the mail composer is missing (callers fall back to a
// "mailto:" address). Tests install a recording backend that presents and
// finishes composers on request. Main thread.

struct MessageComposeViewController {
    QString body;
    QStringList recipients;
};

enum class MessageComposeResult { Cancelled, Sent, Failed };

class MessageComposeViewControllerDelegate {
public:
    virtual ~MessageComposeViewControllerDelegate() = default;
    // The page dismisses the composer itself.
    virtual void messageComposeViewController(const MessageComposeViewController &controller,
                                              MessageComposeResult didFinishWithResult) = 0;
};

struct MailComposeViewController {
    struct Attachment {
        QByteArray data;
        QString mimeType;
        QString fileName;
    };
    QString subject;
    QStringList toRecipients;
    QStringList ccRecipients;
    QStringList bccRecipients;
    QList<Attachment> attachments;
    QString messageBody;
    bool isHTML = false;
};

enum class MailComposeResult { Cancelled, Saved, Sent, Failed };

class MailComposeViewControllerDelegate {
public:
    virtual ~MailComposeViewControllerDelegate() = default;
    // error: empty unless the result is Failed.
    virtual void mailComposeController(const MailComposeViewController &controller,
                                       MailComposeResult didFinishWithResult, const QString &error) = 0;
};

class MessageComposer {
public:
    using MessageFinished = std::function<void(MessageComposeResult)>;
    using MailFinished = std::function<void(MailComposeResult, const QString &error)>;

    class Backend {
    public:
        virtual ~Backend() = default;
        // Whether the composer classes exist at all.
        virtual bool messageComposerAvailable() const = 0;
        virtual bool canSendText() const = 0;
        virtual bool mailComposerAvailable() const = 0;
        virtual bool canSendMail() const = 0;
        // Each presented composer finishes later through its handler, once.
        virtual void presentMessageComposer(const MessageComposeViewController &controller,
                                            MessageFinished finished) = 0;
        virtual void presentMailComposer(const MailComposeViewController &controller, MailFinished finished) = 0;
    };

    static bool messageComposerAvailable();
    static bool canSendText();
    static bool mailComposerAvailable();
    static bool canSendMail();
    // The delegate (a QObject deriving from the delegate interface) hears the
    // result, unless it is gone by then.
    static void presentMessageComposer(const MessageComposeViewController &controller, QObject *delegate);
    static void presentMailComposer(const MailComposeViewController &controller, QObject *delegate);

    static void setBackend(std::shared_ptr<Backend> backend);
    static std::shared_ptr<Backend> backend();
};
