#pragma once

#include "PushSessionInfo.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class KZPushDispatch;

// The device's push side: registration for push notifications and the
// token bound to the platform, notifications that arrive, and the XMPP
// push stream opened to the current node's push server. Owned by the
// application delegate; main thread.
class KZPushSession : public QObject {
    Q_OBJECT
public:
    // Whether the application is in front now (a notification that arrives
    // then is shown as a local one).
    using IsActive = std::function<bool()>;

    explicit KZPushSession(IsActive isActive, QObject *parent = nullptr);
    ~KZPushSession() override;

    // The push stream: built once at start (with the dispatch of what
    // arrives), pointed at the current node's push server, closed before a
    // node change.
    void setupStream();
    KZPushDispatch *dispatch() const { return m_dispatch.get(); }
    void openStream();
    void closeStream();

    void registerAPNS();
    void unregisterAPNS();
    void didRegisterForRemoteNotificationsWithDeviceToken(const QByteArray &deviceToken);
    void didFailToRegisterForRemoteNotificationsWithError(const QString &error);
    void didReceiveRemoteNotification(const QVariantMap &userInfo);
    void presentViewControllerWithUserInfo(const QVariantMap &userInfo);
    // The push client's view of the session state, read when it asks.
    static PushSessionInfo sessionInfo();
    // "user/bindPushToken.do" with the device id and the push token.
    static void bindPushToken();
    // The wipe's alert, in front of every screen and holding every input;
    // pressed(buttonIndex) once it is tapped.
    static void showWipeAlert(const QString &title, const QString &button, std::function<void(int)> pressed);

private:
    const IsActive m_isActive;
    std::unique_ptr<KZPushDispatch> m_dispatch;
};
