/*
 * Each call appends what it was given to a public list or counter on the backend, then answers
 * from fields the test set beforehand. Push registration answers later on the main queue. The
 * composers keep their finish handlers until the test ends them, oldest first. The WeChat and
 * Yixin URL handlers give the first queued response to the delegate. The QQ and Weibo calls only
 * record and return a knob.
 */
#include "RecordingBackends.h"

#include "DispatchQueue.h"

void RecordingPushBackend::registerForRemoteNotifications(int types, PushRegistrar::TokenHandler registered,
                                                          PushRegistrar::FailureHandler failed)
{
    ++registrations;
    registeredTypes.append(types);
    // Copies token and error at call time, so the queued answer reflects what the test had set
    // then, not changes made before the queue runs.
    const std::optional<QByteArray> answer = token;
    const QString failure = error;
    // The answer goes through DispatchQueue::mainAsync, so neither handler runs inside this call.
    DispatchQueue::mainAsync([answer, failure, registered, failed] {
        // A set token wins even if error is also set; with no token and a null failed handler,
        // nothing is reported at all.
        if (answer) {
            if (registered)
                registered(*answer);
        } else if (failed) {
            failed(failure);
        }
    });
}

void RecordingComposerBackend::presentMessageComposer(const MessageComposeViewController &controller,
                                                      MessageComposer::MessageFinished finished)
{
    presentedMessages.append(controller);
    m_messageHandlers.append(std::move(finished));
}

void RecordingComposerBackend::presentMailComposer(const MailComposeViewController &controller,
                                                   MessageComposer::MailFinished finished)
{
    presentedMails.append(controller);
    m_mailHandlers.append(std::move(finished));
}

bool RecordingComposerBackend::finishMessage(MessageComposeResult result)
{
    // False means no presented message composer is waiting; handlers are taken in the order
    // presentMessageComposer stored them.
    if (m_messageHandlers.isEmpty())
        return false;
    // Removed before it is called, so a handler that presents another composer appends behind the
    // rest.
    const MessageComposer::MessageFinished finished = m_messageHandlers.takeFirst();
    // A null handler still counts as finished and true comes back.
    if (finished)
        finished(result);
    return true;
}

bool RecordingComposerBackend::finishMail(MailComposeResult result, const QString &error)
{
    if (m_mailHandlers.isEmpty())
        return false;
    const MessageComposer::MailFinished finished = m_mailHandlers.takeFirst();
    if (finished)
        finished(result, error);
    return true;
}

bool RecordingWeChatBackend::registerApp(const QString &appId)
{
    registeredIds.append(appId);
    return true;
}

bool RecordingWeChatBackend::sendReq(const WeChatApi::SendMessageReq &request)
{
    sentMessages.append(request);
    // The request is recorded even when installed is false; only the return value reports the
    // failure.
    return installed;
}

bool RecordingWeChatBackend::sendReq(const WeChatApi::SendAuthReq &request)
{
    sentAuths.append(request);
    return installed;
}

bool RecordingWeChatBackend::handleOpenURL(const QUrl &url, WeChatApi::Delegate *delegate)
{
    openedUrls.append(url);
    // The URL is recorded first, so it shows in openedUrls even when no response is queued and
    // false comes back.
    if (pendingResponses.isEmpty())
        return false;
    // Each URL consumes one response: with two queued, the second URL delivers the second.
    const WeChatApi::Resp response = pendingResponses.takeFirst();
    if (delegate)
        delegate->onResp(response);
    return true;
}

bool RecordingYixinBackend::registerApp(const QString &appId)
{
    registeredIds.append(appId);
    return true;
}

bool RecordingYixinBackend::sendReq(const YixinApi::SendMessageReq &request)
{
    sentMessages.append(request);
    return installed;
}

bool RecordingYixinBackend::handleOpenURL(const QUrl &url, YixinApi::Delegate *delegate)
{
    openedUrls.append(url);
    if (pendingResponses.isEmpty())
        return false;
    const YixinApi::Resp response = pendingResponses.takeFirst();
    if (delegate)
        delegate->onReceiveResponse(response);
    return true;
}

bool RecordingQQBackend::authorize(TencentOAuth *oauth, const QStringList &permissions)
{
    authorisations.append(permissions);
    // Only the latest oauth is kept; the QPointer turns null once that object is destroyed.
    authorising = oauth;
    return startAuthorisation;
}

bool RecordingQQBackend::getUserInfo(TencentOAuth *)
{
    ++userInfoRequests;
    return true;
}

bool RecordingQQBackend::handleOpenURL(const QUrl &url)
{
    openedUrls.append(url);
    return true;
}

int RecordingQQBackend::sendText(const QString &text)
{
    sentTexts.append(text);
    // The installed knob picks between the success and not-installed codes; the text is recorded
    // either way.
    return installed ? QQApiInterface::EQQAPISENDSUCESS : QQApiInterface::EQQAPIQQNOTINSTALLED;
}

bool RecordingSinaWeiboBackend::handleOpenURL(SinaWeibo *, const QUrl &url)
{
    openedUrls.append(url);
    // The URL is recorded whatever handleUrls answers.
    return handleUrls;
}

bool RecordingTencentWeiboBackend::handleOpenURL(WeiboApi *, const QUrl &url)
{
    openedUrls.append(url);
    return handleUrls;
}
