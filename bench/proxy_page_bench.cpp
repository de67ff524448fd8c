// A plain-http page of 100 pictures through the pages' proxy, beside the same
// pictures fetched straight from their server. The page's server stands for
// a tunnelled node (its tunnel port on 127.0.0.1, on a thread of its own);
// the client fetches as the engine does over HTTP/1.1: at most six
// connections at once, one picture a connection (the proxy closes each after
// its answer). Every picture must arrive whole, with its status and length,
// on both sides.

#include "BenchWait.h"
#include "SideBySide.h"

#include "GlobalData.h"
#include "KZTunnelRoute.h"
#include "KZWebTunnelProxy.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QUrl>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPictures = 100;
constexpr int kConnectionsAtOnce = 6;
const char kNode[] = "192.0.2.1";
constexpr quint16 kNodePort = 8080;

// 2 to 62 KiB, the same every run.
int pictureSize(int picture)
{
    return 2048 + (picture * 7919) % (60 * 1024);
}

int listenOnLoopback(quint16 &port)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
        listen(listener, 64) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        bench::fail("proxy page", "cannot listen on 127.0.0.1");
    port = ntohs(address.sin_port);
    return listener;
}

bool sendAll(int descriptor, const std::string &bytes)
{
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// The pictures' server: each connection's head read, its picture answered
// with its length, the connection closed.
void serve(int listener, const std::atomic<bool> &stop)
{
    std::string picture(64 * 1024, 'p');
    while (!stop) {
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        std::string head;
        char bytes[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(connection, bytes, sizeof(bytes), 0);
            if (n <= 0)
                break;
            head.append(bytes, size_t(n));
        }
        const size_t at = head.find("/p");
        const int number = at == std::string::npos ? 0 : std::atoi(head.c_str() + at + 2);
        const int size = pictureSize(number);
        sendAll(connection,
                "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: no-store\r\nContent-Length: " +
                    std::to_string(size) + "\r\nConnection: close\r\n\r\n" + picture.substr(0, size_t(size)));
        close(connection);
    }
}

// One picture on a connection of its own; whether it came whole.
bool fetch(quint16 port, const std::string &request, int picture)
{
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{.tv_sec = 10, .tv_usec = 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(client, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 && sendAll(client, request)) {
        char bytes[16384];
        for (ssize_t n; (n = recv(client, bytes, sizeof(bytes), 0)) > 0;)
            answer.append(bytes, size_t(n));
    }
    close(client);
    const size_t body = answer.find("\r\n\r\n");
    return answer.rfind("HTTP/1.1 200 ", 0) == 0 && body != std::string::npos &&
           answer.size() - body - 4 == size_t(pictureSize(picture));
}

// The whole page: six connections at once until every picture has come.
bool page(quint16 port, const std::function<std::string(int)> &request)
{
    std::atomic<int> next{0};
    std::atomic<bool> whole{true};
    std::vector<std::thread> connections;
    for (int i = 0; i < kConnectionsAtOnce; ++i)
        connections.emplace_back([&] {
            for (int picture; (picture = next++) < kPictures;)
                if (!fetch(port, request(picture), picture))
                    whole = false;
        });
    for (std::thread &connection : connections)
        connection.join();
    return whole;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = bench::roundsArgument(argc, argv, 10);
    quint16 serverPort = 0;
    const int listener = listenOnLoopback(serverPort);
    std::atomic<bool> stop{false};
    std::thread server(serve, listener, std::cref(stop));

    KZNodeDirectoryModel &node = GlobalData::shareInstance().currentNode;
    node.needSafeConnect = true;
    node.appConnectAddress = QString::fromLatin1(kNode);
    node.appConnectPort = QString::number(kNodePort);
    KZTunnelRoute::granted(node.appConnectAddress, node.appConnectPort, serverPort);
    // The route is read on the main thread for the proxy's.
    const QNetworkRequest probe(QUrl(QStringLiteral("http://%1:%2/").arg(node.appConnectAddress).arg(kNodePort)));
    if (!bench::waitUntil([&] { return KZTunnelRoute::route(probe).kind == KZTunnelRoute::Decision::Kind::Tunnel; },
                          5000, 10))
        bench::fail("proxy page", "the node's route was not granted");

    const quint16 proxyPort = KZWebTunnelProxy::start();
    const auto [user, password] = KZWebTunnelProxy::credential();
    const std::string authorization = (user + QLatin1Char(':') + password).toLatin1().toBase64().toStdString();
    const std::string host = std::string(kNode) + ':' + std::to_string(kNodePort);
    const auto proxied = [&](int picture) {
        return "GET http://" + host + "/p" + std::to_string(picture) + ".png HTTP/1.1\r\nHost: " + host +
               "\r\nAccept: image/*\r\nProxy-Authorization: Basic " + authorization + "\r\n\r\n";
    };
    const auto direct = [&](int picture) {
        return "GET /p" + std::to_string(picture) + ".png HTTP/1.1\r\nHost: " + host + "\r\nAccept: image/*\r\n\r\n";
    };
    const bench::Rounds kept = bench::alternate(
        "proxy page", rounds, [&] { return bench::timed([&] { return page(proxyPort, proxied); }); },
        [&] { return bench::timed([&] { return page(serverPort, direct); }); });
    bench::report("plain-http page of 100 pictures through the pages' proxy", "straight from the server", kept,
                  {"ms", 1e3}, bench::Ratio::OursOverReference, 0,
                  "100 pictures of 2 to 62 KiB from a loopback server on a thread of its own, six connections at "
                  "once, one picture a connection, through the proxy (the node's tunnel route) or straight");

    stop = true;
    // Wakes the server's accept.
    fetch(serverPort, direct(0), 0);
    server.join();
    close(listener);
    return 0;
}
