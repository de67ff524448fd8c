// The app's window on a real display, prepared as the app's main prepares it:
// prints its native window id and place before and after the first web page
// opens in it, as "before ID X Y" and "after ID X Y".

#include "AppPaths.h"
#include "KZWebEngineSetup.h"
#include "KZWebView.h"
#include "MainWindow.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

void print(const char *when, const QWidget &window)
{
    std::printf("%s %llu %d %d\n", when, static_cast<unsigned long long>(window.winId()), window.x(), window.y());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    KZWebEngineSetup::beforeApplication();
    QApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid() || !AppPaths::setHome(home.path()))
        return 2;
    KZWebEngineSetup::beforeFirstWindow();

    MainWindow window;
    window.move(48, 36);
    window.show();
    int status = 3;
    QTimer::singleShot(300, &window, [&] {
        print("before", window);
        auto *view = new KZWebView(&window);
        view->setGeometry(window.rect());
        view->show();
        QObject::connect(view, &KZWebView::loadFinished, &window, [&](bool ok) {
            // The page is drawn a moment after it has loaded.
            QTimer::singleShot(300, &window, [&, ok] {
                print("after", window);
                status = ok ? 0 : 4;
                app.quit();
            });
        });
        view->setHtml(QStringLiteral("<!DOCTYPE html><html><body><p>page</p></body></html>"));
    });
    QTimer::singleShot(30000, &app, &QApplication::quit);
    app.exec();
    return status;
}
