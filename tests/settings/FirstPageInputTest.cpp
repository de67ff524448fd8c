// The run's first web page, as a user opens it: a tap on "帮助与反馈" pushes
// the feedback and help page, whose help tab makes the run's first web view.
// A second after the tap, while the engine starts, the user taps the e-mail
// box, types and swipes to the help tab: each reaches the page shown, with
// the display's OpenGL and without it. On an X display of the test's own
// (Xvfb), the input made through its test extension, so that it comes with
// the display's own times and is read by Qt only once the engine has
// started. And keys typed every 50 ms from the tap until a second after the
// window was made anew for the page (with OpenGL) reach the page's field,
// each once and in order, the pointer left on the window or moved off it.

#include "SupportPagesFixture.h"

#include "KZWebView.h"
#include "PagingScrollView.h"
#include "TapGuard.h"
#include "XvfbDisplay.h"
#include "feedAndHelpViewController.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTextEdit>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr char kChildVariable[] = "FIRST_PAGE_INPUT_CHILD";

// A user's hand on the display, through its test extension, on a
// connection of its own.
class Hand {
public:
    Hand() : m_connection(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~Hand() { xcb_disconnect(m_connection); }

    void moveTo(const QPoint &at)
    {
        xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(at.x()),
                            int16_t(at.y()), 0);
        settle();
    }
    void button(uint8_t type)
    {
        xcb_test_fake_input(m_connection, type, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        settle();
    }
    void tap(const QPoint &at)
    {
        moveTo(at);
        button(XCB_BUTTON_PRESS);
        button(XCB_BUTTON_RELEASE);
    }
    // Pressed at `from`, moved to `to` over about 160 ms, released there.
    void swipe(const QPoint &from, const QPoint &to)
    {
        moveTo(from);
        button(XCB_BUTTON_PRESS);
        for (int step = 1; step <= 8; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            moveTo(from + (to - from) * step / 8);
        }
        button(XCB_BUTTON_RELEASE);
    }
    void key(uint8_t keycode)
    {
        xcb_test_fake_input(m_connection, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        settle();
    }
    // Returns once the server has handled what came before, and so has
    // given the app its events.
    void settle() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_root = XCB_NONE;
};

// The keys of the server's default map.
constexpr uint8_t kKeyA = 38;
constexpr uint8_t kKeyB = 56;

struct DisplayCase {
    const char *name;
    bool openGL;
};

void PrintTo(const DisplayCase &row, std::ostream *out)
{
    *out << row.name;
}

// Runs the child test `test` in a program of its own on an X display of
// its own, with the display's OpenGL or without it and `variables` set.
void runOnADisplay(const char *test, bool openGL, const QStringList &variables = {})
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "needs Xvfb";
    TestKit::XvfbDisplay display;
    ASSERT_TRUE(display.start()) << display.failure().toStdString();
    QProcessEnvironment environment = display.environment(openGL);
    environment.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
    for (const QString &variable : variables)
        environment.insert(variable, QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=FirstPageInputChild.") + QLatin1String(test)});
    if (!child.waitForFinished(110000)) {
        child.kill();
        child.waitForFinished();
        FAIL() << "the child did not end: " << child.readAll().toStdString();
    }
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

class FirstPageInput : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(FirstPageInput, InputMadeWhileTheEngineStartsReachesThePageShown)
{
    runOnADisplay("TypesAndSwipesOnTheFeedbackPage", GetParam().openGL);
}

INSTANTIATE_TEST_SUITE_P(OpenGL, FirstPageInput,
                         ::testing::Values(DisplayCase{"WithOpenGL", true}, DisplayCase{"WithoutOpenGL", false}),
                         [](const ::testing::TestParamInfo<DisplayCase> &info) { return info.param.name; });

constexpr char kRemadeVariable[] = "FIRST_PAGE_INPUT_REMADE";
constexpr char kPointerAwayVariable[] = "FIRST_PAGE_INPUT_POINTER_AWAY";
constexpr char kQuietVariable[] = "FIRST_PAGE_INPUT_QUIET";

struct KeysCase {
    const char *name;
    bool openGL;
    // Moved off the window after the tap, as a user who types.
    bool pointerAway;
    // No key until the window has settled.
    bool quiet = false;
};

void PrintTo(const KeysCase &row, std::ostream *out)
{
    *out << row.name;
}

class FirstPageKeys : public ::testing::TestWithParam<KeysCase> {};

TEST_P(FirstPageKeys, EachKeyFromTheTapOnReachesThePageOnceAndInOrder)
{
    const KeysCase &row = GetParam();
    QStringList variables;
    if (row.openGL)
        variables << QLatin1String(kRemadeVariable);
    if (row.pointerAway)
        variables << QLatin1String(kPointerAwayVariable);
    if (row.quiet)
        variables << QLatin1String(kQuietVariable);
    runOnADisplay("TypesFromTheTapUntilTheWindowHasSettled", row.openGL, variables);
}

INSTANTIATE_TEST_SUITE_P(
    OpenGL, FirstPageKeys,
    ::testing::Values(KeysCase{.name = "WithOpenGL", .openGL = true, .pointerAway = false},
                      KeysCase{.name = "WithOpenGLThePointerMovedOff", .openGL = true, .pointerAway = true},
                      KeysCase{.name = "WithOpenGLOnlyOnceSettled", .openGL = true, .pointerAway = true, .quiet = true},
                      KeysCase{.name = "WithoutOpenGL", .openGL = false, .pointerAway = false}),
    [](const ::testing::TestParamInfo<KeysCase> &info) { return info.param.name; });

class FirstPageInputChild : public SupportPagesTest {
protected:
    // The app's window on the display, active, with the row at the root.
    QPushButton *showWindowWithRow()
    {
        window = std::make_unique<MainWindow>();
        auto *root = new KZBaseViewController;
        auto *row = new QPushButton(QStringLiteral("帮助与反馈"), root);
        row->setGeometry(20, 200, 280, 44);
        stack = new NavigationController(root);
        window->setRootViewController(stack);
        window->move(40, 30);
        window->show();
        window->activateWindow();
        const bool shown = QTest::qWaitForWindowExposed(window.get()) && QTest::qWaitForWindowActive(window.get());
        return shown ? row : nullptr;
    }
};

TEST_F(FirstPageInputChild, TypesAndSwipesOnTheFeedbackPage)
{
    if (qEnvironmentVariableIsEmpty(kChildVariable))
        GTEST_SKIP() << "runs only as the child of FirstPageInput";
    ASSERT_FALSE(KZWebView::isEngineLoaded());
    QPushButton *row = showWindowWithRow();
    ASSERT_TRUE(row);
    QPointer<feedAndHelpViewController> page;
    QObject::connect(row, &QPushButton::clicked, window.get(), [&] {
        page = new feedAndHelpViewController;
        stack->pushViewController(page, true);
    });

    Hand hand;
    QElapsedTimer sinceTap;
    bool started = false;
    // Where the page shows them once it stands: its e-mail box, and a strip
    // of its own below the form.
    const QPoint email = window->mapToGlobal(QPoint(160, 114));
    KZWebView::setEngineStartHook([&] {
        started = true;
        // A second after the tap, as the engine starts.
        while (sinceTap.elapsed() < 1000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        hand.tap(email);
        hand.key(kKeyA);
        hand.key(kKeyB);
        hand.swipe(window->mapToGlobal(QPoint(280, 500)), window->mapToGlobal(QPoint(40, 500)));
    });
    hand.tap(row->mapToGlobal(row->rect().center()));
    sinceTap.start();

    ASSERT_TRUE(TestKit::waitUntil([&] { return started && page; }, std::chrono::seconds(60)));
    auto *field = page->findChild<QTextEdit *>(QStringLiteral("emailTextView"));
    auto *paging = page->findChild<PagingScrollView *>(QStringLiteral("tabPaging"));
    ASSERT_TRUE(field && paging);
    const bool reached = TestKit::waitUntil(
        [&] { return field->toPlainText() == QLatin1String("ab") && paging->contentOffset() == paging->width(); },
        std::chrono::seconds(20));
    EXPECT_TRUE(reached);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("ab"));
    EXPECT_EQ(paging->contentOffset(), paging->width()) << "the swipe to the help tab did not come";
    EXPECT_EQ(TapGuard::shared().droppedPresses(), 0);
    KZWebView::setEngineStartHook(nullptr);
}

// Watches a window's native window: `act` runs as it changes.
class NativeWindowWatch : public QObject {
public:
    std::function<void()> act;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::WinIdChange && act)
            act();
        return false;
    }
};

TEST_F(FirstPageInputChild, TypesFromTheTapUntilTheWindowHasSettled)
{
    if (qEnvironmentVariableIsEmpty(kChildVariable))
        GTEST_SKIP() << "runs only as the child of FirstPageKeys";
    const bool remakes = qEnvironmentVariableIsSet(kRemadeVariable);
    const bool quiet = qEnvironmentVariableIsSet(kQuietVariable);
    ASSERT_FALSE(KZWebView::isEngineLoaded());
    QPushButton *row = showWindowWithRow();
    ASSERT_TRUE(row);
    QPointer<QTextEdit> field;
    QObject::connect(row, &QPushButton::clicked, window.get(), [&] {
        auto *page = new feedAndHelpViewController;
        stack->pushViewController(page, true);
        // The user's field from the tap on.
        field = page->findChild<QTextEdit *>(QStringLiteral("emailTextView"));
        if (field)
            field->setFocus();
    });

    // The server's default map: each row's first key and its characters.
    const std::pair<uint8_t, const char *> keyRows[] = {
        {10, "1234567890"}, {24, "qwertyuiop"}, {38, "asdfghjkl"}, {52, "zxcvbnm"}};
    std::vector<std::pair<uint8_t, char>> keys;
    for (const auto &[first, characters] : keyRows)
        for (int i = 0; characters[i]; ++i)
            keys.emplace_back(uint8_t(first + i), characters[i]);

    std::atomic<int> typed{0}; // keys the display has handled
    std::atomic<bool> settled{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::string sent; // the typing thread's until it is joined

    // Between the old native window's end and the new one's start, the
    // display told at once (as a slower OpenGL would tell it) and two keys
    // typed meanwhile.
    xcb_connection_t *ours = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const WId first = window->internalWinId();
    bool remade = false;
    int typedBetween = 0;
    NativeWindowWatch watch;
    watch.act = [&] {
        if (window->internalWinId() != 0) {
            remade = remade || window->internalWinId() != first;
            return;
        }
        if (quiet)
            return;
        xcb_flush(ours);
        const int before = typed.load();
        QElapsedTimer waited;
        waited.start();
        while (typed.load() < before + 2 && waited.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        typedBetween = typed.load() - before;
    };
    window->installEventFilter(&watch);

    const QPoint tap = row->mapToGlobal(row->rect().center());
    const QPoint away = window->geometry().topRight() + QPoint(200, 40);
    const bool pointerAway = qEnvironmentVariableIsSet(kPointerAwayVariable);
    std::thread typing([&] {
        Hand hand;
        hand.tap(tap);
        if (pointerAway)
            hand.moveTo(away);
        while (quiet && !settled.load() && !stop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // From the tap, for at least 1.5 s and until a second after the
        // window has settled.
        const auto start = std::chrono::steady_clock::now();
        int afterSettled = 0;
        for (int i = 0; afterSettled < 20 && !stop.load(); ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(50) * (i + 1));
            const auto &[code, character] = keys[size_t(i) % keys.size()];
            hand.key(code);
            sent += character;
            ++typed;
            if ((quiet || i >= 30) && settled.load())
                ++afterSettled;
        }
        done = true;
    });
    const bool typedThrough = TestKit::waitUntil(
        [&] {
            // The new native window shown: the display has told the app of
            // its map before.
            if (field && KZWebView::isEngineLoaded() && (remade || !remakes) && window->windowHandle()->isExposed())
                settled = true;
            return done.load();
        },
        std::chrono::seconds(90));
    stop = true;
    typing.join();
    ASSERT_TRUE(typedThrough) << "the window did not settle: engine loaded " << KZWebView::isEngineLoaded()
                              << ", made anew " << remade;
    ASSERT_TRUE(field);
    const QString expected = QString::fromStdString(sent);
    TestKit::waitUntil([&] { return field->toPlainText() == expected; }, std::chrono::seconds(20));
    EXPECT_EQ(field->toPlainText(), expected);
    EXPECT_EQ(remade, remakes);
    if (remakes && !quiet) {
        EXPECT_GE(typedBetween, 2);
    }
    // The keyboard is the window's again, on the display and in the app.
    EXPECT_TRUE(QApplication::activeWindow() == window.get());
    const auto focus = xcb_get_input_focus_reply(ours, xcb_get_input_focus(ours), nullptr);
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->focus, xcb_window_t(window->winId()));
    std::free(focus);
    window->removeEventFilter(&watch);
}

} // namespace
