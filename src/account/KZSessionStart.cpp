/*
 * Records a finished login in the session and clears it again at log-off. loginSucceeded blanks
 * the password and gesture code, writes the user row and the settings the next start-up reads, and
 * defers the announcement through later. later counts each queued step in g_stepsPending until
 * that step has run. signOut removes the user rows, the GlobalData credentials and the
 * automatic-login flag. The account-list request picks the user or guest type from GlobalData's
 * login flag and sends the stored account id.
 */
#include "KZSessionStart.h"

#include "AutoLoginStore.h"
#include "GlobalData.h"
#include "KZAvatarStore.h"
#include "KZBehaviourReport.h"
#include "KZHttpRequest.h"
#include "KZThreeDESCrypt.h"
#include "NotificationCenter.h"
#include "SessionNotifications.h"
#include "StringUtility.h"
#include "UserDefaults.h"
#include "UserInfoOperations.h"

#include <QCoreApplication>
#include <QTimer>

namespace {
using KZAvatarStore::kLastUserId;
using KZAvatarStore::kPhoneLogin;
using KZAvatarStore::kThirdLoginType;
const QString kIsAutoLogin = QLatin1String(AutoLoginStore::kFlagKey);
const QString kReloginOrSignout = QStringLiteral("reloginORsignout");
const QString kUserType = QStringLiteral("1002");
const QString kGuestType = QStringLiteral("1003");

// Counts the steps queued by later that have not run yet. It is raised when a step is scheduled
// and lowered only after its body returns, so stepsPending stays true while the step itself runs.
int g_stepsPending = 0;

void later(std::function<void()> step)
{
    ++g_stepsPending;
    // The timer's context is the application object rather than a page, so the step still runs
    // after the page that logged in is gone.
    QTimer::singleShot(KZSessionStart::kAnnounceDelayMilliseconds, QCoreApplication::instance(),
                       [step = std::move(step)] {
                           step();
                           --g_stepsPending;
                       });
}
} // namespace

void KZSessionStart::loginSucceeded(const UserInfoModel &given, const Login &login, std::function<void()> announce)
{
    // The answer may carry the password and gesture code; the user row keeps neither.
    UserInfoModel user = given;
    user.userPasswd = QStringLiteral("");
    user.gespwd = QStringLiteral("");
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    switch (login.kind) {
    case Kind::Phone:
        defaults.setObject(KZThreeDESCrypt::encrypt(login.userName), kLastUserId);
        AutoLoginStore::setLastPassword(login.password);
        defaults.setBool(true, kIsAutoLogin);
        defaults.setObject(kPhoneLogin, kThirdLoginType);
        defaults.synchronize();
        UserInfoOperations::addUserInfo(user);
        defaults.setBool(true, kReloginOrSignout);
        // The delayed step asks for the account list again and then posts loginSuccess; the call
        // after this switch asks for the list right away.
        later([] {
            requestAccountList(kUserType);
            NotificationCenter::defaultCenter().postNotificationName(
                QLatin1String(SessionNotifications::kLoginSuccess));
        });
        requestAccountList(kUserType);
        break;
    case Kind::Provider:
        defaults.setObject(login.providerType, kThirdLoginType);
        UserInfoOperations::addUserInfo(user);
        // An account without a phone number is bound to one first; until
        // then it is not logged in again at start.
        defaults.setBool(!StringUtility::isBlankString(user.mobile), kIsAutoLogin);
        defaults.synchronize();
        // An empty announce schedules nothing, so stepsPending is not raised for it.
        if (announce)
            later(std::move(announce));
        break;
    case Kind::Automatic:
        // A start-up login has nothing to announce and sends no list request; it only marks
        // GlobalData as logged in.
        UserInfoOperations::addUserInfo(user);
        GlobalData::shareInstance().isLogin = true;
        break;
    }
    reportBehaviour({.eventId = QStringLiteral("306"), .label = QStringLiteral("用户登录")});
}

void KZSessionStart::signOut()
{
    UserInfoOperations::clearAllUser();
    GlobalData &state = GlobalData::shareInstance();
    state.isLogin = false;
    state.loginSucId = QString();
    // The session's credentials go with it; the next user brings their own.
    state.token = QString();
    state.nameCode = QString();
    // So do its customer numbers: a guest's are the device's own, asked for
    // anew when an app needs one.
    state.consnoArr.reset();
    state.publicUserId = QStringLiteral("");
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // Clearing the flag stops the next start-up from logging in with the stored values.
    defaults.setBool(false, kIsAutoLogin);
    defaults.synchronize();
}

void KZSessionStart::requestAccountList()
{
    requestAccountList(GlobalData::shareInstance().isLogin ? kUserType : kGuestType);
}

void KZSessionStart::requestAccountList(const QString &userType)
{
    KZHttpRequest::getAccountListWithBlock(
        {}, QStringLiteral("extuser/getAccountList.do"),
        QJsonObject{{QStringLiteral("userId"), GlobalData::shareInstance().loginSucId},
                    {QStringLiteral("userType"), userType}});
}

bool KZSessionStart::stepsPending()
{
    return g_stepsPending > 0;
}
