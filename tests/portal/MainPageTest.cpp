// The web-app home page against the demo platform: the first download and
// its embedding, failures with a retry, an update notice, the automatic login
// before the account list, and the download labels.

#include "DemoPlatform.h"
#include "NetNotifications.h"
#include "PortalFixture.h"
#include "PushNotifications.h"
#include "WebAppNotifications.h"

#include "AutoLoginStore.h"
#include "KZAppDetailViewController.h"
#include "KZAppWebViewController.h"
#include "KZDownLoadManager.h"
#include "KZMainPageViewController.h"
#include "KZThreeDESCrypt.h"
#include "KZWebOrigin.h"
#include "ProgressHud.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>

namespace {

// Service path of the home-page description request. Counting it tells whether, and how often, a
// page asked for its home page.
const QString kDescription = QStringLiteral("app/getOutterDefaultApp.do");
using DemoPlatform::kAccountList;
using DemoPlatform::kStoredLogin;
// Id of the home web app in the demo data. Its package path is where the tests count downloads and
// make them fail.
const QString kHomeId = QLatin1String(testplatform::DemoData::kHomePageAppId);

// SetUp turns the web home page on for the current node and auto-login off. A page built under
// this fixture therefore asks for its home page as soon as it is shown, and the auto-login tests
// turn the flag back on themselves.
class MainPageTest : public PortalTest {
protected:
    void SetUp() override
    {
        PortalTest::SetUp();
        GlobalData::shareInstance().currentNode.useWebview = 1;
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("keyIsAutoLogin"));
    }

    // A new page at the root of a navigation stack, on screen.
    KZMainPageViewController *showPage()
    {
        // Every call builds a new page and a new stack and makes them the window's root. A second
        // call replaces the page shown before it.
        auto *page = new KZMainPageViewController();
        stack = new KZNavigationController(page);
        window->setRootViewController(stack);
        window->show();
        TestKit::processEvents();
        return page;
    }

    QString hudText(KZMainPageViewController *page) const
    {
        // Gives an empty string when there is no HUD, or it is hidden or finished. Tests can then
        // wait for a message to go away as well as to appear.
        ProgressHud *hud = page->dynamicProgressHUD();
        return hud && hud->isVisible() && !hud->isFinished() ? hud->labelText() : QString();
    }

    bool waitForEmbedding(KZMainPageViewController *page)
    {
        // Embedding is done once the page has a web container whose parent is the page itself. Up
        // to 10 seconds are allowed for the description, the download and the install.
        return TestKit::waitUntil([page] { return page->mainWebView() && page->mainWebView()->parentWidget() == page; },
                                  std::chrono::seconds(10));
    }

    // The paths of the platform's requests among those named, in order.
    QStringList requestOrder(const QStringList &names) const
    {
        // Walks the recorded requests in the order they arrived and keeps each one whose path
        // matches a given name. A service asked twice appears twice, so the list shows both order
        // and repeats.
        QStringList order;
        for (const auto &request : platform.requests()) {
            for (const QString &name : names)
                if (request.path == servicePath(name))
                    order << name;
        }
        return order;
    }

    // A QPointer, so it reads null once a later root replaces the stack and the stack is deleted.
    QPointer<KZNavigationController> stack;
};

TEST_F(MainPageTest, DownloadsInstallsAndEmbedsTheHomePage)
{
    KZMainPageViewController *page = showPage();
    EXPECT_EQ(page->title(), QStringLiteral("资讯"));
    ASSERT_TRUE(page->webviewBackGround());
    // The background's height is 568 - 20 - 49 - 44 - 60 = 395. The 192-high notice picture is
    // centred in it at y (395 - 192) / 2 = 101.
    EXPECT_EQ(page->webviewBackGround()->geometry(), QRect(0, 0, 320, 568 - 20 - 49 - 44 - 60));
    EXPECT_EQ(page->webviewNoticeImage()->geometry(), QRect(100, (395 - 192) / 2, 120, 192));
    // Loading starts as soon as the page is shown, before the platform has answered anything.
    EXPECT_TRUE(page->isDynamicMainLoading());
    EXPECT_EQ(hudText(page), QStringLiteral("准备下载..."));

    ASSERT_TRUE(waitForEmbedding(page));
    EXPECT_FALSE(page->isDynamicMainLoading());
    EXPECT_EQ(platform.requests(servicePath(kDescription)).size(), 1);
    EXPECT_EQ(platform.requests(testplatform::DemoData::packagePath(kHomeId)).size(), 1);
    EXPECT_TRUE(QFileInfo(KZMainPageViewController::installFolder() + QStringLiteral("/index.html")).isFile());
    // After install the home app is recorded under the name "webview", with the demo id and the
    // installed state.
    const std::optional<KZAppModel> stored = KZAppOperations::queryAppByName(QStringLiteral("webview"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->appId, kHomeId);
    EXPECT_EQ(stored->state, KZAppStateInstalled);

    KZAppWebViewController *container = page->mainWebView();
    EXPECT_EQ(container->appFolder(), KZMainPageViewController::installFolder());
    EXPECT_EQ(container->startPage(), QStringLiteral("/index.html"));
    EXPECT_EQ(container->settings().value(QStringLiteral("AllowInlineMediaPlayback")).toBool(), true);
    EXPECT_EQ(container->geometry(), QRect(0, 0, 320, 568));
    EXPECT_FALSE(GlobalData::shareInstance().isStartApp);
    QSignalSpy loaded(container, &HybridContainerPage::startPageLoaded);
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(TestKit::kFirstPageLoadMs));
    // The first argument of the first startPageLoaded emission must be true, meaning the start
    // page loaded without error.
    EXPECT_TRUE(loaded.first().first().toBool());
    ASSERT_TRUE(container->loadedUrl());
    // The home page runs in the origin of its own folder, "webview".
    EXPECT_EQ(container->loadedUrl()->scheme(), QLatin1String(KZWebOrigin::kScheme));
    EXPECT_EQ(container->loadedUrl()->host(), KZWebOrigin::hostFor(QStringLiteral("webview")));
    EXPECT_EQ(container->loadedUrl()->path(), QStringLiteral("/index.html"));
    // The home page's tiles are drawn once the first frame is in.
    EXPECT_TRUE(TestKit::waitUntil(
        [&] { return !KitTesting::isBlank(KitTesting::screenshot(container, QStringLiteral("main-page-content"))); },
        std::chrono::seconds(10)));
    KitTesting::screenshot(window.get(), QStringLiteral("main-page"));

    // Set up again with the folder present: embedded at once, nothing fetched.
    KZMainPageViewController *second = showPage();
    EXPECT_TRUE(second->mainWebView());
    EXPECT_EQ(platform.requests(servicePath(kDescription)).size(), 1);
}

TEST_F(MainPageTest, AFailedDownloadShowsTheNoticeAndATapRetries)
{
    // The package answers 404. The HUD first shows the failure message, then the notice picture
    // appears and the HUD is gone.
    platform.setAnswer(testplatform::DemoData::packagePath(kHomeId), Answer::raw(404, "gone\n"));
    KZMainPageViewController *page = showPage();
    ASSERT_TRUE(TestKit::waitUntil([&] { return hudText(page) == QStringLiteral("首页下载失败"); }));
    EXPECT_FALSE(page->isDynamicMainLoading());
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->webviewNoticeImage()->isVisible(); }));
    EXPECT_EQ(hudText(page), QString());
    EXPECT_FALSE(page->mainWebView());
    ASSERT_TRUE(TestKit::waitUntil([&] { return !page->dynamicProgressHUD(); }));
    KitTesting::screenshot(window.get(), QStringLiteral("main-page-failed"));

    // The real packages are restored before the tap, so the retry can succeed.
    testplatform::DemoData::loadPackages(platform);
    KitTesting::tap(page->webviewNoticeImage());
    EXPECT_FALSE(page->webviewNoticeImage()->isVisible());
    EXPECT_TRUE(page->isDynamicMainLoading());
    // A second tap while the download runs starts nothing.
    KitTesting::tap(page->webviewBackGround());
    ASSERT_TRUE(waitForEmbedding(page));
    // Two description requests in all: one from the failed start and one from the retry. The tap
    // on the background during the download added none.
    EXPECT_EQ(platform.requests(servicePath(kDescription)).size(), 2);
}

TEST_F(MainPageTest, AFailedDescriptionShowsItsMessageThenTheNotice)
{
    // The description itself fails, and its message is shown in the HUD before the notice picture.
    // The package is never asked for.
    platform.setAnswer(servicePath(kDescription), Answer::failure(QStringLiteral("100001"), QStringLiteral("无首页")));
    KZMainPageViewController *page = showPage();
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->webviewNoticeImage()->isVisible(); }));
    EXPECT_EQ(hudText(page), QStringLiteral("无首页"));
    EXPECT_FALSE(page->isDynamicMainLoading());
    EXPECT_EQ(platform.requests(testplatform::DemoData::packagePath(kHomeId)).size(), 0);
}

TEST_F(MainPageTest, AnUpdateNoticeDownloadsAgainAndReembeds)
{
    KZMainPageViewController *page = showPage();
    ASSERT_TRUE(waitForEmbedding(page));
    // The first container is kept in a QPointer, so the test can tell a new container from the old
    // one even if the old one is deleted.
    QPointer<KZAppWebViewController> first = page->mainWebView();

    std::optional<KZAppModel> stored = KZAppOperations::queryAppByName(QStringLiteral("webview"));
    ASSERT_TRUE(stored);
    stored->isHasUpdateMsg = true;
    stored->state = KZAppStateUpdatable;
    // The stored record is marked updatable with an update message and posted as a home-page
    // update. Loading starts again, and the description and package are each fetched a second
    // time.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(PushNotifications::kDynamicMainUpdate),
                                                             QVariant::fromValue(*stored));
    EXPECT_TRUE(page->isDynamicMainLoading());
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->mainWebView() != first; }, std::chrono::seconds(10)));
    ASSERT_TRUE(waitForEmbedding(page));
    EXPECT_EQ(platform.requests(servicePath(kDescription)).size(), 2);
    EXPECT_EQ(platform.requests(testplatform::DemoData::packagePath(kHomeId)).size(), 2);
    EXPECT_FALSE(page->isDynamicMainLoading());
    // The old container must be gone, moved off the page, or hidden.
    EXPECT_TRUE(first.isNull() || first->parentWidget() != page || !first->isVisible());
}

TEST_F(MainPageTest, AutomaticLoginBuildsAfterTheAccountList)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // Auto-login needs three things: the flag set, the last user id stored encrypted, and a
    // password in AutoLoginStore. With all three, the page waits and asks the platform nothing
    // until autoLoginRequest is called.
    defaults.setBool(true, QStringLiteral("keyIsAutoLogin"));
    defaults.setObject(KZThreeDESCrypt::encrypt(kDemoUser), QStringLiteral("keyLastUserId"));
    AutoLoginStore::setLastPassword(QStringLiteral("demo1234"));

    KZMainPageViewController *page = showPage();
    EXPECT_TRUE(page->isWaitingAutoLogin());
    TestKit::processEvents();
    EXPECT_EQ(platform.requests(servicePath(kDescription)).size(), 0);

    QSignalSpy succeeded(page, &KZMainPageViewController::autoLoginSucceeded);
    page->autoLoginRequest();
    ASSERT_TRUE(waitForEmbedding(page));
    EXPECT_EQ(succeeded.count(), 1);
    EXPECT_TRUE(GlobalData::shareInstance().isLogin);
    EXPECT_FALSE(page->isWaitingAutoLogin());
    // The stored login comes first, then the account list, then the home page. Both bodies carry
    // the same userType, and the login body sends autoLogin as "0".
    EXPECT_EQ(requestOrder({kStoredLogin, kAccountList, kDescription}),
              (QStringList{kStoredLogin, kAccountList, kDescription}));
    const QJsonObject login = platform.requests(servicePath(kStoredLogin)).first().jsonBody();
    EXPECT_EQ(login.value(QStringLiteral("userType")).toString(), QStringLiteral("1002"));
    EXPECT_EQ(login.value(QStringLiteral("autoLogin")).toString(), QStringLiteral("0"));
    const QJsonObject list = platform.requests(servicePath(kAccountList)).first().jsonBody();
    EXPECT_EQ(list.value(QStringLiteral("userType")).toString(), QStringLiteral("1002"));
}

TEST_F(MainPageTest, AFailedAutomaticLoginBuildsAtOnceAndOnlyARefusalEndsTheAutomaticLogin)
{
    // A loopback port nobody listens on.
    QTcpServer closed;
    // Listening on any free loopback port and then closing it gives a port number known to be
    // free.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString closedRoot = QStringLiteral("https://127.0.0.1:%1/").arg(closed.serverPort());
    closed.close();
    // First run: a wrong password. The platform refuses, the auto-login flag is cleared, and the
    // home page is built at once. Second run: the root points at the closed port, so no login
    // reaches the demo platform and the flag is kept. Only a refusal turns auto-login off, and
    // neither run asks for the account list.
    for (const bool unreachable : {false, true}) {
        SCOPED_TRACE(unreachable ? "platform unreachable" : "wrong password");
        UserDefaults &defaults = UserDefaults::standardUserDefaults();
        defaults.setBool(true, QStringLiteral("keyIsAutoLogin"));
        defaults.setObject(KZThreeDESCrypt::encrypt(kDemoUser), QStringLiteral("keyLastUserId"));
        AutoLoginStore::setLastPassword(QStringLiteral("wrong"));
        if (unreachable) {
            GlobalData::shareInstance().qnServerCode.zurOdirUrl = closedRoot;
            // HTTP clients are destroyed after the root changes. The zero login requests seen at
            // the demo platform below show that the next login did not go there.
            AppHttpClient::destoryAllInstance();
        }
        platform.clearRequests();

        KZMainPageViewController *page = showPage();
        ASSERT_TRUE(page->isWaitingAutoLogin());
        page->autoLoginRequest();
        ASSERT_TRUE(TestKit::waitUntil([page] { return !page->isWaitingAutoLogin(); }));
        EXPECT_EQ(defaults.boolForKey(QStringLiteral("keyIsAutoLogin")), unreachable);
        EXPECT_EQ(platform.requests(servicePath(kStoredLogin)).size(), unreachable ? 0 : 1);
        EXPECT_EQ(platform.requests(servicePath(kAccountList)).size(), 0);
        if (!unreachable) {
            // The home page is asked for and built at once.
            ASSERT_TRUE(platform.waitForRequests(servicePath(kDescription)));
            ASSERT_TRUE(waitForEmbedding(page));
        }
    }
}

TEST_F(MainPageTest, DownloadLabelsFollowTheWebAppOnly)
{
    platform.setAnswer(servicePath(kDescription), Answer::failure(QStringLiteral("100001"), QStringLiteral("无首页")));
    KZMainPageViewController *page = showPage();
    ASSERT_EQ(hudText(page), QStringLiteral("准备下载..."));
    // Posts the progress notification with a name, a fraction and download type "1".
    const auto progress = [](const QString &name, const QString &fraction) {
        NotificationCenter::defaultCenter().postNotificationName(
            QLatin1String(NetNotifications::kUpadteAppProgress), QVariant(),
            QVariantMap{{QLatin1String(KZDownLoadManager::kCurrentAppName), name},
                        {QLatin1String(KZDownLoadManager::kProgress), fraction},
                        {QLatin1String(KZDownLoadManager::kAppDownLoadType), QStringLiteral("1")}});
    };
    // A fraction of 0.5 for "webview" reads 50%. Progress for another app name, or for an empty
    // name, leaves the label unchanged.
    progress(QStringLiteral("webview"), QStringLiteral("0.500000"));
    EXPECT_EQ(hudText(page), QStringLiteral("下载进度 50%"));
    progress(QStringLiteral("电费账单"), QStringLiteral("0.900000"));
    progress(QStringLiteral(""), QStringLiteral("0.900000"));
    EXPECT_EQ(hudText(page), QStringLiteral("下载进度 50%"));

    // With an update pending the label says so.
    KZAppModel record;
    record.appId = kHomeId;
    record.appName = QStringLiteral("webview");
    record.state = KZAppStateUpdatable;
    record.isHasUpdateMsg = true;
    // Once a stored record marks the home app updatable, the same notification uses the update
    // wording. A fraction of 0.254 reads 25%.
    ASSERT_TRUE(KZAppOperations::insertAppModel(record));
    progress(QStringLiteral("webview"), QStringLiteral("0.254"));
    EXPECT_EQ(hudText(page), QStringLiteral("升级进度 25%"));
}

TEST_F(MainPageTest, ANodeWithoutTheWebAppShowsNothingOfIt)
{
    // With the web app turned off for the node, the page makes no background, no notice and no
    // loading. After a login it asks for the account list but never for a home page.
    GlobalData::shareInstance().currentNode.useWebview = 0;
    KZMainPageViewController *page = showPage();
    EXPECT_FALSE(page->webviewBackGround());
    EXPECT_FALSE(page->webviewNoticeImage());
    EXPECT_FALSE(page->isDynamicMainLoading());
    page->loginSuccess();
    ASSERT_TRUE(platform.waitForRequests(servicePath(kAccountList)));
    TestKit::processEvents();
    EXPECT_FALSE(page->mainWebView());
    EXPECT_EQ(platform.requests(servicePath(kDescription)).size(), 0);
}

TEST_F(MainPageTest, ASecondPageStartsClean)
{
    platform.setAnswer(servicePath(kDescription), Answer::failure(QStringLiteral("100001"), QStringLiteral("无首页")));
    {
        KZMainPageViewController *page = showPage();
        EXPECT_TRUE(page->isDynamicMainLoading());
        // The first page, still loading, is replaced as root. A second page must start loading on
        // its own, shown by a second description request.
        window->setRootViewController(new KZBaseViewController);
        TestKit::processEvents();
    }
    KZMainPageViewController *second = showPage();
    EXPECT_TRUE(second->isDynamicMainLoading());
    ASSERT_TRUE(platform.waitForRequests(servicePath(kDescription), 2));
}

// The web home page records the default and synchronised apps first; a tile
// of an app that is not installed then opens that app's details.
TEST_F(MainPageTest, ATileOfAnAppNotInstalledOpensItsDetails)
{
    KZMainPageViewController *page = showPage();
    ASSERT_TRUE(waitForEmbedding(page));
    KZAppWebViewController *container = page->mainWebView();
    QSignalSpy loaded(container, &HybridContainerPage::startPageLoaded);
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(TestKit::kFirstPageLoadMs));
    // The home page first reports the default app download request. The test waits for that, then
    // for kService to be recorded as not installed, before tapping its tile.
    ASSERT_TRUE(platform.waitForRequests(servicePath(QStringLiteral("app/defaultDownLoadApp.do"))));
    ASSERT_TRUE(TestKit::waitUntil([] { return KZAppOperations::queryApp(kService).has_value(); }));
    EXPECT_EQ(KZAppOperations::queryApp(kService)->state, KZAppStateNotInstalled);

    // Clicks the element marked with the app's id inside the page's own document, as a tap on the
    // tile would.
    container->webView()->runJavaScript(
        QStringLiteral("document.querySelector('[data-app=\"%1\"]').click()").arg(kService));
    // Waits for either outcome, the details page or an alert. An alert then fails the next check
    // and prints its message.
    ASSERT_TRUE(TestKit::waitUntil([&] {
        return qobject_cast<KZAppDetailViewController *>(stack->topViewController()) != nullptr ||
               KitTesting::visibleAlert().has_value();
    }));
    EXPECT_FALSE(KitTesting::visibleAlert().has_value()) << KitTesting::visibleAlert()->message.toStdString();
    auto *details = qobject_cast<KZAppDetailViewController *>(stack->topViewController());
    ASSERT_TRUE(details);
    EXPECT_EQ(details->currentAppModel().appId, kService);
}

TEST_F(MainPageTest, AppDetailsWithoutAnIdAreRefused)
{
    platform.setAnswer(servicePath(kDescription), Answer::failure(QStringLiteral("100001"), QStringLiteral("无首页")));
    KZMainPageViewController *page = showPage();
    // A model without an id is refused with an alert, and the test dismisses it with its button. A
    // model with an id pushes a details page as the stack's second controller.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(WebAppNotifications::kOpenAppDetail),
                                                             QVariant::fromValue(KZAppModel()));
    const auto alert = KitTesting::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, QStringLiteral("应用缺失关键信息"));
    EXPECT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));

    KZAppModel bill;
    bill.appId = kBill;
    bill.appName = QStringLiteral("电费账单");
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(WebAppNotifications::kOpenAppDetail),
                                                             QVariant::fromValue(bill));
    ASSERT_TRUE(TestKit::waitUntil([&] { return stack->viewControllers().size() == 2; }));
    EXPECT_TRUE(qobject_cast<KZAppDetailViewController *>(stack->topViewController()));

    // Opening an app by id goes through a separate notification. The test expects it to be
    // recorded in opened.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(WebAppNotifications::kOpenApp), kNotice);
    EXPECT_EQ(opened, QStringList{kNotice});
    // The page is kept as the stack's root. The posts above have no other reference to it in the
    // test.
    Q_UNUSED(page);
}

} // namespace
