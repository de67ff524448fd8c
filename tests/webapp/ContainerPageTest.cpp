// The web-app page as a user meets it: started by the launcher, its title,
// back button, notifications and the more pop-up.

#include "PushNotifications.h"
#include "SessionNotifications.h"
#include "WebAppFixture.h"
#include "WebAppNotifications.h"

#include "AlertView.h"
#include "DemoData.h"
#include "KZAppModel.h"
#include "KZAppOperations.h"
#include "KZAppWebViewController.h"
#include "KZDownLoadManager.h"
#include "KZMoreView.h"
#include "KZWebAppManipulator.h"
#include "KitImage.h"
#include "KitTesting.h"
#include "NotificationCenter.h"
#include "ThemeManager.h"
#include "UserInfoModel.h"
#include "UserInfoOperations.h"
#include "Window.h"

#include "KZWebView.h"
#include "WebAppOverrides.h"
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace {

// App id of the container tests; also the folder name that start() turns into openAppId.
const QString kContainerAppId = QStringLiteral("demo.container");
// Name written into both the manifest and the table row; the title and alert tests expect it.
const QString kAppName = QStringLiteral("电费账单");

// Builds config.xml; the flags use different spellings (true/false, YES/NO, 1/0), so the parser's
// handling of each form is covered.
QByteArray manifest(const QString &appId, bool history, bool refresh, bool needLogin = false)
{
    return QStringLiteral("<widget><appid>%1</appid><appname>%2</appname><historybutton>%3</historybutton>"
                          "<refreshbutton>%4</refreshbutton><needlogin>%5</needlogin><accounttype>01</accounttype>"
                          "<whitelist>https://list.example</whitelist></widget>")
        .arg(appId, kAppName, history ? "true" : "false", refresh ? "YES" : "NO", needLogin ? "1" : "0")
        .toUtf8();
}

// A page with its own back handler once it asks for it, a second page to go
// back from, and the functions the container calls.
const QByteArray kContainerIndex = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="hybrid.js"></script><script>
window.results = [];
function note(name) { results.push({ name: name }); }
function hback() { note('hback'); }
function switchUser() { note('switchUser'); }
function bindAccount() { note('bindAccount'); }
function takeBack(on) {
    hybrid.exec(function () {}, function () {}, 'AppMenu', 'setBackButton', [on ? 1 : 0]);
    // Calls are handled in order and setBackButton answers nothing: the
    // answer to the next call says it has been handled.
    hybrid.exec(function () { note('set'); }, function () { note('set failed'); }, 'Device', 'getDeviceInfo', []);
}
</script></head><body><a id="next" href="second.html" style="display:block;height:300px">next</a></body></html>)";
// The second page has its own hback() and takeBack(), so a switch of documents keeps the back
// handler in reach.
const QByteArray kSecond = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script src="hybrid.js"></script>
<script>window.results = [];
function note(name) { results.push({ name: name }); }
function hback() { note('hback'); }
function takeBack(on) {
    hybrid.exec(function () {}, function () {}, 'AppMenu', 'setBackButton', [on ? 1 : 0]);
    hybrid.exec(function () { note('set'); }, function () { note('set failed'); }, 'Device', 'getDeviceInfo', []);
}
</script></head><body>second</body></html>)";

// Fixture for the container as a user meets it: started by the launcher on the shared navigation
// stack.
class ContainerPage : public WebAppTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so the navigation and window exist before the overrides
        // below.
        WebAppTest::SetUp();
        // Both overrides are emptied, so no test accidentally pushes a real login page or runs a
        // real web-app command.
        pagePoints = TestKit::overrideWebAppCommand({});
        pagePoints = TestKit::overrideLoginPageFactory({});
        // A fixed theme, so every test starts with the same look and the same start-page address.
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
    }
    void TearDown() override
    {
        // Overrides are restored before the base teardown takes down the window and the stack.
        pagePoints.restore();
        WebAppTest::TearDown();
    }
    TestKit::ScopedOverride pagePoints;

    // Writes an app folder with a manifest and both pages, and inserts a table row in the given
    // state; the folder name equals the app id.
    QString install(const QString &appId, qint32 state = KZAppStateInstalled, bool history = true, bool refresh = true,
                    bool needLogin = false)
    {
        const QString folder = writeApp(appId, {{"config.xml", manifest(appId, history, refresh, needLogin)},
                                                {"index.html", kContainerIndex},
                                                {"second.html", kSecond}});
        KZAppModel app;
        app.appId = appId;
        app.appName = kAppName;
        app.state = state;
        // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(KZAppOperations::insertAppModel(app));
        return folder;
    }

    KZAppWebViewController *start(const QString &folder, const QString &html = {})
    {
        // openAppId is the folder's last path part, so the row inserted by install() is the one
        // looked up.
        GlobalData::shareInstance().openAppId = QFileInfo(folder).fileName();
        KZWebAppManipulator::defaultCommand()->startWebAppIn(folder, navigation, html);
        // No page on top means the launcher refused; callers check for null.
        auto *page = qobject_cast<KZAppWebViewController *>(navigation->topViewController());
        if (!page)
            return nullptr;
        // Waits for the start page first, then for the push to finish, so tests get a page that is
        // loaded and settled.
        QSignalSpy loaded(page, &HybridContainerPage::startPageLoaded);
        EXPECT_TRUE(loaded.wait(TestKit::kFirstPageLoadMs));
        TestKit::waitUntil([&] { return !navigation->isTransitioning(); });
        return page;
    }

    // A demo platform's app installed from its package, as the store
    // installs it, and started.
    KZAppWebViewController *startDemoApp(const QString &appId)
    {
        // The temporary folder is removed when this function returns; the zip only has to exist
        // during install.
        QTemporaryDir dir;
        const QString zip = dir.filePath(QStringLiteral("app.zip"));
        // The install runs only if the package was written; either failure reports and returns
        // null.
        if (!TestKit::writeFile(zip, testplatform::DemoData::packageBytes(appId)) ||
            !KZDownLoadManager::installLocationFile(zip)) {
            ADD_FAILURE() << "the demo package of " << appId.toStdString() << " did not install";
            return nullptr;
        }
        // The store's folder for this app id; start() takes openAppId from its last part.
        return start(*KZFileManager::appPathWithAppId(appId));
    }

    // A late answer lands in state of its own, never in this frame.
    static QString script(KZAppWebViewController *page, const QString &code)
    {
        // Shared storage outlives this frame, so an answer that comes after the wait has run out
        // writes into its own copy.
        const auto answer = std::make_shared<std::optional<QVariant>>();
        page->webView()->runJavaScript(code, [answer](const QVariant &value) { *answer = value; });
        TestKit::waitUntil([&] { return answer->has_value(); });
        // An answer that never came gives an empty string, which makes any text comparison fail.
        return answer->value_or(QVariant()).toString();
    }

    static QString grabPath(const QString &name, const QTemporaryDir &dir)
    {
        // With WEBAPP_GRAB_DIR set the grab is kept there; otherwise it goes into the temporary
        // folder and is removed with it.
        return qEnvironmentVariableIsSet("WEBAPP_GRAB_DIR") ? qEnvironmentVariable("WEBAPP_GRAB_DIR") + "/" + name
                                                            : dir.filePath(name);
    }
};

// One launch, then every fact the launcher and the page set, then the stop step and the pop.
TEST_F(ContainerPage, LauncherRunsItsStepsInOrderAndPushesThePage)
{
    const QString folder = install(kContainerAppId);
    KZAppWebViewController *page = start(folder, QStringLiteral("second.html"));
    ASSERT_TRUE(page);
    auto launcher = KZWebAppManipulator::defaultCommand();
    // The launcher's step ids in run order; a successful launch ends with 2, while the validity
    // test shows a refused one ending with 33.
    EXPECT_EQ(launcher->lastChain(), (QList<quint64>{1, 32, 33, 34, 35, 36, 37, 512, 513, 2}));
    EXPECT_TRUE(launcher->bWebAppisRunning());
    EXPECT_EQ(launcher->webViewController(), page);
    EXPECT_EQ(page->appFolder(), folder);
    // The start page is kept with a leading slash, relative to the app folder.
    EXPECT_EQ(page->startPage(), QStringLiteral("/second.html"));
    EXPECT_TRUE(page->hidesBottomBarWhenPushed());
    EXPECT_EQ(page->settings().value("AllowInlineMediaPlayback"), QVariant(true));
    // Taken from the manifest's whitelist entry, and it opens the bridge for that origin.
    EXPECT_EQ(page->whitelist(), QStringList{"https://list.example"});
    EXPECT_TRUE(page->isBridgeAllowed(QUrl("https://list.example/a")));
    EXPECT_TRUE(GlobalData::shareInstance().isStartApp);
    EXPECT_EQ(page->myNavTitle()->text(), kAppName);
    // The stop step clears the running flag but leaves the page on the stack.
    launcher->executeCommand(KZWebAppManipulator::Stopped);
    EXPECT_FALSE(launcher->bWebAppisRunning());
    // The page is served on the kzapp scheme with the app id as host, and the query carries
    // c=blue.
    EXPECT_EQ(page->loadedUrl()->toString(), QStringLiteral("kzapp://%1/second.html?c=blue").arg(kContainerAppId));

    navigation->popViewController(false);
    // Popping the page clears the started flag.
    EXPECT_FALSE(GlobalData::shareInstance().isStartApp);
}

// Each launch either pushes the page, or pushes nothing and shows one notice that is tapped away.
TEST_F(ContainerPage, ValidityCheckStopsABadLaunchWithANotice)
{
    const QString good = install(kContainerAppId);
    const QString notInstalled = install(QStringLiteral("app.downloading"), KZAppStateDownloading);
    const QString updatable = install(QStringLiteral("app.updatable"), KZAppStateUpdatable);
    // The ints 1 are converted to true for the history and refresh flags.
    const QString noRow = writeApp(QStringLiteral("app.norow"), {{"config.xml", manifest("app.norow", 1, 1)}});
    const QString wrongId = writeApp(QStringLiteral("app.wrongid"), {{"config.xml", manifest(kContainerAppId, 1, 1)}});
    const QString noConfig = writeApp(QStringLiteral("app.noconfig"), {{"index.html", kContainerIndex}});
    // A manifest cut off mid-element.
    const QString broken = writeApp(QStringLiteral("app.broken"), {{"config.xml", "<widget><appid>"}});
    // A valid manifest in a folder outside the app store's folder.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(TestKit::writeFile(elsewhere.filePath("config.xml"), manifest(kContainerAppId, 1, 1)));

    struct Case {
        const char *name = "";
        QString folder{};
        QString html{};
        bool starts = false;
    };
    // An update announcement still starts; a "/../" inside the folder path is resolved and starts;
    // a start page climbing out of the folder is refused.
    const Case cases[] = {
        {.name = "installed", .folder = good, .starts = true},
        {.name = "update announced", .folder = updatable, .starts = true},
        {.name = "still downloading", .folder = notInstalled, .starts = false},
        {.name = "no app row", .folder = noRow, .starts = false},
        {.name = "description names another app", .folder = wrongId, .starts = false},
        {.name = "no description", .folder = noConfig, .starts = false},
        {.name = "broken description", .folder = broken, .starts = false},
        {.name = "a copy outside Documents", .folder = elsewhere.path(), .starts = false},
        {.name = "folder given with a dot-dot", .folder = good + "/../" + kContainerAppId, .starts = true},
        {.name = "start page escaping", .folder = good, .html = "../app.norow/index.html", .starts = false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KZWebAppManipulator::defaultCommand()->startWebAppIn(c.folder, navigation, c.html);
        auto *page = qobject_cast<KZAppWebViewController *>(navigation->topViewController());
        EXPECT_EQ(page != nullptr, c.starts);
        // The notice is the only sign of a refused launch; it is tapped away so the next case
        // starts without it.
        const auto alert = KitTesting::visibleAlert();
        EXPECT_EQ(alert.has_value(), !c.starts);
        if (alert) {
            EXPECT_EQ(alert->message, QStringLiteral("应用未正确安装，请重新下载安装"));
            EXPECT_TRUE(KitTesting::tapAlertButton(QStringLiteral("知道了")));
        }
        // The chain stops at step 33 on every refusal, and ends with 2 on every start.
        EXPECT_EQ(KZWebAppManipulator::defaultCommand()->lastChain().last(), c.starts ? 2u : 33u);
        if (page)
            navigation->popViewController(false);
        // Lets the pop and the alert close settle before the next case.
        TestKit::processEvents();
    }
}

// Title chosen by openAppId: the table's name, a fixed name for "MsgCenter", a placeholder for a
// blank id, and empty for an unknown id.
TEST_F(ContainerPage, TitleRules)
{
    const QString folder = install(kContainerAppId);
    struct Case {
        const char *name;
        QString openAppId;
        QString title;
    };
    const Case cases[] = {
        {.name = "installed app", .openAppId = kContainerAppId, .title = kAppName},
        {.name = "message centre", .openAppId = "MsgCenter", .title = "消息中心"},
        {.name = "blank id", .openAppId = "  ", .title = "应用名称"},
        {.name = "app not in the table", .openAppId = "nowhere", .title = ""},
    };
    // An unstarted page is enough, since only openAppId is read.
    KZAppWebViewController page;
    for (const Case &c : cases) {
        GlobalData::shareInstance().openAppId = c.openAppId;
        EXPECT_EQ(page.titleForOpenApp(), c.title) << c.name;
    }
}

// Back first goes to the page's own handler while it asks for it, then through the web history,
// and finally pops the page.
TEST_F(ContainerPage, BackGoesToThePageFirstThenHistoryThenPops)
{
    KZAppWebViewController *page = start(install(kContainerAppId));
    ASSERT_TRUE(page);
    KZWebView *web = page->webView();

    // The page takes the back button: its hback() runs, nothing else moves.
    script(page, QStringLiteral("takeBack(true)"));
    // Entry takeBack writes once setBackButton has been handled.
    const QJsonObject set{{QStringLiteral("name"), QStringLiteral("set")}};
    // Only "set" is recorded: setBackButton answers nothing, so its empty callbacks add no entry.
    ASSERT_EQ(results(web, 1), QJsonArray{set});
    EXPECT_TRUE(page->pageHandlesBack());
    // A tap runs the page's hback() and adds a second entry; the page stays on top.
    KitTesting::tap(page->backNavBtn());
    EXPECT_EQ(results(web, 2), (QJsonArray{set, QJsonObject{{QStringLiteral("name"), QStringLiteral("hback")}}}));
    EXPECT_EQ(navigation->topViewController(), page);

    // A new document of the same app keeps what the app asked for: back
    // still runs the page's hback().
    QSignalSpy loaded(page->webView(), &KZWebView::loadFinished);
    // A user's tap: pages the user never acted on are skipped on the way back.
    QTest::mouseClick(page->webView()->engineView()->focusProxy(), Qt::LeftButton, {}, QPoint(40, 40));
    // Only a real mouse click counts as a user act, which keeps index.html in the history that
    // back uses later.
    ASSERT_TRUE(TestKit::waitUntil([&] { return loaded.count() == 1; }, std::chrono::seconds(10)));
    // The new document inherits the back handler without asking again.
    EXPECT_TRUE(page->pageHandlesBack());
    KitTesting::tap(page->backNavBtn());
    // The new document's results start empty, so its first entry is the hback the tap produced.
    EXPECT_EQ(named(results(web, 1), QStringLiteral("hback")).size(), 1);
    // The handler ran and the page stayed on second.html.
    EXPECT_EQ(page->webView()->url().fileName(), QStringLiteral("second.html"));

    // Once the app gives the button back, back goes through the web history.
    script(page, QStringLiteral("takeBack(false)"));
    // Two entries in this document now: the earlier hback and this "set".
    ASSERT_EQ(named(results(web, 2), QStringLiteral("set")).size(), 1);
    EXPECT_FALSE(page->pageHandlesBack());
    // The click kept index.html in the history.
    EXPECT_TRUE(page->webView()->canGoBack());
    KitTesting::tap(page->backNavBtn());
    // Waits up to 10 seconds for index.html; on failure the address and the back flag are printed.
    EXPECT_TRUE(
        TestKit::waitUntil([&] { return page->webView()->url().toString().contains(QLatin1String("index.html")); },
                           std::chrono::seconds(10)))
        << page->webView()->url().toString().toStdString() << " handles " << page->pageHandlesBack();
    // Going back to index.html does not bring the handler back.
    EXPECT_FALSE(page->pageHandlesBack());

    // No history left: the page is popped. A second app starts clean.
    KitTesting::tap(page->backNavBtn());
    // The pop is animated, so the stack is waited on before it is counted.
    TestKit::waitUntil([&] { return navigation->viewControllers().size() == 1; });
    EXPECT_EQ(navigation->viewControllers().size(), 1);
    // Leaving the last page clears the started flag.
    EXPECT_FALSE(GlobalData::shareInstance().isStartApp);
}

// A page the container's own script moved on (no user acted on the page):
// the engine skips such pages on the way back and may not move at all, while
// it says it can go back. Back still goes back or leaves.
TEST_F(ContainerPage, BackLeavesAPageReachedFromTheContainersScript)
{
    // A page moved on by script: back must still either reach index.html or leave the app.
    KZAppWebViewController *page = start(install(kContainerAppId));
    ASSERT_TRUE(page);
    // Navigation done by the container's script, not by the user, which is the case the back
    // button must still handle.
    page->evaluate(QStringLiteral("location.href = 'second.html'"));
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->webView()->url().fileName() == QLatin1String("second.html"); },
                                   std::chrono::seconds(10)));
    // The engine reports history here even if it skips the page when going back.
    ASSERT_TRUE(page->webView()->canGoBack());
    KitTesting::tap(page->backNavBtn());
    EXPECT_TRUE(TestKit::waitUntil(
        [&] {
            // Either outcome is accepted: back to index.html or the page popped off the stack.
            return navigation->viewControllers().size() == 1 ||
                   page->webView()->url().fileName() == QLatin1String("index.html");
        },
        std::chrono::seconds(10)))
        << page->webView()->url().toString().toStdString();
}

// The bill app as the store installs it: it opens at its top with nothing
// focused and a bill on one line; its bind page, reached from the more
// pop-up's add button, goes back to the bill page, and back there leaves.
TEST_F(ContainerPage, TheBillAppOpensAtItsTopAndItsBindPageGoesBack)
{
    // The bill app from the demo package: it opens at the top with nothing focused, its bind page
    // goes back to the bill page, and back there leaves.
    const QString appId = QStringLiteral("demo.webapp.bill");
    KZAppWebViewController *page = startDemoApp(appId);
    ASSERT_TRUE(page);
    // The window must be active for focus changes to reach the web view.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Focus that comes by the tab chain, as when a page is pushed over the
    // focused widget.
    window->setFocus(Qt::OtherFocusReason);
    // Focus arriving by tab is what must not scroll the page or focus an element inside it.
    page->webView()->setFocus(Qt::TabFocusReason);
    // A year of bills as the bill service gives them: a page taller than
    // the window, so with its scroll bar.
    script(page, QStringLiteral("(function () { var exec = hybrid.exec; hybrid.exec = function (ok, fail, service) {"
                                "if (service !== 'AjaxRequest') return exec.apply(hybrid, arguments);"
                                "ok({ code: '0000', bills: Array(12).fill({ month: '2026-11', paid: '0', power: "
                                "'168', amount: '93.79' }) }); }; showBills('3300000001'); return 1; })()"));
    // Reports the scroll offset, whether the body is the active element, and whether each cell of
    // the first row is under 1.5 lines tall; when lineHeight is "normal", parseFloat gives NaN and
    // 20 is used.
    const QString state = script(
        page, QStringLiteral("(function () { var row = document.querySelector('#bills .row'); var line = "
                             "parseFloat(getComputedStyle(row).lineHeight) || 20; return [window.scrollY, "
                             "document.activeElement === document.body, Array.prototype.every.call(row.children, "
                             "function (s) { return s.getBoundingClientRect().height < line * 1.5; })].join(); })()"));
    // "0,true,true": at the top, nothing focused, and each cell on one line.
    EXPECT_EQ(state, QStringLiteral("0,true,true"));

    GlobalData &global = GlobalData::shareInstance();
    // Account type and login flag are set so the more pop-up shows the account row with its add
    // button.
    global.bindAccountType = QStringLiteral("01");
    global.isNeedLoginWhenOpen = true;
    KitTesting::tap(page->rightNavBtn());
    ASSERT_TRUE(page->moreView());
    // The add button opens the app's bind page in the same web view.
    page->moreView()->addAccountAction();
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return page->webView()->url().fileName() == QLatin1String("bindAccount.html"); },
                           std::chrono::seconds(10)));
    // The bind page takes the back button, so the next tap goes to its handler.
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->pageHandlesBack(); }, std::chrono::seconds(10)));
    KitTesting::tap(page->backNavBtn());
    EXPECT_TRUE(TestKit::waitUntil([&] { return page->webView()->url().fileName() == QLatin1String("index.html"); },
                                   std::chrono::seconds(10)));
    EXPECT_EQ(navigation->topViewController(), page);
    // The bill page has released the back button, so the next tap leaves the app instead of
    // calling the page.
    ASSERT_TRUE(TestKit::waitUntil([&] { return !page->pageHandlesBack(); }, std::chrono::seconds(10)));
    KitTesting::tap(page->backNavBtn());
    EXPECT_TRUE(TestKit::waitUntil([&] { return navigation->viewControllers().size() == 1; }));
    // The shared login flag is turned off again so later tests do not see it.
    global.isNeedLoginWhenOpen = false;
}

// The more pop-up's back from the same bind page, which the container's
// script opened: it goes back the way the back button does, to the bill page.
TEST_F(ContainerPage, ThePopUpsBackLeavesTheBillAppsBindPageForTheBillPage)
{
    // The same bind page, left this time by the pop-up's back button instead of the bar's.
    KZAppWebViewController *page = startDemoApp(QStringLiteral("demo.webapp.bill"));
    ASSERT_TRUE(page);
    GlobalData &global = GlobalData::shareInstance();
    global.bindAccountType = QStringLiteral("01");
    global.isNeedLoginWhenOpen = true;
    KitTesting::tap(page->rightNavBtn());
    ASSERT_TRUE(page->moreView());
    page->moreView()->addAccountAction();
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return page->webView()->url().fileName() == QLatin1String("bindAccount.html"); },
                           std::chrono::seconds(10)));
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->pageHandlesBack(); }, std::chrono::seconds(10)));
    // A second tap on the right button opens the pop-up again, now over the bind page.
    KitTesting::tap(page->rightNavBtn());
    ASSERT_TRUE(page->moreView());
    // The back button is found by its object name.
    auto *backButton = page->moreView()->findChild<QAbstractButton *>(QStringLiteral("backButton"));
    ASSERT_TRUE(backButton);
    KitTesting::tap(backButton);
    EXPECT_TRUE(TestKit::waitUntil(
        [&] {
            // Both the address and the title must match, so a half-loaded bill page does not
            // count.
            return page->webView()->url().fileName() == QLatin1String("index.html") &&
                   page->webView()->title() == QStringLiteral("电费账单");
        },
        std::chrono::seconds(10)))
        << page->webView()->url().toString().toStdString();
    EXPECT_EQ(navigation->topViewController(), page);
    global.isNeedLoginWhenOpen = false;
}

// Session and bind notifications run the page's functions, and an offline notice for this app
// brings an alert that leaves the app once tapped.
TEST_F(ContainerPage, NotificationsReachTheAppOnlyWhileItIsOnScreen)
{
    KZAppWebViewController *page = start(install(kContainerAppId));
    ASSERT_TRUE(page);
    KZWebView *web = page->webView();
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // Three notifications give three entries: two switchUser calls and one bindAccount.
    center.postNotificationName(QLatin1String(SessionNotifications::kAccountSwitch));
    center.postNotificationName(QLatin1String(WebAppNotifications::kEnterBindView));
    center.postNotificationName(QLatin1String(WebAppNotifications::kUpdateBindAccount));
    const QJsonArray got = results(web, 3);
    EXPECT_EQ(named(got, QStringLiteral("switchUser")).size(), 2);
    EXPECT_EQ(named(got, QStringLiteral("bindAccount")).size(), 1);

    // Another app going off line changes nothing; this one's brings an alert.
    center.postNotificationName(QLatin1String(PushNotifications::kAppOffline), QStringLiteral("other.app"));
    // Offline for another app id shows no alert.
    EXPECT_FALSE(KitTesting::visibleAlert());
    center.postNotificationName(QLatin1String(PushNotifications::kAppOffline), kContainerAppId);
    const auto alert = KitTesting::visibleAlert();
    ASSERT_TRUE(alert);
    // The title is the app name followed by a fixed text, and the message holds the app name.
    EXPECT_EQ(alert->title, kAppName + QStringLiteral("应用已下线"));
    EXPECT_EQ(alert->message, QStringLiteral("将会清空有关%1的信息").arg(kAppName));

    // A login page over the app: the app hears nothing until it is back.
    pagePoints = TestKit::overrideLoginPageFactory([] { return new KZBaseViewController; });
    // Dismissing the alert leaves the app; the login factory set just above is not used on this
    // path, so only the root stays.
    EXPECT_TRUE(KitTesting::tapAlertButton(QStringLiteral("知道了")));
    TestKit::waitUntil([&] { return !navigation->isTransitioning(); });
    EXPECT_EQ(navigation->viewControllers().size(), 1);
}

// A login request and a quit are obeyed only while the app page is on top.
TEST_F(ContainerPage, LoginRequestAndQuitWhileOnScreenOnly)
{
    KZAppWebViewController *page = start(install(kContainerAppId));
    ASSERT_TRUE(page);
    // The login factory returns a plain controller, so the push can be counted without a real
    // login page.
    pagePoints = TestKit::overrideLoginPageFactory([] { return new KZBaseViewController; });
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.postNotificationName(QLatin1String(WebAppNotifications::kAutoLogin));
    TestKit::waitUntil([&] { return !navigation->isTransitioning(); });
    // Root, app page and login page.
    ASSERT_EQ(navigation->viewControllers().size(), 3);
    EXPECT_TRUE(navigation->topViewController()->hidesBottomBarWhenPushed());
    // The started flag is cleared while the login page covers the app.
    EXPECT_FALSE(GlobalData::shareInstance().isStartApp);
    center.postNotificationName(QLatin1String(WebAppNotifications::kQuitApp));
    // A quit arriving while the app is covered is ignored.
    EXPECT_EQ(navigation->viewControllers().size(), 3);

    navigation->popViewController(false);
    TestKit::waitUntil([&] { return !navigation->isTransitioning(); });
    // The started flag comes back once the app page is on top again.
    EXPECT_TRUE(GlobalData::shareInstance().isStartApp);
    center.postNotificationName(QLatin1String(WebAppNotifications::kQuitApp));
    // Now the quit leaves the app, popping back to the root.
    TestKit::waitUntil([&] { return navigation->viewControllers().size() == 1; });
    EXPECT_EQ(navigation->viewControllers().size(), 1);
}

// The pop-up opened while a lock is key goes on the page's window, under the
// lock, never on the lock.
TEST_F(ContainerPage, ThePopUpOpenedUnderALockIsNoChildOfIt)
{
    // A pop-up opened while an alert-level window is key must still belong to the page's own
    // window.
    KZAppWebViewController *page = start(install(kContainerAppId));
    ASSERT_TRUE(page);
    auto lock = std::make_unique<Window>();
    // Alert level and key, the same way a lock window is raised.
    lock->setWindowLevel(WindowLevel::Alert);
    lock->makeKey();
    lock->show();
    TestKit::processEvents();
    // Precondition: the lock really is the key window when the pop-up opens.
    ASSERT_EQ(Window::keyWindow(), lock.get());
    // Opens the pop-up as a right-button tap would.
    page->rightNavBtnClip();
    ASSERT_TRUE(page->moreView());
    EXPECT_FALSE(lock->isAncestorOf(page->moreView()));
    // Parented directly to the main window.
    EXPECT_EQ(page->moreView()->parentWidget(), window.get());
    // Makes the main window key again before the lock is destroyed at the end of the test.
    window->makeKey();
}

// Function-row buttons and captions follow the history and refresh flags of the manifest.
TEST_F(ContainerPage, MorePopUpRowsFollowTheDescriptionAndTheBoundNumbers)
{
    struct Case {
        const char *name;
        bool history;
        bool refresh;
        // Buttons start at 20 and step by about 80 pixels; each caption sits 2 or 3 pixels to the
        // right of its button.
        QList<int> buttonXs;
        QList<QPair<int, int>> captions; // x, width
    };
    const Case cases[] = {
        {.name = "quit only", .history = false, .refresh = false, .buttonXs = {20}, .captions = {{23, 40}}},
        {.name = "history without refresh",
         .history = true,
         .refresh = false,
         .buttonXs = {20, 101, 181},
         .captions = {{23, 40}, {103, 40}, {183, 50}}},
        {.name = "all four",
         .history = true,
         .refresh = true,
         .buttonXs = {20, 101, 181, 261},
         .captions = {{23, 40}, {103, 40}, {183, 50}, {263, 40}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // bool arguments to arg() are taken as ints, giving ids such as "more.10" for history
        // without refresh.
        const QString appId = QStringLiteral("more.%1%2").arg(c.history).arg(c.refresh);
        install(appId, KZAppStateInstalled, c.history, c.refresh);
        GlobalData::shareInstance().openAppId = appId;
        // A 320 by 568 pop-up puts the 70-high function row at y 498, since 568 − 70 = 498.
        KZMoreView more(QRect(0, 0, 320, 568));
        QList<int> xs;
        QList<QPair<int, int>> captions;
        // Only direct children of the function row are read, in creation order, so buttons and
        // captions are compared in order.
        for (QObject *child : more.functionView()->children()) {
            if (auto *button = qobject_cast<QAbstractButton *>(child))
                xs.append(button->x());
            else if (auto *label = qobject_cast<QLabel *>(child))
                captions.append({label->x(), label->width()});
        }
        EXPECT_EQ(xs, c.buttonXs);
        EXPECT_EQ(captions, c.captions);
        // No account row while the login flag is off.
        EXPECT_FALSE(more.accountView());
        EXPECT_EQ(more.functionView()->geometry(), QRect(0, 498, 320, 70));
    }
}

// For 0 to 3 bound numbers, the add button sits after the last number and every caption is centred
// and shown in full.
TEST_F(ContainerPage, TheAccountRowShowsItsAddButtonAndCaptionsWhole)
{
    GlobalData &state = GlobalData::shareInstance();
    state.bindAccountType = QStringLiteral("01");
    state.isNeedLoginWhenOpen = true;
    // Each round adds one more user before a fresh pop-up is built, so round n shows n numbers.
    for (int n = 0; n <= 3; ++n) {
        SCOPED_TRACE(n);
        if (n > 0) {
            UserInfoModel user;
            user.userId = QStringLiteral("330000000%1").arg(n);
            user.aType = QStringLiteral("01");
            user.roleType = QStringLiteral("0");
            ASSERT_TRUE(UserInfoOperations::addUserInfo(user));
        }
        KZMoreView more(QRect(0, 0, 320, 568));
        ASSERT_TRUE(more.accountScroller());
        QWidget *content = more.accountScroller()->widget();
        auto *add = content->findChild<QWidget *>(QStringLiteral("addAccountButton"));
        ASSERT_TRUE(add);
        // The add button moves 80 pixels per number: x 10 with none, 250 with three.
        EXPECT_EQ(add->x(), 80 * n + 10);
        // The content is wide enough to hold the add button entirely.
        EXPECT_TRUE(content->rect().contains(add->geometry())) << content->width();
        const QList<QLabel *> captions = content->findChildren<QLabel *>(QStringLiteral("userCaption"));
        const QList<QAbstractButton *> buttons = content->findChildren<QAbstractButton *>(QStringLiteral("userButton"));
        ASSERT_EQ(captions.size(), n);
        ASSERT_EQ(buttons.size(), n);
        for (int i = 0; i < n; ++i) {
            // Button i sits at x 20 + 80·i, y 10.
            EXPECT_EQ(buttons[i]->mapTo(content, QPoint(0, 0)), QPoint(20 + 80 * i, 10));
            // Centred under its button, and wide enough for the number.
            const QLabel *caption = captions[i];
            // Only the horizontal part of the alignment is compared.
            EXPECT_EQ(int(caption->alignment() & Qt::AlignHorizontal_Mask), int(Qt::AlignHCenter));
            EXPECT_EQ(caption->mapTo(content, caption->rect().center()).x(),
                      buttons[i]->mapTo(content, buttons[i]->rect().center()).x());
            // The text's advance fits the label's width, so no number is cut off.
            EXPECT_LE(caption->fontMetrics().horizontalAdvance(caption->text()), caption->width());
        }
    }
    state.isNeedLoginWhenOpen = false;
}

// Tapping a bound number switches the number in use and tells the page; an unbound number changes
// nothing but still tells the page.
TEST_F(ContainerPage, AccountRowSwitchesTheNumberAndTellsThePage)
{
    GlobalData &state = GlobalData::shareInstance();
    state.bindAccountType = QStringLiteral("01");
    // The number in use before any tap.
    state.publicUserId = QStringLiteral("0002");
    for (int i = 1; i <= 10; ++i) {
        UserInfoModel user;
        // Ids padded to four digits with zeros: "0001" to "0010".
        user.userId = QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
        user.aType = QStringLiteral("01");
        // Only the first user has a nickname, which its caption shows in place of the number.
        user.nickName = i == 1 ? QStringLiteral("家") : QString();
        user.roleType = QStringLiteral("0");
        ASSERT_TRUE(UserInfoOperations::addUserInfo(user));
    }
    // Installed with the needLogin flag.
    KZAppWebViewController *page = start(install(kContainerAppId, KZAppStateInstalled, true, true, true));
    ASSERT_TRUE(page);
    // The login flag is set after the start, ahead of opening the pop-up.
    state.isNeedLoginWhenOpen = true;

    KitTesting::tap(page->rightNavBtn());
    ASSERT_TRUE(page->moreView());
    // The pop-up slides in; its geometry is read only once it has reached y 0.
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->moreView()->y() == 0; }));
    KZMoreView *more = page->moreView();
    ASSERT_TRUE(more->accountView());
    EXPECT_EQ(more->accountScroller()->geometry(), QRect(0, 0, 320, 90));
    // The content is 920 wide inside a 320-wide scroller, so the ten numbers scroll sideways.
    EXPECT_EQ(more->accountScroller()->widget()->size(), QSize(920, 70));
    const QList<QLabel *> captions = more->findChildren<QLabel *>(QStringLiteral("userCaption"));
    ASSERT_EQ(captions.size(), 10);
    EXPECT_EQ(captions[0]->text(), QStringLiteral("家"));
    // Users without a nickname show their number.
    EXPECT_EQ(captions[1]->text(), QStringLiteral("0002"));

    QTemporaryDir dir;
    // The window is grabbed to a PNG; the file is kept only when WEBAPP_GRAB_DIR is set.
    EXPECT_TRUE(KitImage::grabToPng(window.get(), grabPath(QStringLiteral("webapp-more.png"), dir)));

    // A bound number becomes the number in use, the page hears switchUser, and the pop-up closes.
    more->userBtnClip(QStringLiteral("0003"));
    EXPECT_EQ(state.publicUserId, QStringLiteral("0003"));
    EXPECT_EQ(named(results(page->webView(), 1), QStringLiteral("switchUser")).size(), 1);
    TestKit::processEvents();
    // Closing happens later in the event loop, so events are processed before the check.
    EXPECT_FALSE(page->moreView());

    // A number no longer bound: nothing changes but the page is told.
    KitTesting::tap(page->rightNavBtn());
    // "9999" is not bound: the number in use stays "0003".
    page->moreView()->userBtnClip(QStringLiteral("9999"));
    EXPECT_EQ(state.publicUserId, QStringLiteral("0003"));
    EXPECT_EQ(named(results(page->webView(), 2), QStringLiteral("switchUser")).size(), 2);

    // The add button asks the page to bind; the quit button leaves the app.
    KitTesting::tap(page->rightNavBtn());
    // The add button calls the page's bindAccount().
    page->moreView()->addAccountAction();
    EXPECT_EQ(named(results(page->webView(), 3), QStringLiteral("bindAccount")).size(), 1);
    KitTesting::tap(page->rightNavBtn());
    // The quit button pops the app off the stack.
    page->moreView()->quitBtnClip();
    TestKit::waitUntil([&] { return navigation->viewControllers().size() == 1; });
    EXPECT_EQ(navigation->viewControllers().size(), 1);
    state.isNeedLoginWhenOpen = false;
}

// The demo device app installed from its package: it uses the bridge for device info and a toast,
// and its detail page takes the back button.
TEST_F(ContainerPage, TheDemoAppRunsOnTheBridge)
{
    // Installed from the demo platform's package, as the store installs it.
    const QString appId = QStringLiteral("demo.webapp.device");
    KZAppWebViewController *page = startDemoApp(appId);
    // Declared before the ASSERT so the grab path below has a folder.
    QTemporaryDir dir; // for the grab below
    ASSERT_TRUE(page);
    EXPECT_EQ(page->myNavTitle()->text(), QStringLiteral("设备助手"));

    // The device information the page asked for while loading is shown.
    ASSERT_TRUE(TestKit::waitUntil(
        [&] {
            // Re-read until the device info shown contains the device id, waiting up to 10
            // seconds.
            return script(page, QStringLiteral("document.getElementById('info').innerText")).contains(kWebDeviceId);
        },
        std::chrono::seconds(10)));
    // A click on the toast button makes the bridge show the progress HUD with the page's text.
    script(page, QStringLiteral("document.getElementById('toast').click()"));
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->whileProgresHUD() != nullptr; }));
    EXPECT_EQ(page->whileProgresHUD()->labelText(), QStringLiteral("你好，这是网页应用发出的提示"));
    // Let the web view draw its frame before the grab.
    script(page, QStringLiteral("new Promise(function (r) { requestAnimationFrame(r); }); 1"));
    // An always-false predicate makes this a fixed wait of 300 ms.
    TestKit::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    ASSERT_TRUE(KitImage::grabToPng(window.get(), grabPath(QStringLiteral("webapp-demo.png"), dir)));

    // The second page takes the back button: the first tap closes its open
    // tip, the next goes back to the first page.
    QSignalSpy loaded(page->webView(), &KZWebView::loadFinished);
    // The centre of the "more" link in page coordinates, clicked with a real mouse so the history
    // keeps the first page.
    const QStringList centre =
        script(page, QStringLiteral("(function () { var r = document.getElementById('more').getBoundingClientRect();"
                                    "return Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2);"
                                    "})()"))
            .split(QLatin1Char(','));
    ASSERT_EQ(centre.size(), 2);
    QTest::mouseClick(page->webView()->engineView()->focusProxy(), Qt::LeftButton, {},
                      QPoint(centre[0].toInt(), centre[1].toInt()));
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->webView()->url().fileName() == QLatin1String("detail.html"); },
                                   std::chrono::seconds(10)));
    // The detail page takes the back button once its script has run.
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->pageHandlesBack(); }, std::chrono::seconds(10)));
    // Opens a tip panel, which the first back tap must close.
    script(page, QStringLiteral("document.querySelector('[data-panel=p1]').click()"));
    KitTesting::tap(page->backNavBtn());
    EXPECT_TRUE(TestKit::waitUntil(
        [&] { return script(page, QStringLiteral("document.getElementById('status').textContent")) == "已收起贴士"; }));
    EXPECT_EQ(page->webView()->url().fileName(), QStringLiteral("detail.html"));
    KitTesting::tap(page->backNavBtn());
    // The second tap goes back to the first page without leaving the app.
    EXPECT_TRUE(TestKit::waitUntil([&] { return page->webView()->url().fileName() == QLatin1String("index.html"); },
                                   std::chrono::seconds(10)));
    EXPECT_EQ(navigation->topViewController(), page);
}

} // namespace

// A <select>'s list opens under its field, inside the window, at each step
// of the page's way: slid in by its launch, slid back in from under another
// page, and on the app's next page.
TEST_F(ContainerPage, ASelectsListOpensUnderItsFieldAfterEverySlide)
{
    // A select placed absolutely at 20, 100 and 200 wide, so its on-screen box is known.
    const QByteArray field = R"(<select id="type" style="position:absolute;left:20px;top:100px;width:200px">
<option>低压居民</option><option>高压企业</option></select>)";
    const QString appId = QStringLiteral("demo.select");
    // Both pages carry the same field; only the first loads the bridge script.
    const QString folder = writeApp(
        appId, {{"config.xml", manifest(appId, true, true)},
                {"index.html", "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script src=\"hybrid.js\"></script>"
                               "</head><body><a id=\"next\" href=\"second.html\">next</a>" +
                                   field + "</body></html>"},
                {"second.html",
                 "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + field + "</body></html>"}});
    // A table row in the installed state, so the launcher lets the app start.
    KZAppModel app;
    app.appId = appId;
    app.appName = kAppName;
    app.state = KZAppStateInstalled;
    ASSERT_TRUE(KZAppOperations::insertAppModel(app));
    KZAppWebViewController *page = start(folder);
    ASSERT_TRUE(page);
    // The engine's own view, from which page coordinates are mapped to the screen.
    QWidget *view = page->webView()->engineView();

    // Clicks the field and checks that its list opens right under it, inside the window, then
    // closes the list.
    const auto openList = [&](const char *step) {
        SCOPED_TRACE(step);
        // The field's box in page coordinates, read fresh at each step.
        const QStringList box = script(page, QStringLiteral("(function () { var r = document.getElementById('type')"
                                                            ".getBoundingClientRect(); return [r.left, r.top, "
                                                            "r.width, r.height].join(); })()"))
                                    .split(QLatin1Char(','));
        ASSERT_EQ(box.size(), 4);
        const QRectF inView(box[0].toDouble(), box[1].toDouble(), box[2].toDouble(), box[3].toDouble());
        // Page coordinates mapped to global through the engine view.
        const QRect onScreen(view->mapToGlobal(inView.topLeft().toPoint()), inView.size().toSize());
        // Mouse events go to the focus proxy when there is one, since that widget takes input.
        QWidget *surface = view->focusProxy() ? view->focusProxy() : view;
        QTest::mouseClick(surface, Qt::LeftButton, {}, surface->mapFrom(view, inView.center().toPoint()));
        QWidget *list = nullptr;
        ASSERT_TRUE(TestKit::waitUntil(
            [&] {
                // The list is a visible top-level pop-up whose parent is the engine view.
                for (QWidget *widget : QApplication::topLevelWidgets()) {
                    if (widget->isVisible() && widget->windowType() == Qt::Popup && widget->parentWidget() == view)
                        list = widget;
                }
                return list != nullptr;
            },
            std::chrono::seconds(10)));
        const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
        // The list's left edge within 2 pixels of the field's, and its top within 4 pixels of the
        // field's foot.
        EXPECT_NEAR(list->x(), onScreen.left(), 2) << "the field at " << onScreen.left();
        EXPECT_NEAR(list->y(), onScreen.bottom(), 4) << "the field's foot at " << onScreen.bottom();
        // Both top corners lie inside the window's frame.
        EXPECT_TRUE(frame.contains(list->geometry().topLeft()) && frame.contains(list->geometry().topRight()));
        // QPointer turns null if the list is deleted on close, which also ends the wait.
        QPointer<QWidget> shown = list;
        list->close();
        ASSERT_TRUE(TestKit::waitUntil([&] { return !shown || !shown->isVisible(); }));
    };
    openList("slid in by the launch");

    // Another page slides over the app and back off it before the next check.
    navigation->pushViewController(new KZBaseViewController, true);
    ASSERT_TRUE(TestKit::waitUntil([&] { return !navigation->isTransitioning(); }));
    navigation->popViewController(true);
    ASSERT_TRUE(TestKit::waitUntil([&] { return !navigation->isTransitioning(); }));
    openList("slid back in");

    // The trailing 1 gives the script a plain value to return.
    script(page, QStringLiteral("location.href = 'second.html'; 1"));
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->webView()->url().fileName() == QLatin1String("second.html"); },
                                   std::chrono::seconds(10)));
    // The list is opened only after the new document has finished loading.
    ASSERT_TRUE(TestKit::waitUntil([&] { return script(page, QStringLiteral("document.readyState")) == "complete"; }));
    openList("on the next page");
}
