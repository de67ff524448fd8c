// The login page's provider logins: WeChat, QQ and Sina Weibo through their
// client libraries, then "extuser/userLoginV4.do" with the provider's open id.

#include "AccountNotifications.h"
#include "KZLoginViewController.h"

#include "AlertView.h"
#include "Analytics.h"
#include "AutoLoginStore.h"
#include "GlobalData.h"
#include "HTNetwork.h"
#include "KZAccountHooks.h"
#include "KZAvatarStore.h"
#include "KZHttpClient.h"
#include "KZHttpRequest.h"
#include "KZRecivePhoneViewController.h"
#include "KZSessionStart.h"
#include "KZThirdLoginView.h"
#include "KZThreeDESCrypt.h"
#include "KitImage.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "SinaWeibo.h"
#include "StringUtility.h"
#include "TabBarController.h"
#include "UserDefaults.h"
#include "WeChatApi.h"

#include <QImage>

namespace {

// The provider login endpoint; the phone login in KZLoginViewController.cpp posts to a different
// path.
const QString kProviderLoginPath = QStringLiteral("extuser/userLoginV4.do");
using KZAvatarStore::kLoginHeadIcon;
using KZAvatarStore::kLoginUserName;
using KZAvatarStore::kThirdLoginType;

const QString kNoWeChat = QStringLiteral("你的iPhone上还没有安装微信,请先下载微信再使用此功能。");
const QString kOAuthExpired = QStringLiteral("OAuth授权过期");
const QString kOAuthFailed = QStringLiteral("OAuth登录失败");
const QString kSinaFailed = QStringLiteral("SinaWeibo登录失败");

// Login-type codes sent as loginType and compared with the stored kThirdLoginType value;
// storeHeadIcon, thirdLoginRequest and thirdLoginSuccess branch on them.
const QString kWeChat = QStringLiteral("4");
const QString kQQ = QStringLiteral("5");
const QString kSinaWeibo = QStringLiteral("6");

// The permission list that QQLogin passes to TencentOAuth::authorize.
const QStringList kQQPermissions = {
    QStringLiteral("get_user_info"),     QStringLiteral("get_simple_userinfo"),
    QStringLiteral("add_album"),         QStringLiteral("add_one_blog"),
    QStringLiteral("add_share"),         QStringLiteral("add_topic"),
    QStringLiteral("check_page_fans"),   QStringLiteral("get_info"),
    QStringLiteral("get_other_info"),    QStringLiteral("list_album"),
    QStringLiteral("upload_pic"),        QStringLiteral("get_vip_info"),
    QStringLiteral("get_vip_rich_info"),
};

// Finds the tab interface either as the window's root or as the first page of a root navigation
// stack; it is null when neither fits, and the caller then skips the tab switch.
TabBarController *mainTabs()
{
    MainWindow *window = MainWindow::current();
    ViewController *root = window ? window->rootViewController() : nullptr;
    if (auto *tabs = qobject_cast<TabBarController *>(root))
        return tabs;
    if (auto *stack = qobject_cast<NavigationController *>(root); stack && !stack->viewControllers().isEmpty())
        return qobject_cast<TabBarController *>(stack->viewControllers().first());
    return nullptr;
}

// The avatar and the nick name the portal shows, then the provider's notice.
void storeHeadIcon(const QImage &image, const QString &userName, const QString &loginType)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // An image that gives no data removes any stored avatar instead of keeping the one already
    // saved.
    const QByteArray data = KitImage::pictureData(image);
    if (data.isEmpty())
        defaults.removeObjectForKey(kLoginHeadIcon);
    else
        defaults.setObject(data, kLoginHeadIcon);
    // The nick name is stored encrypted through KZThreeDESCrypt and written out before any notice
    // is posted.
    defaults.setObject(KZThreeDESCrypt::encrypt(userName), kLoginUserName);
    defaults.synchronize();
    // Only QQ and Sina Weibo post a notice here; a WeChat login posts kWeixinDidLogin directly
    // from thirdLoginRequest or thirdLoginSuccess.
    if (loginType == kQQ)
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(AccountNotifications::kQQDidLogin));
    else if (loginType == kSinaWeibo)
        NotificationCenter::defaultCenter().postNotificationName(
            QLatin1String(AccountNotifications::kSinaWeiboDidLogin));
}

} // namespace

void KZLoginViewController::thirdLogin()
{
    // Built once: a second call while the row exists, or a call before m_bgView exists, does
    // nothing.
    if (m_activityView || !m_bgView)
        return;
    const int W = MainWindow::kWidth;
    // The row is 121 high and starts 150 above the bottom of m_bgView; with a bottom edge at 600
    // it spans y 450 to 571, 29 points short of that edge.
    const QRect frame(0, m_bgView->geometry().bottom() + 1 - 150, W, 121);
    m_activityView = new KZThirdLoginView(
        frame, this, {QStringLiteral("weixinLogin"), QStringLiteral("QQLogin"), QStringLiteral("sinaLogin")}, m_bgView);
    m_activityView->show();
}

void KZLoginViewController::weixinLogin()
{
    // Without the WeChat client nothing is sent and an alert explains why.
    if (!WeChatApi::isWXAppInstalled()) {
        showAlertView(kNoWeChat);
        return;
    }
    WeChatApi::SendAuthReq request;
    request.scope = QStringLiteral("snsapi_userinfo");
    request.state = QStringLiteral("qingchuanhui_login");
    // The answer returns asynchronously through the kWeixinDidAuth notice observed in the
    // constructor, which passes its open id to weiXinDidAuth.
    WeChatApi::sendReq(request);
}

void KZLoginViewController::weiXinDidAuth(const QString &openId)
{
    // An empty open id is dropped silently, whereas loginCondition alerts on one.
    if (openId.isEmpty())
        return;
    loginCondition(kWeChat, openId);
}

void KZLoginViewController::QQLogin()
{
    // m_tencentOAuth is created in initUI; before that, a QQ tap does nothing.
    if (!m_tencentOAuth)
        return;
    m_tencentOAuth->setDelegate(this);
    m_tencentOAuth->authorize(kQQPermissions, false);
}

void KZLoginViewController::tencentDidLogin()
{
    // A successful authorisation continues with a user-info request whose answer arrives in
    // getUserInfoResponse; a missing object or a false return from getUserInfo shows the expiry
    // alert instead.
    if (!m_tencentOAuth || !m_tencentOAuth->getUserInfo())
        showAlertView(kOAuthExpired);
}

void KZLoginViewController::tencentDidNotLogin(bool)
{
    showAlertView(kOAuthFailed);
}

void KZLoginViewController::tencentDidNotNetWork()
{
    showMBHudForNetWorkUnavailable();
}

void KZLoginViewController::getUserInfoResponse(const QVariantMap &response)
{
    // Kept so that thirdLoginRequest and thirdLoginSuccess can read the QQ avatar URL and nick
    // name.
    m_response = response;
    loginCondition(kQQ, m_tencentOAuth ? m_tencentOAuth->openId() : QString());
}

void KZLoginViewController::sinaLogin()
{
    // Fetched on each tap; a null result ignores the tap.
    m_sinaWeibo = KZAccountHooks::sinaWeibo();
    if (!m_sinaWeibo)
        return;
    m_sinaWeibo->setDelegate(this);
    // Only an invalid authorisation starts logIn, and sinaweiboDidLogIn then continues the flow.
    if (!m_sinaWeibo->isAuthValid())
        m_sinaWeibo->logIn();
}

void KZLoginViewController::sinaweiboDidLogIn(SinaWeibo *sinaweibo)
{
    if (!sinaweibo)
        return;
    // Kept for request(), which hands it to loginCondition as the open id.
    m_weiBoUserid = sinaweibo->userID();
    sinaweibo->requestWithURL(QStringLiteral("/2/users/show.json"), {{QStringLiteral("uid"), m_weiBoUserid}},
                              QStringLiteral("GET"), this);
}

void KZLoginViewController::sinaweibo(SinaWeibo *sinaweibo, const QString &)
{
    showAlertView(kSinaFailed);
    if (sinaweibo) {
        sinaweibo->setDelegate(this);
        // After a failure, a still valid authorisation is logged out, so the next attempt starts a
        // fresh logIn.
        if (sinaweibo->isAuthValid())
            sinaweibo->logOut();
    }
}

void KZLoginViewController::request(SinaWeiboRequest *, const QVariantMap &result)
{
    m_weiBoResult = result;
    // The profile is kept for avatar_large and screen_name, which thirdLoginRequest and
    // thirdLoginSuccess read later.
    loginCondition(kSinaWeibo, m_weiBoUserid);
}

void KZLoginViewController::request(SinaWeiboRequest *, const QString &error)
{
    // A failed profile request ends the Sina flow with only a log line; the user sees no alert.
    KZLOG_WARN("Sina Weibo user information not loaded: {}", error.toStdString());
}

void KZLoginViewController::loginCondition(const QString &loginType, const QString &openId)
{
    if (!HTNetwork::isNetworkAvailable()) {
        showMBHudForNetWorkUnavailable();
        return;
    }
    // An answer without an id cannot log anybody in.
    if (openId.isEmpty()) {
        showAlertView(kLoginFailed);
        return;
    }
    // The open id is stored before the request is sent, whatever its outcome.
    AutoLoginStore::setProviderOpenId(openId);
    // StringUtility derives identiCode from the open id; appCode is always "1".
    thirdLoginRequest(
        QJsonObject{{QStringLiteral("identiCode"), StringUtility::createLoginIdentiCodeWithAccessToken(openId)},
                    {QStringLiteral("loginType"), loginType},
                    {QStringLiteral("appCode"), QStringLiteral("1")}},
        loginType);
}

void KZLoginViewController::thirdLoginRequest(const QJsonObject &parameters, const QString &loginType)
{
    // Blocks a second login while one is running; the callback clears the flag before anything
    // else.
    if (m_loginUnderWay)
        return;
    m_loginUnderWay = true;
    // What the announcement needs, kept in case the page is gone by then.
    QString headUrl;
    QString userName;
    if (loginType == kQQ) {
        headUrl = m_response.value(QStringLiteral("figureurl_qq_1")).toString();
        userName = m_response.value(QStringLiteral("nickname")).toString();
    } else if (loginType == kSinaWeibo) {
        headUrl = m_weiBoResult.value(QStringLiteral("avatar_large")).toString();
        userName = m_weiBoResult.value(QStringLiteral("screen_name")).toString();
    }
    // The callback may run after the page is destroyed: self is then null, every use of the page
    // is guarded, and the session start still runs.
    QPointer<KZLoginViewController> self(this);
    KZHttpRequest::userLoginWithBlock(
        [self, loginType, headUrl, userName](const std::optional<UserInfoModel> &user, const KZCompletionInfo &info,
                                             bool ok) {
            if (self)
                self->m_loginUnderWay = false;
            if (ok && user) {
                Analytics::event(kLoginCountEvent);
                if (self)
                    self->stopMBHudAndWithMsg();
                // The follow-up captures only copied values, so the avatar step and notices happen
                // even without the page; it branches on the stored kThirdLoginType rather than on
                // loginType.
                KZSessionStart::loginSucceeded(
                    *user, {.kind = KZSessionStart::Kind::Provider, .providerType = loginType},
                    [loginType, headUrl, userName] {
                        const QString stored = UserDefaults::standardUserDefaults().stringForKey(kThirdLoginType);
                        if (stored == kWeChat)
                            NotificationCenter::defaultCenter().postNotificationName(
                                QLatin1String(AccountNotifications::kWeixinDidLogin));
                        else if (stored == kQQ || stored == kSinaWeibo)
                            getHeadIcon(headUrl, userName, stored);
                    });
                if (!self)
                    return;
                // An account without a mobile number goes to the phone-binding page instead of the
                // first tab.
                if (StringUtility::isBlankString(user->mobile)) {
                    if (NavigationController *stack = self->navigationController()) {
                        auto *bind = new KZRecivePhoneViewController;
                        bind->setIsBind(true);
                        stack->pushViewController(bind, true);
                    }
                } else {
                    // The tab interface is found before the pop, since popping may remove this
                    // page.
                    TabBarController *tabs = mainTabs();
                    if (NavigationController *stack = self->navigationController())
                        stack->popToRootViewController(false);
                    if (tabs)
                        tabs->setSelectedIndex(0);
                }
                return;
            }
            // refusedLogin clears the auto-login flag and returns nullopt for the remote-lock
            // case, in which no alert follows.
            if (const std::optional<QVariantMap> details = refusedLogin(self, info); details && self)
                self->thirdLoginFailed(*details);
        },
        kProviderLoginPath, parameters);
}

void KZLoginViewController::thirdLoginFailed(const QVariantMap &failure)
{
    const QString type = failure.value(QStringLiteral("errorType")).toString();
    const QString info = failure.value(QStringLiteral("errorInfo")).toString();
    stopMBHudAndWithMsg();
    // Only these two error types show the platform's own errorInfo; any other type gets
    // kLoginFailed.
    if (type == QLatin1String("1000007") || type == QLatin1String("1000000"))
        showAlertView(info);
    else
        showAlertView(kLoginFailed);
}

void KZLoginViewController::thirdLoginSuccess()
{
    // The same avatar step as the follow-up in thirdLoginRequest, but it reads the answers kept on
    // this page.
    const QString type = UserDefaults::standardUserDefaults().stringForKey(kThirdLoginType);
    if (type == kQQ)
        getHeadIcon(m_response.value(QStringLiteral("figureurl_qq_1")).toString(),
                    m_response.value(QStringLiteral("nickname")).toString(), type);
    else if (type == kSinaWeibo)
        getHeadIcon(m_weiBoResult.value(QStringLiteral("avatar_large")).toString(),
                    m_weiBoResult.value(QStringLiteral("screen_name")).toString(), type);
    else if (type == kWeChat)
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(AccountNotifications::kWeixinDidLogin));
}

void KZLoginViewController::getHeadIcon(const QString &headUrl, const QString &userName, const QString &loginType)
{
    const QUrl url(headUrl);
    // Only web addresses: an answer must not make the app read local files.
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        // A rejected or empty URL still stores the name and posts the notice, with the avatar
        // removed.
        storeHeadIcon({}, userName, loginType);
        return;
    }
    auto client = KZHttpClient::make<KZHttpClient>(url);
    const QNetworkRequest request =
        client->requestWithPath(url.path(QUrl::FullyEncoded), url.query(QUrl::FullyEncoded));
    KZHttpClient::Handlers handlers;
    handlers.finished = [client, userName, loginType](const KZHttpResponse &response) {
        if (response.error)
            KZLOG_WARN("avatar of the provider login not loaded from {}", client->baseURL().host().toStdString());
        // Failure and success both end in storeHeadIcon, so the name and the notice never hinge on
        // the download; a body that is not an image gives a null QImage.
        storeHeadIcon(response.error ? QImage() : QImage::fromData(response.body), userName, loginType);
    };
    client->send("GET", request, {}, std::move(handlers));
}
