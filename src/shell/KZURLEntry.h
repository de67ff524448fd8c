#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

// The application-level URL entry: the URL given with "--open-url URL" at
// start, and the URLs that a second start on the same app home forwards to
// the running instance over a local socket inside the (owner-only) app home.
// Every URL goes to one handler, the application delegate's routing.
class KZURLEntry : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<bool(const QUrl &url)>;

    static constexpr const char *kOpenUrlOption = "--open-url";
    // A longer line is no return URL; the peer is dropped.
    static constexpr int kMaxUrlBytes = 8192;

    explicit KZURLEntry(Handler handler, QObject *parent = nullptr);
    ~KZURLEntry() override;

    // The URL after "--open-url"; nothing when absent or not an absolute URL.
    static std::optional<QUrl> urlFromArguments(const QStringList &arguments);
    // The local socket of the current app home: in the home, or for a home
    // whose path is too long for a socket, in a folder only this user may
    // enter (the runtime folder, else an owner-only one under the temporary
    // folder). Empty when there is no such place.
    static QString serverName();
    // The folder for sockets of long homes; empty when none is private.
    static QString privateSocketFolder();
    // A folder (not a link) owned by this user that nobody else may enter.
    static bool isPrivateFolder(const QString &folder);
    // Whether the process at the other end of a connected local socket runs
    // as this user.
    static bool isSameUser(qintptr socketDescriptor);
    // Hands the URL to the instance running on this app home and waits for
    // its answer; true when one took it. A listener of another user gets
    // nothing. Blocks: for the start of a process.
    static bool forwardToRunningInstance(const QUrl &url, int timeoutMs = 3000);

    // Starts taking forwarded URLs; false when the socket cannot be made.
    bool listen();
    // Routes one URL; the handler's answer.
    bool openURL(const QUrl &url);

signals:
    void urlOpened(const QUrl &url, bool handled);

private:
    void takeConnection();
    void readFrom(QLocalSocket *socket);

    Handler m_handler;
    QLocalServer *m_server = nullptr;
    QHash<QLocalSocket *, QByteArray> m_pending;
};
