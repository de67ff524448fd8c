/*
 * Shares a web app's link through WeChat, Yixin, Sina Weibo, QQ or an in-app QR page. Each action
 * copies its arguments into member fields and checks that the target app or account is available.
 * It then either sends from those fields or shows an alert, a download offer or an authorisation
 * step. Sina Weibo and QQ continue through delegate callbacks and action sheets, and the QR page
 * closes when the back-button notification arrives. Every action overwrites the fields, so each
 * send reads whatever the latest action stored.
 */
#include "KZCDVShareURL.h"

#include "AccountNotifications.h"
#include "ActionSheet.h"
#include "AlertView.h"
#include "AppConfig.h"
#include "AppPaths.h"
#include "GlobalData.h"
#include "KZAccountHooks.h"
#include "KZGlobalView.h"
#include "KZURLOpener.h"
#include "KitImage.h"
#include "Logging.h"
#include "NotificationCenter.h"
#include "WeChatApi.h"
#include "WebAppNotifications.h"
#include "YixinApi.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

namespace {

const QString kShareCancel = QStringLiteral("取消");
const QString kShareOk = QStringLiteral("确定");
const QString kHint = QStringLiteral("温馨提示");
const QString kSent = QStringLiteral("微博已经发送");
const QString kSendFailed = QStringLiteral("发送频率过高，或网络出现问题请您过会再发。");
const QString kAuthCancelled = QStringLiteral("微博授权已注销");

struct MissingApp {
    QString message;
    QString download; // empty: only "取消"
    QString link;
};

const MissingApp kNoWeChat{
    QStringLiteral("你的iPhone上还没有安装微信,无法使用此功能，使用微信可以方便的把你喜欢的作品分享给好友。"),
    QStringLiteral("免费下载微信"), QStringLiteral("itms-apps://itunes.apple.com/cn/app/wei-xin/id414478124?mt=8")};
const MissingApp kNoYixin{
    QStringLiteral("你的iPhone上还没有安装易信,无法使用此功能，使用易信可以方便的把你喜欢的作品分享给好友。"),
    QStringLiteral("免费下载易信"),
    QStringLiteral("https://itunes.apple.com/cn/app/yi-xin-mian-fei-liao-tian/id683688634?mt=8")};
const MissingApp kNoQQ{
    QStringLiteral("你的iPhone上还没有安装QQ,无法使用此功能，使用QQ可以方便的把你喜欢的作品分享给好友。"), QString(),
    QString()};

void showMissingApp(const MissingApp &app)
{
    // Without a download label the alert has only the cancel button, so index 1 cannot occur; for
    // QQ the empty link is also an invalid QUrl.
    auto *alert = app.download.isEmpty() ? new AlertView(QString(), app.message, kShareCancel)
                                         : new AlertView(QString(), app.message, kShareCancel, {app.download});
    const QUrl link(app.link);
    QObject::connect(alert, &OverlayView::clickedButtonAtIndex, alert, [link](int index) {
        if (index == 1 && link.isValid())
            KZURLOpener::openURLOrTell(link, QStringLiteral("无法打开下载页面"));
    });
    alert->show();
}

// Turns an argument into text: 5 gives "5", 2.5 gives "2.5", true gives "1", and null, missing,
// arrays and objects give an empty text.
QString text(const PluginCommand &command, int index)
{
    const QJsonValue value = command.argumentAt(index);
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble());
    if (value.isBool())
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return QString();
}

} // namespace

KZCDVShareURL::KZCDVShareURL(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("shareToWX"), [this](const PluginCommand &c) { shareToWX(c); });
    addAction(QStringLiteral("shareToWXCircle"), [this](const PluginCommand &c) { shareToWXCircle(c); });
    addAction(QStringLiteral("shareToYX"), [this](const PluginCommand &c) { shareToYX(c); });
    addAction(QStringLiteral("shareToSina"), [this](const PluginCommand &c) { shareToSina(c); });
    addAction(QStringLiteral("shareToQQ"), [this](const PluginCommand &c) { shareToQQ(c); });
    addAction(QStringLiteral("dimension"), [this](const PluginCommand &c) { dimension(c); });
}

KZCDVShareURL::~KZCDVShareURL()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    closeErCode();
}

QString KZCDVShareURL::thumbnailPath(const QString &appId, const QString &iconUrl)
{
    if (appId.isEmpty() || iconUrl.isEmpty())
        return {};
    const QString folder = QFileInfo(AppPaths::documents() + QLatin1Char('/') + appId).canonicalFilePath();
    // canonicalFilePath resolves links and ".." and is empty for a path that does not exist, so a
    // missing folder or icon gives no thumbnail. Appending '/' to the folder keeps app "a" out of
    // a sibling "ab": the icon path "../ab/x.png" resolves outside ".../a/" and is refused.
    const QString file =
        QFileInfo(AppPaths::documents() + QLatin1Char('/') + appId + QLatin1Char('/') + iconUrl).canonicalFilePath();
    // Links and ".." may not lead out of the app's own folder.
    if (folder.isEmpty() || file.isEmpty() || !file.startsWith(folder + QLatin1Char('/')))
        return {};
    return file;
}

void KZCDVShareURL::shareToWeChat(const PluginCommand &command, int scene)
{
    // Fewer than four arguments end the action with no alert and no reply.
    if (command.count() < 4)
        return;
    m_addressStr = text(command, 0);
    m_shareTitle = text(command, 1);
    m_descStr = text(command, 2);
    m_iconUrl = text(command, 3);
    m_appId = webAppId();
    // m_iconFolder is only logged and exposed through iconFolder(); when sending, the thumbnail is
    // looked up again through thumbnailPath.
    m_iconFolder = AppPaths::documents() + QLatin1Char('/') + m_appId + QLatin1Char('/') + m_iconUrl;
    KZLOG_INFO("_iconFolder = {}", m_iconFolder.toStdString());
    if (WeChatApi::isWXAppInstalled() && WeChatApi::isWXAppSupportApi()) {
        // changeScene must run first, because sendLinkContent reads the scene from m_scene.
        changeScene(scene);
        sendLinkContent();
        return;
    }
    showMissingApp(kNoWeChat);
}

void KZCDVShareURL::shareToWX(const PluginCommand &command)
{
    shareToWeChat(command, WeChatApi::WXSceneSession);
}

void KZCDVShareURL::shareToWXCircle(const PluginCommand &command)
{
    shareToWeChat(command, WeChatApi::WXSceneTimeline);
}

void KZCDVShareURL::sendLinkContent()
{
    WeChatApi::SendMessageReq request;
    request.bText = false;
    request.message.title = m_shareTitle;
    request.message.description = m_descStr;
    const QString thumbnail = thumbnailPath(m_appId, m_iconUrl);
    // With no thumbnail file the message goes without thumbData.
    if (!thumbnail.isEmpty())
        request.message.thumbData = KitImage::pngData(QImage(thumbnail));
    request.message.webpageUrl = m_addressStr;
    request.scene = m_scene;
    WeChatApi::sendReq(request);
}

void KZCDVShareURL::shareToYX(const PluginCommand &command)
{
    if (command.count() < 2)
        return;
    // Yixin takes the description first and the address second, while WeChat takes the address
    // first.
    m_descStr = text(command, 0);
    m_addressStr = text(command, 1);
    if (YixinApi::isYXAppInstalled() && YixinApi::isYXAppSupportApi()) {
        yxChangeScene(YixinApi::YXSceneSession);
        yxSendLinkContent();
        return;
    }
    showMissingApp(kNoYixin);
}

void KZCDVShareURL::yxSendLinkContent()
{
    YixinApi::SendMessageReq request;
    request.bText = false;
    request.message.description = m_descStr;
    // Yixin always gets the bundled iconShare image, not the app's own icon.
    request.message.thumbData = KitImage::pngData(KitImage::imageNamed(QStringLiteral("iconShare")).toImage());
    request.message.webpageUrl = m_addressStr;
    request.scene = m_yxScene;
    YixinApi::sendReq(request);
}

SinaWeibo *KZCDVShareURL::sinaWeibo()
{
    SinaWeibo *client = KZAccountHooks::sinaWeibo();
    // The delegate is set on every fetch, so login and request callbacks reach this plugin.
    if (client)
        client->setDelegate(this);
    return client;
}

void KZCDVShareURL::shareToSina(const PluginCommand &command)
{
    if (command.count() < 2)
        return;
    m_descStr = text(command, 0);
    m_addressStr = text(command, 1);
    SinaWeibo *client = sinaWeibo();
    if (!client) {
        // With no client the user sees the same alert as for a failed login.
        sinaweibo(nullptr, QString());
        return;
    }
    if (client->isAuthValid())
        addShareView();
    else
        client->logIn();
}

void KZCDVShareURL::sinaweiboDidLogIn(SinaWeibo *)
{
    addShareView();
}

void KZCDVShareURL::sinaweibo(SinaWeibo *, const QString &)
{
    // No authorisation, no post: the user hears why nothing happens.
    (new AlertView(QString(), QStringLiteral("SinaWeibo登录失败"), QStringLiteral("确定")))->show();
}

void KZCDVShareURL::addShareView()
{
    auto *sheet =
        new ActionSheet(QString(), kShareCancel, QStringLiteral("发送到新浪微博"), {QStringLiteral("取消授权")});
    // m_addressStr is read when a button is pressed, not when the sheet opens, so an action in
    // between changes what is posted. The posted status is the address alone. Index 0 posts and
    // index 1 revokes the authorisation.
    connect(sheet, &OverlayView::clickedButtonAtIndex, this, [this](int index) {
        SinaWeibo *client = sinaWeibo();
        if (!client)
            return;
        if (index == 0) {
            client->requestWithURL(QStringLiteral("statuses/update.json"), {{QStringLiteral("status"), m_addressStr}},
                                   QStringLiteral("POST"), this);
        } else if (index == 1) {
            client->logOut();
            alertWithTitle(QString(), kAuthCancelled);
        }
    });
    sheet->show();
}

void KZCDVShareURL::request(SinaWeiboRequest *, const QVariantMap &)
{
    alertWithTitle(kHint, kSent);
}

void KZCDVShareURL::request(SinaWeiboRequest *, const QString &)
{
    alertWithTitle(kHint, kSendFailed);
}

void KZCDVShareURL::shareToQQ(const PluginCommand &command)
{
    if (command.count() < 2)
        return;
    m_descStr = text(command, 0);
    m_addressStr = text(command, 1);
    // The OAuth object is created once and kept while it lives, so its openId and token carry over
    // between shares.
    if (!m_tencentOAuth)
        m_tencentOAuth = new TencentOAuth(AppConfig::shared().value(QLatin1String(AppConfig::kQQAppId)), this, this);
    if (!TencentOAuth::iphoneQQInstalled() || !TencentOAuth::iphoneQQSupportSSOLogin()) {
        showMissingApp(kNoQQ);
        return;
    }
    // A stored openId and token skip authorisation.
    if (!m_tencentOAuth->openId().isEmpty() && !m_tencentOAuth->accessToken().isEmpty()) {
        QQSendLinkContent();
        return;
    }
    // When reauthorizeWithPermissions returns false, nothing is shown here.
    if (m_tencentOAuth->reauthorizeWithPermissions({QStringLiteral("get_user_info"), QStringLiteral("add_t")}))
        QQSendLinkContent();
}

void KZCDVShareURL::QQSendLinkContent()
{
    auto *sheet = new ActionSheet(QString(), kShareCancel, QStringLiteral("分享应用给好友"));
    // The address is copied when the sheet opens, so later actions do not change what this sheet
    // sends.
    const QString link = m_addressStr;
    connect(sheet, &OverlayView::clickedButtonAtIndex, this, [link](int index) {
        if (index == 0)
            QQApiInterface::sendReq({.text = link});
    });
    sheet->show();
}

// The notification carries the OAuth object as a QObject pointer and is posted only when a token
// was obtained.
void KZCDVShareURL::tencentDidLogin()
{
    // An authorisation to share, not a login to the platform.
    if (m_tencentOAuth && !m_tencentOAuth->accessToken().isEmpty())
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(WebAppNotifications::kQQShareAuth),
                                                                 QVariant::fromValue<QObject *>(m_tencentOAuth));
}

// A failed or offline authorisation ends without any message.
void KZCDVShareURL::tencentDidNotLogin(bool) {}

void KZCDVShareURL::tencentDidNotNetWork() {}

void KZCDVShareURL::dimension(const PluginCommand &command)
{
    if (command.count() < 2)
        return;
    m_shareAppStr = text(command, 0);
    m_addressStr = text(command, 1);
    // A second code page replaces the first.
    closeErCode();
    // The page has no parent; KZGlobalView shows it, and closeErCode later removes and deletes it.
    auto *page = new KZCDVShareToErCode;
    page->setShareName(m_shareAppStr);
    page->setShareUrl(m_addressStr);
    m_erCodeViewControl = page;
    // Loading comes after both setters, because viewDidLoad reads the name and URL once.
    page->loadViewIfNeeded();
    KZGlobalView::show(page);
    // closeErCode above removed any earlier back-button observer, so at most one such observer is
    // registered.
    NotificationCenter::defaultCenter().addObserver(this, QLatin1String(AccountNotifications::kBackButtonClicked),
                                                    [this](const Notification &) { closeErCode(); });
}

void KZCDVShareURL::closeErCode()
{
    // The observer is removed first, so a later back-button notification does not call in again.
    NotificationCenter::defaultCenter().removeObserver(this, QLatin1String(AccountNotifications::kBackButtonClicked));
    // The guarded pointer is null if the page was already destroyed, and then only the pointer is
    // cleared.
    if (KZCDVShareToErCode *page = m_erCodeViewControl) {
        KZGlobalView::remove(page);
        page->deleteLater();
    }
    m_erCodeViewControl = nullptr;
}

void KZCDVShareURL::alertWithTitle(const QString &title, const QString &message)
{
    auto *alert = new AlertView(title, message, kShareOk);
    alert->show();
}
