/*
 * Takes URLs into the running app in two ways: the one given on the command line at start, and
 * those that a second start on the same app home sends over a local socket as one line each. The
 * socket lies in the app home when its path fits, else under a hashed name in an owner-only
 * folder. Both ends check the peer's user through the socket's credentials before a URL passes.
 * The listener buffers each connection's bytes in m_pending until a newline, routes the URL
 * through openURL to the handler, and answers one byte, "1" handled or "0" not, before closing.
 */
#include "KZURLEntry.h"

#include "AppDelegate.h"
#include "AppPaths.h"
#include "Logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Socket paths are limited to about 100 bytes.
constexpr int kMaxSocketPath = 100;
// A connected peer whose line has not arrived within 5 s is aborted by the timer set in
// takeConnection.
constexpr int kPeerTimeoutMs = 5000;
// Sockets of long homes: the prefix and as much of the home's digest.
const QString kSocketPrefix = QStringLiteral("portal-url-entry-");
// Hex characters kept from the SHA-256 of the home path: 24 of 64, so a long home still gets a
// short name that is the same on every start.
constexpr int kDigestLength = 24;

// Trimming drops a trailing "\r" or spaces; strict parsing plus a required scheme rejects text
// such as "example.com", which parses but has no scheme.
std::optional<QUrl> parseUrl(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

KZURLEntry::KZURLEntry(Handler handler, QObject *parent) : QObject(parent), m_handler(std::move(handler)) {}

KZURLEntry::~KZURLEntry()
{
    if (m_server)
        m_server->close();
}

std::optional<QUrl> KZURLEntry::urlFromArguments(const QStringList &arguments)
{
    // Only the first "--open-url" counts; when it is the last argument it has no value and nothing
    // is returned.
    const qsizetype at = arguments.indexOf(QLatin1String(kOpenUrlOption));
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    return parseUrl(arguments.at(at + 1));
}

QString KZURLEntry::serverName()
{
    const QString inHome = QDir(AppPaths::home()).absoluteFilePath(QStringLiteral("url-entry.sock"));
    // Measured in UTF-8 bytes, since the limit is on the encoded path, not on characters.
    if (inHome.toUtf8().size() <= kMaxSocketPath)
        return inHome;
    // A long home: a name in a folder only this user may enter.
    const QString folder = privateSocketFolder();
    if (folder.isEmpty())
        return QString();
    // Hashing the absolute home path means every start on one home computes the same name and so
    // finds the same socket.
    const QByteArray digest =
        QCryptographicHash::hash(QDir(AppPaths::home()).absolutePath().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(kDigestLength);
    return folder + QLatin1Char('/') + kSocketPrefix + QString::fromLatin1(digest);
}

QString KZURLEntry::privateSocketFolder()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder is used only when it passes the same ownership and mode check as the
    // fallback folder.
    if (folder.isEmpty() || !isPrivateFolder(folder)) {
        folder = QDir::tempPath() + QStringLiteral("/portal-%1").arg(::getuid());
        // Made owner-only if missing; one planted by someone else is refused.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return QString();
        if (!isPrivateFolder(folder)) {
            KZLOG_ERROR("socket folder {} is not this user's own; URLs of a second start are not taken", folder);
            return QString();
        }
    }
    // Room for the longest name built from it: folder, "/", the 17-character prefix and 24 digest
    // characters, so the folder may take at most 58 bytes to reach exactly 100.
    if (folder.toUtf8().size() + 1 + kSocketPrefix.size() + kDigestLength > kMaxSocketPath)
        return QString();
    return folder;
}

bool KZURLEntry::isPrivateFolder(const QString &folder)
{
    struct stat info {};
    // lstat does not follow links, so a link, even to a private folder, fails S_ISDIR below.
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    // No group or other permission bit may be set.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

bool KZURLEntry::isSameUser(qintptr socketDescriptor)
{
    struct ucred peer {};
    socklen_t length = sizeof(peer);
    // SO_PEERCRED reports the credentials of the process at the other end; a failed query counts
    // as a different user.
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    return peer.uid == ::getuid();
}

bool KZURLEntry::forwardToRunningInstance(const QUrl &url, int timeoutMs)
{
    if (serverName().isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // The URL may carry a login token: it goes to this user's instance only.
    if (!isSameUser(socket.socketDescriptor())) {
        KZLOG_ERROR("the socket {} is held by another user; the URL is not handed over", serverName());
        socket.abort();
        return false;
    }
    // One newline-ended line per URL, which is what readFrom waits for.
    socket.write(url.toEncoded() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The one-byte answer may take several waits; a timeout or a closed connection gives false.
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    const QByteArray answer = socket.read(1);
    socket.disconnectFromServer();
    // Either byte means a running instance received the URL, so the result is true even when its
    // handler declined it with "0".
    return answer == "1" || answer == "0";
}

bool KZURLEntry::listen()
{
    if (m_server)
        return m_server->isListening();
    // Made even when the name then turns out empty, so a later call returns isListening(), false
    // in that case.
    m_server = new QLocalServer(this);
    // UserAccessOption restricts the socket file to this user.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &KZURLEntry::takeConnection);
    const QString name = serverName();
    if (name.isEmpty()) {
        KZLOG_ERROR("{}", "URL entry has no private place for its socket");
        return false;
    }
    if (m_server->listen(name))
        return true;
    if (m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // Left behind by an instance that ended without closing it, unless
        // one still answers there.
        QLocalSocket probe;
        probe.connectToServer(name);
        // Only an answer from a process of this user counts as a running instance; otherwise the
        // file is taken as left over, removed, and listened on again.
        if (probe.waitForConnected(500) && isSameUser(probe.socketDescriptor())) {
            KZLOG_WARN("{}", "another instance takes the URLs of this app home");
            return false;
        }
        probe.abort();
        QLocalServer::removeServer(name);
        if (m_server->listen(name))
            return true;
    }
    KZLOG_ERROR("URL entry cannot listen: {}", m_server->errorString());
    return false;
}

void KZURLEntry::takeConnection()
{
    // Drains every queued connection, since one signal may stand for several.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!isSameUser(socket->socketDescriptor())) {
            KZLOG_WARN("{}", "URL entry: a connection from another user was refused");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_pending.insert(socket, QByteArray());
        // The lambdas use this as their context, so they go when the entry goes.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            socket->deleteLater();
        });
        // A peer that sends nothing useful is not kept.
        QPointer<QLocalSocket> guard(socket);
        QTimer::singleShot(kPeerTimeoutMs, this, [guard] {
            if (guard)
                guard->abort();
        });
        // Bytes that arrived before readyRead was connected are read at once.
        readFrom(socket);
    }
}

void KZURLEntry::readFrom(QLocalSocket *socket)
{
    // A socket already answered or dropped is no longer in m_pending, so its later readyRead
    // signals do nothing.
    auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    it->append(socket->readAll());
    const qsizetype end = it->indexOf('\n');
    if (end < 0) {
        // Without a newline the buffer grows with each read; beyond 8192 bytes the peer is cut off
        // with no answer.
        if (it->size() > kMaxUrlBytes) {
            KZLOG_WARN("{}", "forwarded URL too long; dropped");
            m_pending.erase(it);
            socket->abort();
        }
        return;
    }
    const QByteArray line = it->left(end);
    // Bytes after the first newline are discarded with the buffer: one URL per connection.
    m_pending.erase(it);
    // A line that arrived in one read together with its newline can still be over the limit.
    if (line.size() > kMaxUrlBytes) {
        socket->abort();
        return;
    }
    const std::optional<QUrl> url = parseUrl(QString::fromUtf8(line));
    // A line that is no absolute URL is answered "0" without reaching the handler.
    const bool handled = url ? openURL(*url) : false;
    socket->write(handled ? "1" : "0");
    socket->flush();
    socket->disconnectFromServer();
}

bool KZURLEntry::openURL(const QUrl &url)
{
    // Only the scheme is traced, since the rest of the URL may carry a login token.
    AppDelegate::trace(QStringLiteral("openURL ") + url.scheme());
    const bool handled = m_handler ? m_handler(url) : false;
    // Emitted for every URL, handled or not, once the handler has returned.
    emit urlOpened(url, handled);
    return handled;
}
