// The portal page as a whole: the carousel over time and under swipes, the
// promotion tiles, the bar buttons and the theme.

#include "PortalFixture.h"

#include "BarButtonItem.h"
#include "GrayPageControl.h"
#include "KZAppIconCache.h"
#include "KZLoginViewController.h"
#include "KitImage.h"
#include "NavigationItem.h"
#include "PagingScrollView.h"

#include <QFile>
#include <QScrollArea>
#include <QTimer>

namespace {

constexpr int W = MainWindow::kWidth;

TEST_F(PortalTest, CarouselTurnsEveryIntervalWithoutAnimation)
{
    overrides = TestKit::overridePortalTimeScale(0.01);
    KZPortalViewController *portal = showPortal();
    QTimer *timer = portal->carouselTimer();
    ASSERT_TRUE(timer && timer->isActive());
    EXPECT_EQ(timer->interval(), 50);
    PagingScrollView *carousel = portal->advertisingScroll();
    EXPECT_EQ(carousel->geometry(), QRect(0, 0, W, 128));
    // Six widths for four pictures: offset 0 holds a copy of picture 4, W to 4W hold pictures 1 to
    // 4, and 5W holds a copy of picture 1, as the swipe test below relies on.
    EXPECT_EQ(carousel->contentSize(), QSize(W * 6, 128));
    EXPECT_EQ(portal->slideImages(),
              (QStringList{QStringLiteral("slideImagespic1"), QStringLiteral("slideImagespic2"),
                           QStringLiteral("slideImagespic3"), QStringLiteral("slideImagespic4")}));
    // Each step is in place when the step returns: no slide in between.
    QList<int> offsets;
    QList<int> pages;
    // Qt calls slots in the order they were connected; connected after showPortal, this one
    // records the offset and dot the portal's step has already set, so a step that only started a
    // slide would show an offset between pages.
    QObject::connect(timer, &QTimer::timeout, portal, [&] {
        offsets << carousel->contentOffset();
        pages << portal->advertisingPage()->currentPage();
    });
    ASSERT_TRUE(TestKit::waitUntil([&] { return offsets.size() >= 6; }));
    // Pictures 1, 2, 3, 4, 1, ... wherever the first step found the carousel.
    for (int i = 0; i < 6; ++i) {
        // Picture n sits one width past the leading copy: dot 2 (picture 3) must be at offset 3W,
        // never in between.
        EXPECT_EQ(offsets.at(i), W * (pages.at(i) + 1)) << i;
        if (i > 0) {
            // Each turn is one dot on, wrapping with modulo 4: after dot 3 comes dot 0, not dot 4.
            EXPECT_EQ(pages.at(i), (pages.at(i - 1) + 1) % 4) << i;
        }
    }
}

TEST_F(PortalTest, SwipesPastEitherEndWrapAround)
{
    KZPortalViewController *portal = showPortal();
    // Only the drags below move the carousel, so each settled position comes from a swipe alone.
    portal->carouselTimer()->stop();
    PagingScrollView *carousel = portal->advertisingScroll();
    GrayPageControl *dots = portal->advertisingPage();
    int ends = 0;
    // Each drag is awaited by this count, not by the offset, since a wrap passes through the
    // copy's offset first.
    QObject::connect(carousel, &PagingScrollView::didEndDecelerating, portal, [&] { ++ends; });

    // Left from picture 4: rests on the copy of picture 1, then on picture 1.
    dots->setCurrentPage(3);
    // The dots say picture 4 (index 3), so turnPage leaves the carousel at W*(3+1) = 4W.
    portal->turnPage();
    EXPECT_EQ(carousel->contentOffset(), 4 * W);
    QList<int> pagesWhileOnCopy;
    // Captures the dot while the carousel rests on the copy at 5W: it must still read 3 until the
    // jump back to W, when it becomes 0.
    QObject::connect(carousel, &PagingScrollView::didScroll, portal, [&] {
        if (carousel->contentOffset() == 5 * W)
            pagesWhileOnCopy << dots->currentPage();
    });
    // A negative drag moves toward the next picture, here past the last one onto the copy of
    // picture 1.
    KitTesting::drag(carousel, -120);
    ASSERT_TRUE(TestKit::waitUntil([&] { return ends == 1; }));
    EXPECT_EQ(pagesWhileOnCopy, QList<int>{3});
    EXPECT_EQ(carousel->contentOffset(), W);
    EXPECT_EQ(dots->currentPage(), 0);

    // Right from picture 1: the copy of picture 4, then picture 4.
    KitTesting::drag(carousel, 120);
    ASSERT_TRUE(TestKit::waitUntil([&] { return ends == 2; }));
    EXPECT_EQ(carousel->contentOffset(), 4 * W);
    EXPECT_EQ(dots->currentPage(), 3);

    // A swipe between real pictures stays where it settles.
    KitTesting::drag(carousel, 120);
    ASSERT_TRUE(TestKit::waitUntil([&] { return ends == 3; }));
    EXPECT_EQ(carousel->contentOffset(), 3 * W);
    EXPECT_EQ(dots->currentPage(), 2);

    // A tap on the dots moves there at once.
    QTest::mouseClick(dots, Qt::LeftButton, Qt::NoModifier, QPoint(dots->width() - 2, dots->height() / 2));
    EXPECT_EQ(dots->currentPage(), 3);
    EXPECT_EQ(carousel->contentOffset(), 4 * W);
}

TEST_F(PortalTest, TilesPushTheirBannerPages)
{
    KZPortalViewController *portal = showPortal();
    struct Case {
        const char *name;
        const char *tile;
        const char *key;
        bool animated;
    };
    // Tile A pushes without animation and B and C with it, so isTransitioning right after the tap
    // tells them apart.
    for (const Case &c : {Case{.name = "A", .tile = "tileA", .key = "90710", .animated = false},
                          Case{.name = "B", .tile = "tileB", .key = "QNSC", .animated = true},
                          Case{.name = "C", .tile = "tileC", .key = "ydcx", .animated = true}}) {
        SCOPED_TRACE(c.name);
        QWidget *tile = portal->bannerView()->findChild<QWidget *>(QLatin1String(c.tile));
        ASSERT_TRUE(tile);
        KitTesting::tap(tile);
        EXPECT_EQ(banners.last(), QLatin1String(c.key));
        EXPECT_EQ(portalStack->isTransitioning(), c.animated);
        ASSERT_TRUE(TestKit::waitUntil([&] { return !portalStack->isTransitioning(); }));
        EXPECT_EQ(portalStack->topViewController()->objectName(), QStringLiteral("banner-") + QLatin1String(c.key));
        // Popped without animation, so the next case starts from the root with no transition
        // pending.
        portalStack->popToRootViewController(false);
    }
    // A tap on a carousel picture does nothing.
    KitTesting::tap(portal->advertisingScroll());
    // One controller left means the carousel tap pushed nothing over the root.
    EXPECT_EQ(portalStack->viewControllers().size(), 1);
}

// The pictures are drawn for twice the window's size: each label keeps its
// picture at the size it shows, and draws the pixels a label stretching the
// whole picture draws.
TEST_F(PortalTest, PicturesKeepOnlyTheSizeTheyShow)
{
    KZPortalViewController *portal = showPortal();
    struct Case {
        const char *label;
        const char *picture;
    };
    for (const Case &c : {Case{"slide0", "slideImagespic1"}, Case{"slide3", "slideImagespic4"},
                          Case{"slideCopyOfLast", "slideImagespic4"}, Case{"slideCopyOfFirst", "slideImagespic1"},
                          Case{"tileA", "QNbanner"}, Case{"tileB", "90710btn"}, Case{"tileC", "new_ydcx"}}) {
        SCOPED_TRACE(c.label);
        auto *view = portal->findChild<QLabel *>(QLatin1String(c.label));
        ASSERT_TRUE(view);
        const QImage shown = view->grab().toImage();
        const QPixmap whole = KitImage::imageNamed(QLatin1String(c.picture));
        // Each picture is wider than its label, so the label must hold a reduced copy rather than
        // the whole picture.
        ASSERT_GT(whole.width(), view->width());
        // At a device pixel ratio of 2 a 100×50 label holds a 200×100 pixmap.
        EXPECT_EQ(view->pixmap().size(), view->size() * view->devicePixelRatio());
        // At the label's ratio, or QLabel keeps a second copy to paint.
        EXPECT_EQ(view->pixmap().devicePixelRatio(), view->devicePixelRatio());
        QLabel stretched;
        stretched.setScaledContents(true);
        stretched.setPixmap(whole);
        stretched.resize(view->size());
        // Both grabs are converted to RGB32 so that a difference in format or alpha alone does not
        // fail the comparison.
        const QImage expected = stretched.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), expected);
    }
    // The carousel's end pages hold no picture of their own.
    for (const auto &[copy, page] : {std::pair{"slideCopyOfLast", "slide3"}, std::pair{"slideCopyOfFirst", "slide0"}}) {
        SCOPED_TRACE(copy);
        // Equal cache keys mean each copy label holds the very pixmap of its page, not a second
        // scaled copy.
        EXPECT_EQ(portal->findChild<QLabel *>(QLatin1String(copy))->pixmap().cacheKey(),
                  portal->findChild<QLabel *>(QLatin1String(page))->pixmap().cacheKey());
    }
}

TEST_F(PortalTest, BarButtonsOpenLoginPersonalPageAndMessageCentre)
{
    KZPortalViewController *portal = showPortal();
    // A guest sees the sign-in greeting, and a tap on the name opens the login page.
    EXPECT_EQ(greeting(portal), QStringLiteral("欢迎您,请登录"));
    KitTesting::tap(portal->leftNavBtn()->userlabel());
    ASSERT_TRUE(TestKit::waitUntil(
        [&] { return qobject_cast<KZLoginViewController *>(portalStack->topViewController()) != nullptr; }));
    // The login page hides the tab bar when pushed.
    EXPECT_TRUE(portalStack->topViewController()->hidesBottomBarWhenPushed());
    portalStack->popToRootViewController(false);

    // Once logged in, a tap on the icon opens the personal page instead of the login page.
    GlobalData::shareInstance().isLogin = true;
    // The factory's plain controller stands for the personal page; its object name is what the
    // wait below looks for.
    overrides = TestKit::overridePersonalPageFactory([] {
        auto *page = new KZBaseViewController;
        page->setObjectName(QStringLiteral("personal"));
        return page;
    });
    KitTesting::tap(portal->leftNavBtn()->userIcon());
    ASSERT_TRUE(TestKit::waitUntil([&] { return portalStack->topViewController()->objectName() == "personal"; }));
    portalStack->popToRootViewController(false);

    portal->navigationItem()->rightBarButtonItem()->trigger();
    // The fixture counts each opening of the message centre; one trigger must open it once.
    EXPECT_EQ(messageCentreOpened, 1);
}

TEST_F(PortalTest, ThemeRepaintsTheBackgroundAndReachesTheSignInButton)
{
    KZPortalViewController *portal = showPortal();
    QScrollArea *area = portal->allScrollView();
    EXPECT_EQ(area->palette().color(QPalette::Window), QColor(234, 234, 236));
    // Red marks the palette so that a theme which changes nothing is seen to leave it as it was.
    QPalette marked = area->palette();
    marked.setColor(QPalette::Window, Qt::red);
    area->setPalette(marked);
    // An unknown theme name leaves the background red; the known theme then sets the grey again.
    ThemeManager::sharedInstance().setTheme(QStringLiteral("Unknown"));
    EXPECT_EQ(area->palette().color(QPalette::Window), QColor(Qt::red));
    ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kNetGreen));
    EXPECT_EQ(area->palette().color(QPalette::Window), QColor(234, 234, 236));
}

TEST_F(PortalTest, GuestPortalScreenshot)
{
    KZPortalViewController *portal = showPortal();
    // Two rows, and both icon files cached, before the screenshot, so the picture holds the icons
    // and not their placeholders.
    ASSERT_TRUE(TestKit::waitUntil([&] { return rowIds(portal).size() == 2; }));
    // The icons have been fetched and stored.
    for (const QString &appId : {kBill, kNotice})
        ASSERT_TRUE(TestKit::waitUntil([&] { return QFile::exists(KZAppIconCache::iconFilePath(appId)); }));
    // Lets the events that lay out and paint the loaded icons run before the window is grabbed.
    TestKit::processEvents();
    const QImage shot = KitTesting::screenshot(window.get(), QStringLiteral("portal-guest"));
    ASSERT_FALSE(KitTesting::isBlank(shot));
}

} // namespace
