// The app's window on a real display, made as the app makes it: prints its
// place and size before and after the first web page opens in it, as
// "before X Y W H" and "after X Y W H", whether OpenGL was loaded before the
// page ("opengl-before 0|1"), and the colour the display shows at the page's
// centre ("centre R G B").

#include "AppPaths.h"
#include "KZWebView.h"
#include "MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

void print(const char *when, const QWidget &window)
{
    std::printf("%s %d %d %d %d\n", when, window.x(), window.y(), window.width(), window.height());
    std::fflush(stdout);
}

// Mesa's OpenGL driver among the loaded libraries.
bool openGLLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("_dri.so");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid() || !AppPaths::setHome(home.path()))
        return 2;

    MainWindow window;
    window.move(48, 36);
    window.show();
    int status = 3;
    QTimer::singleShot(300, &window, [&] {
        print("before", window);
        std::printf("opengl-before %d\n", openGLLoaded() ? 1 : 0);
        auto *view = new KZWebView(&window);
        view->setGeometry(window.rect());
        view->show();
        QObject::connect(view, &KZWebView::loadFinished, &window, [&](bool ok) {
            if (!ok) {
                status = 4;
                app.quit();
                return;
            }
            // The page is drawn a moment after it has loaded: the display is
            // read until it shows the page's colour, or for at most 20 s.
            auto *poll = new QTimer(&window);
            auto *clock = new QElapsedTimer;
            clock->start();
            QObject::connect(poll, &QTimer::timeout, &window, [&, poll, clock] {
                // What the display shows, not what the widgets would draw.
                const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
                const QRgb centre = shown.isNull() ? 0 : shown.pixel(shown.width() / 2, shown.height() / 2);
                const bool green = qGreen(centre) > 150 && qRed(centre) < 60 && qBlue(centre) < 60;
                if (!green && clock->elapsed() < 20000)
                    return;
                poll->stop();
                delete clock;
                print("after", window);
                std::printf("centre %d %d %d\n", qRed(centre), qGreen(centre), qBlue(centre));
                status = 0;
                app.quit();
            });
            poll->start(100);
        });
        view->setHtml(
            QStringLiteral("<!DOCTYPE html><html><body style=\"background: #00c000\"><p>page</p></body></html>"));
    });
    QTimer::singleShot(60000, &app, &QApplication::quit);
    app.exec();
    return status;
}
