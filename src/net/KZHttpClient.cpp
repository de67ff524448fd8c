/*
 * Sends HTTP requests from a base URL on behalf of pages and hands each one's single answer to the
 * caller's handlers on the main thread. The public calls (postPath, getPath, sendJson) hop to the
 * client's own thread and end in send(). send() builds one shared Transfer whose reply handlers
 * count traffic, enforce pinning, size caps, deadlines and the idle time-out, and choose the
 * error. deliverFinished then empties the handlers so that the answer is given only once. Requests
 * for a node behind the tunnel wait in waitForTunnel until the route changes or a timer fires. A
 * registry of live clients lets a post-routine close every client's network manager when the
 * application ends.
 */
#include "KZHttpClient.h"

#include "AppConfig.h"
#include "DispatchQueue.h"
#include "KZJsonValue.h"
#include "KZNetFlowRecorder.h"
#include "KZTunnelRoute.h"
#include "Logging.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QScreen>
#include <QSemaphore>
#include <QSet>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// Qt's HTTP client leaves Nagle's algorithm on and has no option to turn it
// off: a request body it writes in pieces then waits, before its last piece
// goes, for the peer's delayed acknowledgement (40 ms on Linux), which grows
// with the body (the store's list names every installed app). Every TCP
// connection of the process to `port` is set to send at once. Called when a
// connection's TLS session is up, before the request goes out.
void sendWithoutDelayTo(int port)
{
    // On a system without /proc the directory cannot be opened and no socket is changed.
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder)
        return;
    // The directory stream holds a descriptor of its own while it is read; it is skipped.
    const int own = ::dirfd(folder);
    while (const dirent *entry = ::readdir(folder)) {
        bool number = false;
        // Entries such as "." and ".." are not numbers and are skipped.
        const int fd = QByteArray(entry->d_name).toInt(&number);
        if (!number || fd == own)
            continue;
        int type = 0;
        socklen_t length = sizeof type;
        // Files, pipes and datagram sockets fail this test, so only stream sockets go on.
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
            continue;
        sockaddr_storage peer{};
        length = sizeof peer;
        // A listening or unconnected socket has no peer, so getpeername fails and the socket is
        // skipped.
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
            continue;
        // Any other family, such as a Unix socket, leaves -1, which never equals a real port.
        int peerPort = -1;
        if (peer.ss_family == AF_INET)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port);
        else if (peer.ss_family == AF_INET6)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port);
        if (peerPort != port)
            continue;
        // A failed setsockopt is ignored, and the loop goes on to the next descriptor.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ::closedir(folder);
}

// A phone's request that has had no byte for this long is taken as lost: the
// platform's answers are small, and the user is told and can try again
// instead of waiting a minute.
constexpr int kDefaultTimeoutMs = 15 * 1000;

// This is set by a RequestOwner scope on this thread; send() uses it as the owner of handlers that
// name none.
thread_local QObject *t_requestOwner = nullptr;

// This guards the acceptable content types, which all clients on all threads share.
QMutex g_contentTypesLock;
QStringList g_contentTypes = {QStringLiteral("application/json"), QStringLiteral("text/json"),
                              QStringLiteral("text/javascript")};

// This is false while no application object exists.
bool isMainThread()
{
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Handlers of the caller run on the main thread, in the order they were due.
void onMain(std::function<void()> block)
{
    // An empty block is dropped, not queued.
    if (!block)
        return;
    // On the main thread the block runs at once; from any other thread it is queued to the main
    // thread.
    if (isMainThread())
        block();
    else
        DispatchQueue::mainAsync(std::move(block));
}

// Hands the answer to the caller's finished handler on the main thread, once:
// the handlers are emptied here. A late answer for a page that has gone is
// dropped.
void deliverFinished(KZHttpClient::Handlers &handlers, const KZHttpResponse &response)
{
    // The handlers are moved out and reset before anything runs, so a second delivery for the same
    // handlers finds finished empty and calls nothing.
    auto finished = std::move(handlers.finished);
    const bool owned = handlers.owned;
    // The owner is checked again on the main thread, because the page may be destroyed while the
    // block waits in the queue.
    const QPointer<QObject> owner = handlers.owner;
    handlers = {};
    onMain([finished, response, owned, owner] {
        if (finished && !(owned && owner.isNull()))
            finished(response);
    });
}

// Non-null even when empty: a null value would drop the header.
QByteArray headerBytes(const QString &value)
{
    // An empty QString gives a null QByteArray; QByteArray("", 0) is empty but not null.
    const QByteArray bytes = value.toUtf8();
    return bytes.isNull() ? QByteArray("", 0) : bytes;
}

// "de-CH;q=1, de;q=0.9, en;q=0.8": q falls by 0.1 per language and the list
// ends after the first one at 0.5 or below.
QString acceptLanguage()
{
    QStringList parts;
    // For uiLanguages ["de-CH", "de", "en"], tenths runs 10, 9, 8 and "%0.1g" prints 1.0 as "1".
    // The list ends after the entry at q=0.5, so it holds at most six entries.
    int tenths = 10;
    for (const QString &language : QLocale::system().uiLanguages()) {
        const double q = tenths / 10.0;
        parts << QString::asprintf("%s;q=%0.1g", qPrintable(language), q);
        if (tenths <= 5)
            break;
        --tenths;
    }
    return parts.join(QStringLiteral(", "));
}

// ASCII only: accents are dropped, other characters left out.
QString latinOnly(const QString &text)
{
    QString out;
    // NFKD splits "é" into "e" and a combining accent; the accent lies outside 0x20–0x7e and is
    // dropped, so "e" is kept.
    for (const QChar c : text.normalized(QString::NormalizationForm_KD))
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            out.append(c);
    return out;
}

QString defaultUserAgent()
{
    QString name = QCoreApplication::applicationName();
    // Without an application name, the executable's file name is used.
    if (name.isEmpty())
        name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    double scale = 1;
    // The screen is asked only on the main thread of a GUI application; otherwise the scale stays
    // 1.
    if (isMainThread() && qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            scale = screen->devicePixelRatio();
    const QString agent = QString::asprintf(
        "%s/%s (%s; iOS %s; Scale/%0.2f)", qPrintable(name), qPrintable(QCoreApplication::applicationVersion()),
        qPrintable(QSysInfo::productType()), qPrintable(QSysInfo::productVersion()), scale);
    // Header values must be plain ASCII, so the finished agent string goes through latinOnly.
    return latinOnly(agent);
}

QString mimeType(const QByteArray &contentType)
{
    // "application/json; charset=UTF-8" becomes "application/json". An empty header gives an empty
    // string, because split returns one empty part.
    return QString::fromLatin1(contentType.split(';').first()).trimmed().toLower();
}

QString percentEscaped(const QString &text)
{
    // Everything except unreserved characters, "/" and "?" is escaped; "[" and "]" become %5B and
    // %5D.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "/?"));
}

// {"a":{"b":1},"c":[1,2],"d":null} gives "a%5Bb%5D=1", "c%5B%5D=1", "c%5B%5D=2" and "d". A null
// value becomes a bare key with no "=".
void appendPairs(QStringList &pairs, const QString &key, const QJsonValue &value)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (const QString &sub : object.keys()) // keys() is sorted
            appendPairs(pairs, key + QLatin1Char('[') + sub + QLatin1Char(']'), object.value(sub));
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            appendPairs(pairs, key + QStringLiteral("[]"), item);
    } else if (value.isNull()) {
        pairs << percentEscaped(key);
    } else {
        // A value that KZJsonValue::text cannot render gives "key=" with an empty value.
        pairs << percentEscaped(key) + QLatin1Char('=') + percentEscaped(KZJsonValue::text(value).value_or(QString()));
    }
}

// One transfer's state, shared by the reply's handlers.
struct Transfer {
    KZHttpClient::Handlers handlers;
    // Holds the client while the transfer runs, so a shared client is not destroyed under its own
    // reply; it is reset once the answer is delivered.
    std::shared_ptr<KZHttpClient> keepAlive;
    QByteArray body;
    // The last cumulative upload count, kept so that each uploadProgress signal can be turned into
    // the number of new bytes.
    qint64 sent = 0;
    // Bytes of the answer accepted so far; it is compared with maxBodyBytes before each chunk.
    qint64 received = 0;
    KZNetFlowTally sentTraffic{KZNetFlowRecorder::kSent};
    KZNetFlowTally receivedTraffic{KZNetFlowRecorder::kReceived};
    qint64 maxBodyBytes = 0;        // 0: no cap
    // Set by the size cap or the deadline before they abort; it takes precedence over every other
    // error the abort causes.
    std::optional<QString> overrun; // why the transfer was cut off
    bool pinningFailed = false;
    // Set on the first finished signal. Later signals, the owner's destruction and the deadline
    // timer then do nothing.
    bool done = false;
    // Since the last data either way; Qt ends a transfer quiet for its
    // transfer time-out as if it had been cancelled.
    QElapsedTimer quiet;
    int idleTimeoutMs = 0;
    // Its timer may fire a little early.
    bool timedOut() const { return idleTimeoutMs > 0 && quiet.isValid() && quiet.elapsed() >= idleTimeoutMs * 4 / 5; }

    // The owner went: nothing more is told.
    bool ownerGone() const { return handlers.owned && handlers.owner.isNull(); }
};

// Every client alive, so that the application's end can close their
// managers: a client still waiting for its deleteLater() or held by a transfer
// outlives the last event loop.
QMutex g_liveLock;
// Entries are added in the constructor and removed in the destructor, both under g_liveLock.
QSet<KZHttpClient *> g_live;
// The post-routine is registered only once, by the first client built while an application exists.
bool g_closeAtExit = false;

// Releases the waiting side once the queued call ran or was dropped with its
// client.
class ClosedSignal {
public:
    explicit ClosedSignal(QSemaphore *done) : m_done(done) {}
    ClosedSignal(const ClosedSignal &) = delete;
    ClosedSignal &operator=(const ClosedSignal &) = delete;
    // Each posted call holds this object through a shared_ptr. The semaphore is released once when
    // the lambda is destroyed, whether it ran or was discarded with its client.
    ~ClosedSignal() { m_done->release(); }

private:
    QSemaphore *m_done;
};

} // namespace

KZHttpClient::KZHttpClient(const QUrl &baseURL, QObject *parent) : QObject(parent), m_baseURL(baseURL)
{
    {
        QMutexLocker lock(&g_liveLock);
        g_live.insert(this);
        // A client built before the application object exists registers nothing; a later client
        // does it.
        if (!g_closeAtExit && QCoreApplication::instance()) {
            qAddPostRoutine(closeNetworkManagers);
            g_closeAtExit = true;
        }
    }
    if (!m_baseURL.path().isEmpty() && !m_baseURL.path().endsWith(QLatin1Char('/')))
        m_baseURL.setPath(m_baseURL.path() + QLatin1Char('/'));
    setDefaultHeader("Accept-Language", acceptLanguage());
    setDefaultHeader("User-Agent", defaultUserAgent());
    // The pinned roots are loaded once per client; an unreadable file leaves every https request
    // of this client refused in send().
    loadPinnedCertificates();
}

KZHttpClient::~KZHttpClient()
{
    QMutexLocker lock(&g_liveLock);
    g_live.remove(this);
}

void KZHttpClient::closeManager()
{
    if (!m_manager)
        return;
    // The handlers are not called: their callers are going too.
    for (QNetworkReply *reply : m_manager->findChildren<QNetworkReply *>())
        reply->disconnect(this);
    // Deleting the manager deletes its replies too, because they are its children. manager() would
    // create a new one on the next request.
    delete std::exchange(m_manager, nullptr);
}

void KZHttpClient::closeNetworkManagers()
{
    QSemaphore done;
    int posted = 0;
    QList<KZHttpClient *> here;
    {
        // Under the lock no client can be deleted, so posting to it is safe;
        // the wait is outside it, since a client's thread may be deleting one.
        QMutexLocker lock(&g_liveLock);
        for (KZHttpClient *client : std::as_const(g_live)) {
            QThread *thread = client->thread();
            // Clients on this thread are closed directly below, because a queued call would never
            // run while this thread waits.
            if (thread == QThread::currentThread()) {
                here.append(client);
            } else if (thread && thread->isRunning()) {
                auto signal = std::make_shared<ClosedSignal>(&done);
                QMetaObject::invokeMethod(
                    client, [client, signal] { client->closeManager(); }, Qt::QueuedConnection);
                // Each posted call adds one to the count that the wait below needs.
                ++posted;
            }
        }
    }
    // Only this thread deletes these, so one still listed stays alive here.
    for (KZHttpClient *client : std::as_const(here)) {
        bool alive = false;
        {
            QMutexLocker lock(&g_liveLock);
            // The client may have been deleted since the list was taken; only one still registered
            // is used.
            alive = g_live.contains(client);
        }
        if (alive)
            client->closeManager();
    }
    // The wait lasts at most 5 s, whether or not all posted calls ran.
    if (!done.tryAcquire(posted, 5000))
        KZLOG_WARN("{}", "HTTP clients on other threads did not close within 5 s");
}

void KZHttpClient::loadPinnedCertificates()
{
    const QString path = AppConfig::shared().pinnedCertificatesPath();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        m_pinned = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    // An empty list also covers a readable file that holds no PEM certificate.
    if (m_pinned.isEmpty())
        m_pinningError = QStringLiteral("no pinned certificate can be read from %1").arg(path);
    m_ssl = QSslConfiguration::defaultConfiguration();
    // Only the pinned certificates are trusted, the system's roots are not.
    m_ssl.setCaCertificates(m_pinned);
    m_ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
}

void KZHttpClient::setParameterEncoding(ParameterEncoding encoding)
{
    QMutexLocker lock(&m_lock);
    m_encoding = encoding;
}

KZHttpClient::ParameterEncoding KZHttpClient::parameterEncoding() const
{
    QMutexLocker lock(&m_lock);
    return m_encoding;
}

void KZHttpClient::setDefaultHeader(const QByteArray &name, const QString &value)
{
    QMutexLocker lock(&m_lock);
    const QByteArray bytes = headerBytes(value);
    // Names are matched without regard to case. An existing header keeps its place and gets the
    // new value; a new one is appended.
    for (auto &header : m_headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = bytes;
            return;
        }
    }
    m_headers.append({name, bytes});
}

QString KZHttpClient::defaultValueForHeader(const QByteArray &name) const
{
    QMutexLocker lock(&m_lock);
    for (const auto &header : m_headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(header.second);
    return QString();
}

QList<QPair<QByteArray, QByteArray>> KZHttpClient::defaultHeaders() const
{
    QMutexLocker lock(&m_lock);
    return m_headers;
}

void KZHttpClient::addAcceptableContentTypes(const QStringList &types)
{
    QMutexLocker lock(&g_contentTypesLock);
    // Types are stored in lower case to match mimeType(), and duplicates are skipped.
    for (const QString &type : types)
        if (!g_contentTypes.contains(type.toLower()))
            g_contentTypes.append(type.toLower());
}

QStringList KZHttpClient::acceptableContentTypes()
{
    QMutexLocker lock(&g_contentTypesLock);
    return g_contentTypes;
}

QNetworkRequest KZHttpClient::requestWithPath(const QString &path, const QString &query) const
{
    // A path starting with "/" replaces the base path; a relative one is appended to it.
    QUrl url = m_baseURL.resolved(QUrl(path));
    if (!query.isEmpty())
        url.setQuery(query, QUrl::StrictMode);
    QNetworkRequest request(url);
    // Every request gets the 15 s idle time-out unless its caller changes it afterwards.
    request.setTransferTimeout(kDefaultTimeoutMs);
    for (const auto &header : defaultHeaders())
        request.setRawHeader(header.first, header.second);
    // Only https requests carry the pinned configuration; plain http goes without one.
    if (url.scheme() == QLatin1String("https"))
        request.setSslConfiguration(m_ssl);
    return request;
}

QByteArray KZHttpClient::encodeParameters(const QJsonObject &parameters, QByteArray *contentType) const
{
    // Json gives a compact object body; any other encoding gives form pairs built by
    // queryString().
    if (parameterEncoding() == ParameterEncoding::Json) {
        if (contentType)
            *contentType = "application/json; charset=utf-8";
        return QJsonDocument(parameters).toJson(QJsonDocument::Compact);
    }
    if (contentType)
        *contentType = "application/x-www-form-urlencoded; charset=utf-8";
    return queryString(parameters).toUtf8();
}

QString KZHttpClient::queryString(const QJsonObject &parameters)
{
    QStringList pairs;
    // keys() is sorted, so the same parameters always give the same string.
    for (const QString &key : parameters.keys())
        appendPairs(pairs, key, parameters.value(key));
    return pairs.join(QLatin1Char('&'));
}

QNetworkAccessManager *KZHttpClient::manager()
{
    if (!m_manager) {
        // The manager is created on first use as a child of the client, so it lives on the
        // client's thread and is deleted with it.
        m_manager = new QNetworkAccessManager(this);
        // Straight, whatever the application's proxy (which may name the
        // web pages' proxy for the engine).
        m_manager->setProxy(QNetworkProxy::NoProxy);
    }
    return m_manager;
}

void KZHttpClient::runOnClientThread(std::function<void()> block)
{
    if (!block)
        return;
    // On the client's thread the block runs at once, before the call returns.
    if (QThread::currentThread() == thread()) {
        block();
        return;
    }
    // A shared client is kept alive by the queued call; a plain one drops it
    // when it goes away first.
    QMetaObject::invokeMethod(
        this, [keep = weak_from_this().lock(), block = std::move(block)] { block(); }, Qt::QueuedConnection);
}

KZHttpClient::RequestOwner::RequestOwner(QObject *owner) : m_previous(t_requestOwner)
{
    // The previous owner is saved and restored in the destructor, so nested scopes work.
    t_requestOwner = owner;
}

KZHttpClient::RequestOwner::~RequestOwner()
{
    t_requestOwner = m_previous;
}

QNetworkReply *KZHttpClient::send(const QByteArray &verb, const QNetworkRequest &request, const QByteArray &body,
                                  Handlers handlers)
{
    // Ownership is settled only once, on the first call. An explicit owner or the thread's
    // RequestOwner counts, and owned stays false when neither exists.
    if (!handlers.owned) {
        if (!handlers.owner)
            handlers.owner = t_requestOwner;
        handlers.owned = !handlers.owner.isNull();
    }
    // From another thread the whole call is posted and repeated on the client's thread, so there
    // is no reply to return here.
    if (QThread::currentThread() != thread()) {
        runOnClientThread([this, verb, request, body, handlers = std::move(handlers)]() mutable {
            send(verb, request, body, std::move(handlers));
        });
        return nullptr;
    }

    // A node behind the secure tunnel is reached through its local port only.
    const KZTunnelRoute::Decision route = KZTunnelRoute::route(request);
    // While the tunnel is not ready the request is parked; nothing is sent yet.
    if (route.kind == KZTunnelRoute::Decision::Kind::Wait) {
        waitForTunnel(verb, request, body, std::move(handlers));
        return nullptr;
    }

    // One Transfer is shared by every handler of this reply and lives as long as the last of them.
    auto transfer = std::make_shared<Transfer>();
    transfer->handlers = std::move(handlers);
    transfer->keepAlive = weak_from_this().lock();

    // A tunnel route replaces the request with its local-port form; the original stays for any
    // other route.
    QNetworkRequest outgoing = route.kind == KZTunnelRoute::Decision::Kind::Tunnel ? route.request : request;
    const bool https = outgoing.url().scheme() == QLatin1String("https");
    if (https && m_pinned.isEmpty()) {
        KZLOG_ERROR("https request to {} refused: {}", outgoing.url().host(), m_pinningError);
        KZHttpResponse response;
        response.error =
            KZHttpError{KZHttpError::Kind::Pinning, QNetworkReply::SslHandshakeFailedError, 0, m_pinningError};
        // Never from inside the caller's own call.
        QMetaObject::invokeMethod(
            this,
            [transfer, response] {
                // The handler is moved out so it is called only once. It runs through onMain after
                // send() has returned, whatever the owner's state.
                auto finished = std::move(transfer->handlers.finished);
                onMain([finished, response] {
                    if (finished)
                        finished(response);
                });
                transfer->keepAlive.reset();
            },
            Qt::QueuedConnection);
        return nullptr;
    }
    if (https)
        outgoing.setSslConfiguration(m_ssl); // whatever the caller set, only the pinned roots

    // A page that has gone before sending gets no request and no callback.
    if (transfer->ownerGone()) {
        KZLOG_INFO("request to {} not sent: its page has gone", outgoing.url().path());
        transfer->keepAlive.reset();
        return nullptr;
    }
    QNetworkReply *reply = manager()->sendCustomRequest(outgoing, verb, body);
    // The idle limit comes from the request actually sent, so timedOut() agrees with Qt's own
    // time-out.
    transfer->idleTimeoutMs = outgoing.transferTimeout();
    transfer->quiet.start();
    if (transfer->handlers.owned) {
        // The connection has the reply as context, so it goes away when the reply is deleted.
        connect(transfer->handlers.owner, &QObject::destroyed, reply, [reply, transfer] {
            if (transfer->done)
                return;
            KZLOG_INFO("request to {} cancelled: its page has gone", reply->url().path());
            reply->abort();
        });
    }

    if (https) {
        connect(reply, &QNetworkReply::encrypted, this, [this, reply, transfer] {
            // The roots are the pinned certificates already; the chain must
            // also hold one of them before any data goes out.
            const auto chain = reply->sslConfiguration().peerCertificateChain();
            // A chain that validated only against the pinned roots still fails here unless one of
            // its certificates is itself pinned.
            const bool pinned = std::any_of(chain.cbegin(), chain.cend(),
                                            [this](const QSslCertificate &c) { return m_pinned.contains(c); });
            if (!pinned) {
                transfer->pinningFailed = true;
                reply->abort();
                return;
            }
            // With no port in the URL, https's 443 is used.
            sendWithoutDelayTo(reply->url().port(443));
        });
    }

    connect(reply, &QNetworkReply::uploadProgress, this, [transfer](qint64 sentSoFar, qint64 total) {
        // A resent body starts again from zero.
        const qint64 bytes = sentSoFar >= transfer->sent ? sentSoFar - transfer->sent : sentSoFar;
        transfer->sent = sentSoFar;
        if (bytes <= 0)
            return;
        transfer->quiet.restart();
        if (auto progress = transfer->handlers.uploadProgress)
            onMain([progress, bytes, sentSoFar, total] { progress(bytes, sentSoFar, total); });
        transfer->sentTraffic.add(quint64(bytes));
    });

    // With a data handler each chunk is streamed to the caller and nothing is kept in body.
    const bool buffered = !transfer->handlers.data;
    const AppConfig &config = AppConfig::shared();
    // The caller's own cap wins; a buffered answer otherwise gets the configured cap, and a
    // streamed one gets none.
    transfer->maxBodyBytes = transfer->handlers.maxBodyBytes > 0 ? transfer->handlers.maxBodyBytes
                             : buffered                          ? config.maxAnswerBytes()
                                                                 : 0;
    // The deadline follows the same order of choice as the cap.
    const qint64 deadlineMs = transfer->handlers.deadlineMs > 0 ? transfer->handlers.deadlineMs
                              : buffered                        ? config.answerDeadlineSeconds() * 1000
                                                                : 0;
    if (deadlineMs > 0) {
        // An answer that drips in never idles long enough for the idle
        // time-out; this ends it.
        QTimer::singleShot(std::chrono::milliseconds(deadlineMs), reply, [reply, transfer, deadlineMs] {
            if (transfer->done)
                return;
            transfer->overrun = QStringLiteral("no complete answer within %1 s").arg(deadlineMs / 1000.0);
            reply->abort();
        });
    }

    auto readChunk = [reply, transfer] {
        // An aborted reply is closed: nothing more to read.
        if (transfer->overrun || !reply->isOpen())
            return;
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        transfer->quiet.restart();
        // With a cap of 1000 and 900 bytes received, a chunk of 200 ends the transfer; the chunk
        // is neither counted nor handed on.
        if (transfer->maxBodyBytes > 0 && transfer->received + chunk.size() > transfer->maxBodyBytes) {
            transfer->overrun = QStringLiteral("the answer is larger than %1 bytes").arg(transfer->maxBodyBytes);
            transfer->body.clear();
            reply->abort();
            return;
        }
        transfer->received += chunk.size();
        if (transfer->handlers.data)
            transfer->handlers.data(chunk);
        else
            transfer->body.append(chunk);
        if (auto progress = transfer->handlers.downloadProgress) {
            const qint64 bytes = chunk.size();
            const qint64 total = transfer->received;
            // The expected total is -1 when the server sends no Content-Length.
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            const qint64 expected = length.isValid() ? length.toLongLong() : -1;
            onMain([progress, bytes, total, expected] { progress(bytes, total, expected); });
        }
        transfer->receivedTraffic.add(quint64(chunk.size()));
    };
    connect(reply, &QIODevice::readyRead, this, readChunk);

    // The done flag guards against a second finished signal.
    connect(reply, &QNetworkReply::finished, this, [reply, transfer, readChunk] {
        if (transfer->done)
            return;
        transfer->done = true;
        // Data that arrived with the finished signal is drained first, so the body is complete.
        readChunk();
        transfer->sentTraffic.flush();
        transfer->receivedTraffic.flush();

        KZHttpResponse response;
        response.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        response.contentType = reply->rawHeader("Content-Type");
        response.body = std::move(transfer->body);
        // The checks run in order of precedence. An abort by the cap, the deadline or pinning also
        // shows up as a cancel, so those causes come first, then the HTTP status, then an idle
        // time-out, then any other network error.
        if (transfer->overrun) {
            response.body.clear();
            response.error = KZHttpError{KZHttpError::Kind::Network, QNetworkReply::OperationCanceledError,
                                         response.statusCode, *transfer->overrun};
        } else if (transfer->pinningFailed) {
            response.error = KZHttpError{KZHttpError::Kind::Pinning, QNetworkReply::SslHandshakeFailedError, 0,
                                         QStringLiteral("the server presented no pinned certificate")};
        } else if (response.statusCode != 0 && (response.statusCode < 200 || response.statusCode > 299)) {
            response.error = KZHttpError{KZHttpError::Kind::HttpStatus, reply->error(), response.statusCode,
                                         QStringLiteral("HTTP status %1").arg(response.statusCode)};
        } else if (reply->error() == QNetworkReply::OperationCanceledError && transfer->timedOut()) {
            response.error =
                KZHttpError{KZHttpError::Kind::Network, QNetworkReply::OperationCanceledError, response.statusCode,
                            QStringLiteral("no answer for %1 s").arg(transfer->idleTimeoutMs / 1000.0)};
        } else if (reply->error() != QNetworkReply::NoError) {
            response.error =
                KZHttpError{KZHttpError::Kind::Network, reply->error(), response.statusCode, reply->errorString()};
        }
        // The reply must not be deleted inside its own signal, so deletion waits for the event
        // loop.
        reply->deleteLater();
        // What the user is told of comes from here; the path says which page asked.
        if (response.error && !transfer->ownerGone()) {
            // Plain cancels, such as a page going away, are logged as info, not as failures.
            if (response.error->networkError == QNetworkReply::OperationCanceledError && !transfer->overrun &&
                !transfer->timedOut())
                KZLOG_INFO("request to {} cancelled", reply->url().path());
            else
                KZLOG_WARN("request to {} failed: {}", reply->url().path(), response.error->description);
        }

        deliverFinished(transfer->handlers, response);
        // When this is the last reference the client goes, deleted later.
        transfer->keepAlive.reset(); // may let the client go (deleted later)
    });
    return reply;
}

void KZHttpClient::waitForTunnel(const QByteArray &verb, const QNetworkRequest &request, const QByteArray &body,
                                 Handlers handlers)
{
    struct Waiting {
        Handlers handlers;
        std::shared_ptr<KZHttpClient> keepAlive;
        bool done = false;
    };
    auto waiting = std::make_shared<Waiting>();
    waiting->handlers = std::move(handlers);
    waiting->keepAlive = weak_from_this().lock();
    // A page that has gone before the wait began gets no callback. The Waiting state and its
    // keepAlive are dropped when this returns.
    if (waiting->handlers.owned && waiting->handlers.owner.isNull()) {
        KZLOG_INFO("request to {} not sent: its page has gone", request.url().path());
        return;
    }
    KZLOG_INFO("request to {} waits for the secure connection", request.url().path());
    // Ends the wait at most once; the timer goes with it, and so do its connections.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // end() returns true only on its first call. So exactly one of route change, time-out or owner
    // loss acts.
    auto end = [waiting, timer] {
        if (waiting->done)
            return false;
        waiting->done = true;
        timer->stop();
        timer->deleteLater();
        return true;
    };
    // The connection has the timer as context, so deleting the timer disconnects it.
    connect(KZTunnelRoute::instance(), &KZTunnelRoute::changed, timer, [this, verb, request, body, waiting, end] {
        // While the route still says Wait the request keeps waiting. The done flag is checked
        // first so that end() is not called.
        if (waiting->done || KZTunnelRoute::route(request).kind == KZTunnelRoute::Decision::Kind::Wait || !end())
            return;
        // send() routes the request again, so it now goes through the tunnel or directly.
        send(verb, request, body, std::move(waiting->handlers));
        waiting->keepAlive.reset();
    });
    connect(timer, &QTimer::timeout, this, [request, waiting, end] {
        if (!end())
            return;
        const KZTunnelRoute::Decision route = KZTunnelRoute::route(request);
        // The route's own failure text is given when it has one.
        const QString reason =
            route.failure.isEmpty() ? QStringLiteral("the secure connection is not up") : route.failure;
        KZLOG_WARN("request to {} failed: {}", request.url().path(), reason);
        KZHttpResponse response;
        response.error = KZHttpError{KZHttpError::Kind::Network, QNetworkReply::UnknownNetworkError, 0, reason};
        deliverFinished(waiting->handlers, response);
        waiting->keepAlive.reset();
    });
    if (waiting->handlers.owned) {
        // When the page goes, the wait ends with no callback: the handlers are cleared, not
        // delivered.
        connect(waiting->handlers.owner, &QObject::destroyed, timer, [request, waiting, end] {
            if (!end())
                return;
            KZLOG_INFO("request to {} cancelled: its page has gone", request.url().path());
            waiting->handlers = {};
            waiting->keepAlive.reset();
        });
    }
    // The wait lasts as long as the request's idle time-out, or 15 s when it has none.
    timer->start(request.transferTimeout() > 0 ? request.transferTimeout() : kDefaultTimeoutMs);
}

std::variant<QJsonValue, KZHttpError> KZHttpClient::decodeJson(const KZHttpResponse &response)
{
    if (response.error)
        return *response.error;
    // A body of only whitespace gives Null before any content-type check, so an empty 204 answer
    // succeeds.
    if (response.body.trimmed().isEmpty())
        return QJsonValue(QJsonValue::Null);
    const QString mime = mimeType(response.contentType);
    // The comparison uses the lower-case MIME type without its parameters.
    if (!acceptableContentTypes().contains(mime))
        return KZHttpError{KZHttpError::Kind::ContentType, QNetworkReply::UnknownContentError, response.statusCode,
                           QStringLiteral("unacceptable content type: %1").arg(mime)};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError)
        return KZHttpError{KZHttpError::Kind::Json, QNetworkReply::UnknownContentError, response.statusCode,
                           QStringLiteral("the answer is not JSON: %1").arg(error.errorString())};
    // A document that is not an array is returned as its object.
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

void KZHttpClient::sendJson(const QByteArray &verb, const QNetworkRequest &request, const QByteArray &body,
                            JsonSuccess success, JsonFailure failure)
{
    Handlers handlers;
    // Exactly one of success and failure is called for each answer; a missing handler means
    // nothing is called.
    handlers.finished = [success = std::move(success), failure = std::move(failure)](const KZHttpResponse &response) {
        auto decoded = decodeJson(response);
        if (auto *answer = std::get_if<QJsonValue>(&decoded)) {
            if (success)
                success(*answer);
        } else if (failure) {
            failure(std::get<KZHttpError>(decoded));
        }
    };
    send(verb, request, body, std::move(handlers));
}

void KZHttpClient::postPath(const QString &path, const std::optional<QJsonObject> &parameters, JsonSuccess success,
                            JsonFailure failure)
{
    runOnClientThread([this, path, parameters, success = std::move(success), failure = std::move(failure)]() mutable {
        QNetworkRequest request = requestWithPath(path);
        QByteArray body;
        // Without parameters the request has no body and no Content-Type.
        if (parameters) {
            QByteArray contentType;
            body = encodeParameters(*parameters, &contentType);
            request.setRawHeader("Content-Type", contentType);
        }
        sendJson("POST", request, body, std::move(success), std::move(failure));
    });
}

void KZHttpClient::getPath(const QString &path, const std::optional<QJsonObject> &parameters, JsonSuccess success,
                           JsonFailure failure)
{
    runOnClientThread([this, path, parameters, success = std::move(success), failure = std::move(failure)]() mutable {
        // GET parameters always go into the query string, whatever the parameter encoding is.
        const QNetworkRequest request = requestWithPath(path, parameters ? queryString(*parameters) : QString());
        sendJson("GET", request, QByteArray(), std::move(success), std::move(failure));
    });
}
