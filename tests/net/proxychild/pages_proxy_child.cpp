// The pages' proxy alone in a process of its own, for tests that start it
// where the kernel tells it less (a sandbox, a user namespace). Prints
// "<port> <Proxy-Authorization credentials>" once it listens, logs to its
// standard error, and runs until its standard input closes.

#include "KZWebTunnelProxy.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const quint16 port = KZWebTunnelProxy::start();
    if (port == 0)
        return 3;
    const auto [user, password] = KZWebTunnelProxy::credential();
    std::printf("%u %s\n", unsigned(port), (user + QLatin1Char(':') + password).toLatin1().toBase64().constData());
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [] {
        char bytes[64];
        if (::read(STDIN_FILENO, bytes, sizeof(bytes)) <= 0)
            QCoreApplication::quit();
    });
    return app.exec();
}
