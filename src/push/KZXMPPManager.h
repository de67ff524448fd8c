#pragma once

#include "PushSessionInfo.h"
#include "XmppStream.h"

#include <QObject>
#include <QString>

#include <memory>

class LegacyIqAuth;

// The user part of the push service's account ("<user>@<push host>"), the
// only sender whose messages and commands the device acts on.
inline constexpr const char *kPushServiceUserKey = "push/serviceUser";

// What the push client needs besides the current node: the account's secrets
// and the stream's TLS and timing. Never logged.
struct PushSettings {
    QString password;
    QString sea;
    QString resource;
    QString serviceUser = QStringLiteral("push"); // "<serviceUser>@<push host>"
    xmpp::TlsOptions tls;
    xmpp::Timing timing;

    // From AppConfig; an unreadable certificate file leaves no trust anchor
    // the server could chain to, so TLS then fails rather than trusting more.
    static PushSettings fromConfig();
};

// The push client: one connection from the device to the push server of the
// current node. It makes sure the device's account exists there, logs it in,
// says the device is online and which device it is, keeps the connection
// alive and hands every message and IQ that arrives to messageReceived and
// iqReceived. Main thread: every call and every signal.
class KZXMPPManager : public QObject {
    Q_OBJECT
public:
    // The process's manager, with the settings of AppConfig; never freed.
    static KZXMPPManager *shareInstance();

    explicit KZXMPPManager(const PushSettings &settings, QObject *parent = nullptr);
    ~KZXMPPManager() override;

    // Where the device id and the current node come from; until set, the
    // device has no id and no push host.
    void setSessionSource(PushSessionSource source) { m_sessionSource = std::move(source); }
    PushSessionInfo session() const { return m_sessionSource ? m_sessionSource() : PushSessionInfo(); }

    // Builds the stream; does not connect. Once only.
    void setupStream();
    // Takes the push host and port of the current node, then connect().
    void setStreamHost();
    // True when a connection exists or is being made, or was started now.
    bool connect();
    // Says "unavailable" and closes the stream; no reconnection follows.
    void disconnect();
    void goOnline();
    void goOffline();
    // Logs the address in with the password; false when either is missing or
    // the stream refuses at once.
    bool login(const QString &address, const QString &password);
    // Tells the push service which device this is.
    void deviceInfo();
    bool isConnect() const;

    xmpp::Stream *stream() const { return m_stream; }
    bool isStreamSetUp() const { return m_stream != nullptr; }
    bool isXmppConnected() const { return m_isXmppConnected; }
    // "<device id>@<push host>", empty without a usable device id or host.
    QString registrationAddress() const;
    // "<service user>@<push host>" ("push@<push host>" by default).
    QString pushServiceAddress() const;
    QString hostName() const { return m_hostName; }
    quint16 hostPort() const { return m_hostPort; }
    int setStreamHostCount() const { return m_setStreamHostCount; }
    int disconnectCount() const { return m_disconnectCount; }
    // Id of the last device-registration IQ.
    QString lastDeviceInfoId() const { return m_deviceInfo; }

signals:
    // A message stanza from the push server (its dispatch is the receiver's).
    void messageReceived(const xmpp::Element &message);
    // Any IQ that the stream itself does not answer.
    void iqReceived(const xmpp::Element &iq);
    // Logged in, presence and device-registration IQ sent.
    void online();

private:
    PushSessionSource m_sessionSource;
    void streamConnected();
    void registrationAnswered(bool accepted, const xmpp::Element &answer);
    void streamAuthenticated();
    void authenticationRefused();
    void abortLater(const QString &reason);
    bool knownRegistered(const QString &bareAddress) const;
    void rememberRegistered(const QString &bareAddress, bool registered);

    PushSettings m_settings;
    xmpp::Stream *m_stream = nullptr;
    std::shared_ptr<LegacyIqAuth> m_xmppAuthentication;
    bool m_isXmppConnected = false;
    bool m_isRegister = false;
    QString m_deviceInfo;
    QString m_account; // bare address of the connection under way
    QString m_hostName;
    quint16 m_hostPort = 0;
    int m_setStreamHostCount = 0;
    int m_disconnectCount = 0;
};
