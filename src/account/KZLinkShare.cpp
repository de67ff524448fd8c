/*
 * Shares the app's link for one page through several channels: link messages through WeChatApi and
 * YixinApi, two weibo clients reached through action sheets, and the SMS and mail composers. The
 * constructor subscribes to account notifications on NotificationCenter; these open the sheets and
 * composers or close the share view, and the destructor unsubscribes. Each channel reports back
 * through the delegate-style methods here, such as the request overloads, didReceiveRawData and
 * the composer results, and most of them end in an alert. The shared address comes from
 * GlobalData's server code.
 */
#include "KZLinkShare.h"

#include "AccountNotifications.h"
#include "ActionSheet.h"
#include "AlertView.h"
#include "AppConfig.h"
#include "GlobalData.h"
#include "KZAccountHooks.h"
#include "KZGlobalView.h"
#include "KZURLOpener.h"
#include "KitImage.h"
#include "Logging.h"
#include "NotificationCenter.h"
#include "TabBarController.h"
#include "ViewController.h"
#include "WeChatApi.h"
#include "YixinApi.h"

#include <QUrlQuery>

namespace {

const QString kShareTitle = QStringLiteral("欢迎使用晴川汇");
const QString kLinkFormat = QStringLiteral("晴川汇分享地址:%1");
const QString kSmsPrefix = QStringLiteral("晴川汇分享地址：");
const QString kShareHint = QStringLiteral("温馨提示");
const QString kShareSent = QStringLiteral("微博已经发送");
const QString kSendFailed = QStringLiteral("发送频率过高，或网络出现问题请您过会再发。");
const QString kAuthCancelled = QStringLiteral("微博授权已注销");
const QString kSmsTooOld = QStringLiteral("iOS版本过低,iOS4.0以上才支持程序内发送短信");
const QString kNoSms = QStringLiteral("该设备不支持短信功能");
const QString kNoMail = QStringLiteral("你的邮件功能未激活，请激活后使用");
const QString kMailSaved = QStringLiteral("邮件保存成功");
const QString kMailSent = QStringLiteral("邮件发送成功");
const QString kMailFailed = QStringLiteral("邮件发送失败");
const QString kCannotOpenMail = QStringLiteral("无法打开邮件应用");
const QString kShareCancel = QStringLiteral("取消");
const QString kShareOk = QStringLiteral("确定");
const QString kSendToSina = QStringLiteral("发送到新浪微博");
const QString kSendToTencent = QStringLiteral("发送到腾讯微博");
const QString kRevoke = QStringLiteral("取消授权");
const QString kMailFallbackSubject = QStringLiteral("my email!");
const QString kMailFallbackBody = QStringLiteral("邮件没有指定发送用户");

QByteArray pngOf(const QString &imageName)
{
    return KitImage::pngData(KitImage::imageNamed(imageName).toImage());
}

} // namespace

// The page is the QObject parent, so this object lives no longer than the page; m_page is still
// tested before addShareView uses it.
KZLinkShare::KZLinkShare(ViewController *page) : QObject(page), m_page(page)
{
    using namespace AccountNotifications;
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(this, QLatin1String(kSinaWeiboDidLogin), [this](const Notification &) { addShareView(); });
    center.addObserver(this, QLatin1String(kSinaWeiboShareAuth), [this](const Notification &) { addShareView(); });
    center.addObserver(this, QLatin1String(kTencentDidAuthFinish), [this](const Notification &note) {
        // The notification's object carries the Tencent API client. qobject_cast gives null for
        // anything else, and actionSheetClicked then does nothing for that sheet.
        tencentShareView(qobject_cast<WeiboApi *>(note.object.value<QObject *>()));
    });
    center.addObserver(this, QLatin1String(kMessageCompose),
                       [this](const Notification &) { MessageComposeViewNotification(); });
    center.addObserver(this, QLatin1String(kMailCompose),
                       [this](const Notification &) { mailComposeViewNotification(); });
    center.addObserver(this, QLatin1String(kCloseButtonClicked), [this](const Notification &) { closeButtonClick(); });
}

KZLinkShare::~KZLinkShare()
{
    // Removes every observer registered with this object as owner, so no lambda runs on a
    // destroyed object.
    NotificationCenter::defaultCenter().removeObserver(this);
}

QString KZLinkShare::shareUrl()
{
    return GlobalData::shareInstance().qnServerCode.shareUrl;
}

QString KZLinkShare::linkText()
{
    return kLinkFormat.arg(shareUrl());
}

QUrl KZLinkShare::fallbackMailUrl()
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // The recipient comes from AppConfig, while the subject and body are fixed fallback texts,
    // percent-encoded into the query.
    url.setPath(AppConfig::shared().value(QLatin1String(AppConfig::kShareMailRecipient)));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), kMailFallbackSubject);
    query.addQueryItem(QStringLiteral("body"), kMailFallbackBody);
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

void KZLinkShare::closeButtonClick()
{
    if (QWidget *sheet = m_shareViewController)
        KZGlobalView::remove(sheet);
    // Clearing the pointer makes a second close notification do nothing.
    m_shareViewController = nullptr;
}

void KZLinkShare::sendLinkContent()
{
    WeChatApi::SendMessageReq request;
    request.bText = false;
    request.message.title = kShareTitle;
    request.message.description = linkText();
    request.message.thumbData = pngOf(QStringLiteral("iconShare"));
    request.message.webpageUrl = shareUrl();
    // The WeChat target is m_scene; the Yixin request below uses m_yxScene in the same way.
    request.scene = m_scene;
    WeChatApi::sendReq(request);
}

void KZLinkShare::yxSendLinkContent()
{
    YixinApi::SendMessageReq request;
    request.bText = false;
    request.message.title = kShareTitle;
    request.message.description = linkText();
    request.message.thumbData = pngOf(QStringLiteral("iconShare"));
    request.message.webpageUrl = shareUrl();
    request.scene = m_yxScene;
    YixinApi::sendReq(request);
}

SinaWeibo *KZLinkShare::sinaWeibo()
{
    SinaWeibo *client = KZAccountHooks::sinaWeibo();
    if (client)
        client->setDelegate(this);
    return client;
}

void KZLinkShare::addShareView()
{
    TabBarController *tabs = m_page ? m_page->tabBarController() : nullptr;
    // The Sina sheet appears only while the page's tab bar has kMineTab selected; with no page or
    // no tab bar, nothing is shown.
    if (!tabs || tabs->selectedIndex() != kMineTab)
        return;
    // Button 0 sends and button 1 revokes, and actionSheetClicked relies on that order; any other
    // index does nothing.
    auto *sheet = new ActionSheet(QString(), kShareCancel, kSendToSina, {kRevoke});
    sheet->setTag(kSinaSheetTag);
    connect(sheet, &OverlayView::clickedButtonAtIndex, this,
            [this, sheet](int index) { actionSheetClicked(sheet->tag(), index); });
    sheet->show();
}

void KZLinkShare::tencentShareView(WeiboApi *wbapi)
{
    m_wbapi = wbapi;
    auto *sheet = new ActionSheet(QString(), kShareCancel, kSendToTencent, {kRevoke});
    sheet->setTag(kTencentSheetTag);
    connect(sheet, &OverlayView::clickedButtonAtIndex, this,
            [this, sheet](int index) { actionSheetClicked(sheet->tag(), index); });
    sheet->show();
}

void KZLinkShare::actionSheetClicked(int tag, int buttonIndex)
{
    if (tag == kSinaSheetTag) {
        // sinaWeibo() also makes this object the client's delegate, so the request overloads below
        // receive the outcome.
        SinaWeibo *client = sinaWeibo();
        if (!client)
            return;
        if (buttonIndex == 0) {
            client->requestWithURL(QStringLiteral("statuses/update.json"), {{QStringLiteral("status"), linkText()}},
                                   QStringLiteral("POST"), this);
        } else if (buttonIndex == 1) {
            // Logging out shows its alert at once, without waiting for any answer.
            client->logOut();
            alertWithTitle(QString(), kAuthCancelled);
        }
        return;
    }
    if (tag == kTencentSheetTag) {
        if (!m_wbapi)
            return;
        if (buttonIndex == 0) {
            // The picture goes as PNG bytes alongside the text, with the app key taken from
            // AppConfig.
            const QVariantMap params{
                {QStringLiteral("format"), QStringLiteral("json")},
                {QStringLiteral("content"), linkText()},
                {QStringLiteral("oauth_consumer_key"),
                 AppConfig::shared().value(QLatin1String(AppConfig::kTencentWeiboAppKey))},
                {QStringLiteral("pic"), pngOf(QStringLiteral("iconShare"))},
            };
            m_wbapi->requestWithParams(params, QStringLiteral("t/add_pic"), QStringLiteral("POST"), this);
            // Success is told by the answer (didReceiveRawData), not before it.
        } else if (buttonIndex == 1) {
            m_wbapi->cancelAuth();
            alertWithTitle(QString(), kAuthCancelled);
        }
    }
}

void KZLinkShare::request(SinaWeiboRequest *, const QVariantMap &)
{
    // Called with the parsed answer of a Sina request, which is reported as sent.
    alertWithTitle(kShareHint, kShareSent);
}

void KZLinkShare::request(SinaWeiboRequest *, const QString &)
{
    // The error text is not shown; the alert gives a fixed message instead.
    alertWithTitle(kShareHint, kSendFailed);
}

void KZLinkShare::didReceiveRawData(const QByteArray &, int)
{
    // Any raw answer to the Tencent request is reported as sent; its bytes and code are not read.
    alertWithTitle(kShareHint, kShareSent);
}

void KZLinkShare::didFailWithError(const QString &, int)
{
    alertWithTitle(kShareHint, kSendFailed);
}

void KZLinkShare::MessageComposeViewNotification()
{
    // Two separate checks give two different alerts: one when there is no composer at all, and one
    // when the device cannot send text.
    if (!MessageComposer::messageComposerAvailable()) {
        alertWithTitle(kShareHint, kSmsTooOld);
        return;
    }
    if (!MessageComposer::canSendText()) {
        alertWithTitle(kShareHint, kNoSms);
        return;
    }
    MessageComposeViewController composer;
    // The SMS body is kSmsPrefix followed by the bare address, not linkText.
    composer.body = kSmsPrefix + shareUrl();
    composer.recipients = QStringList{QString()};
    MessageComposer::presentMessageComposer(composer, this);
}

void KZLinkShare::messageComposeViewController(const MessageComposeViewController &, MessageComposeResult result)
{
    switch (result) {
    case MessageComposeResult::Cancelled:
        // SMS results are only logged, and no alert follows them.
        KZLOG_INFO("{}", "Result:canceled");
        break;
    case MessageComposeResult::Sent:
        KZLOG_INFO("{}", "Result:Sent");
        break;
    case MessageComposeResult::Failed:
        KZLOG_INFO("{}", "Result:Failed");
        break;
    }
}

void KZLinkShare::mailComposeViewNotification()
{
    // Without a mail composer, the fallback mailto URL goes to KZURLOpener, with kCannotOpenMail
    // as its message.
    if (!MessageComposer::mailComposerAvailable()) {
        launchMailAppOnDevice();
        return;
    }
    if (MessageComposer::canSendMail())
        displayMailComposerSheet();
    else
        alertWithTitle(QString(), kNoMail);
}

void KZLinkShare::launchMailAppOnDevice()
{
    KZURLOpener::openURLOrTell(fallbackMailUrl(), kCannotOpenMail);
}

void KZLinkShare::displayMailComposerSheet()
{
    MailComposeViewController composer;
    composer.subject = kShareTitle;
    composer.toRecipients = QStringList{QString()};
    composer.ccRecipients = QStringList{QString()};
    composer.bccRecipients = QStringList{QString()};
    // The attachment's image is looked up as iconShare.png, while the other channels use
    // iconShare.
    composer.attachments.append({.data = pngOf(QStringLiteral("iconShare.png")),
                                 .mimeType = QString(),
                                 .fileName = QStringLiteral("iconShare.png")});
    composer.messageBody = linkText();
    composer.isHTML = false;
    MessageComposer::presentMailComposer(composer, this);
}

void KZLinkShare::mailComposeController(const MailComposeViewController &, MailComposeResult result, const QString &)
{
    switch (result) {
    case MailComposeResult::Cancelled:
        // Cancelling is silent; each of the other results gets its own alert.
        break;
    case MailComposeResult::Saved:
        alertWithTitle(QString(), kMailSaved);
        break;
    case MailComposeResult::Sent:
        alertWithTitle(QString(), kMailSent);
        break;
    case MailComposeResult::Failed:
        alertWithTitle(QString(), kMailFailed);
        break;
    }
}

void KZLinkShare::alertWithTitle(const QString &title, const QString &message)
{
    // Every alert is a new AlertView with a single kShareOk button.
    auto *alert = new AlertView(title, message, kShareOk);
    alert->show();
}
