#include "AppConfig.h"
#include "AppPaths.h"
#include "Logging.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("portal"));
    // The bundle version the platform sees in the User-Agent.
    QApplication::setApplicationVersion(QStringLiteral(PORTAL_VERSION));

    if (!AppPaths::init(QApplication::arguments())) {
        std::fprintf(stderr, "portal: cannot make the app home %s\n", qPrintable(AppPaths::home()));
        return 1;
    }
    if (auto error = AppConfig::shared().load(AppConfig::defaultPath())) {
        std::fprintf(stderr, "portal: %s\n", qPrintable(*error));
        return 1;
    }

    // The reference screen of the phone app: 320 x 568 points.
    QWidget window;
    window.setWindowTitle(QStringLiteral("portal"));
    window.setFixedSize(320, 568);
    window.show();
    KZLOG_INFO("app home {}", AppPaths::home());
    return app.exec();
}
