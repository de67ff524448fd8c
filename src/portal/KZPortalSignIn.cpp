// The portal's sign-in state: automatic login at start-up, login and log-off
// announcements, and the user's picture on the sign-in button.

#include "KZPortalViewController.h"

#include "AutoLoginStore.h"
#include "GlobalData.h"
#include "KZAvatarStore.h"
#include "KZHttpClient.h"
#include "KZHttpRequest.h"
#include "KZPortalServices.h"
#include "KZSessionStart.h"
#include "KZThreeDESCrypt.h"
#include "KitImage.h"
#include "LeftLoginButton.h"
#include "Logging.h"
#include "StringUtility.h"
#include "TabBarController.h"
#include "ThemeManager.h"
#include "UserDefaults.h"
#include "UserInfoModel.h"

#include <QImage>
#include <QPointer>
#include <QUrl>

namespace {

// The texts the hud shows when the automatic login starts and when it succeeds.
const QString kLoggingIn = QStringLiteral("正在登录...");
const QString kLoggedIn = QStringLiteral("登录成功");

// The stored login kind. kPhoneLogin selects the phone request, kSinaWeiboLogin makes log-off call
// the provider log-out hook, and any other value goes to the server as loginType.
const QString kThirdLoginType = QStringLiteral("ThirdLoginType");
const QString kPhoneLogin = QStringLiteral("PhoneLogin");
const QString kSinaWeiboLogin = QStringLiteral("6");
using KZAvatarStore::kLastUserId;
// Defaults keys for the provider's stored name and the stored pictures, one picture per login
// kind. applyHeadIcon writes the matching key and loginSuccess reads it.
const QString kProviderName = QStringLiteral("loginouserName");
const QString kPhoneHeadIcon = QStringLiteral("kLastHeadIcon");
const QString kProviderHeadIcon = QStringLiteral("loginheadIcon");
// An errorType equal to this code makes the callback dismiss the hud and leave the automatic-login
// flag set.
const QString kRemoteLockCode = QStringLiteral("1000004");

using KZAvatarStore::decipheredDefault;

bool isPhoneLogin()
{
    return UserDefaults::standardUserDefaults().stringForKey(kThirdLoginType) == kPhoneLogin;
}

QByteArray storedPicture(const QString &key)
{
    return UserDefaults::standardUserDefaults().objectForKey(key).toByteArray();
}

} // namespace

// Returns at once when a session is already up. Otherwise it shows the hud, marks the run and
// picks the request by the stored login kind. A phone login sends an identity code built from the
// deciphered user id and the stored password to V3. Every other kind sends one built from the
// provider open id, together with the kind, to V4.
void KZPortalViewController::autoLoginRequest()
{
    if (GlobalData::shareInstance().isLogin)
        return;
    showMBHudAndWithMsg(kLoggingIn);
    m_autoLoginRunning = true;
    const QString kind = UserDefaults::standardUserDefaults().stringForKey(kThirdLoginType);
    if (kind == kPhoneLogin) {
        const QString userId = decipheredDefault(kLastUserId);
        const QString password = AutoLoginStore::lastPassword();
        autoLoginNetworkRequest(QJsonObject{{QStringLiteral("identiCode"),
                                             StringUtility::createLoginIdentiCodeWithNameCode(userId, password)},
                                            {QStringLiteral("autoLogin"), QStringLiteral("0")},
                                            {QStringLiteral("userType"), QStringLiteral("1002")}},
                                QStringLiteral("extuser/userLoginV3.do"), userId);
        return;
    }
    const QString openId = AutoLoginStore::providerOpenId();
    autoLoginNetworkRequest(
        QJsonObject{{QStringLiteral("identiCode"), StringUtility::createLoginIdentiCodeWithAccessToken(openId)},
                    {QStringLiteral("loginType"), kind},
                    {QStringLiteral("appCode"), QStringLiteral("1")}},
        QStringLiteral("extuser/userLoginV4.do"));
}

void KZPortalViewController::autoLoginNetworkRequest(const QJsonObject &parameters, const QString &path,
                                                     const QString &loginName)
{
    // The answer can arrive after the controller is gone; the QPointer turns it into a no-op then.
    QPointer<KZPortalViewController> self(this);
    KZHttpRequest::userLoginWithBlock(
        [self](const std::optional<UserInfoModel> &user, const KZCompletionInfo &info, bool ok) {
            if (!self)
                return;
            // Cleared before any outcome is looked at, so every answer ends the run.
            self->m_autoLoginRunning = false;
            if (ok && user) {
                self->stopMBHudAndWithMsg(kLoggedIn);
                KZSessionStart::loginSucceeded(*user, {.kind = KZSessionStart::Kind::Automatic});
                self->loginSuccess();
                return;
            }
            QVariantMap error;
            // Only a map alternative carries error fields. For any other alternative, every lookup
            // below is empty: no remote lock, an empty hud text, refused false, so the flag is
            // kept.
            if (const auto *map = std::get_if<QVariantMap>(&info))
                error = *map;
            if (error.value(QStringLiteral("errorType")).toString() == kRemoteLockCode) {
                // The remote lock is up: the notice goes, the stored login stays.
                self->stopMBHudAndWithMsg();
                return;
            }
            self->stopMBHudAndWithMsg(error.value(QStringLiteral("errorInfo")).toString());
            // Only the platform's refusal ends the automatic login; a start
            // without the network tries again next time.
            if (!error.value(QStringLiteral("refused")).toBool())
                return;
            UserDefaults &defaults = UserDefaults::standardUserDefaults();
            // Turning the flag off stops automatic logins on later start-ups; synchronize follows
            // at once.
            defaults.setBool(false, QLatin1String(AutoLoginStore::kFlagKey));
            defaults.synchronize();
        },
        path, parameters, loginName);
}

void KZPortalViewController::loginSuccess()
{
    // A discarded controller ignores login announcements.
    if (m_discarded)
        return;
    GlobalData &state = GlobalData::shareInstance();
    // A share sheet's or plug-in's authorisation with a provider announces
    // itself by the same names; only a platform login answer gives an account.
    if (StringUtility::isBlankString(state.loginSucId) && StringUtility::isBlankString(state.token)) {
        KZLOG_INFO("{}", "login announcement without a platform login: ignored");
        return;
    }
    state.isLogin = true;
    // A phone login always refreshes the button. Other kinds refresh it only on the first tab, or
    // when there is no tab bar. The desktop is requested on both paths.
    if (isPhoneLogin()) {
        showSignedIn(true, storedPicture(kPhoneHeadIcon));
    } else {
        TabBarController *tabs = tabBarController();
        if (tabs && tabs->selectedIndex() != 0) {
            getDesktopInfoRequest();
            return;
        }
        showSignedIn(false, storedPicture(kProviderHeadIcon));
    }
    getDesktopInfoRequest();
}

void KZPortalViewController::showSignedIn(bool phoneLogin, const QByteArray &picture)
{
    // A phone login shows the deciphered last user id, any other kind the deciphered provider
    // name.
    if (m_leftNavBtn)
        m_leftNavBtn->setUserName(decipheredDefault(phoneLogin ? kLastUserId : kProviderName), picture);
}

void KZPortalViewController::logoffSuccess()
{
    if (m_discarded)
        return;
    // The session is ended first. The button then takes the theme and a blank name and picture.
    KZSessionStart::signOut();
    if (m_leftNavBtn) {
        m_leftNavBtn->setUIColorForTheme(ThemeManager::sharedInstance().theme());
        m_leftNavBtn->setUserName(QString(), QByteArray());
    }
    WeiBoLoginTypeLogOut();
    // The strip is a guest's from now on: the rows kept for a guest at once
    // (never the account's), then the platform's answer for a guest.
    reloadFromTable();
    getDesktopInfoRequest();
}

void KZPortalViewController::WeiBoLoginTypeLogOut()
{
    if (UserDefaults::standardUserDefaults().stringForKey(kThirdLoginType) == kSinaWeiboLogin)
        KZPortalServices::logOutWeibo();
}

void KZPortalViewController::headChangeSuccess()
{
    refreshHeadIconRequest();
}

void KZPortalViewController::refreshHeadIconRequest()
{
    const GlobalData &state = GlobalData::shareInstance();
    // The name code goes into the query as one value, whatever it holds.
    QUrl url(state.qnServerCode.downloadUrl + QStringLiteral("/category/download.do"));
    // Percent-encoding keeps any & or = in the name code from starting new query fields.
    // StrictMode takes the query as already encoded and makes the URL invalid on bad characters,
    // which the check below catches.
    url.setQuery(QStringLiteral("nameCode=%1&type=9").arg(QString::fromLatin1(QUrl::toPercentEncoding(state.nameCode))),
                 QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        KZLOG_WARN("{}", "no download address for the picture");
        return;
    }
    // Each call bumps the counter. A reply carrying generation 3, arriving after a fourth call has
    // made it 4, is dropped.
    const quint64 generation = ++m_headIconGeneration;
    QPointer<KZPortalViewController> self(this);
    // The client has no base URL; the request carries the full address.
    auto client = KZHttpClient::make<KZHttpClient>(QUrl());
    KZHttpClient::Handlers handlers;
    handlers.finished = [self, generation](const KZHttpResponse &response) {
        // Only the latest download counts.
        if (!self || self->m_discarded || generation != self->m_headIconGeneration)
            return;
        if (response.error) {
            KZLOG_INFO("picture download failed: {}", response.error->description);
            return;
        }
        // applyHeadIcon ignores an empty result, so a body that gives no picture changes nothing.
        self->applyHeadIcon(KitImage::pictureData(QImage::fromData(response.body)));
    };
    QNetworkRequest request(url);
    client->send("GET", request, QByteArray(), std::move(handlers));
}

void KZPortalViewController::applyHeadIcon(const QByteArray &picture)
{
    // Empty data keeps both the stored picture and the one shown.
    if (picture.isEmpty())
        return;
    const bool phone = isPhoneLogin();
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // Stored under the current login kind's key, so the next loginSuccess shows this picture.
    defaults.setObject(picture, phone ? kPhoneHeadIcon : kProviderHeadIcon);
    showSignedIn(phone, picture);
    defaults.synchronize();
}
