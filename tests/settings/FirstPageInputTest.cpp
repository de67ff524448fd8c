// The run's first web page, as a user opens it: a tap on "帮助与反馈" pushes
// the feedback and help page, whose help tab makes the run's first web view.
// A second after the tap, while the engine starts, the user taps the e-mail
// box, types and swipes to the help tab: each reaches the page shown, with
// the display's OpenGL and without it. On an X display of the test's own
// (Xvfb), the input made through its test extension, so that it comes with
// the display's own times and is read by Qt only once the engine has
// started.

#include "SupportPagesFixture.h"

#include "KZWebView.h"
#include "PagingScrollView.h"
#include "TapGuard.h"
#include "XvfbDisplay.h"
#include "feedAndHelpViewController.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTextEdit>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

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

class FirstPageInput : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(FirstPageInput, InputMadeWhileTheEngineStartsReachesThePageShown)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "needs Xvfb";
    TestKit::XvfbDisplay display;
    ASSERT_TRUE(display.start()) << display.failure().toStdString();
    QProcessEnvironment environment = display.environment(GetParam().openGL);
    environment.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=FirstPageInputChild.*")});
    if (!child.waitForFinished(110000)) {
        child.kill();
        child.waitForFinished();
        FAIL() << "the child did not end: " << child.readAll().toStdString();
    }
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(OpenGL, FirstPageInput,
                         ::testing::Values(DisplayCase{"WithOpenGL", true}, DisplayCase{"WithoutOpenGL", false}),
                         [](const ::testing::TestParamInfo<DisplayCase> &info) { return info.param.name; });

class FirstPageInputChild : public SupportPagesTest {};

TEST_F(FirstPageInputChild, TypesAndSwipesOnTheFeedbackPage)
{
    if (qEnvironmentVariableIsEmpty(kChildVariable))
        GTEST_SKIP() << "runs only as the child of FirstPageInput";
    ASSERT_FALSE(KZWebView::isEngineLoaded());
    window = std::make_unique<MainWindow>();
    auto *root = new KZBaseViewController;
    auto *row = new QPushButton(QStringLiteral("帮助与反馈"), root);
    row->setGeometry(20, 200, 280, 44);
    stack = new NavigationController(root);
    window->setRootViewController(stack);
    window->move(40, 30);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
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

} // namespace
