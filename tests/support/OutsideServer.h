#pragma once

// A web server that is not on this machine as the pages' proxy sees it: in
// a network namespace of its own, reached over a veth pair with addresses of
// the benchmarking range (198.18.0.0/15) that nothing else here uses. It
// keeps every connection alive, answers each request head with a small page
// and a length, and records what it was sent. The child that serves makes
// only system calls (it is forked from a process with threads). Needs root
// and ip(8).
//
// The test that makes one moves into a network namespace of its own first
// (isolate(), before anything listens): a veth pair made in the machine's
// namespace is a change of the machine's network, and every web engine on
// the machine ends the loads it has under way (ERR_NETWORK_CHANGED).

#include "StartEnvironment.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestKit {

class OutsideServer {
public:
    static constexpr quint16 kPort = 8080;
    static constexpr char kTitle[] = "outside page";

    OutsideServer()
    {
        const int pid = int(getpid());
        m_namespace = QStringLiteral("kzout%1").arg(pid);
        const QString here = QStringLiteral("kzo%1").arg(pid);
        const QString there = QStringLiteral("kzi%1").arg(pid);
        // A /30 of its own for each test process.
        const int net = (pid & 0x3fff) * 4;
        const QString prefix = QStringLiteral("198.%1.%2.").arg(18 + (net >> 16)).arg((net >> 8) & 0xff);
        const QString near = prefix + QString::number((net & 0xff) + 1);
        m_address = prefix + QString::number((net & 0xff) + 2);
        const QStringList ns = {QStringLiteral("-n"), m_namespace};
        const bool made =
            ip({QStringLiteral("netns"), QStringLiteral("add"), m_namespace}) &&
            ip({QStringLiteral("link"), QStringLiteral("add"), here, QStringLiteral("type"), QStringLiteral("veth"),
                QStringLiteral("peer"), QStringLiteral("name"), there, QStringLiteral("netns"), m_namespace}) &&
            ip({QStringLiteral("addr"), QStringLiteral("add"), near + QStringLiteral("/30"), QStringLiteral("dev"),
                here}) &&
            ip({QStringLiteral("link"), QStringLiteral("set"), here, QStringLiteral("up")}) &&
            ip(ns + QStringList{QStringLiteral("addr"), QStringLiteral("add"), m_address + QStringLiteral("/30"),
                                QStringLiteral("dev"), there}) &&
            ip(ns + QStringList{QStringLiteral("link"), QStringLiteral("set"), there, QStringLiteral("up")});
        if (!made)
            return;
        const int space = ::open(("/run/netns/" + m_namespace.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
        if (space < 0)
            return;
        m_shared = static_cast<Shared *>(
            mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        if (m_shared == MAP_FAILED) {
            m_shared = nullptr;
            ::close(space);
            return;
        }
        new (m_shared) Shared;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kPort);
        inet_pton(AF_INET, m_address.toLatin1().constData(), &at.sin_addr);
        const pid_t parent = getpid();
        m_child = fork();
        if (m_child == 0)
            serve(parent, space, at);
        ::close(space);
    }
    ~OutsideServer()
    {
        if (m_child > 0) {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
        if (m_shared)
            munmap(m_shared, sizeof(Shared));
        ip({QStringLiteral("netns"), QStringLiteral("del"), m_namespace});
    }
    OutsideServer(const OutsideServer &) = delete;
    OutsideServer &operator=(const OutsideServer &) = delete;

    // Whether it listens (after a while: wait for it).
    bool listening() const { return m_shared && m_shared->listening.load() == 1; }
    bool failed() const { return !m_shared || m_child < 0 || m_shared->listening.load() < 0; }
    QString address() const { return m_address; }

    // Moves the calling thread, and the threads and processes it starts from
    // now on, into a network namespace of its own with its loopback up; the
    // pages' proxy's socket, made at the program's start, is made there anew.
    static bool isolate()
    {
        return ::unshare(CLONE_NEWNET) == 0 &&
               ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}) &&
               StartEnvironment::makeProxyListenerHere();
    }
    QByteArray url(const QByteArray &path) const
    {
        return "http://" + m_address.toLatin1() + ':' + QByteArray::number(kPort) + path;
    }
    int connections() const { return m_shared ? m_shared->connections.load() : 0; }
    int requests() const { return m_shared ? m_shared->heads.load() : 0; }
    // The most request heads one connection carried.
    int mostOnOneConnection() const { return m_shared ? m_shared->mostOnOne.load() : 0; }
    // Everything it was sent, connection after connection as it came.
    QByteArray received() const
    {
        return m_shared ? QByteArray(m_shared->received, qsizetype(m_shared->size.load())) : QByteArray();
    }

private:
    static constexpr int kMostConnections = 64;
    static constexpr size_t kRecorded = 256 * 1024;

    struct Shared {
        std::atomic<int> listening{0};
        std::atomic<int> connections{0};
        std::atomic<int> heads{0};
        std::atomic<int> mostOnOne{0};
        std::atomic<size_t> size{0};
        char received[kRecorded];
    };

    static bool ip(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("ip"), arguments);
        return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    void record(const char *bytes, size_t count)
    {
        const size_t at = m_shared->size.load();
        const size_t taken = std::min(count, kRecorded - at);
        std::memcpy(m_shared->received + at, bytes, taken);
        m_shared->size.store(at + taken);
    }

    [[noreturn]] void serve(pid_t parent, int space, const sockaddr_in &at)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(0);
        const int listener = setns(space, CLONE_NEWNET) == 0 ? socket(AF_INET, SOCK_STREAM, 0) : -1;
        const int on = 1;
        if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
            bind(listener, reinterpret_cast<const sockaddr *>(&at), sizeof(at)) != 0 || listen(listener, 64) != 0) {
            m_shared->listening.store(-1);
            _exit(1);
        }
        m_shared->listening.store(1);
        static const char page[] = "<html><head><title>outside page</title></head><body>outside</body></html>";
        char answer[256];
        const char head[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ";
        size_t length = 0;
        std::memcpy(answer, head, sizeof(head) - 1);
        length += sizeof(head) - 1;
        const size_t body = sizeof(page) - 1;
        answer[length++] = char('0' + body / 10);
        answer[length++] = char('0' + body % 10);
        std::memcpy(answer + length, "\r\n\r\n", 4);
        length += 4;
        std::memcpy(answer + length, page, body);
        length += body;
        pollfd polled[kMostConnections + 1];
        int heads[kMostConnections + 1] = {};
        int ended[kMostConnections + 1] = {}; // of "\r\n\r\n" matched so far
        polled[0] = {.fd = listener, .events = POLLIN, .revents = 0};
        nfds_t count = 1;
        for (;;) {
            if (poll(polled, count, -1) <= 0)
                continue;
            if ((polled[0].revents & POLLIN) && count <= kMostConnections) {
                const int connection = accept(listener, nullptr, nullptr);
                if (connection >= 0) {
                    polled[count] = {.fd = connection, .events = POLLIN, .revents = 0};
                    heads[count] = ended[count] = 0;
                    ++count;
                    ++m_shared->connections;
                }
            }
            for (nfds_t i = 1; i < count; ++i) {
                if (polled[i].fd < 0 || polled[i].revents == 0)
                    continue;
                char bytes[4096];
                const ssize_t got = read(polled[i].fd, bytes, sizeof(bytes));
                if (got <= 0) {
                    close(polled[i].fd);
                    polled[i].fd = -1;
                    continue;
                }
                record(bytes, size_t(got));
                for (ssize_t b = 0; b < got; ++b) {
                    const char want = "\r\n\r\n"[ended[i]];
                    ended[i] = bytes[b] == want ? ended[i] + 1 : (bytes[b] == '\r' ? 1 : 0);
                    if (ended[i] < 4)
                        continue;
                    ended[i] = 0;
                    ++heads[i];
                    ++m_shared->heads;
                    if (heads[i] > m_shared->mostOnOne.load())
                        m_shared->mostOnOne.store(heads[i]);
                    if (write(polled[i].fd, answer, length) < 0)
                        break;
                }
            }
        }
    }

    QString m_namespace;
    QString m_address;
    Shared *m_shared = nullptr;
    pid_t m_child = -1;
};

} // namespace TestKit
