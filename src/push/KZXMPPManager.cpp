/*
 * Builds the push client's settings from AppConfig and runs one connection to the push server
 * through its stages. setupStream wires the stream's signals once, setStreamHost takes the current
 * node's host and port and calls connect, and streamConnected first tries STARTTLS. Once the
 * stream is secure, or plain streams are allowed, it either logs straight in (the address is
 * remembered as registered) or registers the account first and logs in from registrationAnswered.
 * A successful login sends presence and the device IQ and emits online. The registered addresses
 * live in user defaults, so a refused login forgets one and the next connection registers it
 * again.
 */
#include "KZXMPPManager.h"

#include "AppConfig.h"
#include "LegacyIqAuth.h"
#include "Logging.h"
#include "UserDefaults.h"

#include <QFile>

namespace {
// Bare addresses whose account this device has made (or found made) on their server.
const QString kRegisteredKey = QStringLiteral("KZPushRegisteredAccounts");
} // namespace

PushSettings PushSettings::fromConfig()
{
    const AppConfig &config = AppConfig::shared();
    PushSettings settings;
    settings.password = config.value(QLatin1String(AppConfig::kPushPassword));
    settings.sea = config.value(QLatin1String(AppConfig::kPushSea));
    settings.resource = config.value(QLatin1String(AppConfig::kPushResource));
    settings.serviceUser = config.value(QLatin1String(kPushServiceUserKey));
    // Any value other than exactly "true", a missing one included, keeps TLS required.
    settings.tls.required = config.value(QLatin1String(AppConfig::kPushAllowPlainStream)) != QLatin1String("true");
    const QString caPath = config.pushCaCertificatesPath();
    if (!caPath.isEmpty()) {
        settings.tls.caCertificates = QSslCertificate::fromPath(caPath, QSsl::Pem);
        // fromPath gives an empty list when the file cannot be read or holds no PEM certificate.
        if (settings.tls.caCertificates.isEmpty()) {
            KZLOG_ERROR("no certificate in the push server's trust file {}", caPath);
            // A certificate no server chains to, so that nothing verifies.
            settings.tls.caCertificates = {QSslCertificate()};
        }
    }
    return settings;
}

KZXMPPManager *KZXMPPManager::shareInstance()
{
    // Built on the first call with the config as it is then; later config changes do not reach
    // this instance.
    static KZXMPPManager *instance = new KZXMPPManager(PushSettings::fromConfig()); // never freed
    return instance;
}

KZXMPPManager::KZXMPPManager(const PushSettings &settings, QObject *parent) : QObject(parent), m_settings(settings) {}

KZXMPPManager::~KZXMPPManager() = default;

void KZXMPPManager::setupStream()
{
    // A second call would create a second stream and connect every signal again, so the existing
    // stream is kept.
    if (m_stream)
        return;
    m_stream = new xmpp::Stream(this);
    m_stream->setTlsOptions(m_settings.tls);
    m_stream->setTiming(m_settings.timing);
    QObject::connect(m_stream, &xmpp::Stream::socketConnected, this, [] { KZLOG_INFO("{}", "push socket connected"); });
    QObject::connect(m_stream, &xmpp::Stream::connected, this, &KZXMPPManager::streamConnected);
    QObject::connect(m_stream, &xmpp::Stream::secured, this, [] { KZLOG_INFO("{}", "push stream secured"); });
    QObject::connect(m_stream, &xmpp::Stream::registered, this,
                     [this] { registrationAnswered(true, xmpp::Element()); });
    QObject::connect(m_stream, &xmpp::Stream::registrationRefused, this,
                     [this](const xmpp::Element &answer) { registrationAnswered(false, answer); });
    QObject::connect(m_stream, &xmpp::Stream::authenticated, this, &KZXMPPManager::streamAuthenticated);
    QObject::connect(m_stream, &xmpp::Stream::authenticationRefused, this, &KZXMPPManager::authenticationRefused);
    QObject::connect(m_stream, &xmpp::Stream::messageReceived, this, [this](const xmpp::Element &message) {
        KZLOG_INFO("push message {} from {}", message.attribute(QStringLiteral("id")),
                   message.attribute(QStringLiteral("from")));
        emit messageReceived(message);
    });
    QObject::connect(m_stream, &xmpp::Stream::iqReceived, this, [this](const xmpp::Element &iq) {
        KZLOG_INFO("push iq {} of type {}", iq.attribute(QStringLiteral("id")), iq.attribute(QStringLiteral("type")));
        emit iqReceived(iq);
    });
    QObject::connect(m_stream, &xmpp::Stream::presenceReceived, this, [](const xmpp::Element &presence) {
        KZLOG_INFO("push presence from {}", presence.attribute(QStringLiteral("from")));
    });
    QObject::connect(m_stream, &xmpp::Stream::errorReceived, this, [](const xmpp::Element &error) {
        KZLOG_WARN("push stream error: {}", error.children.isEmpty() ? QString() : error.children.first().name);
    });
    QObject::connect(m_stream, &xmpp::Stream::disconnected, this, [this](const QString &error) {
        // m_isXmppConnected is never reset, so this warns only when no connection has ever
        // succeeded in this object's life.
        if (!m_isXmppConnected)
            KZLOG_WARN("{}", "push stream ended before it ever connected");
        KZLOG_INFO("push stream disconnected: {}", error);
    });
    QObject::connect(m_stream, &xmpp::Stream::pingSent, this, [] { KZLOG_VERBOSE("{}", "push ping sent"); });
    QObject::connect(m_stream, &xmpp::Stream::pongReceived, this, [] { KZLOG_VERBOSE("{}", "push pong received"); });
    KZLOG_INFO("{}", "push stream set up");
}

QString KZXMPPManager::registrationAddress() const
{
    const auto jid = xmpp::Jid::make(session().deviceId, m_hostName);
    // Empty when the device id is empty (no node) or make fails, so callers can test for an empty
    // string.
    return jid && !jid->node.isEmpty() ? jid->bare() : QString();
}

QString KZXMPPManager::pushServiceAddress() const
{
    // For example, service user "push" and host "h" give "push@h".
    return QStringLiteral("%1@%2").arg(m_settings.serviceUser, m_hostName);
}

void KZXMPPManager::setStreamHost()
{
    const PushSessionInfo info = session();
    m_hostName = info.pushHost;
    m_hostPort = info.pushPort;
    // Counted before the stream check, so calls made before setupStream still show in
    // setStreamHostCount.
    ++m_setStreamHostCount;
    if (!m_stream)
        return;
    // Kept for the next connection; one that is open stays as it is.
    m_stream->setHost(m_hostName, m_hostPort);
    // An empty or unparsable registration address leaves a default Jid.
    m_stream->setMyJid(xmpp::Jid::parse(registrationAddress()).value_or(xmpp::Jid()));
    // connect starts nothing while a connection exists, so a running connection keeps its old host
    // until it ends.
    connect();
}

bool KZXMPPManager::connect()
{
    if (!m_stream) {
        KZLOG_ERROR("Error connecting: {}", "the stream is not set up");
        return false;
    }
    // Connecting or connected both count as success, and no second attempt is made.
    if (!m_stream->isDisconnected())
        return true;
    QString error;
    if (!m_stream->connectToHost(&error)) {
        KZLOG_ERROR("Error connecting: {}", error);
        return false;
    }
    return true;
}

void KZXMPPManager::disconnect()
{
    // Counted even when no stream exists.
    ++m_disconnectCount;
    if (!m_stream)
        return;
    // Presence goes out first so that the server hears "unavailable" before the stream closes.
    goOffline();
    m_stream->disconnect();
}

void KZXMPPManager::goOnline()
{
    if (m_stream)
        m_stream->send(xmpp::Element(QStringLiteral("presence"), QLatin1String(xmpp::kClientNs)));
}

void KZXMPPManager::goOffline()
{
    if (!m_stream)
        return;
    xmpp::Element presence(QStringLiteral("presence"), QLatin1String(xmpp::kClientNs));
    presence.setAttribute(QStringLiteral("type"), QStringLiteral("unavailable"));
    m_stream->send(presence);
}

bool KZXMPPManager::isConnect() const
{
    return m_stream && m_stream->isConnected();
}

void KZXMPPManager::streamConnected()
{
    m_isXmppConnected = true;
    // If STARTTLS starts, handling stops here; execution goes on only on a secure stream or after
    // a STARTTLS failure.
    if (!m_stream->isSecure()) {
        QString error;
        if (m_stream->startTls(&error))
            return; // registration follows on the secured stream
        KZLOG_WARN("{}: Error in xmpp STARTTLS: {}", m_hostName, error);
        KZLOG_WARN("{}", "XMPP STARTTLS failed");
        // When TLS is not required, a failed STARTTLS falls through and the account is registered
        // or logged in over the plain stream.
        if (m_settings.tls.required) {
            // No password leaves the device in the clear: try again later.
            abortLater(QStringLiteral("the server offers no TLS"));
            return;
        }
    }
    const QString address = registrationAddress();
    KZLOG_INFO("您的登陆账号为------->{}", address);
    const auto jid = xmpp::Jid::parse(address);
    if (!jid) {
        KZLOG_ERROR("{}", "no usable push address: device id or push host missing");
        return;
    }
    m_stream->setMyJid(*jid);
    // registrationAnswered and authenticationRefused read this to know which account they concern.
    m_account = jid->bare();
    // A remembered address skips registration; m_isRegister is still set so that deviceInfo
    // follows the login.
    if (knownRegistered(jid->bare())) {
        m_isRegister = true;
        login(address, m_settings.password);
        return;
    }
    QString error;
    // If registration cannot start, neither login nor retry follows on this connection.
    if (!m_stream->registerAccount(m_settings.password, &error))
        KZLOG_WARN("Error registerWithPassword: {}", error);
}

void KZXMPPManager::registrationAnswered(bool accepted, const xmpp::Element &answer)
{
    const QString address = m_account;
    if (accepted) {
        KZLOG_INFO("{}", "注册成功");
        rememberRegistered(address, true);
    } else {
        KZLOG_INFO("{}", "注册失败");
        const xmpp::Element *error = answer.child(QStringLiteral("error"));
        // Only a conflict (the account exists) is remembered; any other refusal still leads to a
        // login attempt, but the next connection registers again.
        if (error && error->child(QStringLiteral("conflict")))
            rememberRegistered(address, true); // the account exists already
    }
    m_isRegister = true;
    login(address, m_settings.password);
}

bool KZXMPPManager::login(const QString &address, const QString &password)
{
    if (address.isEmpty() || password.isEmpty() || !m_stream) {
        KZLOG_WARN("{}", "用户名或密码为空");
        return false;
    }
    // A fresh authentication object for each login replaces the previous one.
    m_xmppAuthentication = std::make_shared<LegacyIqAuth>(password, m_settings.sea);
    const auto jid = xmpp::Jid::parse(address);
    if (!jid) {
        KZLOG_ERROR("Error authenticating: {}", "the address is not valid");
        return false;
    }
    // The stream authenticates as the full address with the configured resource.
    m_stream->setMyJid(jid->withResource(m_settings.resource));
    QString error;
    if (!m_stream->authenticate(m_xmppAuthentication, &error)) {
        KZLOG_ERROR("Error authenticating: {}", error);
        return false;
    }
    return true;
}

void KZXMPPManager::streamAuthenticated()
{
    goOnline();
    KZLOG_INFO("{}", "登陆成功");
    // m_isRegister is never reset, so once either path of streamConnected has run, every later
    // login also sends the device IQ.
    if (m_isRegister)
        deviceInfo();
    emit online();
}

void KZXMPPManager::authenticationRefused()
{
    KZLOG_WARN("{}", "登陆失败");
    // The account may be gone from the server: register it again next time.
    rememberRegistered(m_account, false);
    abortLater(QStringLiteral("login refused"));
}

void KZXMPPManager::abortLater(const QString &reason)
{
    // Closed once every observer has heard of the event at hand.
    QMetaObject::invokeMethod(
        this,
        [stream = QPointer<xmpp::Stream>(m_stream), reason] {
            if (stream && stream->state() == xmpp::Stream::State::Connected)
                stream->abort(reason);
        },
        Qt::QueuedConnection);
}

void KZXMPPManager::deviceInfo()
{
    if (!m_stream)
        return;
    // Each call gets a new id, which lastDeviceInfoId then reports.
    m_deviceInfo = xmpp::Stream::generateId();
    xmpp::Element iq(QStringLiteral("iq"), QLatin1String(xmpp::kClientNs));
    iq.setAttribute(QStringLiteral("type"), QStringLiteral("set"))
        .setAttribute(QStringLiteral("id"), m_deviceInfo)
        .setAttribute(QStringLiteral("to"), pushServiceAddress());
    iq.addTextChild(QStringLiteral("username"), session().deviceId);
    iq.addTextChild(QStringLiteral("usertype"), QStringLiteral("1"));
    iq.addTextChild(QStringLiteral("channel"), QString::number(1));
    m_stream->send(iq);
}

bool KZXMPPManager::knownRegistered(const QString &bareAddress) const
{
    return UserDefaults::standardUserDefaults().objectForKey(kRegisteredKey).toStringList().contains(bareAddress);
}

void KZXMPPManager::rememberRegistered(const QString &bareAddress, bool registered)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    QStringList known = defaults.objectForKey(kRegisteredKey).toStringList();
    // Nothing is written when the list already matches, for example registered=true with the
    // address present, or false with it absent.
    if (known.contains(bareAddress) == registered)
        return;
    if (registered)
        known.append(bareAddress);
    else
        known.removeAll(bareAddress);
    defaults.setObject(known, kRegisteredKey);
    // Writes the change to storage at once, so it outlives an exit.
    defaults.synchronize();
}
