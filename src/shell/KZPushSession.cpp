/*
 * Connects the process to push messages: the shared XMPP stream, the phone's remote-notification
 * registration and the token binding on the server. The constructor points the XMPP manager at
 * sessionInfo, which copies login, node and settings from GlobalData each time it is asked.
 * setupStream builds the KZPushDispatch once, with hooks for alerts, lock, sound and the first
 * tab; later calls only set up the stream again. A registered token is stored in GlobalData and
 * bound once the node has a zurOdirUrl.
 */
#include "KZPushSession.h"

#include "AlertView.h"
#include "AppDelegate.h"
#include "GlobalData.h"
#include "KZHttpRequest.h"
#include "KZPushDispatch.h"
#include "KZRemoteScreen.h"
#include "KZSoundEffect.h"
#include "KZXMPPManager.h"
#include "Logging.h"
#include "PushRegistrar.h"
#include "StringUtility.h"

#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

namespace {

// The text form the phone gives a token: hexadecimal in groups of four bytes
// between angle brackets, e.g. "<ab12cd34 ef56...>".
QString dataDescription(const QByteArray &data)
{
    // Example: bytes ab 12 cd 34 ef give the hex ab12cd34ef and the text <ab12cd34 ef>. A final
    // group may be shorter than eight digits.
    const QString hex = QString::fromLatin1(data.toHex());
    QStringList groups;
    for (qsizetype at = 0; at < hex.size(); at += 8)
        groups.append(hex.mid(at, 8));
    return QLatin1Char('<') + groups.join(QLatin1Char(' ')) + QLatin1Char('>');
}

} // namespace

// m_isActive may be empty; didReceiveRemoteNotification then treats the application as inactive.
KZPushSession::KZPushSession(IsActive isActive, QObject *parent) : QObject(parent), m_isActive(std::move(isActive))
{
    // The process's push client reads the session from here from now on,
    // whoever points it at a node.
    KZXMPPManager::shareInstance()->setSessionSource(&KZPushSession::sessionInfo);
}

KZPushSession::~KZPushSession() = default;

void KZPushSession::setupStream()
{
    KZXMPPManager *manager = KZXMPPManager::shareInstance();
    manager->setupStream();
    // A second call leaves the existing dispatch and its hooks in place.
    if (m_dispatch)
        return;
    PushDispatchHooks hooks;
    hooks.showAlert = [](const QString &title, const QString &button, std::function<void(int)> pressed) {
        auto *alert = new AlertView(title, QString(), button);
        // The alert is the connection's context, so the handler is removed when the alert is
        // deleted.
        QObject::connect(alert, &AlertView::clickedButtonAtIndex, alert,
                         [pressed = std::move(pressed)](int index) { pressed(index); });
        alert->show();
    };
    // Wipe alerts use the alert window level, unlike ordinary alerts.
    hooks.showWipeAlert = &KZPushSession::showWipeAlert;
    hooks.lockDevice = [] { KZRemoteScreen::shareInstance()->remoteLockScreen(); };
    hooks.unlockDevice = [] { KZRemoteScreen::shareInstance()->remoteUnlockScreen(); };
    hooks.playSound = [] { KZSoundEffect::playMessageReceivedSound(); };
    hooks.vibrate = [] { KZSoundEffect::playVibrate(); };
    hooks.selectFirstTab = [] {
        if (AppDelegate *delegate = AppDelegate::sharedDelegate())
            if (KZTabBarController *tabs = delegate->mainTabBarViewController())
                tabs->setSelectedIndex(0);
    };
    // Clearing the shake app only resets rockFlag in the shared settings.
    hooks.shakeAppCleared = [] { GlobalData::shareInstance().settingModel.rockFlag = 0; };
    m_dispatch = std::make_unique<KZPushDispatch>(manager, std::move(hooks));
}

void KZPushSession::showWipeAlert(const QString &title, const QString &button, std::function<void(int)> pressed)
{
    auto *alert = new AlertView(title, QString(), button);
    alert->setObjectName(QStringLiteral("wipeAlert"));
    alert->setWindowLevel(WindowLevel::Alert);
    QObject::connect(alert, &AlertView::clickedButtonAtIndex, alert,
                     [pressed = std::move(pressed)](int index) { pressed(index); });
    alert->show();
}

PushSessionInfo KZPushSession::sessionInfo()
{
    const GlobalData &state = GlobalData::shareInstance();
    PushSessionInfo info;
    info.deviceId = state.deviceUUID;
    info.isLogin = state.isLogin;
    info.nameCode = state.nameCode;
    info.pushHost = state.currentNode.pushServerUrl;
    // serverHostPort is cast to 16 bits, so a value above 65535 wraps.
    info.pushPort = quint16(state.currentNode.serverHostPort);
    info.nodeHasWebHome = state.currentNode.useWebview != 0;
    info.settings = state.settingModel;
    return info;
}

void KZPushSession::openStream()
{
    KZXMPPManager::shareInstance()->setStreamHost();
}

void KZPushSession::closeStream()
{
    KZXMPPManager::shareInstance()->disconnect();
}

void KZPushSession::bindPushToken()
{
    const GlobalData &state = GlobalData::shareInstance();
    // No completion callback is given. The token sent is whatever GlobalData holds at call time,
    // which is empty if none has been registered yet.
    KZHttpRequest::bindTokenWithBlock({}, QStringLiteral("user/bindPushToken.do"),
                                      QJsonObject{{QStringLiteral("deviceid"), state.deviceUUID},
                                                  {QStringLiteral("channel"), QStringLiteral("1")},
                                                  {QStringLiteral("token"), state.deviceToken}});
}

void KZPushSession::registerAPNS()
{
    // Registration answers later; the guard drops the answer if this session is gone.
    QPointer<KZPushSession> self(this);
    PushRegistrar::registerForRemoteNotifications(
        PushRegistrar::Badge | PushRegistrar::Sound | PushRegistrar::Alert,
        [self](const QByteArray &token) {
            if (self)
                self->didRegisterForRemoteNotificationsWithDeviceToken(token);
        },
        [self](const QString &error) {
            if (self)
                self->didFailToRegisterForRemoteNotificationsWithError(error);
        });
}

void KZPushSession::unregisterAPNS()
{
    PushRegistrar::unregisterForRemoteNotifications();
}

void KZPushSession::didRegisterForRemoteNotificationsWithDeviceToken(const QByteArray &deviceToken)
{
    // The token itself stays out of the log.
    KZLOG_INFO(" application : device token : ({} bytes)", deviceToken.size());
    QString text = dataDescription(deviceToken);
    // Strips the spaces and brackets, leaving plain lowercase hex: <ab12cd34 ef> becomes
    // ab12cd34ef.
    text.remove(QRegularExpression(QStringLiteral("[ ><]")));
    GlobalData &state = GlobalData::shareInstance();
    state.deviceToken = text;
    // Without a node address the token is only stored and no request is sent.
    if (!StringUtility::isBlankString(state.currentNode.zurOdirUrl))
        bindPushToken();
}

void KZPushSession::didFailToRegisterForRemoteNotificationsWithError(const QString &error)
{
    KZLOG_INFO("注册失败，无法获取设备ID, 具体错误: {}", error);
}

void KZPushSession::didReceiveRemoteNotification(const QVariantMap &userInfo)
{
    // With no active check set, the message counts as arriving in the background.
    const bool active = m_isActive && m_isActive();
    if (!active)
        presentViewControllerWithUserInfo(userInfo);
    // The badge goes to 1 and then to 0, ending cleared. Pending local notifications are cancelled
    // before a new one may be scheduled.
    PushRegistrar::setApplicationIconBadgeNumber(1);
    PushRegistrar::setApplicationIconBadgeNumber(0);
    PushRegistrar::cancelAllLocalNotifications();
    const QString alert = userInfo.value(QStringLiteral("aps")).toMap().value(QStringLiteral("alert")).toString();
    // The payload and its text stay out of the log.
    KZLOG_INFO("收到推送消息: {} keys, alert of {} characters", userInfo.size(), alert.size());
    // In the foreground the message is shown again as a local notification that fires now, with
    // the default sound and the full payload.
    if (active) {
        PushRegistrar::LocalNotification notification;
        notification.fireDate = QDateTime::currentDateTime();
        notification.alertBody = alert;
        notification.soundName = QLatin1String(PushRegistrar::kDefaultSoundName);
        notification.userInfo = userInfo;
        PushRegistrar::scheduleLocalNotification(notification);
    }
}

void KZPushSession::presentViewControllerWithUserInfo(const QVariantMap &userInfo)
{
    // Only the key names are logged; the values stay out of the log.
    KZLOG_INFO("userInfo keys = {}", QStringList(userInfo.keys()).join(QLatin1Char(',')));
}
