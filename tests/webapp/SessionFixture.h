/*
 * Test fixture for plug-ins that need a signed-in session and the demo platform. SetUp loads demo
 * data and points both request URLs at the loopback host. It starts signed out, installs a login
 * app and an open app, and shows a window whose root is a navigation stack; TearDown undoes this
 * in reverse. Tests drive plug-ins in one of two ways: call() hands a command straight to a
 * plug-in and counts the delegate's answers, and openDriver() pushes a page whose script
 * driverCall() runs and whose window.results pageResults() reads.
 */
#pragma once

// Plug-ins that reach the session and the platform: the demo platform on
// loopback, a window with a navigation stack, an installed fixture app and
// helpers that call a plug-in's action and wait for its answers.

#include "NetFixture.h"

#include "AppPaths.h"
#include "DemoData.h"
#include "GlobalData.h"
#include "HybridPlugin.h"
#include "KZAppOperations.h"
#include "KZAppWebViewController.h"
#include "KZBaseViewController.h"
#include "KZFileManager.h"
#include "KZNavigationController.h"
#include "MainWindow.h"
#include "NotificationCenter.h"
#include "PluginCommand.h"
#include "RecordingCommandDelegate.h"
#include "UserInfoOperations.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "KZWebView.h"
#include <QSignalSpy>

#include <memory>
#include <optional>

using testplatform::Answer;

// The login app is installed with needlogin 1 and app code BILLAPP, the open app with 0 and
// OPENAPP; see installApp.
inline const QString kLoginApp = QStringLiteral("fixture.session.app");
inline const QString kOpenApp = QStringLiteral("fixture.open.app");
inline const QString kDemoUserId = QStringLiteral("demo-user-1");
inline const QString kDemoName = QStringLiteral("13800000000");
inline const QString kDemoToken = QStringLiteral("demo-token-1");
inline const QString kHomeNumber = QStringLiteral("3200000001");
inline const QString kWorkNumber = QStringLiteral("3200000002");

class SessionTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform.loadDemoData();
        GlobalData &state = GlobalData::shareInstance();
        state.currentNode.ajaxUrl = QStringLiteral("https://%1").arg(platform.host());
        // Copied from currentNode, so it must come after the line above; both then name the same
        // https host.
        state.qnServerCode.ajaxUrl = state.currentNode.ajaxUrl;
        // Signing out before installing means each test starts signed out, whatever the test
        // before it left in the shared state.
        signOut();
        installApp(kLoginApp, true);
        installApp(kOpenApp, false);
        state.openAppId = kLoginApp;
        window = std::make_unique<MainWindow>();
        navigation = new KZNavigationController(new KZBaseViewController);
        window->setRootViewController(navigation);
        window->show();
    }

    void TearDown() override
    {
        // The window is destroyed first, and events run so its deferred deletions happen, before
        // the session state it may read is cleared.
        window.reset();
        TestKit::processEvents();
        signOut();
        GlobalData::shareInstance().openAppId = QString();
        PlatformTest::TearDown();
    }

    // Clears every session field this fixture sets and the stored users; logIn sets only four of
    // these fields back.
    static void signOut()
    {
        GlobalData &state = GlobalData::shareInstance();
        state.isLogin = false;
        state.loginSucId = QString();
        state.nameCode = QString();
        state.token = QString();
        state.publicUserId = QString();
        state.bindAccountType = QString();
        state.consnoArr.reset();
        state.isStartApp = false;
        UserInfoOperations::clearAllUser();
    }

    // Leaves publicUserId, bindAccountType, consnoArr and isStartApp as signOut left them.
    static void logIn()
    {
        GlobalData &state = GlobalData::shareInstance();
        state.isLogin = true;
        state.loginSucId = kDemoUserId;
        state.nameCode = kDemoName;
        state.token = kDemoToken;
    }

    // Documents/<appId> with its description, the bridge script and the
    // pages given; its row in the app table.
    static QString installApp(const QString &appId, bool needLogin, const QList<QPair<QString, QByteArray>> &pages = {})
    {
        const QString folder = AppPaths::documents() + QLatin1Char('/') + appId;
        const QByteArray config = QStringLiteral("<widget><appid>%1</appid><appname>%1</appname>"
                                                 "<needlogin>%2</needlogin><accounttype>1</accounttype></widget>")
                                      .arg(appId)
                                      .arg(needLogin ? 1 : 0)
                                      .toUtf8();
        EXPECT_TRUE(TestKit::writeFile(folder + QStringLiteral("/config.xml"), config));
        for (const auto &[name, bytes] : pages)
            EXPECT_TRUE(TestKit::writeFile(folder + QLatin1Char('/') + name, bytes));
        // Puts the bridge script into the app folder, which the pages' hybrid.js script tag needs.
        EXPECT_TRUE(KZFileManager::replaceCordovajsForApp(appId));
        // The row is inserted only when missing, so installing the same app again (SetUp, then
        // openDriver) changes its files but not its row.
        if (!KZAppOperations::queryApp(appId)) {
            KZAppModel app;
            app.appId = appId;
            app.appName = appId;
            app.state = KZAppStateInstalled;
            app.appCode = appId == kLoginApp ? QStringLiteral("BILLAPP") : QStringLiteral("OPENAPP");
            EXPECT_TRUE(KZAppOperations::insertAppModel(app));
        }
        return folder;
    }

    // The account list of the demo platform, as the opener fetches it.
    void loadAccountList()
    {
        DataSpy<std::monostate> done;
        const GlobalData &state = GlobalData::shareInstance();
        KZHttpRequest::getAccountListWithBlock(
            done.callback(), QStringLiteral("extuser/getAccountList.do"),
            QJsonObject{{"userId", state.loginSucId}, {"userType", state.isLogin ? "1002" : "1003"}});
        ASSERT_TRUE(done.wait());
        ASSERT_TRUE(done.ok());
    }

    // Runs the action and waits until `answers` answers came (none: lets the
    // event loop run a little so that a wrong answer would show).
    static QList<RecordingCommandDelegate::Answer> call(HybridPlugin &plugin, RecordingCommandDelegate &delegate,
                                                        const QString &action, const QJsonArray &arguments,
                                                        int answers = 1)
    {
        // Cleared so the count starts at this call; the list returned holds every answer that
        // came, which may be more than `answers`.
        delegate.answers.clear();
        // The callback id is always cb1 and the service Fixture, whatever plug-in is given.
        const PluginCommand command(QStringLiteral("cb1"), QStringLiteral("Fixture"), action, arguments);
        EXPECT_TRUE(plugin.handle(command)) << action.toStdString();
        if (answers > 0) {
            EXPECT_TRUE(TestKit::waitUntil([&] { return delegate.answers.size() >= answers; })) << action.toStdString();
        } else {
            TestKit::processEvents();
        }
        return delegate.answers;
    }

    // A page of the app, its script ready for driverCall().
    KZAppWebViewController *openDriver(const QString &appId, bool needLogin)
    {
        installApp(
            appId, needLogin,
            {{"driver.html", R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script src="hybrid.js"></script>
<script>window.results = []; window.seq = 0;</script></head><body>driver</body></html>)"}});
        // Set before the container is made, so the page opens as this app.
        GlobalData::shareInstance().openAppId = appId;
        auto *container = new KZAppWebViewController;
        container->setAppFolder(AppPaths::documents() + QLatin1Char('/') + appId);
        container->setHomerPage(QStringLiteral("/driver.html"));
        // The spy exists before the push so that a load finishing during the push is still
        // counted.
        QSignalSpy loaded(container, &HybridContainerPage::startPageLoaded);
        navigation->pushViewController(container, false);
        EXPECT_TRUE(loaded.wait(TestKit::kFirstPageLoadMs));
        // Returned even when the load timed out; that failure is only recorded by the EXPECT.
        return container;
    }

    // A late answer lands in state of its own, never in this frame.
    static QJsonArray pageResults(KZAppWebViewController *page)
    {
        const auto answer = std::make_shared<std::optional<QVariant>>();
        page->webView()->runJavaScript(QStringLiteral("JSON.stringify(window.results || [])"),
                                       [answer](const QVariant &value) { *answer = value; });
        TestKit::waitUntil([&] { return answer->has_value(); });
        // On timeout the optional is empty, the string is empty, fromJson fails and an empty array
        // is returned.
        return QJsonDocument::fromJson(answer->value_or(QVariant()).toString().toUtf8()).array();
    }

    // ok tells which of the page's two callbacks ran; message is the value it got, untouched.
    struct PageReply {
        bool ok = false;
        QJsonValue message{};
    };

    // Calls the action from the page with the arguments as script text (so
    // that the order of members is the page's). Waits for its reply, or, when
    // none is expected, for a call made after it; nullopt: no reply.
    static std::optional<PageReply> driverCall(KZAppWebViewController *page, const QString &service,
                                               const QString &action, const QString &argumentsScript,
                                               bool expectReply = true)
    {
        const QString name = QStringLiteral("c%1").arg(++driverCalls);
        // argumentsScript goes into the script as it stands, so it must be a valid script
        // expression; service and action sit inside single quotes. The second call, to Device,
        // only pushes the marker entry "<name>-after".
        page->webView()->runJavaScript(
            QStringLiteral("hybrid.exec(function (m) { results.push({ name: '%1', ok: true, message: m }); },"
                           " function (m) { results.push({ name: '%1', ok: false, message: m }); }, '%2', '%3', %4);"
                           "hybrid.exec(function () { results.push({ name: '%1-after' }); }, null, 'Device',"
                           " 'getDeviceInfo', []);")
                .arg(name, service, action, argumentsScript));
        // With no reply expected, the wait is for the follow-up call's marker instead, giving a
        // wrong reply time to show up.
        const QString waitFor = expectReply ? name : name + QStringLiteral("-after");
        std::optional<PageReply> reply;
        bool seen = false;
        TestKit::waitUntil(
            [&] {
                // Each poll reads all results again, so a later entry with the same name replaces
                // the reply; a reply seen before the marker is still returned.
                for (const QJsonValue &entry : pageResults(page)) {
                    if (entry["name"].toString() == name)
                        reply = PageReply{entry["ok"].toBool(), entry["message"]};
                    if (entry["name"].toString() == waitFor)
                        seen = true;
                }
                return seen;
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(seen) << action.toStdString() << " " << argumentsScript.toStdString();
        return reply;
    }
    // Shared across tests, so names stay unique: c1, c2 and so on.
    static inline int driverCalls = 0;

    static QString json(const QJsonValue &value)
    {
        // A bare value is wrapped in an array because QJsonDocument holds only arrays and objects;
        // json(5) gives "[5]", ready to use as the arguments script.
        return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    }

    std::unique_ptr<MainWindow> window;
    // Set in SetUp as the window's root; typed as the base class, although SetUp creates a
    // KZNavigationController.
    NavigationController *navigation = nullptr;
};
