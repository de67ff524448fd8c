/*
 * Runs the portal tab's page: a placeholder body with store, app-centre and message buttons, the
 * first-use flag, and the automatic login. autoLoginRequest picks the phone or the third-party
 * request from the stored login type and hands it to autoLoginNetworkRequest. Its reply either
 * starts the session through KZSessionStart or clears the stored auto-login flag. A
 * "logoffSuccess" notification, watched from construction, ends the session.
 */
#include "KZPortalViewController.h"

#include "AutoLoginStore.h"
#include "GlobalData.h"
#include "KZHttpRequest.h"
#include "KZMessageCenterEntry.h"
#include "KZPlaceholderContent.h"
#include "KZSessionStart.h"
#include "KZStoreEntry.h"
#include "KZThreeDESCrypt.h"
#include "Logging.h"
#include "NotificationCenter.h"
#include "StringUtility.h"
#include "TabBarController.h"
#include "UserDefaults.h"
#include "UserInfoModel.h"
#include "UserInfoOperations.h"

#include <QCoreApplication>

#include <QPointer>

namespace {

// Texts of the page.
const QString kTitle = QStringLiteral("门户");
const QString kPlaceholder = QStringLiteral("常用应用与服务将在这里呈现");
const QString kLoggingIn = QStringLiteral("正在登录...");
const QString kLoggedIn = QStringLiteral("登录成功");

const QString kThirdLoginType = QStringLiteral("ThirdLoginType");
const QString kPhoneLogin = QStringLiteral("PhoneLogin");

// Empty when the key is missing or decryption gives nothing, so a bad stored value sends an empty
// user id rather than failing.
QString decipheredDefault(const QString &key)
{
    const QString stored = UserDefaults::standardUserDefaults().stringForKey(key);
    if (stored.isEmpty())
        return QString();
    return KZThreeDESCrypt::decrypt(stored).value_or(QString());
}

} // namespace

KZPortalViewController::KZPortalViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("portalPage"));
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("logoffSuccess"),
                                                    [this](const Notification &) { logoffSuccess(); });
}

void KZPortalViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    // Title and heading are the same text. The placeholder comes first, then the buttons, then
    // initData.
    showPlaceholderContent(this, kTitle, kTitle, kPlaceholder);
    KZStoreEntry::addStoreButton(this);
    KZStoreEntry::addAppCentreButton(this);
    KZMessageCenterEntry::addMessageCenterButton(this);

    initData();
}

void KZPortalViewController::initData()
{
    // The first load of a guest marks the end of the first use; until then
    // every start shows the guide.
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // Written only once; later loads find it set and do nothing.
    if (!defaults.boolForKey(QLatin1String(kNotFirstUseFlag))) {
        defaults.setBool(true, QLatin1String(kNotFirstUseFlag));
        defaults.synchronize();
    }
}

void KZPortalViewController::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    // Shows the tab bar again whenever the page returns, for example after the app centre, which
    // is pushed with hidesBottomBarWhenPushed.
    if (TabBarController *tabs = tabBarController())
        tabs->setTabBarHidden(false);
}

void KZPortalViewController::autoLoginRequest()
{
    // While a login is active the request is skipped and no progress is shown.
    if (GlobalData::shareInstance().isLogin)
        return;
    showMBHudAndWithMsg(kLoggingIn);
    const QString kind = UserDefaults::standardUserDefaults().stringForKey(kThirdLoginType);
    // Any other stored type, including an empty one, takes the third-party branch and is sent as
    // loginType.
    if (kind == kPhoneLogin) {
        const QString userId = decipheredDefault(QStringLiteral("keyLastUserId"));
        const QString password = AutoLoginStore::lastPassword();
        // Only this branch passes the user id as loginName.
        autoLoginNetworkRequest(QJsonObject{{QStringLiteral("identiCode"),
                                             StringUtility::createLoginIdentiCodeWithNameCode(userId, password)},
                                            {QStringLiteral("autoLogin"), QStringLiteral("0")},
                                            {QStringLiteral("userType"), QStringLiteral("1002")}},
                                QStringLiteral("extuser/userLoginV3.do"), userId);
    } else {
        const QString openId = UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("thirdopenid"));
        autoLoginNetworkRequest(
            QJsonObject{{QStringLiteral("identiCode"), StringUtility::createLoginIdentiCodeWithAccessToken(openId)},
                        {QStringLiteral("loginType"), kind},
                        {QStringLiteral("appCode"), QStringLiteral("1")}},
            QStringLiteral("extuser/userLoginV4.do"));
    }
}

void KZPortalViewController::autoLoginNetworkRequest(const QJsonObject &parameters, const QString &path,
                                                     const QString &loginName)
{
    // The reply can arrive after the page is gone. The guard then drops it without touching the
    // HUD or the defaults.
    QPointer<KZPortalViewController> self(this);
    KZHttpRequest::userLoginWithBlock(
        [self](const std::optional<UserInfoModel> &user, const KZCompletionInfo &info, bool ok) {
            if (!self)
                return;
            if (ok && user) {
                self->stopMBHudAndWithMsg(kLoggedIn);
                KZSessionStart::loginSucceeded(*user, {.kind = KZSessionStart::Kind::Automatic});
                return;
            }
            QString text;
            // Only an error map gives a text, from its errorInfo. Otherwise the HUD stops with an
            // empty message.
            if (const auto *error = std::get_if<QVariantMap>(&info))
                text = error->value(QStringLiteral("errorInfo")).toString();
            self->stopMBHudAndWithMsg(text);
            UserDefaults &defaults = UserDefaults::standardUserDefaults();
            // A failed automatic login turns the stored auto-login flag off.
            defaults.setBool(false, QStringLiteral("keyIsAutoLogin"));
            defaults.synchronize();
        },
        path, parameters, loginName);
}

void KZPortalViewController::logoffSuccess()
{
    KZSessionStart::signOut();
}
