// The node change from the settings page, reached from the "mine" tab of the
// real tab interface, observed from outside: the push stream moved to the new
// province's push server, the session ended, the token bound again, the home
// page web app removed and a new tab interface built.

#include "DemoPlatform.h"
#include "NetFixture.h"
#include "SessionNotifications.h"

#include "AlertView.h"
#include "AppDelegate.h"
#include "KZAppOperations.h"
#include "KZAreaOperations.h"
#include "KZFileManager.h"
#include "KZMyselfViewController.h"
#include "KZSettingViewController.h"
#include "KZTabBarController.h"
#include "KZWindow.h"
#include "KZXMPPManager.h"
#include "KitTesting.h"
#include "NotificationCenter.h"
#include "PushRegistrar.h"
#include "RecordingBackends.h"
#include "ShellOverrides.h"
#include "ThemeManager.h"

#include <QDir>
#include <QJsonArray>

#include <gtest/gtest.h>

using testplatform::Answer;
using testplatform::RecordedRequest;

namespace {

using DemoPlatform::kBindPushToken;
using DemoPlatform::kGetCompany;

// Each province has its own push server.
QString pushOf(const QString &proCode)
{
    return proCode.startsWith(QLatin1String("33")) ? QStringLiteral("127.0.0.1:5333")
                                                   : QStringLiteral("127.0.0.1:5232");
}

// Sets up a logged-in session on province 32 with a home page web app and a built main tab
// interface, so each test only drives the settings page and watches the effects.
class SettingsNodeChangeTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        pushBackend = TestKit::overrideBackend<PushRegistrar>(std::make_shared<RecordingPushBackend>());
        delegateHooks = TestKit::overrideDelegateHooks();
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
        // Two provinces, only 32 selected; the test switches to 33 and then expects it to be the
        // current city.
        for (const char *code : {"32", "33"}) {
            KZAreaModel area;
            area.proId = QString::fromUtf8(code);
            area.parentPro = QStringLiteral("0");
            area.proCode = QString::fromUtf8(code);
            area.proName = QString::fromUtf8(code == QByteArray("32") ? "江苏" : "浙江");
            area.isSelected = code == QByteArray("32");
            ASSERT_TRUE(KZAreaOperations::insertAreaData(area));
        }
        // The company list follows the proCode in the request: a root entry "000000" with code
        // "00" plus one node "<proCode>0101" for that province, both pointing at this platform's
        // host and at that province's push server.
        platform.setHandler(nodePath(kGetCompany), [this](const RecordedRequest &request) {
            const QString proCode = request.jsonBody().value(QStringLiteral("proCode")).toString();
            // The lambda holds proCode by reference, which is valid only because it is called
            // inside this handler.
            auto entry = [this, &proCode](const QString &comCode, const QString &entryCode) {
                return QJsonObject{{QStringLiteral("id"), comCode},
                                   {QStringLiteral("comCode"), comCode},
                                   {QStringLiteral("comName"), QStringLiteral("节点")},
                                   {QStringLiteral("proCode"), entryCode},
                                   {QStringLiteral("zurodirUrlHttps"), platform.host()},
                                   {QStringLiteral("pushserverUrl"), pushOf(proCode)}};
            };
            return Answer::envelope(QJsonArray{entry(QStringLiteral("000000"), QStringLiteral("00")),
                                               entry(proCode + QStringLiteral("0101"), proCode)});
        });
        // An empty envelope lets the token bind after the change succeed; the test then reads the
        // token from the recorded request body.
        platform.setAnswer(servicePath(kBindPushToken), Answer::envelope(QJsonObject()));
        GlobalData &state = GlobalData::shareInstance();
        state.isLogin = true;
        state.isFirstGoingApp = false;
        // This token must come back unchanged in the bind request after the move.
        state.deviceToken = QStringLiteral("0f1e2d3c");
        // The session starts on province 32's push server, so reaching 33's server counts as a
        // move.
        state.currentNode.pushServerUrl = pushOf(QStringLiteral("32"));
        state.qnServerCode = KZNodeDirectoryModel(); // no version check
        // The home page app 9001 gets a database row and a folder; the change must remove both.
        state.dynamicMainPageId = QStringLiteral("9001");
        KZAppModel home;
        home.appId = QStringLiteral("9001");
        home.appName = QStringLiteral("webview");
        ASSERT_TRUE(KZAppOperations::insertAppModel(home));
        homeFolder = *KZFileManager::appPathWithAppId(QStringLiteral("webview"));
        ASSERT_TRUE(QDir().mkpath(homeFolder));
        // Each logoff notification is counted; the test expects exactly one.
        NotificationCenter::defaultCenter().addObserver(&observer, QLatin1String(SessionNotifications::kLogoffSuccess),
                                                        [this](const Notification &) { ++logoffs; });
        delegate = std::make_unique<AppDelegate>();
        delegate->makeWindow();
        delegate->window()->makeKeyAndVisible();
        // Events are processed so the tab interface exists before any test touches it.
        delegate->goMainView();
        TestKit::processEvents();
    }

    void TearDown() override
    {
        // Alerts still showing, such as the one the test checks last, are deleted so none outlives
        // the test.
        for (AlertView *alert : AlertView::visibleAlerts())
            delete alert;
        // The observer's lambda captures this fixture, so it is removed before teardown goes on.
        NotificationCenter::defaultCenter().removeObserver(&observer);
        delegate.reset();
        TestKit::processEvents();
        GlobalData::shareInstance().isLogin = false;
        pushBackend.restore();
        PlatformTest::TearDown();
    }

    // The settings page, opened from the "mine" tab's row as a user would.
    KZSettingViewController *openSettings()
    {
        // Index 2 is the "mine" tab; returns null if its top page is not the myself page, and also
        // when the settings page never appears, because the wait's result is not checked.
        KZTabBarController *tabs = delegate->mainTabBarViewController();
        tabs->setSelectedIndex(2);
        NavigationController *mine = tabs->navMyself();
        auto *page = qobject_cast<KZMyselfViewController *>(mine->topViewController());
        if (!page)
            return nullptr;
        page->didSelectRowAtIndexPath(2, 0);
        KZSettingViewController *settings = nullptr;
        TestKit::waitUntil(
            [&] { return (settings = qobject_cast<KZSettingViewController *>(mine->topViewController())) != nullptr; });
        return settings;
    }

    TestKit::ScopedOverride pushBackend;
    TestKit::ScopedOverride delegateHooks;
    std::unique_ptr<AppDelegate> delegate;
    QObject observer;
    QString homeFolder;
    int logoffs = 0;
};

TEST_F(SettingsNodeChangeTest, MovesTheSessionToTheOtherProvince)
{
    KZXMPPManager *xmpp = KZXMPPManager::shareInstance();
    // QPointer turns null once its object is deleted, which the wait below relies on to see both
    // pages go.
    QPointer<KZTabBarController> oldTabs = delegate->mainTabBarViewController();
    QPointer<KZSettingViewController> settings = openSettings();
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->hidesBottomBarWhenPushed());
    // The row opens the province picker over the window.
    settings->didSelectRowAtIndexPath(0, 0);
    QWidget *picker = KitTesting::findWidget(QStringLiteral("provincePicker"));
    ASSERT_TRUE(picker);
    // The picker is closed so the test can hand the choice straight to changePickerData.
    delete picker;

    // Baselines, so only the disconnects and host settings caused by the change are counted.
    const int disconnects = xmpp->disconnectCount();
    const int hostSettings = xmpp->setStreamHostCount();
    KZAreaModel zhejiang = KZAreaOperations::queryProOrCity(QStringLiteral("33"));
    settings->changePickerData(zhejiang);
    // Accepting the confirmation alert is what starts the change.
    ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));

    // Observed from outside: the page goes with the old interface.
    ASSERT_TRUE(TestKit::waitUntil([&] { return delegate->mainTabBarViewController() != oldTabs.data(); }));
    EXPECT_TRUE(TestKit::waitUntil([&] { return !settings && !oldTabs; }));
    const GlobalData &state = GlobalData::shareInstance();
    EXPECT_EQ(state.currentNode.proCode, QStringLiteral("33"));
    EXPECT_EQ(KZAreaOperations::queryCurrentCity().proCode, QStringLiteral("33"));
    EXPECT_GE(xmpp->disconnectCount() - disconnects, 1);
    EXPECT_GE(xmpp->setStreamHostCount() - hostSettings, 1);
    // 5333 is what pushOf gives for "33", so the stream really reached the new province's server.
    EXPECT_EQ(xmpp->hostPort(), 5333);
    EXPECT_EQ(logoffs, 1);
    const std::optional<KitTesting::AlertContent> alert = KitTesting::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, QStringLiteral("节点已经变更，请重新登录"));
    EXPECT_EQ(alert->tag, 2);
    // The token is bound again after the session ends; this waits up to 10 s for that request.
    ASSERT_TRUE(platform.waitForRequests(servicePath(kBindPushToken), 1, 10000));
    EXPECT_EQ(
        platform.requests(servicePath(kBindPushToken)).first().jsonBody().value(QStringLiteral("token")).toString(),
        QStringLiteral("0f1e2d3c"));
    EXPECT_FALSE(KZAppOperations::queryApp(QStringLiteral("9001")));
    EXPECT_FALSE(QDir(homeFolder).exists());
}

} // namespace
