// The start-up advertisement against the test platform with a close timer
// the test fires itself; the banner pages and the feature introduction in
// real web views.

#include "NetFixture.h"
#include "ShellOverrides.h"

#include "AppDelegate.h"
#include "AppPaths.h"
#include "DemoData.h"
#include "GlobalData.h"
#include "GuideInfoViewController.h"
#include "KZAdView.h"
#include "KZGuideViewController.h"
#include "KZWindow.h"
#include "KZadvertisingViewController.h"
#include "KitImage.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "ThemeManager.h"

#include "KZWebView.h"
#include <QAbstractButton>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <memory>

namespace {

using testplatform::Answer;

// Tests the start-up advertisement view against the platform's advertisement answer, and the pages
// that show banner sites and the feature introduction in web views. AdvertTest swaps the ad
// scheduler for one that queues each close timer into Timers. A test can then check the delay and
// run the timers itself with fireAll instead of waiting. makeAd puts a view over a host widget
// sized like the main window and waits for that view's own request. WebPageTest points the three
// banner-site config keys at the platform and gives each test a window whose stack has a root page
// to push onto and return to.
const QString kAdPath = QStringLiteral("advertisement/indexAdvertisement.do");
constexpr int W = MainWindow::kWidth;

// Close timers asked for by ad views; the test decides when they fire.
struct Timers {
    // The delay is kept only so a test can assert it. The context is a QPointer, so work whose
    // context has been deleted is skipped when fired.
    struct Timer {
        std::chrono::milliseconds delay;
        QPointer<QObject> context;
        std::function<void()> work;
    };
    QList<Timer> pending;
    void fireAll()
    {
        // The list is emptied before any work runs. Timers scheduled while firing then wait for
        // the next call instead of joining this loop.
        const QList<Timer> due = std::exchange(pending, {});
        for (const Timer &timer : due) {
            if (timer.context)
                timer.work();
        }
    }
};

class AdvertTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        timers = std::make_shared<Timers>();
        scheduler = TestKit::overrideAdScheduler(
            [timers = timers](std::chrono::milliseconds delay, QObject *context, std::function<void()> work) {
                timers->pending.append({delay, context, std::move(work)});
            });
        // The host has the main window's size, so page geometry can be checked against W and
        // kHeight.
        host.resize(W, MainWindow::kHeight);
        host.show();
    }

    void TearDown() override
    {
        scheduler.restore();
        PlatformTest::TearDown();
    }

    // setAnswer, unlike a queued answer, serves every later ad request with the same names.
    void answerNames(const QJsonArray &names) { platform.setAnswer(servicePath(kAdPath), Answer::envelope(names)); }

    // An ad view over the host once the platform has answered.
    KZAdView *makeAd()
    {
        // Counting earlier requests first means the wait is for this view's own request. For
        // example, on the second pass of a loop before is 1 and the wait is for 2.
        const int before = int(platform.requests(servicePath(kAdPath)).size());
        auto *ad = new KZAdView(host.rect(), &host);
        ad->show();
        EXPECT_TRUE(platform.waitForRequests(servicePath(kAdPath), before + 1));
        TestKit::processEvents();
        return ad;
    }

    std::shared_ptr<Timers> timers;
    TestKit::ScopedOverride scheduler;
    QWidget host;
};

TEST_F(AdvertTest, ThreeNamedImagesGiveThreePagesAndAPullPastTheLastCloses)
{
    answerNames(
        {QStringLiteral("advertisement_1"), QStringLiteral("advertisement_2"), QStringLiteral("advertisement_1")});
    QPointer<KZAdView> ad = makeAd();
    ASSERT_TRUE(TestKit::waitUntil([&] { return ad->pages().size() == 3; }));
    EXPECT_EQ(ad->adNum(), 3u);
    // The content is one pixel wider than three pages.
    EXPECT_EQ(ad->scrollView()->contentSize(), QSize(3 * W + 1, MainWindow::kHeight));
    for (int at = 0; at < 3; ++at) {
        EXPECT_EQ(ad->pages().at(at)->geometry(), QRect(at * W, 0, W, MainWindow::kHeight));
        EXPECT_FALSE(ad->pages().at(at)->pixmap().isNull()) << at;
    }
    EXPECT_TRUE(ad->pageControl()->isVisible());
    EXPECT_EQ(ad->pageControl()->dots().size(), 3);

    // Paging moves the dots; the last page itself does not close.
    for (const auto &[offset, page] : {std::pair{W, 1}, std::pair{2 * W, 2}, std::pair{2 * W + 20, 2}}) {
        ad->scrollView()->setContentOffset(offset);
        EXPECT_EQ(ad->pageControl()->currentPage(), page) << offset;
        EXPECT_FALSE(ad->isRemoving()) << offset;
    }
    ad->scrollView()->setContentOffset(2 * W + 21);
    EXPECT_TRUE(ad->isRemoving());
    // Removal ends with the view deleted, which nulls the QPointer.
    ASSERT_TRUE(TestKit::waitUntil([&] { return ad.isNull(); }));
}

TEST_F(AdvertTest, APullByMouseBeyondTheLastPageCloses)
{
    answerNames({QStringLiteral("advertisement_1")});
    QPointer<KZAdView> ad = makeAd();
    ASSERT_TRUE(TestKit::waitUntil([&] { return ad->adNum() == 1 && ad->pages().size() == 1; }));
    QWidget *scroll = ad->scrollView();
    // A single page dragged 100 pixels left pulls past its end. Removal must start on the move,
    // before the release.
    const QPointF start(200, 300), end(100, 300);
    QMouseEvent press(QEvent::MouseButtonPress, start, scroll->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(scroll, &press);
    QMouseEvent move(QEvent::MouseMove, end, scroll->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(scroll, &move);
    EXPECT_TRUE(ad->isRemoving());
    QMouseEvent release(QEvent::MouseButtonRelease, end, scroll->mapToGlobal(end), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(scroll, &release);
    ASSERT_TRUE(TestKit::waitUntil([&] { return ad.isNull(); }));
}

TEST_F(AdvertTest, TheCloseTimerEndsTheViewAfterTwoSeconds)
{
    answerNames({QStringLiteral("advertisement_1"), QStringLiteral("advertisement_2")});
    QPointer<KZAdView> ad = makeAd();
    // The view asks for its close timer when it is created, before the pages have loaded, and
    // exactly once.
    ASSERT_EQ(timers->pending.size(), 1);
    EXPECT_EQ(timers->pending.first().delay, std::chrono::milliseconds(2000));
    ASSERT_TRUE(TestKit::waitUntil([&] { return ad->pages().size() == 2; }));
    EXPECT_FALSE(ad->isRemoving());
    timers->fireAll();
    EXPECT_TRUE(ad->isRemoving());
    // A second close on the way (a pull) changes nothing.
    ad->removeView();
    ASSERT_TRUE(TestKit::waitUntil([&] { return ad.isNull(); }));
    EXPECT_TRUE(host.findChildren<KZAdView *>().isEmpty());
}

TEST_F(AdvertTest, NoImagesOrAFailedAnswerCloseAtOnce)
{
    // Covers an empty list, a refused request, a body that is not a list and a transport error.
    // Each must end removal with no pages.
    const QList<std::pair<const char *, Answer>> answers{
        {"empty list", Answer::envelope(QJsonArray())},
        {"refused", Answer::failure(QStringLiteral("100001"), QStringLiteral("no"))},
        {"not a list", Answer::envelope(QJsonObject{{QStringLiteral("name"), QStringLiteral("advertisement_1")}})},
        {"transport", Answer::raw(500, "down")},
    };
    for (const auto &[name, answer] : answers) {
        platform.setAnswer(servicePath(kAdPath), answer);
        QPointer<KZAdView> ad = makeAd();
        // The view may already be deleted by the time the wait starts, so both outcomes count.
        ASSERT_TRUE(TestKit::waitUntil([&] { return ad.isNull() || ad->isRemoving(); })) << name;
        EXPECT_TRUE(ad.isNull() || ad->pages().isEmpty()) << name;
        ASSERT_TRUE(TestKit::waitUntil([&] { return ad.isNull(); })) << name;
        // The timer queued by this view is dropped so fireAll in a later pass cannot run it.
        timers->pending.clear();
    }
}

TEST_F(AdvertTest, NamesReachingOutsideTheBundleShowNothing)
{
    // A name that leads out of the bundle still gets a page but no image, while the valid name
    // after it loads.
    answerNames({QStringLiteral("../resource/White_Blue/message@2x"), QStringLiteral("advertisement_2")});
    QPointer<KZAdView> ad = makeAd();
    ASSERT_TRUE(TestKit::waitUntil([&] { return ad->pages().size() == 2; }));
    EXPECT_TRUE(ad->pages().at(0)->pixmap().isNull());
    EXPECT_FALSE(ad->pages().at(1)->pixmap().isNull());
}

TEST_F(AdvertTest, TheDotsTurnThePages)
{
    answerNames({QStringLiteral("advertisement_1"), QStringLiteral("advertisement_2")});
    QPointer<KZAdView> ad = makeAd();
    ASSERT_TRUE(TestKit::waitUntil([&] { return ad->pages().size() == 2; }));
    GrayPageControl *dots = ad->pageControl();
    // Clicking near the right end of the dots moves one page to offset W; clicking near the left
    // end moves back to 0.
    QTest::mouseClick(dots, Qt::LeftButton, Qt::NoModifier, QPoint(dots->width() - 2, dots->height() / 2));
    EXPECT_EQ(ad->scrollView()->contentOffset(), W);
    EXPECT_EQ(dots->currentPage(), 1);
    QTest::mouseClick(dots, Qt::LeftButton, Qt::NoModifier, QPoint(2, dots->height() / 2));
    EXPECT_EQ(ad->scrollView()->contentOffset(), 0);
}

TEST_F(AdvertTest, TheDelegateLaysItOverTheWindowBelowTheLocks)
{
    answerNames({QStringLiteral("advertisement_1"), QStringLiteral("advertisement_2")});
    GlobalData::shareInstance().isFirstGoingApp = false;
    AppDelegate delegate;
    delegate.makeWindow();
    delegate.window()->makeKeyAndVisible();
    delegate.goMainView();
    // The cover stands for a lock window at status-bar level; the ad must be stacked below it and
    // above the root navigation view.
    Window cover(delegate.window());
    cover.setWindowLevel(WindowLevel::StatusBar);
    cover.show();
    delegate.goAdView();
    const QList<KZAdView *> ads = delegate.window()->findChildren<KZAdView *>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(ads.size(), 1);
    QPointer<KZAdView> ad = ads.first();
    EXPECT_EQ(ad->geometry(), delegate.window()->rect());
    // The ad view is given a white window background.
    EXPECT_EQ(ad->palette().color(QPalette::Window), QColor(Qt::white));
    const QObjectList stack = delegate.window()->children();
    EXPECT_LT(stack.indexOf(ad.data()), stack.indexOf(&cover)) << "the lock stays on top";
    EXPECT_GT(stack.indexOf(ad.data()), stack.indexOf(delegate.rootNavController()));
    ASSERT_TRUE(TestKit::waitUntil([&] { return ad->pages().size() == 2; }));
    EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(delegate.window(), QStringLiteral("advert"))));
    EXPECT_TRUE(ad->isVisible());
    // Firing the queued close timer is what removes the delegate's ad.
    timers->fireAll();
    ASSERT_TRUE(TestKit::waitUntil([&] { return ad.isNull(); }));
}

// A page in a stack in a window, with the test platform as the banner sites.
class WebPageTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform.loadDemoData();
        const QString root = QStringLiteral("https://%1").arg(platform.host());
        AppConfig &config = AppConfig::shared();
        // Each banner key's site is the platform root followed by the demo path for that site.
        ASSERT_FALSE(config.setValue(QLatin1String(KZadvertisingViewController::kMobileSiteConfigKey),
                                     root + QLatin1String(testplatform::DemoData::kBannerMobileSite)));
        ASSERT_FALSE(config.setValue(QLatin1String(KZadvertisingViewController::kServiceSiteConfigKey),
                                     root + QLatin1String(testplatform::DemoData::kBannerServiceSite)));
        ASSERT_FALSE(config.setValue(QLatin1String(KZadvertisingViewController::kUsageSiteConfigKey),
                                     root + QLatin1String(testplatform::DemoData::kBannerUsageSite)));
        window = std::make_unique<MainWindow>();
        root_ = new ViewController;
        navigation = new NavigationController(root_);
        window->setRootViewController(navigation);
        window->show();
    }

    void TearDown() override
    {
        window.reset();
        TestKit::processEvents();
        PlatformTest::TearDown();
    }

    // Returns an empty string when the page or its title label is missing.
    static QString title(KZBaseViewController *page)
    {
        return page && page->myNavTitle() ? page->myNavTitle()->text() : QString();
    }

    // A bar item with a button as its custom view is clicked through that button, and any other
    // item is triggered. ASSERT_NE here returns only from this helper.
    static void tapItem(BarButtonItem *item)
    {
        ASSERT_NE(item, nullptr);
        auto *button = qobject_cast<QAbstractButton *>(item->customView());
        if (button)
            button->click();
        else
            item->trigger();
    }

    std::unique_ptr<MainWindow> window;
    ViewController *root_ = nullptr;
    NavigationController *navigation = nullptr;
};

TEST_F(WebPageTest, BannerSiteHistoryFirstThenThePageGoes)
{
    auto *page = new KZadvertisingViewController;
    page->setFromWhere(QStringLiteral("90710"));
    navigation->pushViewController(page, false);
    QPointer<KZadvertisingViewController> alive(page);
    ASSERT_NE(page->webView(), nullptr);
    // The web view is 49 pixels taller than the main window height.
    EXPECT_EQ(page->webView()->geometry(), QRect(0, 0, W, MainWindow::kHeight + 49));
    ASSERT_NE(page->navigationItem()->rightBarButtonItem(), nullptr);
    EXPECT_FALSE(page->navigationItem()->rightBarButtonItem()->image().isNull());

    ASSERT_TRUE(
        TestKit::waitUntil([&] { return title(page) == QStringLiteral("掌上营业厅"); }, std::chrono::seconds(20)));
    ASSERT_NE(page->navigationItem()->leftBarButtonItem(), nullptr);
    // A real click: the site's history keeps only pages the user went to.
    // The answer lands in state of its own: the wait may give up before it.
    const auto link = std::make_shared<QPoint>();
    // The script returns the centre of the element with id "more" in page coordinates. The click
    // below lands there.
    page->webView()->runJavaScript(
        QStringLiteral("(function(){var r=document.getElementById('more').getBoundingClientRect();"
                       "return [r.left + r.width / 2, r.top + r.height / 2];})()"),
        [link](const QVariant &at) {
            const QVariantList xy = at.toList();
            *link = QPoint(qRound(xy.value(0).toDouble()), qRound(xy.value(1).toDouble()));
        });
    ASSERT_TRUE(TestKit::waitUntil([&] { return !link->isNull(); }));
    // The mouse click goes to the engine view's focus proxy, so the page handles it as a user
    // click.
    QWidget *surface = page->webView()->engineView()->focusProxy();
    ASSERT_NE(surface, nullptr);
    QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, *link);
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return title(page) == QStringLiteral("更多服务"); }, std::chrono::seconds(20)));
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->webView()->canGoBack(); }));

    // Back inside the site first, then out of the page.
    tapItem(page->navigationItem()->leftBarButtonItem());
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return title(page) == QStringLiteral("掌上营业厅"); }, std::chrono::seconds(20)));
    EXPECT_EQ(navigation->topViewController(), page);
    ASSERT_TRUE(TestKit::waitUntil([&] { return !page->webView()->canGoBack(); }));
    EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(window.get(), QStringLiteral("banner"))));
    EXPECT_TRUE(page->webView()->isVisible());
    tapItem(page->navigationItem()->leftBarButtonItem());
    ASSERT_TRUE(TestKit::waitUntil([&] { return navigation->topViewController() == root_; }));
}

TEST_F(WebPageTest, EachBannerKeyOpensItsSite)
{
    struct Case {
        const char *key;
        QString path;
    };
    for (const Case &c :
         {Case{.key = "90710", .path = QLatin1String(testplatform::DemoData::kBannerMobileSite)},
          Case{.key = "QNSC",
          .path = QLatin1String(testplatform::DemoData::kBannerServiceSite) + QStringLiteral("/person/as/index.shtml")},
          Case{.key = "ydcx", .path = QLatin1String(testplatform::DemoData::kBannerUsageSite)}}) {
        // siteForKey gives the path each key maps to. QNSC adds a path under its site, and the
        // other two use the site path alone.
        EXPECT_EQ(KZadvertisingViewController::siteForKey(QLatin1String(c.key)).path(), c.path) << c.key;
        auto *page = new KZadvertisingViewController;
        page->setFromWhere(QLatin1String(c.key));
        navigation->pushViewController(page, false);
        // Each page must request its site's path within 20 seconds before it is popped.
        EXPECT_TRUE(platform.waitForRequests(c.path, 1, 20000)) << c.key;
        navigation->popViewController(false);
    }
}

TEST_F(WebPageTest, AnUnknownBannerKeyShowsOnlyTheBar)
{
    auto *page = new KZadvertisingViewController;
    page->setFromWhere(QStringLiteral("other"));
    navigation->pushViewController(page, false);
    // An unknown key builds no web view and no back item. Only the right item is left, and it
    // leaves the page.
    EXPECT_EQ(page->webView(), nullptr);
    EXPECT_TRUE(page->findChildren<KZWebView *>().isEmpty());
    EXPECT_EQ(page->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(page->navigationItem()->leftBarButtonItem(), nullptr);
    tapItem(page->navigationItem()->rightBarButtonItem());
    ASSERT_TRUE(TestKit::waitUntil([&] { return navigation->topViewController() == root_; }));
}

TEST_F(WebPageTest, FeatureIntroductionShowsTheBundlePageOnTheThemeColour)
{
    // A bundle of our own with the page in it.
    QTemporaryDir bundle;
    ASSERT_TRUE(TestKit::writeFile(bundle.path() + QStringLiteral("/InfoHtml/funcIntrodu.html"),
                                   "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>intro</title></head>"
                                   "<body><p>功能介绍</p></body></html>"));
    // The bundle variable points at the temporary directory for the rest of the test, so the guide
    // page loads the file written above.
    const auto bundled = TestKit::overrideEnvironment(AppPaths::kBundleVariable, bundle.path().toUtf8());
    struct Case {
        const char *theme;
        QColor background;
    };
    // The NetGreen theme gives the page a tinted background, while both white themes give white.
    for (const Case &c :
         {Case{ThemeManager::kNetGreen, QColor(232, 246, 247)}, Case{ThemeManager::kWhiteBlue, QColor(Qt::white)},
          Case{ThemeManager::kWhiteGreen, QColor(Qt::white)}}) {
        ThemeManager::sharedInstance().setTheme(QLatin1String(c.theme));
        auto *page = new GuideInfoViewController;
        navigation->pushViewController(page, false);
        EXPECT_EQ(title(page), QStringLiteral("功能介绍"));
        ASSERT_NE(page->infoWebView(), nullptr);
        EXPECT_EQ(page->infoWebView()->geometry(), page->rect());
        EXPECT_EQ(page->infoWebView()->pageBackground(), c.background) << c.theme;
        ASSERT_TRUE(TestKit::waitUntil([&] { return page->infoWebView()->title() == QStringLiteral("intro"); },
                                       std::chrono::seconds(20)))
            << c.theme;
        EXPECT_EQ(page->infoWebView()->url(),
                  QUrl::fromLocalFile(bundle.path() + QStringLiteral("/InfoHtml/funcIntrodu.html")));
        ASSERT_NE(page->navigationItem()->leftBarButtonItem(), nullptr);
        tapItem(page->navigationItem()->leftBarButtonItem());
        ASSERT_TRUE(TestKit::waitUntil([&] { return navigation->topViewController() == root_; }));
    }
    // ThemeManager is shared across tests, so the theme goes back to White_Blue after the last
    // case.
    ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
}

} // namespace
