// Each page of the app that shows a site, when its site cannot be reached:
// its first load shows nothing, a later one keeps what the page showed,
// neither shows anything of the web engine's own (its English error page),
// the news tab's spinner goes half a second after the failure, and the next
// load once the site is back shows the page. The site is the test platform
// over loopback, stopped and started again on its port; a web app's site is
// its own folder, whose pages are missing and then written.

#include "NetFixture.h"

#include "AppPaths.h"
#include "DemoData.h"
#include "EnginePageText.h"
#include "GlobalData.h"
#include "HybridContainerPage.h"
#include "KZNewsViewController.h"
#include "KZWebOrigin.h"
#include "KZadvertisingViewController.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "PrivacyViewController.h"
#include "ProgressHud.h"
#include "ThemeManager.h"
#include "feedAndHelpViewController.h"

#include "KZWebView.h"
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

class PageLoadFailure;

struct SiteRow {
    const char *name;
    // Pushes the page on the test's stack: its view makes its first load.
    ViewController *(*open)(PageLoadFailure &);
    // The page's own address on its site, and another page of the site
    // that the view then opens, as a link does.
    const char *own;
    const char *later;
    // The site is the web app's own folder, not the platform.
    bool appsOwn = false;
    // The spinner the page shows over its view while it loads, if any.
    ProgressHud *(*indicator)(ViewController *) = nullptr;
};

void PrintTo(const SiteRow &row, std::ostream *out)
{
    *out << row.name;
}

const QString kFailingAppId = QStringLiteral("failing.app");

using TestKit::noEngineWords;

class PageLoadFailure : public PlatformTest, public ::testing::WithParamInterface<SiteRow> {
public:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform.loadDemoData();
        host = platform.host();
        const QString root = QStringLiteral("https://%1").arg(host);
        GlobalData::shareInstance().qnServerCode.ajaxUrl = root;
        AppConfig &config = AppConfig::shared();
        ASSERT_FALSE(config.setValue(QLatin1String(AppConfig::kHelpHost), host));
        ASSERT_FALSE(config.setValue(QLatin1String(AppConfig::kWebHost), host));
        ASSERT_FALSE(config.setValue(QLatin1String(KZadvertisingViewController::kMobileSiteConfigKey),
                                     root + QLatin1String(testplatform::DemoData::kBannerMobileSite)));
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
        appFolder = AppPaths::documents() + QLatin1Char('/') + kFailingAppId;
        ASSERT_TRUE(QDir().mkpath(appFolder));
        window = std::make_unique<MainWindow>();
        stack = new NavigationController(new ViewController);
        window->setRootViewController(stack);
        window->show();
    }

    void TearDown() override
    {
        window.reset();
        TestKit::processEvents();
        PlatformTest::TearDown();
    }

    template <typename Page> Page *push(Page *page)
    {
        stack->pushViewController(page, false);
        return page;
    }

    QUrl onSite(const char *path) const
    {
        return QUrl((GetParam().appsOwn ? KZWebOrigin::originFor(KZWebOrigin::hostForFolder(appFolder))
                                        : QStringLiteral("https://%1").arg(host)) +
                    QLatin1String(path));
    }

    void siteDown()
    {
        if (!GetParam().appsOwn) {
            platform.stop();
            return;
        }
        for (const char *name : {"/index.html", "/later.html"})
            QFile::remove(appFolder + QLatin1String(name));
    }

    void siteUp()
    {
        if (!GetParam().appsOwn) {
            ASSERT_TRUE(platform.start(QUrl(QStringLiteral("https://%1/").arg(host)).port()));
            return;
        }
        const struct {
            const char *name;
            const char *text;
        } pages[] = {{"/index.html", "应用首页"}, {"/later.html", "应用详情"}};
        for (const auto &page : pages)
            ASSERT_TRUE(TestKit::writeFile(appFolder + QLatin1String(page.name),
                                           QByteArray("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>") +
                                               page.text + "</title></head><body><h1>" + page.text +
                                               "</h1></body></html>"));
    }

    // The page's answer to a script; it lands in state of its own.
    QVariant evaluate(const QString &script) { return TestKit::evaluate(*view, script); }

    QString shownText() { return TestKit::shownText(*view); }

    // Waits for the view's load under way to end; whether it loaded. Where
    // the page has a spinner, it is still shown as the load fails and goes
    // half a second later (its fade besides), not at once and not never.
    std::optional<bool> loadEnds(QSignalSpy &finished)
    {
        const SiteRow &row = GetParam();
        QElapsedTimer clock;
        bool spinning = false;
        QPointer<ProgressHud> spinner;
        QObject::connect(
            view, &KZWebView::loadFinished, view,
            [&](bool) {
                clock.start();
                spinner = row.indicator ? row.indicator(page) : nullptr;
                spinning = spinner && !spinner->isFinished();
            },
            Qt::SingleShotConnection);
        if (!TestKit::waitUntil([&] { return !finished.isEmpty(); },
                                std::chrono::milliseconds(TestKit::kFirstPageLoadMs)))
            return std::nullopt;
        const bool ok = finished.first().first().toBool();
        if (row.indicator && !ok) {
            EXPECT_TRUE(spinning);
            EXPECT_TRUE(TestKit::waitUntil([&] { return spinner.isNull(); }, std::chrono::seconds(10)));
            EXPECT_GE(clock.elapsed(), 450);
        }
        if (row.indicator) {
            EXPECT_TRUE(TestKit::waitUntil([&] { return !row.indicator(page); }, std::chrono::seconds(10)));
        }
        return ok;
    }

    std::optional<bool> load(const QUrl &url)
    {
        QSignalSpy finished(view, &KZWebView::loadFinished);
        view->load(url);
        return loadEnds(finished);
    }

    QString host;
    QString appFolder;
    std::unique_ptr<MainWindow> window;
    QPointer<NavigationController> stack;
    ViewController *page = nullptr;
    QPointer<KZWebView> view;
};

TEST_P(PageLoadFailure, ShowsNothingOfTheEnginesOwnAndTheNextLoadWorks)
{
    const SiteRow &row = GetParam();
    const QString name = QString::fromLatin1(row.name);

    // The first load, while the site is down: nothing shown.
    siteDown();
    page = row.open(*this);
    ASSERT_NE(page, nullptr);
    view = page->findChild<KZWebView *>();
    ASSERT_FALSE(view.isNull());
    {
        QSignalSpy finished(view, &KZWebView::loadFinished);
        ASSERT_EQ(loadEnds(finished), std::optional<bool>(false));
    }
    const QString first = shownText();
    EXPECT_TRUE(noEngineWords(first));
    EXPECT_TRUE(first.startsWith(QStringLiteral(" @ "))) << first.toStdString();
    EXPECT_TRUE(KitTesting::isBlank(view->grab().toImage()));
    KitTesting::screenshot(window.get(), QStringLiteral("failed-first-") + name);

    // The next load once the site is back: the page.
    siteUp();
    ASSERT_EQ(load(onSite(row.own)), std::optional<bool>(true));
    const QString before = shownText();
    EXPECT_TRUE(noEngineWords(before));
    ASSERT_TRUE(TestKit::waitUntil([&] { return !KitTesting::isBlank(view->grab().toImage()); }));
    const QImage beforeShot = view->grab().toImage();
    const bool couldGoBack = view->canGoBack();
    const QUrl shownUrl = view->url();

    // A later load, while the site is down again: what the page showed stays.
    siteDown();
    ASSERT_EQ(load(onSite(row.later)), std::optional<bool>(false));
    EXPECT_EQ(shownText(), before);
    EXPECT_EQ(view->url(), shownUrl);
    EXPECT_EQ(view->canGoBack(), couldGoBack);
    EXPECT_EQ(view->grab().toImage(), beforeShot);
    KitTesting::screenshot(window.get(), QStringLiteral("failed-later-") + name);

    // Back again: the link works.
    siteUp();
    ASSERT_EQ(load(onSite(row.later)), std::optional<bool>(true));
    const QString after = shownText();
    EXPECT_TRUE(noEngineWords(after));
    EXPECT_TRUE(after.endsWith(onSite(row.later).toString())) << after.toStdString();
    EXPECT_TRUE(view->canGoBack());
}

const SiteRow kSites[] = {
    {.name = "News",
     .open = [](PageLoadFailure &t) -> ViewController * { return t.push(new KZNewsViewController); },
     .own = testplatform::DemoData::kNewsHome,
     .later = "/html/newvideo/article1.html",
     .indicator = [](ViewController *page) -> ProgressHud * {
         return static_cast<KZNewsViewController *>(page)->hud();
     }},
    {.name = "Help",
     .open = [](PageLoadFailure &t) -> ViewController * {
         auto *both = t.push(new feedAndHelpViewController);
         both->selectTab(1);
         return both->tabPage(1);
     },
     .own = testplatform::DemoData::kHelpPage,
     .later = testplatform::DemoData::kLicensePage},
    {.name = "Agreement",
     .open = [](PageLoadFailure &t) -> ViewController * { return t.push(new PrivacyViewController); },
     .own = testplatform::DemoData::kLicensePage,
     .later = testplatform::DemoData::kHelpPage},
    {.name = "Banner",
     .open = [](PageLoadFailure &t) -> ViewController * {
         auto *banner = new KZadvertisingViewController;
         banner->setFromWhere(QLatin1String(KZadvertisingViewController::kMobileSiteKey));
         return t.push(banner);
     },
     .own = testplatform::DemoData::kBannerMobileSite,
     .later = "/html/newvideo/article1.html"},
    {.name = "WebApp",
     .open = [](PageLoadFailure &t) -> ViewController * {
         auto *container = new HybridContainerPage;
         container->setAppFolder(t.appFolder);
         container->setHomerPage(QStringLiteral("/index.html"));
         return t.push(container);
     },
     .own = "/index.html",
     .later = "/later.html",
     .appsOwn = true},
};

INSTANTIATE_TEST_SUITE_P(Sites, PageLoadFailure, ::testing::ValuesIn(kSites), TestKit::RowName());

} // namespace
