/*
 * Checks how the kit's navigation stacks and tab bar controller drive page life-cycle calls, bar
 * contents and bar visibility, and how the bar's buttons draw under the pointer and under key
 * focus. Each test puts a controller into the fixture's window as the root and then reads the
 * fixture's log through takeLog to see the exact order of "name:call" entries. Helpers from
 * KitTesting find widgets by text and tap bar items or tabs the way a user would. Animated
 * transitions are waited out with isTransitioning before results are compared, so animated and
 * plain runs must log the same order.
 */
#include "KitFixture.h"

#include "KZNavigationController.h"
#include "KitTesting.h"
#include "NavigationBar.h"
#include "NavigationItem.h"
#include "TabBar.h"
#include "TabBarController.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

using namespace KitTesting;

TEST_F(KitTest, PushAndPopCallTheLifeCycleInThePhoneKitOrder)
{
    auto *root = new RecordingPage(QStringLiteral("root"), &log);
    auto *navigation = new NavigationController(root);
    // Wrapping a page in a stack does not load its view; loading happens when the stack is placed
    // in the window.
    EXPECT_FALSE(root->isViewLoaded());
    window->setRootViewController(navigation);
    EXPECT_EQ(takeLog(), (QStringList{"root:load", "root:willAppear", "root:didAppear"}));

    // Both passes must log the same order; an animated transition only delays when the calls end.
    for (bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "not animated");
        QPointer<RecordingPage> second = new RecordingPage(QStringLiteral("second"), &log);
        navigation->pushViewController(second, animated);
        // Until the transition ends, the did-calls may still be pending, so the log is read only
        // after this.
        ASSERT_TRUE(TestKit::waitUntil([&] { return !navigation->isTransitioning(); }));
        // The new page loads first; then the will-calls of both pages run before either did-call,
        // the leaving page first each time.
        QStringList expected{"second:load", "root:willDisappear", "second:willAppear", "root:didDisappear",
                             "second:didAppear"};
        EXPECT_EQ(takeLog(), expected);
        EXPECT_EQ(navigation->topViewController(), second);
        EXPECT_EQ(second->navigationController(), navigation);
        EXPECT_TRUE(second->isVisible());
        EXPECT_FALSE(root->isVisible());

        // A pop returns the page it removed.
        EXPECT_EQ(navigation->popViewController(animated), second.data());
        ASSERT_TRUE(TestKit::waitUntil([&] { return !navigation->isTransitioning(); }));
        expected = QStringList{"second:willDisappear", "root:willAppear", "second:didDisappear", "root:didAppear"};
        EXPECT_EQ(takeLog(), expected);
        // A page that leaves the stack goes once its disappearance has run.
        EXPECT_TRUE(TestKit::waitUntil([&] { return second.isNull(); }));
        // After each pass the stack is back to the root alone.
        EXPECT_EQ(navigation->viewControllers(), QList<ViewController *>{root});
    }
    // Popping the last page is refused: it returns null and makes no life-cycle call.
    EXPECT_EQ(navigation->popViewController(false), nullptr);
    EXPECT_TRUE(takeLog().isEmpty());
}

TEST_F(KitTest, PopToRootAndNewStacksOnlyTellTheTopPages)
{
    auto *root = new RecordingPage(QStringLiteral("root"), &log);
    auto *navigation = new NavigationController(root);
    window->setRootViewController(navigation);
    QPointer<RecordingPage> middle = new RecordingPage(QStringLiteral("middle"), &log);
    QPointer<RecordingPage> top = new RecordingPage(QStringLiteral("top"), &log);
    navigation->pushViewController(middle, false);
    navigation->pushViewController(top, false);
    takeLog();

    // Returns the removed pages from bottom to top; only the old top and the root get calls, and
    // the middle page never appears.
    EXPECT_EQ(navigation->popToRootViewController(false), (QList<ViewController *>{middle, top}));
    EXPECT_EQ(takeLog(), (QStringList{"top:willDisappear", "root:willAppear", "top:didDisappear", "root:didAppear"}));
    EXPECT_TRUE(TestKit::waitUntil([&] { return middle.isNull() && top.isNull(); }));

    // A kept page keeps its state; a new top comes in as a push.
    auto *other = new RecordingPage(QStringLiteral("other"), &log);
    // The root is kept and reused; the new top gets the same sequence a push gives, load included.
    navigation->setViewControllers({root, other});
    EXPECT_EQ(takeLog(), (QStringList{"other:load", "root:willDisappear", "other:willAppear", "root:didDisappear",
                                      "other:didAppear"}));
    EXPECT_EQ(navigation->viewControllers(), (QList<ViewController *>{root, other}));
}

TEST_F(KitTest, TheBarShowsTitleBackItemAndThePagesOwnItems)
{
    auto *root = new RecordingPage(QStringLiteral("root"), &log);
    auto *navigation = new NavigationController(root);
    window->setRootViewController(navigation);
    NavigationBar *bar = navigation->navigationBar();
    // A page in a stack shows its label as the title view.
    root->myNavTitle()->setText(QStringLiteral("门户"));
    // The page's title label is used as the bar's title view, and its text is the bar's title.
    EXPECT_EQ(bar->titleText(), QStringLiteral("门户"));
    EXPECT_EQ(bar->titleWidget(), root->myNavTitle());
    // A root page has no back item, so the left slot is empty.
    EXPECT_EQ(bar->leftWidget(), nullptr);

    auto *second = new RecordingPage(QStringLiteral("second"), &log);
    navigation->pushViewController(second, false);
    // After a push, the bar offers a back item titled "返回" and hides the lower page's title label.
    ASSERT_NE(findWidgetWithText(QStringLiteral("返回"), bar), nullptr);
    EXPECT_FALSE(root->myNavTitle()->isVisible());
    EXPECT_TRUE(tapBarItem(navigation, QStringLiteral("返回")));
    // Tapping back changes the top page at once, even while the transition is still running.
    EXPECT_EQ(navigation->topViewController(), root);
    ASSERT_TRUE(TestKit::waitUntil([&] { return !navigation->isTransitioning(); }));
    // Back at the root, the back item is gone again.
    EXPECT_EQ(findWidgetWithText(QStringLiteral("返回"), bar), nullptr);

    // The page's own left item replaces the back item; right items trigger.
    auto *third = new ViewController;
    third->setTitle(QStringLiteral("设置"));
    int closeTaps = 0, saveTaps = 0;
    auto *close = new BarButtonItem(QStringLiteral("关闭"));
    auto *save = new BarButtonItem(QStringLiteral("保存"));
    QObject::connect(close, &BarButtonItem::triggered, [&] { ++closeTaps; });
    QObject::connect(save, &BarButtonItem::triggered, [&] { ++saveTaps; });
    third->navigationItem()->setLeftBarButtonItem(close);
    third->navigationItem()->setRightBarButtonItem(save);
    navigation->pushViewController(third, false);
    EXPECT_EQ(bar->titleText(), QStringLiteral("设置"));
    // Because the page has a left item of its own, no back item is added.
    EXPECT_EQ(findWidgetWithText(QStringLiteral("返回"), bar), nullptr);
    EXPECT_TRUE(tapBarItem(navigation, QStringLiteral("关闭")));
    EXPECT_TRUE(tapBarItem(navigation, QStringLiteral("保存")));
    EXPECT_EQ(closeTaps, 1);
    // Each tap triggers only its own item, once, and does not pop the page.
    EXPECT_EQ(saveTaps, 1);
    EXPECT_EQ(navigation->topViewController(), third);

    // With the bar hidden, the page starts at y 0 and takes the window's full height.
    navigation->setNavigationBarHidden(true);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(third->geometry().top(), 0);
    EXPECT_EQ(third->height(), MainWindow::kHeight);
}

TEST_F(KitTest, TheTabBarHidesAboveTheRootPageAndComesBackWithIt)
{
    auto *tabs = new TabBarController;
    auto *portal = new RecordingPage(QStringLiteral("portal"), &log);
    auto *news = new RecordingPage(QStringLiteral("news"), &log);
    // This stack starts empty; the page pushed next becomes its root.
    auto *portalStack = new KZNavigationController;
    auto *newsStack = new KZNavigationController(news);
    portalStack->tabBarItem()->setTitle(QStringLiteral("门户"));
    tabs->setViewControllers({portalStack, newsStack});
    window->setRootViewController(tabs);

    // Pushing the root page itself (a stack of one) leaves the bar alone.
    portalStack->pushViewController(portal, false);
    EXPECT_FALSE(tabs->isTabBarHidden());
    EXPECT_TRUE(tabs->tabBar()->isVisible());
    EXPECT_EQ(tabs->tabBar()->titleAt(0), QStringLiteral("门户"));
    // A tab with no title of its own shows its root page's title, here the RecordingPage's name.
    EXPECT_EQ(tabs->tabBar()->titleAt(1), QStringLiteral("news"));
    // Only the selected tab's page is loaded.
    EXPECT_FALSE(news->isViewLoaded());
    // Root page height is the window height minus the navigation bar and the tab bar heights.
    EXPECT_EQ(portal->height(), MainWindow::kHeight - NavigationBar::kHeight - TabBar::kHeight);
    // The root pages of the tabs show the bar again as they appear.
    portal->onWillAppear = [portal] { portal->tabBarController()->setTabBarHidden(false); };

    portalStack->pushViewController(new RecordingPage(QStringLiteral("detail"), &log), false);
    // Pushing a second page hides the tab bar, and the stack grows to the full window height.
    EXPECT_TRUE(tabs->isTabBarHidden());
    EXPECT_FALSE(tabs->tabBar()->isVisible());
    EXPECT_EQ(portalStack->height(), MainWindow::kHeight);
    portalStack->popViewController(false);
    // The pop restores the bar through the hook set above.
    EXPECT_FALSE(tabs->isTabBarHidden());
    EXPECT_TRUE(tabs->tabBar()->isVisible());
}

TEST_F(KitTest, SwitchingTabsMovesTheLifeCycleAndAsksBeforeATap)
{
    auto *tabs = new TabBarController;
    auto *first = new RecordingPage(QStringLiteral("first"), &log);
    auto *second = new RecordingPage(QStringLiteral("second"), &log);
    tabs->setViewControllers({new NavigationController(first), new NavigationController(second)});
    window->setRootViewController(tabs);
    takeLog();
    QList<int> changes;
    QObject::connect(tabs, &TabBarController::selectedIndexChanged, [&](int index) { changes.append(index); });

    bool allow = false;
    // The filter is consulted for taps; while it returns false, a tap changes nothing and emits
    // nothing.
    tabs->setShouldSelect([&](ViewController *) { return allow; });
    ASSERT_TRUE(tapTab(tabs, 1));
    EXPECT_EQ(tabs->selectedIndex(), 0);
    allow = true;
    ASSERT_TRUE(tapTab(tabs, 1));
    EXPECT_EQ(tabs->selectedIndex(), 1);
    // Switching tabs differs from a push: the old page's willDisappear comes before the new page
    // loads.
    EXPECT_EQ(takeLog(), (QStringList{"first:willDisappear", "second:load", "second:willAppear", "first:didDisappear",
                                      "second:didAppear"}));

    // The app's own selection is not asked about; a bad index is ignored.
    allow = false;
    // A selection made in code skips the filter, so this works even though allow is false.
    tabs->setSelectedIndex(0);
    // An index outside the two tabs is ignored and emits nothing.
    tabs->setSelectedIndex(5);
    EXPECT_EQ(tabs->selectedViewController(), tabs->viewControllers().first());
    // Only the accepted tap (1) and the selection in code (0) were emitted.
    EXPECT_EQ(changes, (QList<int>{1, 0}));

    // A page that hides the bottom bar hides it while it is in the stack.
    auto *detail = new RecordingPage(QStringLiteral("detail"), &log);
    // This hiding is kept apart from the controller's own flag: the bar is hidden while
    // isTabBarHidden stays false.
    detail->setHidesBottomBarWhenPushed(true);
    auto *stack = first->navigationController();
    stack->pushViewController(detail, false);
    EXPECT_FALSE(tabs->tabBar()->isVisible());
    EXPECT_FALSE(tabs->isTabBarHidden());
    stack->popViewController(false);
    // Popping the page that hid the bar shows the bar again.
    EXPECT_TRUE(tabs->tabBar()->isVisible());
}

TEST_F(KitTest, AWidgetFindsThePageThatOwnsIt)
{
    auto *root = new RecordingPage(QStringLiteral("root"), &log);
    auto *navigation = new NavigationController(root);
    window->setRootViewController(navigation);
    auto *inner = new QWidget(root);
    auto *deeper = new QLabel(inner);
    // viewController walks up the parents to the nearest page, at any depth.
    EXPECT_EQ(viewController(deeper), root);
    EXPECT_EQ(viewController(root), root);
    // The navigation bar belongs to its navigation controller, not to the page on top.
    EXPECT_EQ(viewController(navigation->navigationBar()), navigation);
    QWidget loose;
    QLabel child(&loose);
    // A widget with no page among its ancestors gives null, and so does null itself.
    EXPECT_EQ(viewController(&child), nullptr);
    EXPECT_EQ(viewController(nullptr), nullptr);
}

// After a pop the pointer rests where the page's back button was, on the
// back button of the page under it. The bar's buttons draw no raised panel
// for a pointer resting on them (a phone has none), only for a press or the
// focus the keys brought.
TEST_F(KitTest, TheBarsButtonsShowNoPanelUnderAPointerAtRest)
{
    auto *root = new RecordingPage(QStringLiteral("root"), &log);
    auto *navigation = new NavigationController(root);
    window->setRootViewController(navigation);
    // A 24x24 transparent pixmap with a left-pointing stroke, used as an image back button.
    QPixmap arrow(24, 24);
    arrow.fill(Qt::transparent);
    {
        QPainter painter(&arrow);
        painter.setPen(QPen(Qt::blue, 3));
        painter.drawPolyline(QPolygon({QPoint(16, 4), QPoint(8, 12), QPoint(16, 20)}));
    }
    auto *lower = new RecordingPage(QStringLiteral("lower"), &log);
    // The lower page gets an image item, and the upper page gets the text back item "返回" from the
    // bar.
    lower->navigationItem()->setLeftBarButtonItem(new BarButtonItem(arrow, lower->navigationItem()));
    navigation->pushViewController(lower, false);
    auto *upper = new RecordingPage(QStringLiteral("upper"), &log);
    navigation->pushViewController(upper, false);
    QWidget *imageBack = lower->navigationItem()->leftBarButtonItem()->widget();
    QWidget *textBack = findWidgetWithText(QStringLiteral("返回"), navigation->navigationBar());
    ASSERT_NE(textBack, nullptr);
    // Taken before the pointer ever rests on it, as the plain look to compare against.
    const QImage textPlain = textBack->grab().toImage();
    ASSERT_TRUE(tapBarItem(navigation, QStringLiteral("返回")));
    ASSERT_TRUE(TestKit::waitUntil([&] { return !navigation->isTransitioning(); }));
    ASSERT_TRUE(imageBack->isVisible());
    // Moves the pointer away from the image button so its plain look can be grabbed without hover.
    QTest::mouseMove(window->windowHandle(), QPoint(160, 400));
    ASSERT_TRUE(TestKit::waitUntil([&] { return !imageBack->underMouse(); }));
    const QImage imagePlain = imageBack->grab().toImage();

    for (QWidget *button :
         {imageBack, static_cast<QWidget *>(navigation->findChild<QToolButton *>(QStringLiteral("navigationBack")))}) {
        SCOPED_TRACE(button->objectName().toStdString());
        const QImage plain = button == imageBack ? imagePlain : textPlain;
        if (button != imageBack) {
            // The upper page was popped, so another push brings the text back button back onto the
            // bar.
            navigation->pushViewController(new RecordingPage(QStringLiteral("again"), &log), false);
            ASSERT_TRUE(button->isVisible());
        }
        QTest::mouseMove(window->windowHandle(), button->mapTo(window.get(), button->rect().center()));
        ASSERT_TRUE(TestKit::waitUntil([&] { return button->underMouse(); }));
        // Resting the pointer on the button must draw exactly the plain image.
        EXPECT_EQ(button->grab().toImage(), plain);
        // A press still shows.
        QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        // A press must still change the drawing.
        EXPECT_NE(button->grab().toImage(), plain);
        QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        // Releasing may act on the button, so any transition is waited out before the next button
        // is tried.
        ASSERT_TRUE(TestKit::waitUntil([&] { return !navigation->isTransitioning(); }));
    }
}

// A page opened by the mouse after the keys were used somewhere: the focus
// its opener leaves as the page under it hides does not go to the back
// button, which shows no focus ring; the keys still bring it there.
TEST_F(KitTest, ABarButtonTakesNoFocusTheKeysDidNotGive)
{
    auto *root = new RecordingPage(QStringLiteral("root"), &log);
    auto *navigation = new NavigationController(root);
    window->setRootViewController(navigation);
    window->activateWindow();
    // Key events go only to the active window, so the test waits until it is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto *lower = new RecordingPage(QStringLiteral("lower"), &log);
    navigation->pushViewController(lower, false);
    auto *field = new QLineEdit(lower->view());
    field->setGeometry(20, 120, 200, 30);
    auto *opener = new QPushButton(QStringLiteral("open"), lower->view());
    opener->setGeometry(20, 200, 200, 40);
    field->show();
    opener->show();
    // The page's own back arrow, made as the page opens: the newest widget,
    // next after the opener in the focus chain.
    auto *upper = new RecordingPage(QStringLiteral("upper"), &log);
    QPixmap arrow(24, 24);
    arrow.fill(Qt::transparent);
    {
        QPainter painter(&arrow);
        painter.setPen(QPen(Qt::blue, 3));
        painter.drawPolyline(QPolygon({QPoint(16, 4), QPoint(8, 12), QPoint(16, 20)}));
    }
    upper->navigationItem()->setLeftBarButtonItem(new BarButtonItem(arrow, upper->navigationItem()));
    // Connected with the navigation controller as context; the push is animated, as a real tap
    // would be.
    QObject::connect(opener, &QPushButton::clicked, navigation, [&] { navigation->pushViewController(upper, true); });

    // A key press in the field: the window now draws the focus of the keys.
    field->setFocus(Qt::MouseFocusReason);
    // A key press and a Tab make Qt set WA_KeyboardFocusChange on the window, which is the state
    // in which focus rings are drawn.
    QTest::keyClick(field, Qt::Key_A);
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(window->testAttribute(Qt::WA_KeyboardFocusChange));
    QTest::mouseClick(opener, Qt::LeftButton, Qt::NoModifier, opener->rect().center());
    ASSERT_TRUE(TestKit::waitUntil([&] { return navigation->topViewController() == upper; }));
    ASSERT_TRUE(TestKit::waitUntil([&] { return !navigation->isTransitioning(); }));
    // The opener is hidden with the lower page, so the focus it held has to move somewhere.
    ASSERT_FALSE(opener->isVisible());
    QWidget *back = upper->navigationItem()->leftBarButtonItem()->widget();
    ASSERT_TRUE(back->isVisible());
    EXPECT_FALSE(back->hasFocus());
    // Drawn as a button without focus is.
    QTest::mouseMove(window->windowHandle(), QPoint(160, 400));
    const QImage drawn = back->grab().toImage();
    back->clearFocus();
    // If the image stays the same after clearFocus, no focus ring was drawn before.
    EXPECT_EQ(drawn, back->grab().toImage()) << "a focus ring on the back arrow";

    // Tab brings it, and its ring shows.
    for (int i = 0; i < 20 && !back->hasFocus(); ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Tab);
    EXPECT_TRUE(back->hasFocus());
    // Focus brought by the keys must draw a ring, so the image now differs.
    EXPECT_NE(back->grab().toImage(), drawn) << "no focus ring for the keys' focus";
}
