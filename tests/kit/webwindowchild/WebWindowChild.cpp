// The app's window on a real display, made as the app makes it: prints its
// place and size before and after the first web page opens in it, as
// "before X Y W H" and "after X Y W H", whether OpenGL was loaded before the
// page ("opengl-before 0|1"), the colour the display shows at the page's
// centre ("centre R G B"), and how many of the display's pixels read at the
// window's centre meanwhile showed what lies behind the window
// ("behind-seen N of M"), and how many stills were held over the window as
// the page went into it ("stills N"). With "--covered", another window lies
// over part of it first, and the program ends once the page is made. With
// "--locked", a layer that holds the input (as a lock does) covers the
// window first. With
// "--input", the display is given a tap on a line of text and a key as the
// engine starts (so Qt reads them only after the window was made anew),
// and a tap on another line and a key while the old native window is gone
// and the new one not yet shown, when it also prints how many stills are
// shown ("stills N"); once the page has loaded it prints whether the window
// was made anew ("remade 0|1") and the lines' texts ("before TEXT", "while
// TEXT"). "--covered" with it lays another window over a corner of the
// window, away from the lines. With "--focus-elsewhere", another program's
// window has the keyboard's focus as the page opens: once it has loaded the
// program prints whether the window was made anew and whether the other
// window has the focus still ("focus-elsewhere 0|1"). With "--half-built", the first web view is made in
// the constructor of a page that lays it out in its resizes (as the help
// page does): it prints how many resizes reached the page before its
// constructor had ended ("early-resizes N") and the stills, and ends.

#include "AppPaths.h"
#include "KZWebView.h"
#include "MainWindow.h"

#include "WindowStill.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Reads one pixel of the display again and again on a connection of its
// own, counting the reads that show `behind`, until stopped.
class PixelWatch {
public:
    PixelWatch(int x, int y) : m_x(x), m_y(y) {}
    ~PixelWatch() { stop(); }

    // The colour now, read once.
    static uint32_t read(xcb_connection_t *connection, xcb_window_t root, int x, int y)
    {
        xcb_get_image_reply_t *reply = xcb_get_image_reply(
            connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(x), int16_t(y), 1, 1, ~0u),
            nullptr);
        uint32_t pixel = 0xffffffff;
        if (reply && xcb_get_image_data_length(reply) >= 4)
            std::memcpy(&pixel, xcb_get_image_data(reply), 4);
        std::free(reply);
        return pixel & 0xffffff;
    }

    void start(uint32_t behind)
    {
        m_thread = std::thread([this, behind] {
            xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
            // A frame of what lies behind lasts tens of milliseconds.
            while (!m_stop.load() && !xcb_connection_has_error(connection)) {
                ++m_reads;
                if (read(connection, root, m_x, m_y) == behind)
                    ++m_behind;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            xcb_disconnect(connection);
        });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int reads() const { return m_reads; }
    int behind() const { return m_behind; }

private:
    const int m_x;
    const int m_y;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reads{0};
    std::atomic<int> m_behind{0};
    std::thread m_thread;
};

// A user's input made through the display's test extension, on a
// connection of its own: the server gives it to whatever window is there.
class Hand {
public:
    Hand() : m_connection(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~Hand() { xcb_disconnect(m_connection); }

    void tap(const QPoint &at)
    {
        xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(at.x()),
                            int16_t(at.y()), 0);
        xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    void key(uint8_t keycode)
    {
        xcb_test_fake_input(m_connection, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    // Returns once the server has handled what came before, and so has sent
    // the app its events.
    void settle() { roundTrip(m_connection); }

    static void roundTrip(xcb_connection_t *connection)
    {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_root = XCB_NONE;
};

// The keys of the server's default map.
constexpr uint8_t kKeyA = 38;
constexpr uint8_t kKeyB = 56;

int stillsShown()
{
    int stills = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        stills += widget->isVisible() && WindowStill::isStill(widget) ? 1 : 0;
    return stills;
}

// Runs `start` once the window is on the display and has the keyboard, as
// the user gave it, then the loop until it quits (a minute at the most).
void runOnceActive(QApplication &app, MainWindow &window, const std::function<void()> &start)
{
    window.activateWindow();
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, &window, [&] {
        if (window.windowHandle()->isExposed() && window.isActiveWindow()) {
            ready.stop();
            start();
        }
    });
    ready.start(20);
    QTimer::singleShot(60000, &app, &QApplication::quit);
    app.exec();
}

int runInput(QApplication &app, MainWindow &window, bool covered)
{
    QWidget cover;
    if (covered) {
        cover.setGeometry(window.x() + 100, window.y() + 300, 200, 200);
        cover.show();
        cover.raise();
    }
    // Each tapped, then typed into.
    auto *before = new QLineEdit(&window);
    before->setGeometry(10, 10, 300, 40);
    auto *during = new QLineEdit(&window);
    during->setGeometry(10, 80, 300, 40);
    before->show();
    during->show();
    int status = 3;
    Hand hand;
    auto centre = [&](QWidget *widget) { return widget->mapToGlobal(widget->rect().center()); };
    xcb_connection_t *ours = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    // The new native window made, neither flushed to the display nor shown,
    // the old one gone: what the display is given now finds no window of
    // the app's but the still.
    struct WhileRemade : QObject {
        std::function<void()> act;
        QWidget *window = nullptr;
        WId first = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::WinIdChange && act && window->internalWinId() != 0 &&
                window->internalWinId() != first)
                std::exchange(act, nullptr)();
            return false;
        }
    } whileRemade;
    whileRemade.window = &window;
    whileRemade.first = window.internalWinId();
    whileRemade.act = [&] {
        std::printf("stills %d\n", stillsShown());
        Hand::roundTrip(ours);
        hand.tap(centre(during));
        hand.key(kKeyB);
        hand.settle();
    };
    auto start = [&] {
        // As the engine starts, on the window's thread: Qt reads it only
        // once the window was made anew.
        KZWebView::setEngineStartHook([&] {
            hand.tap(centre(before));
            hand.key(kKeyA);
            hand.settle();
        });
        window.installEventFilter(&whileRemade);
        auto *view = new KZWebView(&window);
        view->setGeometry(0, 200, window.width(), window.height() - 200);
        view->show();
        QObject::connect(view, &KZWebView::loadFinished, &window, [&](bool ok) {
            status = ok ? 0 : 4;
            // Whatever the display sent before this is read and handled.
            Hand::roundTrip(ours);
            QCoreApplication::processEvents();
            std::printf("remade %d\nbefore %s\nwhile %s\n", window.internalWinId() != whileRemade.first ? 1 : 0,
                        qPrintable(before->text()), qPrintable(during->text()));
            app.quit();
        });
        view->setHtml(QStringLiteral("<!DOCTYPE html><html><body><p>page</p></body></html>"));
    };
    runOnceActive(app, window, start);
    return status;
}

// Another program's window, elsewhere on the screen, given the keyboard's
// focus on a connection of its own once the window is shown and has had
// it; then the page opens in the window.
int runFocusElsewhere(QApplication &app, MainWindow &window)
{
    xcb_connection_t *other = xcb_connect(nullptr, nullptr);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
    const xcb_window_t theirs = xcb_generate_id(other);
    int status = 3;
    const WId first = window.internalWinId();
    auto start = [&] {
        xcb_create_window(other, XCB_COPY_FROM_PARENT, theirs, screen->root, int16_t(window.x() + window.width() + 40),
                          int16_t(window.y()), 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0,
                          nullptr);
        xcb_map_window(other, theirs);
        xcb_set_input_focus(other, XCB_INPUT_FOCUS_PARENT, theirs, XCB_CURRENT_TIME);
        Hand::roundTrip(other);
        auto *view = new KZWebView(&window);
        view->setGeometry(0, 200, window.width(), window.height() - 200);
        view->show();
        QObject::connect(view, &KZWebView::loadFinished, &window, [&](bool ok) {
            status = ok ? 0 : 4;
            // What the app did meanwhile has reached the display.
            QCoreApplication::processEvents();
            Hand::roundTrip(qApp->nativeInterface<QNativeInterface::QX11Application>()->connection());
            const auto focus = xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr);
            std::printf("remade %d\nfocus-elsewhere %d\n", window.internalWinId() != first ? 1 : 0,
                        focus && focus->focus == theirs ? 1 : 0);
            std::free(focus);
            app.quit();
        });
        view->setHtml(QStringLiteral("<!DOCTYPE html><html><body><p>page</p></body></html>"));
    };
    runOnceActive(app, window, start);
    xcb_disconnect(other);
    return status;
}

// Makes the run's first web view in its constructor, and lays it out in
// its resizes as soon as it has one.
class HalfBuiltPage : public QWidget {
public:
    explicit HalfBuiltPage(QWidget *parent) : QWidget(parent)
    {
        m_view = new KZWebView(this);
        m_built = true;
    }

    int earlyResizes = 0;
    KZWebView *view() const { return m_view; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (!m_built) {
            ++earlyResizes;
            return;
        }
        m_view->setGeometry(rect());
    }

private:
    KZWebView *m_view = nullptr;
    bool m_built = false;
};

// Runs `then` as the view gets the engine's view: the engine has started
// (it starts once the window stands still, not in the view's constructor),
// and the window has not drawn since.
void whenTheEngineComes(KZWebView *view, std::function<void()> then)
{
    struct Watch : QObject {
        std::function<void()> then;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::ChildAdded && then)
                std::exchange(then, nullptr)();
            return false;
        }
    };
    auto *watch = new Watch;
    watch->setParent(view);
    watch->then = std::move(then);
    view->installEventFilter(watch);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid() || !AppPaths::setHome(home.path()))
        return 2;

    const bool covered = app.arguments().contains(QStringLiteral("--covered"));
    MainWindow window;
    window.move(48, 36);
    window.show();
    if (app.arguments().contains(QStringLiteral("--input")))
        return runInput(app, window, covered);
    if (app.arguments().contains(QStringLiteral("--focus-elsewhere")))
        return runFocusElsewhere(app, window);
    if (app.arguments().contains(QStringLiteral("--half-built"))) {
        int status = 3;
        QTimer::singleShot(300, &window, [&] {
            auto *page = new HalfBuiltPage(&window);
            std::printf("early-resizes %d\n", page->earlyResizes);
            whenTheEngineComes(page->view(), [&] {
                std::printf("stills %d\n", stillsShown());
                std::fflush(stdout);
                status = 0;
                app.quit();
            });
        });
        QTimer::singleShot(60000, &app, &QApplication::quit);
        app.exec();
        return status;
    }
    const bool locked = app.arguments().contains(QStringLiteral("--locked"));
    if (locked) {
        auto *lock = new QWidget;
        lock->setStyleSheet(QStringLiteral("background: #2060c0"));
        lock->setAttribute(Qt::WA_StyledBackground);
        window.presentOverlay(lock, WindowLevel::Alert);
    }
    QWidget other;
    if (covered) {
        other.setGeometry(window.x() + 100, window.y() + 100, 200, 200);
        other.show();
        other.raise();
    }
    int status = 3;
    // The window's centre on the display, and a point beside the window
    // that shows what lies behind it.
    PixelWatch watch(window.x() + window.width() / 2, window.y() + window.height() / 2);
    QTimer::singleShot(300, &window, [&] {
        print("before", window);
        std::printf("opengl-before %d\n", openGLLoaded() ? 1 : 0);
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const uint32_t behind = PixelWatch::read(connection, root, window.x() + window.width() + 20, window.y() + 20);
        const uint32_t shown =
            PixelWatch::read(connection, root, window.x() + window.width() / 2, window.y() + window.height() / 2);
        xcb_disconnect(connection);
        if (behind == shown) {
            status = 5; // the window is not on the display yet, or looks like what lies behind it
            app.quit();
            return;
        }
        watch.start(behind);
        auto *view = new KZWebView(&window);
        view->setGeometry(window.rect());
        view->show();
        whenTheEngineComes(view, [&] {
            std::printf("stills %d\n", stillsShown());
            std::fflush(stdout);
            if (covered) {
                watch.stop();
                status = 0;
                app.quit();
            }
        });
        if (covered)
            return;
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
                // Under a lock, the lock's blue.
                const bool blue = qBlue(centre) > 150 && qRed(centre) < 60 && qGreen(centre) < 120;
                if (!(locked ? blue : green) && clock->elapsed() < 20000)
                    return;
                poll->stop();
                delete clock;
                watch.stop();
                std::printf("behind-seen %d of %d\n", watch.behind(), watch.reads());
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
