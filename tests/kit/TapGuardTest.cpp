#include "KitFixture.h"

#include "BarButtonItem.h"
#include "KitTesting.h"
#include "NavigationController.h"
#include "TapGuard.h"

#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

// Input through the window, as the window system gives it: the widget on top
// at the point gets it, and the event times say how close two clicks were.
class TapGuardTest : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        root = new RecordingPage(QStringLiteral("root"), &log);
        navigation = new NavigationController(root);
        window->setRootViewController(navigation);
        opener = button(root, QStringLiteral("open"), &openerClicks);
        QObject::connect(opener, &QPushButton::clicked, opener, [this] {
            second = new RecordingPage(QStringLiteral("second"), &log);
            under = button(second, QStringLiteral("under"), &underClicks);
            navigation->pushViewController(second, animated);
        });
        TestKit::processEvents();
    }

    // A button at the same place on every page.
    static QPushButton *button(QWidget *page, const QString &text, int *clicks)
    {
        auto *made = new QPushButton(text, page);
        made->setGeometry(20, 100, 200, 40);
        made->show();
        QObject::connect(made, &QPushButton::clicked, made, [clicks] { ++*clicks; });
        return made;
    }

    QPoint at(QWidget *widget) const { return widget->mapTo(window.get(), widget->rect().center()); }
    QPoint atOpener() const { return at(opener); }
    QWindow *handle() const { return window->windowHandle(); }

    QToolButton *backButton() const { return navigation->findChild<QToolButton *>(QStringLiteral("navigationBack")); }

    RecordingPage *root = nullptr;
    NavigationController *navigation = nullptr;
    QPushButton *opener = nullptr;
    QPointer<RecordingPage> second;
    QPointer<QPushButton> under;
    int openerClicks = 0;
    int underClicks = 0;
    bool animated = false;
};

TEST_F(TapGuardTest, TheSecondHalfOfADoubleClickStaysWithWhatItFirstPressed)
{
    QTest::mouseDClick(handle(), Qt::LeftButton, {}, atOpener());
    EXPECT_EQ(openerClicks, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(navigation->topViewController(), second.data());
    EXPECT_EQ(underClicks, 0);

    // A double click on a button that stays where it is still counts twice.
    int counted = 0;
    QPushButton *counter = button(second, QStringLiteral("count"), &counted);
    counter->move(20, 200);
    QTest::mouseDClick(handle(), Qt::LeftButton, {}, at(counter));
    EXPECT_EQ(counted, 2);
    EXPECT_EQ(underClicks, 0);
}

TEST_F(TapGuardTest, NoPageTakesTapsWhileItSlides)
{
    animated = true;
    QTest::mouseClick(handle(), Qt::LeftButton, {}, atOpener());
    ASSERT_TRUE(navigation->isTransitioning());
    // The leaving page is still under the pointer at the slide's start.
    QTest::mouseClick(handle(), Qt::LeftButton, {}, atOpener());
    EXPECT_EQ(openerClicks, 1);
    ASSERT_TRUE(TestKit::waitUntil([&] { return !navigation->isTransitioning(); }));
    QTest::mouseClick(handle(), Qt::LeftButton, {}, at(under));
    EXPECT_EQ(underClicks, 1);
}

TEST_F(TapGuardTest, ATapRightAfterThePagesChangedWasMeantForThePageThatWent)
{
    struct Case {
        const char *name;
        int gap; // ms from the click that changed the pages to the tap on back
        bool popped;
    };
    const Case cases[] = {
        {.name = "at once", .gap = 150, .popped = false},
        {.name = "after a while", .gap = 700, .popped = true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseClick(handle(), Qt::LeftButton, {}, atOpener());
        const int changedAt = KitTesting::lastClickTime();
        ASSERT_EQ(navigation->topViewController(), second.data());
        ASSERT_TRUE(backButton() && backButton()->isVisible());
        KitTesting::nextClickAfter(changedAt, c.gap);
        QTest::mouseClick(handle(), Qt::LeftButton, {}, at(backButton()));
        EXPECT_EQ(navigation->topViewController() == root, c.popped);
        navigation->popToRootViewController(false);
        TestKit::processEvents();
    }
}

TEST_F(TapGuardTest, AWaitingPageCanBeLeftButItsContentTakesNoTaps)
{
    QTest::mouseClick(handle(), Qt::LeftButton, {}, atOpener());
    ASSERT_TRUE(second);
    int sends = 0;
    auto *send = new QPushButton(QStringLiteral("send"));
    send->resize(60, 30);
    QObject::connect(send, &QPushButton::clicked, send, [&] { ++sends; });
    second->navigationItem()->setRightBarButtonItem(new BarButtonItem(send));
    second->showMBHudAndWithMsg();
    ASSERT_TRUE(second->progressHUD());
    // The work's buttons stay covered, on the page and on the bar.
    QTest::mouseClick(handle(), Qt::LeftButton, {}, at(under));
    QTest::mouseClick(handle(), Qt::LeftButton, {}, at(send));
    EXPECT_EQ(underClicks, 0);
    EXPECT_EQ(sends, 0);
    QTest::mouseClick(handle(), Qt::LeftButton, {}, at(backButton()));
    EXPECT_EQ(navigation->topViewController(), root);
    // The page goes, and its overlay with it.
    ASSERT_TRUE(TestKit::waitUntil([&] { return second.isNull(); }));
    EXPECT_TRUE(navigation->findChildren<ProgressHud *>().isEmpty());
}

// Every test of a program shares the test library's pointer and clock: one
// that ends with a button held must not cost the next test its first tap.
TEST_F(TapGuardTest, AButtonHeldAtATestsEndIsLetGoBeforeTheNextTest)
{
    QTest::mousePress(opener, Qt::LeftButton);
    const int dropped = TapGuard::shared().droppedPresses();
    TestKit::liftPointer(); // what the main does after each test

    auto *next = new RecordingPage(QStringLiteral("next"), &log);
    int nextClicks = 0;
    QPushButton *first = button(next, QStringLiteral("first"), &nextClicks);
    navigation->pushViewController(next, false);
    TestKit::processEvents();
    KitTesting::tap(first);
    EXPECT_EQ(nextClicks, 1);
    EXPECT_EQ(TapGuard::shared().droppedPresses(), dropped);
    EXPECT_EQ(openerClicks, 0);
}
