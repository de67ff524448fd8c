/*
 * Routes composer requests to one process-wide backend, made lazily as DesktopComposers unless
 * another has been installed. The desktop backend logs a warning and reports Failed from a later
 * main-loop turn, so callers see the same asynchronous finish a real composer gives. The static
 * present methods turn the backend's result into a delegate call, and they look the delegate up
 * only when the result arrives.
 */
#include "MessageComposer.h"

#include "DispatchQueue.h"
#include "Logging.h"

#include <QMutex>

namespace {

class DesktopComposers : public MessageComposer::Backend {
public:
    bool messageComposerAvailable() const override { return true; }
    bool canSendText() const override { return false; }
    bool mailComposerAvailable() const override { return false; }
    bool canSendMail() const override { return false; }
    void presentMessageComposer(const MessageComposeViewController &,
                                MessageComposer::MessageFinished finished) override
    {
        KZLOG_WARN("{}", "text messages cannot be sent from this system");
        DispatchQueue::mainAsync([finished] {
            if (finished)
                finished(MessageComposeResult::Failed);
        });
    }
    void presentMailComposer(const MailComposeViewController &, MessageComposer::MailFinished finished) override
    {
        KZLOG_WARN("{}", "there is no mail composer on this system");
        DispatchQueue::mainAsync([finished] {
            if (finished)
                finished(MailComposeResult::Failed, QStringLiteral("no mail composer"));
        });
    }
};

QMutex g_composerLock;
std::shared_ptr<MessageComposer::Backend> g_composerBackend;

} // namespace

std::shared_ptr<MessageComposer::Backend> MessageComposer::backend()
{
    QMutexLocker lock(&g_composerLock);
    // If setBackend was given a null backend, a fresh default is made here on the next call.
    if (!g_composerBackend)
        g_composerBackend = std::make_shared<DesktopComposers>();
    return g_composerBackend;
}

void MessageComposer::setBackend(std::shared_ptr<Backend> backend)
{
    QMutexLocker lock(&g_composerLock);
    g_composerBackend = std::move(backend);
}

bool MessageComposer::messageComposerAvailable()
{
    return backend()->messageComposerAvailable();
}

bool MessageComposer::canSendText()
{
    return backend()->canSendText();
}

bool MessageComposer::mailComposerAvailable()
{
    return backend()->mailComposerAvailable();
}

bool MessageComposer::canSendMail()
{
    return backend()->canSendMail();
}

void MessageComposer::presentMessageComposer(const MessageComposeViewController &controller, QObject *delegate)
{
    // The QPointer goes null if the delegate is destroyed before the composer finishes, so the
    // dynamic_cast yields null and nothing is called. A QObject that does not implement the
    // delegate interface is skipped the same way. The controller is captured by value, so the
    // delegate gets the fields as they were presented.
    QPointer<QObject> target(delegate);
    backend()->presentMessageComposer(controller, [target, controller](MessageComposeResult result) {
        if (auto *d = dynamic_cast<MessageComposeViewControllerDelegate *>(target.data()))
            d->messageComposeViewController(controller, result);
    });
}

void MessageComposer::presentMailComposer(const MailComposeViewController &controller, QObject *delegate)
{
    QPointer<QObject> target(delegate);
    backend()->presentMailComposer(controller, [target, controller](MailComposeResult result, const QString &error) {
        if (auto *d = dynamic_cast<MailComposeViewControllerDelegate *>(target.data()))
            d->mailComposeController(controller, result, error);
    });
}
