/*
 * Tests how KZWebAppOpener decides whether and how to start an installed web app. It reads the
 * app's config.xml, checks the customer numbers bound in GlobalData or fetches the account list
 * from the test platform, and then starts the app through the web-app command, shows an alert, or
 * does nothing. The fixture swaps in a StartRecorder for that command, a ScriptedNetwork for
 * reachability and a fixed app version, and answers behaviour uploads. It resets the GlobalData
 * singleton before and after every test, because the opener both reads and writes it. Cases that
 * fetch the account list finish asynchronously, so they wait on platform requests or recorded
 * starts. Later tests cover the default starter's page, bar buttons, folder sizes and small shared
 * helpers.
 */
#include "KitFont.h"
#include "NetFixture.h"
#include "ShellOverrides.h"

#include "KZHttpRequest.h"

#include "AppPaths.h"
#include "GlobalData.h"
#include "KZAppModel.h"
#include "KZAppOperations.h"
#include "KZAppWebViewController.h"
#include "KZBarButtons.h"
#include "KZBaseHttpRequest.h"
#include "KZBaseViewController.h"
#include "KZFileManager.h"
#include "KZNavigationController.h"
#include "KZReachabilitySource.h"
#include "KZTypeId.h"
#include "KZWebAppManipulator.h"
#include "KZWebAppOpener.h"
#include "KitBarButton.h"
#include "KitImage.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "NavigationItem.h"
#include "ThemeManager.h"
#include "UserInfoOperations.h"
#include "WebAppManifest.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QJsonArray>
#include <QTemporaryDir>

#include <memory>

namespace {

using testplatform::Answer;

// Serves as the folder name under documents, as the appid inside the written manifest, and as the
// appid expected in the behaviour event.
const QString kAppId = QStringLiteral("20150001");
const QString kListPath = QStringLiteral("extuser/getAccountList.do");
const QString kEventPath = QStringLiteral("category/uploadappinfo.do");
// The start page expected whenever the app needs a number and no bound number has the manifest's
// account type.
const QString kBindPage = QStringLiteral("bindAccount.html");
// Stored in GlobalData::nameCode by resetState; the behaviour event must echo it back as
// "namecode".
const QString kNameCode = QStringLiteral("13800138000");
const QString kAppVersion = QStringLiteral("3.1.4");
// The publicUserId before each opening; a case that expects this value afterwards proves the
// opener left publicUserId alone.
const QString kEarlierNumber = QStringLiteral("earlier");

// The arguments of one start. path is the app folder and html is the start page, where an empty
// html leaves the page to the starter; the default starter then uses "/index.html", as the test
// near the end shows.
struct StartCall {
    QString path;
    NavigationController *navigationController;
    QString html;
};

// Takes the place of the web-app command through overrideWebAppCommand, so no page is pushed; each
// start adds one entry to calls, and the tests clear calls between cases.
class StartRecorder : public KZWebAppManipulator {
public:
    void startWebAppIn(const QString &path, NavigationController *navigationController, const QString &html) override
    {
        calls.append({path, navigationController, html});
    }
    QList<StartCall> calls;
};

class ScriptedNetwork : public KZReachabilitySource {
public:
    // Both statuses report 2 while up and 0 while down; the "no network" case sets up to false so
    // the opener shows an alert instead of requesting the account list.
    int internetStatus() override { return up ? 2 : 0; }
    int localWiFiStatus() override { return up ? 2 : 0; }
    bool up = true;
};

// A bound customer number: the number, its account type, default or not.
struct Number {
    QString userId;
    // Compared with the manifest's accounttype, which installApp sets to "3" by default; a number
    // of type "5" therefore does not count.
    QString aType;
    // Among matching numbers, the default one becomes publicUserId; when none is default,
    // publicUserId keeps its earlier value.
    bool isDefault;
};

// Restores every GlobalData field the opener reads or writes. An empty consnoArr counts as
// "account list not loaded", which makes the opener request the list.
void resetState()
{
    GlobalData &state = GlobalData::shareInstance();
    state.isStartApp = false;
    state.isLogin = false;
    state.loginSucId = QStringLiteral("");
    state.nameCode = kNameCode;
    state.consnoArr.reset();
    state.publicUserId = kEarlierNumber;
    state.bindAccountType = QStringLiteral("0");
    state.openAppId = QString();
    state.isNeedLoginWhenOpen = false;
}

// Builds the app's config.xml. For example, manifest(true, "3") yields
// <needlogin>YES</needlogin><accounttype>3</accounttype> inside a widget carrying kAppId and
// version 9.9.
QByteArray manifest(bool needLogin, const QString &accountType)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<widget><appid>%1</appid>"
                          "<version>9.9</version><needlogin>%2</needlogin><accounttype>%3</accounttype></widget>")
        .arg(kAppId, needLogin ? QStringLiteral("YES") : QStringLiteral("NO"), accountType)
        .toUtf8();
}

class WebAppOpener : public PlatformTest {
protected:
    // The overrides are installed before resetState and before the window, so everything built
    // afterwards sees them. The event path answers state 1 so that behaviour uploads complete, and
    // the navigation controller gets a base page so that pushes have a stack to go on.
    void SetUp() override
    {
        PlatformTest::SetUp();
        overrides.push_back(TestKit::overrideApplicationVersion(kAppVersion));
        overrides.push_back(TestKit::overrideWebAppCommand(starter));
        overrides.push_back(TestKit::overrideReachability(network));
        resetState();
        platform.setAnswer(servicePath(kEventPath), Answer::envelope(QJsonObject{{"state", 1}}));
        window = std::make_unique<MainWindow>();
        navigation = new KZNavigationController(new KZBaseViewController);
        window->setRootViewController(navigation);
        window->show();
    }

    // The window is destroyed first and events are processed so that deferred deletions run while
    // the overrides still hold. The overrides are then dropped before the platform fixture tears
    // down.
    void TearDown() override
    {
        window.reset();
        TestKit::processEvents();
        resetState();
        overrides.clear();
        PlatformTest::TearDown();
    }

    // EXPECT is used rather than ASSERT because gtest's fatal assertions need a void function. The
    // returned folder is what a start's path must equal.
    QString installApp(const QString &appId, bool needLogin, const QString &accountType = QStringLiteral("3"))
    {
        const QString folder = AppPaths::documents() + QLatin1Char('/') + appId;
        EXPECT_TRUE(TestKit::writeFile(folder + QStringLiteral("/config.xml"), manifest(needLogin, accountType)));
        EXPECT_TRUE(TestKit::writeFile(folder + QStringLiteral("/index.html"), "<html></html>"));
        return folder;
    }

    // Numbers stored as a guest's and the account list loaded.
    static void bindNumbers(const QList<Number> &numbers)
    {
        // Each number is stored as a user record. roleType follows the current login state, so a
        // test must set isLogin before binding numbers.
        for (const Number &number : numbers) {
            UserInfoModel user;
            user.userId = number.userId;
            user.aType = number.aType;
            user.isDefault = number.isDefault;
            user.roleType = GlobalData::shareInstance().isLogin ? QStringLiteral("1") : QStringLiteral("0");
            ASSERT_TRUE(UserInfoOperations::addUserInfo(user));
        }
        // A present but empty consnoArr marks the list as loaded, so the opener relies on the
        // stored users and sends no list request.
        GlobalData::shareInstance().consnoArr.emplace();
    }

    // Fakes a successful account-list reply with one group holding every number. Each entry's id
    // is the number plus "-id", atype is sent as an integer, and typeCount drops to 0 for an empty
    // list.
    static Answer accountList(const QList<Number> &numbers)
    {
        QJsonArray list;
        for (const Number &number : numbers)
            list.append(QJsonObject{{"id", number.userId + QStringLiteral("-id")},
                                    {"account", number.userId},
                                    {"atype", number.aType.toInt()},
                                    {"isDefault", number.isDefault ? 1 : 0},
                                    {"atypeName", QStringLiteral("居民")},
                                    {"nickName", QStringLiteral("家")}});
        const QJsonObject result{{"code", "000000"},
                                 {"msg", ""},
                                 {"typeCount", numbers.isEmpty() ? 0 : 1},
                                 {"data", QJsonArray{QJsonObject{{"name", QStringLiteral("居民")}, {"list", list}}}}};
        return Answer::json(QJsonObject{{"succ", true}, {"result", result}});
    }

    // The behaviour events received, once a later marker event has been
    // answered (an event the opener sent went out before it).
    QList<QJsonObject> behaviourEvents()
    {
        TestKit::CompletionSpy<KZValueCompletion> marker;
        KZHttpRequest::uploadUserBehaviorWithBlock(marker.callback(), kEventPath, QString(), QString(), QString(),
                                                   QStringLiteral("marker"), QString(), kDeviceId, QString());
        EXPECT_TRUE(marker.wait());
        QList<QJsonObject> events;
        // The marker is filtered out by its opt_type, so only the opener's uploads remain. Uploads
        // from earlier cases would also count, which is why the table test clears requests for
        // each case.
        for (const auto &request : platform.requests(servicePath(kEventPath))) {
            if (request.jsonBody().value(QLatin1String("opt_type")).toString() != QLatin1String("marker"))
                events.append(request.jsonBody());
        }
        return events;
    }

    // Shared pointers, so the overrides installed in SetUp keep the recorder and the network alive
    // for the whole test.
    std::shared_ptr<StartRecorder> starter = std::make_shared<StartRecorder>();
    std::shared_ptr<ScriptedNetwork> network = std::make_shared<ScriptedNetwork>();
    std::vector<TestKit::ScopedOverride> overrides;
    std::unique_ptr<MainWindow> window;
    // Owned by the window through setRootViewController; only a raw pointer is kept here.
    NavigationController *navigation = nullptr;
};

TEST_F(WebAppOpener, OpensByTheAppsDescriptionAndTheBoundNumbers)
{
    // The defaults describe a guest opening an installed app that needs a number, with the network
    // up. They expect no start, no alert, an unchanged publicUserId, no list request and no event.
    struct Case {
        const char *name = "";
        bool containerOpen = false;
        bool installed = true;
        bool needLogin = true;
        std::optional<QList<Number>> bound; // none: no account list loaded yet
        bool loggedIn = false;
        bool networkUp = true;
        std::optional<Answer> listAnswer;
        // Expected:
        std::optional<QString> startedWith; // the start page of the one start
        QStringList alert;                  // message, button
        QString publicUserId = kEarlierNumber;
        QString userType; // of the account-list request; empty: none sent
        // Whether exactly one behaviour event from the opener, with opt_type "4", is expected.
        bool event = false;
    };
    // Each case changes only what it needs of the defaults above.
    const auto make = [](const char *name, const std::function<void(Case &)> &edit) {
        Case c;
        c.name = name;
        edit(c);
        return c;
    };
    const QList<Case> cases{
        make("a container is open",
             [](Case &c) {
                 // With isStartApp already true, nothing happens. needLogin is false so that the
                 // number check cannot be what stops the start.
                 c.containerOpen = true;
                 c.needLogin = false;
             }),
        make("app folder missing",
             [](Case &c) {
                 // The app was removed and not reinstalled, so the opener finds no folder and
                 // shows the missing-file alert.
                 c.installed = false;
                 c.alert = QStringList{QStringLiteral("无法找到文件"), QStringLiteral("知道了")};
             }),
        make("no number needed",
             [](Case &c) {
                 c.needLogin = false;
                 // With no number needed, the app starts at once on its default page and one event
                 // goes out.
                 c.startedWith = QString();
                 c.event = true;
             }),
        make("loaded: second is default",
             [](Case &c) {
                 // Both numbers match type "3" and the second is the default, so publicUserId
                 // becomes "0102".
                 c.bound = QList<Number>{{"0101", "3", false}, {"0102", "3", true}};
                 c.startedWith = QString();
                 c.publicUserId = QStringLiteral("0102");
                 c.event = true;
             }),
        make("loaded: no default",
             [](Case &c) {
                 // The only matching number is not the default: the app still starts, but
                 // publicUserId stays at kEarlierNumber.
                 c.bound = QList<Number>{{"0101", "3", false}};
                 c.startedWith = QString();
                 c.event = true;
             }),
        make("loaded: none of the type",
             [](Case &c) {
                 // Only a type-"5" number is bound while the manifest asks for "3", so the binding
                 // page is started and no event is sent.
                 c.bound = QList<Number>{{"0501", "5", true}};
                 c.startedWith = kBindPage;
             }),
        make("loaded: nothing bound",
             [](Case &c) {
                 c.bound = QList<Number>{};
                 c.startedWith = kBindPage;
             }),
        make("not loaded, guest: default chosen",
             [](Case &c) {
                 // consnoArr is absent, so the list is requested with userType "1003" as a guest.
                 // The reply's default, "0202", is picked, and this later start sends no event.
                 c.listAnswer = accountList({{"0201", "3", false}, {"0202", "3", true}});
                 c.startedWith = QString();
                 c.publicUserId = QStringLiteral("0202");
                 c.userType = QStringLiteral("1003");
             }),
        make("not loaded, logged in: none of the type",
             [](Case &c) {
                 // When logged in, the request carries userType "1002" and userId "u-42". The
                 // reply holds only type "5", so the binding page opens, and publicUserId is
                 // cleared because the list lacks the earlier number.
                 c.loggedIn = true;
                 c.listAnswer = accountList({{"0501", "5", false}});
                 c.startedWith = kBindPage;
                 c.publicUserId = QString(); // the list no longer binds it
                 c.userType = QStringLiteral("1002");
             }),
        make("not loaded, no network",
             [](Case &c) {
                 // With the network down, no list request goes out and a no-network alert is shown
                 // instead.
                 c.networkUp = false;
                 c.alert = QStringList{QStringLiteral("抱歉，当前没有网络。"), QStringLiteral("确定")};
             }),
        make("not loaded, the list fails",
             [](Case &c) {
                 // The list request did go out, so userType is still checked; the failure's own
                 // message becomes the alert text.
                 c.listAnswer = Answer::failure(QStringLiteral("300001"), QStringLiteral("户号服务暂不可用"));
                 c.alert = QStringList{QStringLiteral("户号服务暂不可用"), QStringLiteral("确定")};
                 c.userType = QStringLiteral("1003");
             }),
    };

    // Each case resets the state, the recorder, the recorded requests, the stored users and the
    // installed app, so no case leaks into the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resetState();
        starter->calls.clear();
        platform.clearRequests();
        ASSERT_TRUE(UserInfoOperations::clearAllUser());
        ASSERT_TRUE(KZFileManager::removeAppInPathWithAppId(kAppId));
        QString folder;
        if (c.installed)
            folder = installApp(kAppId, c.needLogin);
        GlobalData &state = GlobalData::shareInstance();
        state.isStartApp = c.containerOpen;
        state.isLogin = c.loggedIn;
        // When logged in, loginSucId becomes the userId of the list request, which is checked
        // below.
        state.loginSucId = c.loggedIn ? QStringLiteral("u-42") : QStringLiteral("");
        if (c.bound)
            bindNumbers(*c.bound);
        network->up = c.networkUp;
        if (c.listAnswer)
            platform.setAnswer(servicePath(kListPath), *c.listAnswer);

        KZWebAppOpener::goAppWebViewByAppId(kAppId, navigation);
        // Only the asynchronous cases wait, first for the list request and then for either a start
        // or an alert.
        if (!c.userType.isEmpty()) {
            ASSERT_TRUE(platform.waitForRequests(servicePath(kListPath)));
            const QJsonObject body = platform.requests(servicePath(kListPath)).first().jsonBody();
            EXPECT_EQ(body.value(QLatin1String("userType")).toString(), c.userType);
            EXPECT_EQ(body.value(QLatin1String("userId")).toString(), state.loginSucId);
            ASSERT_TRUE(TestKit::waitUntil([&] { return !starter->calls.isEmpty() || KitTesting::visibleAlert(); }));
        }

        if (c.startedWith) {
            ASSERT_EQ(starter->calls.size(), 1);
            EXPECT_EQ(starter->calls.first().path, folder);
            EXPECT_EQ(starter->calls.first().navigationController, navigation);
            EXPECT_EQ(starter->calls.first().html, *c.startedWith);
            // openAppId and isNeedLoginWhenOpen are only checked after a start;
            // isNeedLoginWhenOpen mirrors the manifest's needlogin.
            EXPECT_EQ(state.openAppId, kAppId);
            EXPECT_EQ(state.isNeedLoginWhenOpen, c.needLogin);
        } else {
            EXPECT_TRUE(starter->calls.isEmpty());
        }
        const auto alert = KitTesting::visibleAlert();
        // The alert is expected to have an empty title and a single button. Tapping it dismisses
        // it, so the next case begins with no alert showing.
        EXPECT_EQ(alert.has_value(), !c.alert.isEmpty());
        if (alert && !c.alert.isEmpty()) {
            EXPECT_EQ(alert->title, QString());
            EXPECT_EQ(alert->message, c.alert.at(0));
            EXPECT_EQ(alert->buttons, QStringList{c.alert.at(1)});
            EXPECT_TRUE(KitTesting::tapAlertButton(c.alert.at(1)));
        }
        EXPECT_EQ(state.publicUserId, c.publicUserId);
        if (c.userType.isEmpty()) {
            EXPECT_TRUE(platform.requests(servicePath(kListPath)).isEmpty());
        }

        const QList<QJsonObject> events = behaviourEvents();
        ASSERT_EQ(events.size(), c.event ? 1 : 0);
        if (c.event) {
            // The expected event: funid and extend empty, namecode taken from GlobalData,
            // versionid from the override in SetUp, and Logindevice set to the test device id.
            const QJsonObject expected{{"appid", kAppId}, {"namecode", kNameCode}, {"versionid", kAppVersion},
                                       {"opt_type", "4"}, {"funid", ""},           {"Logindevice", kDeviceId},
                                       {"extend", ""}};
            EXPECT_EQ(events.first(), expected);
        }
    }
}

// A given start page must resolve inside the app folder. A query and a fragment are allowed, while
// a ".." or a symlink that leads out is refused with the missing-file alert.
TEST_F(WebAppOpener, AGivenStartPageStaysInsideTheAppsFolder)
{
    const QString folder = installApp(kAppId, false);
    QTemporaryDir outside;
    ASSERT_TRUE(TestKit::writeFile(outside.filePath(QStringLiteral("x.html")), "<html></html>"));
    // The link "linked" inside the app folder points to a temporary directory outside it.
    // "linked/x.html" therefore exists yet lies outside, so the check has to resolve links.
    ASSERT_TRUE(QFile::link(outside.path(), folder + QStringLiteral("/linked")));

    struct Case {
        QString page;
        bool opens;
    };
    const QList<Case> cases{
        {QStringLiteral("pages/list.html?tab=2#top"), true},
        {QStringLiteral("index.html"), true},
        {QStringLiteral("../other/index.html"), false},
        {QStringLiteral("pages/../../index.html"), false},
        {QStringLiteral("linked/x.html"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page.toStdString());
        starter->calls.clear();
        KZWebAppOpener::goAppWebViewByAppId(kAppId, navigation, c.page);
        if (c.opens) {
            ASSERT_EQ(starter->calls.size(), 1);
            EXPECT_EQ(starter->calls.first().path, folder);
            // An accepted page is handed on unchanged, query and fragment included.
            EXPECT_EQ(starter->calls.first().html, c.page);
            EXPECT_FALSE(KitTesting::visibleAlert());
        } else {
            EXPECT_TRUE(starter->calls.isEmpty());
            const auto alert = KitTesting::visibleAlert();
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->message, QStringLiteral("无法找到文件"));
            EXPECT_TRUE(KitTesting::tapAlertButton(QStringLiteral("知道了")));
        }
    }
    // A given page sends no behaviour event.
    EXPECT_TRUE(behaviourEvents().isEmpty());
}

// When the app needs a number and none of its type is bound, the binding page replaces the given
// page. Once the fetched list supplies one, the given page is kept.
TEST_F(WebAppOpener, AGivenStartPageYieldsToTheBindingPage)
{
    installApp(kAppId, true);
    bindNumbers({{"0501", "5", true}});
    KZWebAppOpener::goAppWebViewByAppId(kAppId, navigation, QStringLiteral("pages/bill.html"));
    ASSERT_EQ(starter->calls.size(), 1);
    EXPECT_EQ(starter->calls.first().html, kBindPage);

    starter->calls.clear();
    // Emptying consnoArr and the stored users makes the list count as not loaded, which forces a
    // list request.
    GlobalData::shareInstance().consnoArr.reset();
    ASSERT_TRUE(UserInfoOperations::clearAllUser());
    platform.setAnswer(servicePath(kListPath), accountList({{"0301", "3", true}}));
    KZWebAppOpener::goAppWebViewByAppId(kAppId, navigation, QStringLiteral("pages/bill.html"));
    ASSERT_TRUE(TestKit::waitUntil([&] { return !starter->calls.isEmpty(); }));
    EXPECT_EQ(starter->calls.first().html, QStringLiteral("pages/bill.html"));
    EXPECT_EQ(GlobalData::shareInstance().publicUserId, QStringLiteral("0301"));
    EXPECT_TRUE(behaviourEvents().isEmpty());
}

// These ids are refused with the missing-file alert, including "USER_ID" even though a folder
// under that name was installed, and openAppId keeps its earlier value every time.
TEST_F(WebAppOpener, AppIdsThatNameNoFolderOfTheirOwnAreRefused)
{
    installApp(QStringLiteral("USER_ID"), false);
    GlobalData::shareInstance().openAppId = QStringLiteral("earlier");
    for (const QString &appId : {QStringLiteral(""), QStringLiteral(".."), QStringLiteral("../Library"),
                                 QStringLiteral("a/b"), QStringLiteral("USER_ID")}) {
        SCOPED_TRACE(appId.toStdString());
        KZWebAppOpener::goAppWebViewByAppId(appId, navigation);
        EXPECT_TRUE(starter->calls.isEmpty());
        const auto alert = KitTesting::visibleAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->message, QStringLiteral("无法找到文件"));
        EXPECT_TRUE(KitTesting::tapAlertButton(QStringLiteral("知道了")));
        EXPECT_EQ(GlobalData::shareInstance().openAppId, QStringLiteral("earlier"));
    }
}

// The navigation stack is deleted while the list request is pending. The QPointer then turns null,
// and the opener must start nothing and show no alert.
TEST_F(WebAppOpener, AnAnswerAfterTheStackIsGoneStartsNothing)
{
    installApp(kAppId, true);
    platform.setAnswer(servicePath(kListPath), accountList({{"0301", "3", true}}));
    QPointer<NavigationController> going = new KZNavigationController(new KZBaseViewController);
    KZWebAppOpener::goAppWebViewByAppId(kAppId, going);
    delete going.data();
    // The list is rebuilt just before the opener's block runs.
    ASSERT_TRUE(TestKit::waitUntil([] { return GlobalData::shareInstance().consnoArr.has_value(); }));
    // Lets any queued work after the list reply run before the checks.
    TestKit::processEvents();
    EXPECT_TRUE(starter->calls.isEmpty());
    EXPECT_FALSE(KitTesting::visibleAlert());
}

// goAppWebViewByPath looks names up in the bundle directory named by the environment variable. The
// MsgBox folder starts on its default page and sets openAppId to "MsgCenter".
TEST_F(WebAppOpener, BundledWebAppsOpenAsTheMessageCentre)
{
    QTemporaryDir bundle;
    // The override holds only for the scope of this test.
    const auto bundled = TestKit::overrideEnvironment(AppPaths::kBundleVariable, bundle.path().toUtf8());
    const QString folder = bundle.filePath(QStringLiteral("MsgBox"));
    ASSERT_TRUE(TestKit::writeFile(folder + QStringLiteral("/config.xml"), manifest(false, QString())));

    KZWebAppOpener::goAppWebViewByPath(QStringLiteral("MsgBox"), navigation);
    ASSERT_EQ(starter->calls.size(), 1);
    EXPECT_EQ(starter->calls.first().path, folder);
    EXPECT_EQ(starter->calls.first().html, QString());
    EXPECT_EQ(GlobalData::shareInstance().openAppId, QStringLiteral("MsgCenter"));

    // A folder the bundle lacks, or one outside it.
    for (const QString &name : {QStringLiteral("MsgCenter"), QStringLiteral("../MsgBox")}) {
        starter->calls.clear();
        KZWebAppOpener::goAppWebViewByPath(name, navigation);
        EXPECT_TRUE(starter->calls.isEmpty());
        const auto alert = KitTesting::visibleAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->message, QStringLiteral("无法找到文件"));
        EXPECT_TRUE(KitTesting::tapAlertButton(QStringLiteral("知道了")));
    }

    // Needing a number, with none loaded: the list first; openAppId untouched.
    ASSERT_TRUE(TestKit::writeFile(folder + QStringLiteral("/config.xml"), manifest(true, QStringLiteral("3"))));
    GlobalData::shareInstance().openAppId = kAppId;
    platform.setAnswer(servicePath(kListPath), accountList({{"0301", "3", true}}));
    starter->calls.clear();
    KZWebAppOpener::goAppWebViewByPath(QStringLiteral("MsgBox"), navigation);
    ASSERT_TRUE(TestKit::waitUntil([&] { return !starter->calls.isEmpty(); }));
    EXPECT_EQ(starter->calls.first().html, QString());
    EXPECT_EQ(GlobalData::shareInstance().openAppId, kAppId);
    // isNeedLoginWhenOpen follows the rewritten manifest, even though openAppId is left alone on
    // this path.
    EXPECT_TRUE(GlobalData::shareInstance().isNeedLoginWhenOpen);
    EXPECT_TRUE(behaviourEvents().isEmpty());
}

TEST_F(WebAppOpener, TheDefaultStarterPushesAPageThatHoldsOffASecondApp)
{
    // An empty override puts back the default web-app command, which pushes a real page.
    const auto defaultStarter = TestKit::overrideWebAppCommand({});
    const QString folder = installApp(kAppId, false);
    KZAppModel app;
    app.appId = kAppId;
    app.appName = QStringLiteral("电费账单");
    app.state = KZAppStateInstalled;
    // The app is also recorded as installed in the app table, alongside its files on disk.
    ASSERT_TRUE(KZAppOperations::insertAppModel(app));
    KZWebAppOpener::goAppWebViewByAppId(kAppId, navigation);
    // Waits for the push transition to end before reading the top page.
    ASSERT_TRUE(TestKit::waitUntil([&] { return !navigation->isTransitioning(); }));
    auto *page = qobject_cast<KZAppWebViewController *>(navigation->topViewController());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->appFolder(), folder);
    EXPECT_EQ(page->startPage(), QStringLiteral("/index.html"));
    EXPECT_TRUE(page->hidesBottomBarWhenPushed());
    EXPECT_TRUE(GlobalData::shareInstance().isStartApp);

    // A second opening while it is shown does nothing.
    KZWebAppOpener::goAppWebViewByAppId(kAppId, navigation);
    // While the page is shown, isStartApp is true, so the second opening pushes nothing and the
    // stack stays at two.
    EXPECT_EQ(navigation->viewControllers().size(), 2);

    navigation->popViewController(false);
    // Popping the page clears isStartApp again.
    EXPECT_FALSE(GlobalData::shareInstance().isStartApp);
    EXPECT_EQ(KZWebAppManipulator::startPageFor(kBindPage), QStringLiteral("/bindAccount.html"));
}

// The back item measures 20x25 and the right item 50x25 with its title; each tap fires its
// callback once.
TEST_F(WebAppOpener, BarButtonsSendTheirActionsToThePage)
{
    ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
    auto *page = new KZBaseViewController;
    navigation->pushViewController(page, false);
    page->myNavTitle()->setText(QStringLiteral("意见反馈"));
    int backs = 0;
    int sends = 0;
    KZBarButtons::drawBackBarBtnItem(page, [&] { ++backs; });
    KZBarButtons::drawTheRightBarBtn(
        page, [&] { ++sends; }, QStringLiteral("提交"));

    QWidget *back = page->navigationItem()->leftBarButtonItem()->widget();
    QWidget *send = page->navigationItem()->rightBarButtonItem()->widget();
    ASSERT_TRUE(TestKit::waitUntil([&] { return back->isVisible() && send->isVisible(); }));
    EXPECT_EQ(back->size(), QSize(20, 25));
    EXPECT_EQ(send->size(), QSize(50, 25));
    EXPECT_EQ(qobject_cast<QAbstractButton *>(send)->text(), QStringLiteral("提交"));
    KitTesting::tap(back);
    KitTesting::tap(send);
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(sends, 1);

    QTemporaryDir dir;
    // When SHELL_GRAB_DIR is set, the screenshot is kept there; otherwise it goes into a temporary
    // directory that is removed when the test ends.
    const QString path = qEnvironmentVariableIsSet("SHELL_GRAB_DIR")
                             ? qEnvironmentVariable("SHELL_GRAB_DIR") + QStringLiteral("/bar-buttons.png")
                             : dir.filePath(QStringLiteral("bar-buttons.png"));
    ASSERT_TRUE(KitImage::grabToPng(window.get(), path));

    // A titled left item is as wide as its title plus 10.
    KitBarButton::drawBackBarBtnItem(
        page, [&] { ++backs; }, QStringLiteral("返回"), QPixmap());
    QWidget *titled = page->navigationItem()->leftBarButtonItem()->widget();
    // The titled item's width is the advance of its title in Helvetica 14 plus 10.
    QFont font = KitFont::helvetica(14);
    EXPECT_EQ(titled->width(), QFontMetrics(font).horizontalAdvance(QStringLiteral("返回")) + 10);
}

TEST(SharedHelpers, TypeIdsSizesKindsAndColours)
{
    struct TypeCase {
        QString typeId;
        qint32 user;
        qint32 app;
    };
    // Only ids of eight characters parse; the lengths 7 and 9 give 0 and 0. The first four
    // characters give the user type and the last four the app type. "ab12" gives 0 while " 7x9"
    // gives 7, and "-012" gives -12.
    for (const TypeCase &c : QList<TypeCase>{{"01020304", 102, 304},
                                             {"0102030", 0, 0},
                                             {"010203045", 0, 0},
                                             {"ab12 7x9", 0, 7},
                                             {"-0121234", -12, 1234}}) {
        SCOPED_TRACE(c.typeId.toStdString());
        EXPECT_EQ(KZTypeId::userType(c.typeId), c.user);
        EXPECT_EQ(KZTypeId::appType(c.typeId), c.app);
    }

    // Sizes under 1024 print as bytes, then as KB with one decimal, MB with two and GB with three.
    // For example, 1048575 stays in KB and rounds to "1024.0KB", and the int32 maximum 2147483647
    // prints as "2.000GB".
    const QList<QPair<qint32, QString>> sizes{
        {-5, "-5B"},         {1023, "1023B"},           {1024, "1.0KB"},         {1048575, "1024.0KB"},
        {1048576, "1.00MB"}, {1073741823, "1024.00MB"}, {1073741824, "1.000GB"}, {2147483647, "2.000GB"}};
    for (const auto &[bytes, text] : sizes)
        EXPECT_EQ(KZFileManager::bytesToAvaiUnit(bytes), text) << bytes;

    using Kind = KZBaseHttpRequest::JsonKind;
    struct KindCase {
        Kind kind;
        QJsonValue value;
        bool ok;
    };
    // Array accepts undefined or an array. MutableArray rejects a null value, since a default
    // QJsonValue is null. Dictionary rejects undefined, Text accepts a string or undefined but not
    // a number, and Other rejects a string.
    const QList<KindCase> kinds{
        {Kind::Array, QJsonValue(QJsonValue::Undefined), true},
        {Kind::Array, QJsonArray{}, true},
        {Kind::Array, QJsonValue(QJsonValue::Null), false},
        {Kind::Array, QJsonObject{}, false},
        {Kind::MutableArray, QJsonValue(), false},
        {Kind::MutableArray, QJsonArray{1}, true},
        {Kind::Dictionary, QJsonValue(QJsonValue::Undefined), false},
        {Kind::Dictionary, QJsonObject{}, true},
        {Kind::Text, QStringLiteral("a"), true},
        {Kind::Text, QJsonValue(QJsonValue::Undefined), true},
        {Kind::Text, 3, false},
        {Kind::Other, QStringLiteral("a"), false},
    };
    for (int i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(KZBaseHttpRequest::dealJsonFromServer(kinds[i].kind, kinds[i].value), kinds[i].ok) << i;

    // The image is 1x1, filled with the given colour.
    const QImage image = KitImage::createImageWithColor(QColor(10, 20, 30));
    EXPECT_EQ(image.size(), QSize(1, 1));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(10, 20, 30));
}

TEST_F(WebAppOpener, FolderSizesCountEverythingBelow)
{
    const QString folder = installApp(kAppId, false);
    ASSERT_TRUE(TestKit::writeFile(folder + QStringLiteral("/deep/er/data.bin"), QByteArray(5000, 'x')));
    // A file's size is its byte count, and a missing file or folder gives 0.
    EXPECT_EQ(KZFileManager::fileSizeAtPath(folder + QStringLiteral("/deep/er/data.bin")), 5000);
    EXPECT_EQ(KZFileManager::fileSizeAtPath(folder + QStringLiteral("/missing")), 0);
    EXPECT_EQ(KZFileManager::folderSizeAtPath(folder + QStringLiteral("/missing")), 0);
    qint64 expected = 0;
    // The folder size adds up QFileInfo sizes for every entry below the folder, the directories
    // themselves included.
    for (const char *sub : {"config.xml", "index.html", "deep", "deep/er", "deep/er/data.bin"})
        expected += QFileInfo(folder + QLatin1Char('/') + QLatin1String(sub)).size();
    EXPECT_EQ(KZFileManager::folderSizeAtPath(folder), expected);

    // The deletion guard reads the description; an app not installed is not guarded.
    EXPECT_FALSE(WebAppManifest::appForbiddenDelete(kAppId));
    // The guard reads delforbidden from the manifest whatever the name of its root element.
    ASSERT_TRUE(TestKit::writeFile(folder + QStringLiteral("/config.xml"), "<w><delforbidden>1</delforbidden></w>"));
    EXPECT_TRUE(WebAppManifest::appForbiddenDelete(kAppId));
    EXPECT_FALSE(WebAppManifest::appForbiddenDelete(QStringLiteral("not-installed")));
}

} // namespace
