// The app-operation, event and request plug-ins from a real headless page,
// against the demo platform.

#include "DemoPlatform.h"
#include "SessionFixture.h"
#include "WebAppNotifications.h"

#include "AppConfig.h"
#include "KZCDVAjaxRequest.h"
#include "KZCDVAppOperCordovaPlugin.h"
#include "KZCDVEventUpload.h"
#include "KZDownLoadManager.h"

#include <QCryptographicHash>

#include <algorithm>

namespace {

// Path on the demo platform under which the ajax plug-in's outgoing calls are recorded; every case
// reads its request back through platform.requests(kAjaxPath).
const QString kAjaxPath = QStringLiteral("/");
using DemoPlatform::kBehaviour;
// Relative service path for the default-app list; it is always passed through servicePath() before
// the platform is asked for or told to queue answers on it.
const QString kDefaultAppsPath = QStringLiteral("app/defaultDownLoadApp.do");

// The HASH by the rule the services check, worked out here on its own.
QByteArray expectedHash(const testplatform::RecordedRequest &r)
{
    // Six texts go into the digest: five header values taken from the recorded request itself and
    // the sign word from AppConfig, so a request whose headers disagree with each other yields a
    // different hash.
    std::vector<std::string> texts{r.header("deviceId").toStdString(),  r.header("APPCLIENTCODE").toStdString(),
                                   r.header("APPCODE").toStdString(),   r.header("APPSERVERCODE").toStdString(),
                                   r.header("TIMESTAMP").toStdString(), AppConfig::shared().signWord().toStdString()};
    // The texts are sorted as byte strings before joining, so the header order does not matter:
    // for example {"b", "a"} and {"a", "b"} both join to "ab".
    std::sort(texts.begin(), texts.end());
    // Joined with no separator, so moving text from one header to the next yields the same input
    // as long as the sorted order holds.
    std::string joined;
    for (const auto &t : texts)
        joined += t;
    // MD5 of the joined bytes, rendered by toHex as 32 lower-case hex characters; the HASH header
    // must match this spelling exactly.
    return QCryptographicHash::hash(QByteArray::fromStdString(joined), QCryptographicHash::Md5).toHex();
}

using AppPlugins = SessionTest;

// Drives the ajax plug-in through a real page for each case, then checks the recorded request and
// the reply the page got.
TEST_F(AppPlugins, AjaxRequestsReachTheAppsOwnService)
{
    // Defaults describe the common case, a request sent and answered OK with no query and no body;
    // each case overrides only what differs.
    struct Case {
        const char *name;
        const char *action;
        QString arguments; // script text of the argument list
        // false when the plug-in must refuse before anything reaches the platform, so no request
        // is recorded at all.
        bool sent = true;
        QString query{};
        QByteArray body{};
        // Whether the page's success callback got the answer; on false the message must be empty.
        bool ok = true;
        QString code{}; // the service's "code" in an OK answer
    };
    // Designated initialisers must follow the member order of Case, so a new field has to be added
    // in the same place in the struct and in every case that sets it.
    const Case cases[] = {
        {.name = "GET query, encoded",
         .action = "ajaxRequest",
         .arguments = R"(['PAGE-CHOSEN', { a: 1, b: 'x y' }, 'ECHO'])",
         .query = "a=1&b=x%20y",
         .code = "0000"},
        {.name = "GET keeps the page's order",
         .action = "ajaxRequest",
         .arguments = R"(['BILL', { zeta: 'z', alpha: null, mid: true, 'k&=': 'v&x=1' }, 'ECHO'])",
         .query = "zeta=z&alpha=&mid=1&k%26%3D=v%26x%3D1",
         .code = "0000"},
        {.name = "GET with an empty object sends the bare address",
         .action = "ajaxRequest",
         .arguments = R"(['BILL', {}, 'ECHO'])",
         .code = "0000"},
        {.name = "GET with a text sends the bare address",
         .action = "ajaxRequest",
         .arguments = R"(['BILL', 'a=1', 'ECHO'])",
         .code = "0000"},
        {.name = "POST form",
         .action = "ajaxRequestPost",
         .arguments = R"(['BILL', { month: '2026-11', name: '张 三' }, 'ECHO'])",
         .body = "month=2026-11&name=%E5%BC%A0%20%E4%B8%89",
         .code = "0000"},
        {.name = "postJSON sends a form too",
         .action = "postJSON",
         .arguments = R"(['BILL', { b: 2, a: 1 }, 'ECHO'])",
         .body = "b=2&a=1",
         .code = "0000"},
        {.name = "POST with an empty object",
         .action = "ajaxRequestPost",
         .arguments = R"(['BILL', {}, 'ECHO'])",
         .code = "0000"},
        {.name = "POST of a non-object",
         .action = "ajaxRequestPost",
         .arguments = R"(['BILL', [1, 2], 'ECHO'])",
         .sent = false,
         .ok = false},
        {.name = "server error", .action = "ajaxRequest", .arguments = R"(['BILL', {}, 'BROKEN'])", .ok = false},
        {.name = "service error arrives as OK",
         .action = "ajaxRequest",
         .arguments = R"(['BILL', {}, 'NOSUCH'])",
         .code = "4004"},
        {.name = "bill service",
         .action = "ajaxRequest",
         .arguments = R"(['BILL', { consNo: '3200000001' }, 'BILLQUERY'])",
         .query = "consNo=3200000001",
         .code = "0000"},
    };
    // Taken before any call so the end of the test can show that no case left a changed node
    // address behind.
    const QString before = GlobalData::shareInstance().currentNode.ajaxUrl;
    // Opened as the login app, whose APPCODE the requests below are expected to carry.
    KZAppWebViewController *page = openDriver(kLoginApp, true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so requests(kAjaxPath) holds only the request of this case and its size
        // is 0 or 1.
        platform.clearRequests();
        // An empty result means no reply reached the page; ASSERT stops this case since every case
        // in the table expects one.
        const auto reply = driverCall(page, "AjaxRequest", c.action, c.arguments);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->ok, c.ok);
        if (!c.ok) {
            // A failed call carries no message, whether the failure is a local refusal or a server
            // error.
            EXPECT_TRUE(reply->message.isUndefined() || reply->message.isNull());
        }
        const auto sent = platform.requests(kAjaxPath);
        // Exactly one request when sent and none when refused; a retry or a double send would fail
        // here.
        ASSERT_EQ(sent.size(), c.sent ? 1 : 0);
        if (!c.sent)
            continue;
        const testplatform::RecordedRequest &r = sent[0];
        // Every action goes out as POST, including ajaxRequest; its parameters travel in the query
        // instead of the body.
        EXPECT_EQ(r.method, QByteArray("POST"));
        // The query keeps the page's key order and encodes values: 'x y' becomes x%20y, null
        // becomes an empty value, true becomes 1, and & and = inside a key or value are
        // percent-encoded.
        EXPECT_EQ(r.query, c.query);
        EXPECT_EQ(r.body, c.body);
        // Signed with the app's own code; the platform checked the HASH too.
        EXPECT_EQ(r.header("APPCODE"), QByteArray("BILLAPP"));
        // Compared with the independently computed digest, so a change to the signing rule fails
        // here as well as on the platform.
        EXPECT_EQ(r.header("HASH"), expectedHash(r));
        EXPECT_EQ(r.header("deviceId"), kDeviceId.toUtf8());
        if (c.ok) {
            EXPECT_EQ(reply->message["code"].toString(), c.code);
            // Only form actions with a "0000" answer are checked for the form Content-Type;
            // ajaxRequest sends an empty body.
            if (QByteArray(c.action) != "ajaxRequest" && c.code == "0000") {
                EXPECT_TRUE(r.header("Content-Type").startsWith("application/x-www-form-urlencoded"));
            }
        }
    }
    // Fewer than three arguments: nothing sent, no reply.
    platform.clearRequests();
    // Only two arguments: the driver is told not to wait for a reply and none comes.
    EXPECT_FALSE(driverCall(page, "AjaxRequest", "ajaxRequest", "['BILL', {}]", false));
    EXPECT_TRUE(platform.requests(kAjaxPath).isEmpty());
    // After all cases and the refused call, the current node's address is as it was at the start.
    EXPECT_EQ(GlobalData::shareInstance().currentNode.ajaxUrl, before);
}

// An app flagged isVq sends its call to the head-office address, while the shared current node
// stays unchanged.
TEST_F(AppPlugins, AHeadOfficeAppUsesItsAddressForThatCallOnly)
{
    GlobalData &state = GlobalData::shareInstance();
    // Both name this platform, by different hosts.
    state.qnServerCode.ajaxUrl = QStringLiteral("https://localhost:%1").arg(platform.port());
    const QString current = state.currentNode.ajaxUrl;
    // queryApp must find the login app's row; it is copied, flagged and written back.
    KZAppModel app = *KZAppOperations::queryApp(kLoginApp);
    app.isVq = 1;
    KZAppOperations::updateAppModel(app);

    // Collects every answer the plug-in gives, so the test can call the plug-in directly without a
    // page.
    RecordingCommandDelegate delegate;
    KZCDVAjaxRequest plugin(&delegate);
    // Three arguments, the minimum for a call to be sent.
    const QJsonArray arguments{"BILL", QJsonObject{}, "ECHO"};
    ASSERT_EQ(call(plugin, delegate, "ajaxRequest", arguments).size(), 1);
    EXPECT_EQ(delegate.answers[0].result.status(), PluginResult::OK);
    // The Host header proves this call used the head-office address.
    EXPECT_TRUE(platform.requests(kAjaxPath).last().header("Host").startsWith("localhost"));
    // The head-office route does not overwrite the shared node address.
    EXPECT_EQ(state.currentNode.ajaxUrl, current);

    // The next app without the flag goes to its own node again.
    GlobalData::shareInstance().openAppId = kOpenApp;
    // Same plug-in instance, now with openAppId switched to an app without the flag.
    ASSERT_EQ(call(plugin, delegate, "ajaxRequest", arguments).size(), 1);
    EXPECT_TRUE(platform.requests(kAjaxPath).last().header("Host").startsWith("127.0.0.1"));
    // APPCODE follows the app that is open now, not the one that made the earlier call.
    EXPECT_EQ(platform.requests(kAjaxPath).last().header("APPCODE"), QByteArray("OPENAPP"));
}

// Each app state stored in the table decides whether a tap opens the app, answers with a text,
// shows the details, or stays silent.
TEST_F(AppPlugins, ATapOnAnAppAnswersByItsState)
{
    struct Case {
        const char *name;
        // Left empty to remove the row, covering a tap on an app the table does not know.
        std::optional<qint32> state{}; // none: not in the table
        bool updateNotice = false;
        bool forced = false;
        QString arguments = "['tap.app']";
        // An empty text means the tap is expected to give no reply at all.
        QString result{}; // "": no reply
        bool opened = false;
        bool details = false;
    };
    // Both "not installed" and "not in the table" answer with the same text and post details; only
    // "installed" opens the app.
    const Case cases[] = {
        {.name = "installed", .state = KZAppStateInstalled, .opened = true},
        {.name = "not installed", .state = KZAppStateNotInstalled, .result = "应用未安装", .details = true},
        {.name = "not in the table", .result = "应用未安装", .details = true},
        {.name = "update available", .state = KZAppStateUpdatable, .result = "应用有新版本", .details = true},
        {.name = "installing", .state = KZAppStateDownloading, .result = "应用正在安装"},
        {.name = "update notice", .state = KZAppStateInstalled, .updateNotice = true, .result = "应用有新版本"},
        {.name = "forced update notice",
         .state = KZAppStateInstalled,
         .updateNotice = true,
         .forced = true,
         .result = "应用有新版本，需要更新后才可以使用"},
        {.name = "unknown state", .state = 7},
        {.name = "no argument", .state = KZAppStateInstalled, .arguments = "[]"},
    };
    // Taps come from an app that does not need login.
    KZAppWebViewController *page = openDriver(kOpenApp, false);
    QStringList opened;
    QList<QVariant> details;
    // Declared after the lists the lambdas write to, so it is destroyed before them at the end of
    // the test.
    QObject observer;
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(&observer, QLatin1String(WebAppNotifications::kOpenApp),
                       [&](const Notification &n) { opened << n.object.toString(); });
    center.addObserver(&observer, QLatin1String(WebAppNotifications::kOpenAppDetail),
                       [&](const Notification &n) { details << n.object; });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no row for "tap.app", so rows from the case before never leak into
        // this one.
        KZAppOperations::deleteAppModelByAppId("tap.app");
        if (c.state) {
            KZAppModel app;
            app.appId = "tap.app";
            app.appName = "点按应用";
            app.state = *c.state;
            app.isHasUpdateMsg = c.updateNotice;
            app.isForceUpdate = c.forced;
            ASSERT_TRUE(KZAppOperations::insertAppModel(app));
        }
        opened.clear();
        details.clear();
        // The driver waits for a reply only when this case expects one.
        const auto reply = driverCall(page, "AppOper", "openClickApp", c.arguments, !c.result.isEmpty());
        if (c.result.isEmpty()) {
            EXPECT_FALSE(reply);
        } else {
            ASSERT_TRUE(reply);
            EXPECT_TRUE(reply->ok);
            // The reply is exactly one field, "result", holding the expected text.
            EXPECT_EQ(reply->message.toObject(), (QJsonObject{{"result", c.result}}));
        }
        // Only the installed, notice-free case posts the open notification.
        EXPECT_EQ(opened, c.opened ? QStringList{"tap.app"} : QStringList());
        ASSERT_EQ(details.size(), c.details ? 1 : 0);
        if (c.details) {
            // The details notification carries a valid object only when a row existed; for an app
            // missing from the table it carries an invalid QVariant.
            EXPECT_EQ(details[0].isValid(), c.state.has_value());
        }
    }
}

// A tap on an app whose download is running gives no reply; finishing the download later does not
// answer that tap either.
TEST_F(AppPlugins, ATapOnADownloadingAppIsNeverAnswered)
{
    const QString appId = QStringLiteral("demo.webapp.notice");
    // The package addresses below are resolved against this base on the demo platform's host.
    GlobalData::shareInstance().qnServerCode.downloadUrl =
        QStringLiteral("https://%1/zurodirform-web/").arg(platform.host());
    // A nonzero pace is set so the download is still running when the tap arrives; it is set back
    // to 0 at the end of the test.
    platform.setDemoPackagePace(5000);
    auto model = std::make_shared<KZAppModel>();
    model->appId = appId;
    model->appName = QStringLiteral("停电公告");
    model->version = QStringLiteral("1.0.0");
    // The expected package MD5, so the install check on this package would pass if the download
    // finished.
    model->apphash = testplatform::DemoData::packageMD5(appId);
    model->downloadUrl = QStringLiteral("download/%1.zip").arg(appId);
    ASSERT_TRUE(KZAppOperations::insertAppModel(*model));
    KZDownLoadManager &downloads = KZDownLoadManager::sharedDownloadManager();
    downloads.downLoadApp(model);
    // Precondition for the tap below: the manager reports the package address as still
    // downloading.
    ASSERT_TRUE(downloads.judgeURLisDownLoading(model->downloadUrl));

    KZAppWebViewController *page = openDriver(kOpenApp, false);
    QList<QVariant> details;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(&observer, QLatin1String(WebAppNotifications::kOpenAppDetail),
                                                    [&](const Notification &note) { details << note.object; });
    // No reply while the download runs, and the driver is told not to wait for one.
    EXPECT_FALSE(driverCall(page, "AppOper", "openClickApp", "['demo.webapp.notice']", false));
    // Cancelled with the not-installed state, which the next tap then reports.
    downloads.cancelDownLoadWithUrl(model->downloadUrl, appId, KZAppStateNotInstalled);
    // Lets the queued events from the cancel run before the next tap.
    TestKit::processEvents();
    // The end of the download does not answer the earlier tap; a new tap
    // is answered, once.
    const auto reply = driverCall(page, "AppOper", "openClickApp", "['demo.webapp.notice']");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->message.toObject(), (QJsonObject{{"result", "应用未安装"}}));
    // Counts every entry in the page's results that carries the not-installed text; one entry
    // proves the first tap was never answered late.
    int answers = 0;
    for (const QJsonValue &entry : pageResults(page))
        answers += entry["message"]["result"].toString() == QStringLiteral("应用未安装");
    EXPECT_EQ(answers, 1);
    // Only the second tap posted the details notification.
    EXPECT_EQ(details.size(), 1);
    platform.setDemoPackagePace(0);
}

// The default-app list is fetched, recorded in the table, and filtered before it is listed.
TEST_F(AppPlugins, DefaultAppsAreListedAndRecorded)
{
    KZAppWebViewController *page = openDriver(kOpenApp, false);
    // Set before the call because the request body carries it.
    GlobalData::shareInstance().nameCode = kDemoName;
    auto reply = driverCall(page, "AppOper", "getDefaultAppList", "[]");
    ASSERT_TRUE(reply);
    const QJsonArray rows = reply->message["rows"].toArray();
    // Two apps are recorded but only one is listed.
    ASSERT_EQ(rows.size(), 1); // the synchronised notice app is left out
    EXPECT_EQ(rows[0]["appId"].toString(), QStringLiteral("demo.webapp.bill"));
    // QJsonObject keeps its keys sorted, so this is the exact field set of each row in that order.
    EXPECT_EQ(rows[0].toObject().keys(),
              (QStringList{"appId", "appName", "hash_value", "iconurl", "path", "summary", "version"}));
    EXPECT_TRUE(KZAppOperations::queryApp("demo.webapp.bill"));
    EXPECT_TRUE(KZAppOperations::queryApp("demo.webapp.notice"));
    const auto sent = platform.requests(servicePath(kDefaultAppsPath));
    ASSERT_EQ(sent.size(), 1);
    // The request body carries user type, an empty user id and the name code.
    EXPECT_EQ(sent[0].jsonBody(), (QJsonObject{{"userType", "1"}, {"userId", ""}, {"nameCode", kDemoName}}));

    // A default "webview" app is recorded, not listed; a failure answers OK alone.
    QJsonObject webview{{"appId", "demo.webview"}, {"appName", "webview"}, {"isDefault", 1}, {"version", "1.0.0"}};
    // The queued answer replaces the platform's default answer for the next request on this path
    // only.
    platform.queueAnswer(servicePath(kDefaultAppsPath), Answer::envelope(QJsonArray{webview}));
    reply = driverCall(page, "AppOper", "getDefaultAppList", "[]");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->message["rows"].toArray().size(), 0);
    // A default app named "webview" is stored in the table even though the row list is empty.
    EXPECT_TRUE(KZAppOperations::queryApp("demo.webview"));
    // A server error on the list gives an OK reply with no message, not a failure.
    platform.queueAnswer(servicePath(kDefaultAppsPath), Answer::raw(500, "down"));
    reply = driverCall(page, "AppOper", "getDefaultAppList", "[]");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_TRUE(reply->message.isUndefined() || reply->message.isNull());
}

// getBindAccount answers with the default number of an account type, and event uploads carry the
// open app and the number in use.
TEST_F(AppPlugins, TheDefaultNumberOfATypeAndEvents)
{
    // Logs in and loads the bound accounts, so account type 1 has a default number.
    logIn();
    loadAccountList();
    // The number in use; the uploaded event must carry this one rather than the login name.
    GlobalData::shareInstance().publicUserId = kWorkNumber;
    KZAppWebViewController *page = openDriver(kLoginApp, true);
    struct Case {
        const char *name;
        QString arguments;
        // Undefined marks a case expected to give no reply; the driver does not wait for one then.
        QJsonValue reply; // undefined: none
    };
    // The type is accepted both as the text '1' and the number 1; a type without a default, an
    // unknown type, or no argument gives no reply.
    const Case cases[] = {
        {.name = "type with a default", .arguments = "['1']", .reply = kHomeNumber},
        {.name = "type as a number", .arguments = "[1]", .reply = kHomeNumber},
        {.name = "type without a default", .arguments = "['2']", .reply = QJsonValue::Undefined},
        {.name = "unknown type", .arguments = "['9']", .reply = QJsonValue::Undefined},
        {.name = "no argument", .arguments = "[]", .reply = QJsonValue::Undefined},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = driverCall(page, "AppOper", "getBindAccount", c.arguments, !c.reply.isUndefined());
        EXPECT_EQ(reply.has_value(), !c.reply.isUndefined());
        if (reply) {
            EXPECT_EQ(reply->message, c.reply);
        }
    }

    // Events carry the open app and the number in use, not the login name.
    platform.clearRequests();
    // Two arguments send nothing; the three-argument call sends exactly one event, and neither
    // call replies to the page.
    EXPECT_FALSE(driverCall(page, "EventUpload", "eventUpload", "['2.1', 2001]", false));
    EXPECT_FALSE(driverCall(page, "EventUpload", "eventUpload", "['2.1', '2001', 'bill.view']", false));
    // The upload is waited for rather than checked at once, since it is not yet recorded when
    // driverCall returns.
    ASSERT_TRUE(platform.waitForRequests(servicePath(kBehaviour)));
    const auto events = platform.requests(servicePath(kBehaviour));
    ASSERT_EQ(events.size(), 1);
    const QJsonObject event = events[0].jsonBody();
    EXPECT_EQ(event["appid"].toString(), kLoginApp);
    // "namecode" is the number in use set above.
    EXPECT_EQ(event["namecode"].toString(), kWorkNumber);
    EXPECT_EQ(event["versionid"].toString(), QStringLiteral("2.1"));
    EXPECT_EQ(event["opt_type"].toString(), QStringLiteral("2001"));
    EXPECT_EQ(event["funid"].toString(), QStringLiteral("bill.view"));
    // The device id goes in the "Logindevice" field.
    EXPECT_EQ(event["Logindevice"].toString(), kDeviceId);

    // An app without login does not learn the number.
    navigation->popViewController(false);
    // An app that needs no login gets no number for the same type.
    page = openDriver(kOpenApp, false);
    EXPECT_FALSE(driverCall(page, "AppOper", "getBindAccount", "['1']", false));

    // The web home page that the portal embeds does, whichever app was
    // opened last.
    navigation->popViewController(false);
    // The app id "webview" gets the number even though openAppId names an app without login.
    page = openDriver(QStringLiteral("webview"), false);
    GlobalData::shareInstance().openAppId = kOpenApp;
    const auto home = driverCall(page, "AppOper", "getBindAccount", "['1']");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->message, QJsonValue(kHomeNumber));
}

} // namespace
