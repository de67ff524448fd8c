// The application delegate's life cycle in-process against the test
// platform: background, foreground and active, push registration and push
// notifications, and the network status.

#include "DemoPlatform.h"
#include "NetFixture.h"
#include "NetNotifications.h"

#include "AppDelegate.h"
#include "CHKeychain.h"
#include "HTNetwork.h"
#include "KZAppMsgOperation.h"
#include "KZAppNoUrlMsgOperations.h"
#include "KZAppOperations.h"
#include "KZAreaOperations.h"
#include "KZGestureLock.h"
#include "KZLockScreenView.h"
#include "KZThreeDESCrypt.h"
#include "Log.h"
#include "Logging.h"
#include "PushRegistrar.h"
#include "RecordingBackends.h"
#include "ShellOverrides.h"
#include "UserDefaults.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

using testplatform::Answer;
using testplatform::RecordedRequest;

namespace {

// Each background entry is expected to post the unread count here. SetUp answers it with an empty
// envelope so the request completes.
const QString kUnreadPath = QStringLiteral("user/saveAppUnreadMsgNum.do");
// Each entry into the active state is expected to post a behaviour event here. SetUp answers it
// with an envelope whose state is 1.
const QString kBehaviourPath = QStringLiteral("category/uploadappinfo.do");
using DemoPlatform::kBindPushToken;
using DemoPlatform::kGetCompany;

// Drives a real AppDelegate with its window shown. Push calls go to a recording backend instead of
// the platform's push service, and the server answers come from the test platform.
class LifecycleTest : public PlatformTest {
protected:
    // The base set-up runs first. The answers below go onto its platform, and the delegate is made
    // only after they are in place.
    void SetUp() override
    {
        PlatformTest::SetUp();
        push = std::make_shared<RecordingPushBackend>();
        // Keeps the override in a member so that TearDown can restore the real PushRegistrar
        // backend.
        pushBackend = TestKit::overrideBackend<PushRegistrar>(push);
        GlobalData &state = GlobalData::shareInstance();
        // Later tests compare against these values. The token must come back in the unread report.
        // The name code must reach the behaviour body but never the file log.
        state.deviceToken = QStringLiteral("0f1e2d3c");
        state.publicUserId = QStringLiteral("u1");
        state.nameCode = QStringLiteral("13800000000");
        // Set so the background test can see it cleared.
        state.isGoingApp = true;
        state.isLockScreen = false;
        for (const QString &path : {kUnreadPath, kBindPushToken})
            platform.setAnswer(servicePath(path), Answer::envelope(QJsonObject()));
        platform.setAnswer(servicePath(kBehaviourPath), Answer::envelope(QJsonObject{{QStringLiteral("state"), 1}}));
        delegate = std::make_unique<AppDelegate>();
        delegate->makeWindow();
        delegate->window()->makeKeyAndVisible();
    }

    // Hides any gesture lock a test put up and destroys the delegate. It then runs pending events
    // before restoring the push backend and the clock, and lets the base tear-down run last.
    void TearDown() override
    {
        KZGestureLock::shareInstance()->hideGestureLock();
        delegate.reset();
        TestKit::processEvents();
        pushBackend.restore();
        clock.restore();
        GlobalData::shareInstance().isGoingApp = false;
        PlatformTest::TearDown();
    }

    // Waits up to 10000 ms for a request on the path and returns the JSON body of the last one. On
    // timeout it returns an empty object, so the field checks that follow fail instead of reading
    // a missing request.
    QJsonObject waitForBody(const QString &path)
    {
        if (!platform.waitForRequests(servicePath(path), 1, 10000))
            return {};
        return platform.requests(servicePath(path)).last().jsonBody();
    }

    // One installed app and what is stored for it, used to build the badge count.
    struct AppRow {
        QString id;
        QString name;
        int messages;      // stored for this user or everybody
        int otherMessages; // stored for another user
        // Notices without an address. The first unreadNotices of them are stored unread and the
        // next readNotices are stored read.
        int unreadNotices;
        int readNotices;
        // When true, the app is marked as having an update through updateAPPUpdateMsg with 1.
        bool update;
    };

    // Inserts the app as installed, then its messages, notices and update mark. An ASSERT failure
    // here returns only from addApp, so the calling test marks the failure and goes on.
    static void addApp(const AppRow &row)
    {
        KZAppModel app;
        app.appId = row.id;
        app.appName = row.name;
        app.state = KZAppStateInstalled;
        ASSERT_TRUE(KZAppOperations::insertAppModel(app));
        // Stores one message with an address (page.html) for the given user, with content "m" plus
        // its index.
        auto message = [&row](const QString &userId, int i) {
            KZAppMsgModel stored;
            stored.userId = userId;
            stored.content = QStringLiteral("m%1").arg(i);
            stored.address = QStringLiteral("page.html");
            return KZAppMsgOperation::insetAppMsg(row.id, stored);
        };
        // Alternates the owner: even indexes go to everybody (empty user id) and odd ones to u1.
        // With 3 messages that gives "", "u1", "".
        for (int i = 0; i < row.messages; ++i) {
            ASSERT_TRUE(message(i % 2 ? QStringLiteral("u1") : QStringLiteral(""), i));
        }
        for (int i = 0; i < row.otherMessages; ++i) {
            ASSERT_TRUE(message(QStringLiteral("u2"), i));
        }
        // For unreadNotices 1 and readNotices 1, index 0 is stored unread and index 1 read.
        for (int i = 0; i < row.unreadNotices + row.readNotices; ++i) {
            KZAppMsgModel notice;
            notice.content = QStringLiteral("n%1").arg(i);
            notice.isReaded = i >= row.unreadNotices;
            ASSERT_TRUE(KZAppNoUrlMsgOperations::insetAppMsg(row.id, notice));
        }
        if (row.update) {
            ASSERT_TRUE(KZAppOperations::updateAPPUpdateMsg(row.id, 1));
        }
    }

    // Records badge numbers, cancellations, registered types, scheduled local notifications and
    // the token handed out on registration.
    std::shared_ptr<RecordingPushBackend> push;
    TestKit::ScopedOverride pushBackend;
    // Only StateChangesRunTheLifeCycleSteps sets this, to a fixed time. TearDown restores it.
    TestKit::ScopedOverride clock;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(LifecycleTest, BackgroundReportsAndShowsTheUnreadCount)
{
    // Each case lists the apps to store and the badge number and "records" value expected after
    // entering the background.
    const struct {
        const char *name;
        QList<AppRow> apps = {};
        int count = {};
    } cases[] = {
        {.name = "no apps"},
        {.name = "messages, a notice and an update",
         .apps = {{QStringLiteral("a1"), QStringLiteral("电费"), 3, 2, 1, 1, false},
                  {QStringLiteral("a2"), QStringLiteral("缴费"), 0, 0, 0, 0, true}},
         .count = 5},
        // The web main page is no installed app: nothing of it counts.
        {.name = "the web main page",
         .apps = {{QStringLiteral("w1"), QStringLiteral("webview"), 2, 0, 1, 0, true},
                  {QStringLiteral("a3"), QStringLiteral("报修"), 1, 0, 0, 0, false}},
         .count = 1},
    };
    // Every case empties T_DB_APPS first so apps of an earlier case do not count. It clears
    // recorded requests and badges, and sets isGoingApp again because the background step clears
    // it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KZDBManager::execute(QStringLiteral("DELETE FROM T_DB_APPS"), {});
        for (const AppRow &row : c.apps)
            addApp(row);
        platform.clearRequests();
        push->badgeNumbers.clear();
        GlobalData::shareInstance().isGoingApp = true;

        delegate->applicationDidEnterBackground();

        EXPECT_FALSE(GlobalData::shareInstance().isGoingApp);
        ASSERT_FALSE(push->badgeNumbers.isEmpty());
        EXPECT_EQ(push->badgeNumbers.last(), c.count);
        // The count goes out as a string in "records", together with the device token set in
        // SetUp.
        const QJsonObject body = waitForBody(kUnreadPath);
        EXPECT_EQ(body.value(QStringLiteral("records")).toString(), QString::number(c.count));
        EXPECT_EQ(body.value(QStringLiteral("token")).toString(), QStringLiteral("0f1e2d3c"));
    }
    // No pattern stored: no gesture lock.
    EXPECT_EQ(KZGestureLock::shareInstance()->lockWindow(), nullptr);
}

// Stores the value "digest" under the pattern key. With a pattern present, the background step
// must show the lock window. TearDown hides it again.
TEST_F(LifecycleTest, BackgroundPutsUpTheGestureLockWhenAPatternIsStored)
{
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("digest"),
                                                   QLatin1String(KZLockScreenView::kPatternKey));
    delegate->applicationDidEnterBackground();
    ASSERT_NE(KZGestureLock::shareInstance()->lockWindow(), nullptr);
    EXPECT_TRUE(KZGestureLock::shareInstance()->lockWindow()->isVisible());
}

// The clock is fixed and the last node load time is stored one hour before it. Coming back to the
// foreground therefore arms the refresh timer for the rest of the period: kNodeRefreshSeconds −
// 3600 seconds.
TEST_F(LifecycleTest, StateChangesRunTheLifeCycleSteps)
{
    // From active to hidden and back: resign and background, then foreground
    // (the node refresh re-armed) and active (badge cleared, "101" reported).
    const QDateTime clock(QDate(2024, 5, 1), QTime(12, 0));
    // The local clock shadows the member, hence this->.
    this->clock = TestKit::overrideAppClock([clock] { return clock; });
    UserDefaults::standardUserDefaults().setObject(clock.addSecs(-3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                                   QStringLiteral("kCurrentNodeTime"));

    // Waits for the first behaviour report so it cannot arrive after the clear below. It also
    // notes the cancellation count as a baseline.
    delegate->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(platform.waitForRequests(servicePath(kBehaviourPath), 1, 10000));
    platform.clearRequests();
    push->badgeNumbers.clear();
    const int cancellations = push->cancellations;

    // Going hidden sets the badge to 0 once, drops the node timer and reports the unread count.
    delegate->applicationStateChanged(Qt::ApplicationHidden);
    EXPECT_EQ(delegate->applicationState(), Qt::ApplicationHidden);
    EXPECT_EQ(push->badgeNumbers, QList<int>{0});
    EXPECT_EQ(delegate->nodeChangeTimer(), nullptr);
    ASSERT_TRUE(platform.waitForRequests(servicePath(kUnreadPath), 1, 10000));

    delegate->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_NE(delegate->nodeChangeTimer(), nullptr);
    EXPECT_EQ(delegate->nodeChangeTimer()->intervalAsDuration(),
              std::chrono::seconds(AppDelegate::kNodeRefreshSeconds - 3600));
    // The badge list was not cleared after going hidden. The leading 0 is from that step, and 1
    // then 0 come from becoming active.
    EXPECT_EQ(push->badgeNumbers, (QList<int>{0, 1, 0}));
    EXPECT_EQ(push->cancellations, cancellations + 1);
    const QJsonObject body = waitForBody(kBehaviourPath);
    EXPECT_EQ(body.value(QStringLiteral("opt_type")).toString(), QStringLiteral("101"));
    EXPECT_EQ(body.value(QStringLiteral("namecode")).toString(), QStringLiteral("13800000000"));
    EXPECT_EQ(body.value(QStringLiteral("Logindevice")).toString(), kDeviceId);
    EXPECT_EQ(body.value(QStringLiteral("versionid")).toString(), QCoreApplication::applicationVersion());
    EXPECT_EQ(body.value(QStringLiteral("appid")).toString(), QString());
    // No company lookup goes to the node while becoming active.
    EXPECT_EQ(platform.requests(nodePath(kGetCompany)).size(), 0);

    // Inactive and back only resigns and becomes active.
    platform.clearRequests();
    push->badgeNumbers.clear();
    // Inactive alone touches no badge. Coming back gives 1 then 0 and a behaviour report, but no
    // unread report, because no background step ran.
    delegate->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(push->badgeNumbers.isEmpty());
    delegate->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(push->badgeNumbers, (QList<int>{1, 0}));
    ASSERT_TRUE(platform.waitForRequests(servicePath(kBehaviourPath), 1, 10000));
    EXPECT_EQ(platform.requests(servicePath(kUnreadPath)).size(), 0);
}

// With an empty head-office node, becoming active still sets the badges and cancels once, but
// sends no behaviour event. The later background request is the marker that lets the absence be
// checked.
TEST_F(LifecycleTest, BecomingActiveWithoutAHeadOfficeNodeReportsNothing)
{
    GlobalData::shareInstance().qnServerCode = KZNodeDirectoryModel();
    delegate->applicationDidBecomeActive();
    EXPECT_EQ(push->badgeNumbers, (QList<int>{1, 0}));
    EXPECT_EQ(push->cancellations, 1);
    // A request of our own afterwards arrives alone.
    delegate->applicationDidEnterBackground();
    ASSERT_TRUE(platform.waitForRequests(servicePath(kUnreadPath), 1, 10000));
    EXPECT_EQ(platform.requests(servicePath(kBehaviourPath)).size(), 0);
}

// Two foreground entries in a row must leave exactly one active timer among the delegate's QTimer
// children. The second call must not leave the first timer running beside it.
TEST_F(LifecycleTest, ReturningTwiceLeavesOnePendingTimer)
{
    delegate->applicationWillEnterForeground();
    delegate->applicationWillEnterForeground();
    TestKit::processEvents();
    int active = 0;
    for (QTimer *timer : delegate->findChildren<QTimer *>())
        active += timer->isActive() ? 1 : 0;
    EXPECT_EQ(active, 1);
    // No stored load time: a full period.
    ASSERT_NE(delegate->nodeChangeTimer(), nullptr);
    EXPECT_EQ(delegate->nodeChangeTimer()->intervalAsDuration(),
              std::chrono::seconds(AppDelegate::kNodeRefreshSeconds));
}

// The raw token bytes must be stored as the lowercase hex string "ab12cd34ef56". They are bound
// with deviceid, channel "1" and token only when the current node has a directory URL.
TEST_F(LifecycleTest, DeviceTokenIsCleanedStoredAndBoundWhenANodeIsKnown)
{
    const QByteArray token = QByteArray::fromHex("ab12cd34ef56");
    for (const bool nodeKnown : {false, true}) {
        SCOPED_TRACE(nodeKnown);
        GlobalData &state = GlobalData::shareInstance();
        // Cleared on each pass so the wait below sees the token of this registration.
        state.deviceToken.clear();
        if (!nodeKnown)
            state.currentNode.zurOdirUrl = QStringLiteral(" ");
        else
            state.currentNode.zurOdirUrl = serviceRoot();
        platform.clearRequests();
        push->token = token;

        delegate->registerAPNS();
        ASSERT_TRUE(TestKit::waitUntil([&] { return !state.deviceToken.isEmpty(); }));
        EXPECT_EQ(state.deviceToken, QStringLiteral("ab12cd34ef56"));
        EXPECT_EQ(push->registeredTypes.last(), PushRegistrar::Badge | PushRegistrar::Sound | PushRegistrar::Alert);
        if (nodeKnown) {
            const QJsonObject body = waitForBody(kBindPushToken);
            EXPECT_EQ(body, (QJsonObject{{QStringLiteral("deviceid"), kDeviceId},
                                         {QStringLiteral("channel"), QStringLiteral("1")},
                                         {QStringLiteral("token"), QStringLiteral("ab12cd34ef56")}}));
        } else {
            // Marker: a request of our own goes out; no binding came before it.
            delegate->openPlatform();
            ASSERT_TRUE(platform.waitForRequests(servicePath(kBehaviourPath), 1, 10000));
            EXPECT_EQ(platform.requests(servicePath(kBindPushToken)).size(), 0);
        }
    }
    // A failed registration leaves the token as it is.
    push->token.reset();
    delegate->registerAPNS();
    TestKit::processEvents();
    EXPECT_EQ(GlobalData::shareInstance().deviceToken, QStringLiteral("ab12cd34ef56"));
}

// Both states set the badges to 1 then 0 and cancel once. Only the active state turns the payload
// into a local notification, with the alert text, the default sound, the whole payload as user
// info and a valid fire date.
TEST_F(LifecycleTest, RemoteNotificationBecomesALocalOneOnlyWhileActive)
{
    const QVariantMap payload{
        {QStringLiteral("aps"), QVariantMap{{QStringLiteral("alert"), QStringLiteral("您有一条新消息")}}},
        {QStringLiteral("msgId"), QStringLiteral("42")}};
    for (const Qt::ApplicationState state : {Qt::ApplicationHidden, Qt::ApplicationActive}) {
        SCOPED_TRACE(int(state));
        // The state is set before the records are cleared, so only what the notification itself
        // does is checked.
        delegate->applicationStateChanged(state);
        push->scheduled.clear();
        push->badgeNumbers.clear();
        const int cancellations = push->cancellations;

        delegate->didReceiveRemoteNotification(payload);

        EXPECT_EQ(push->badgeNumbers, (QList<int>{1, 0}));
        EXPECT_EQ(push->cancellations, cancellations + 1);
        if (state == Qt::ApplicationActive) {
            ASSERT_EQ(push->scheduled.size(), 1);
            const PushRegistrar::LocalNotification &shown = push->scheduled.first();
            EXPECT_EQ(shown.alertBody, QStringLiteral("您有一条新消息"));
            EXPECT_EQ(shown.soundName, QLatin1String(PushRegistrar::kDefaultSoundName));
            EXPECT_EQ(shown.userInfo, payload);
            EXPECT_TRUE(shown.fireDate.isValid());
        } else {
            EXPECT_TRUE(push->scheduled.isEmpty());
        }
    }
}

// Writes the log marker before opening the log and requires a current log file. It then stores the
// encrypted device id in the keychain so that getDeviceToken reads kDeviceId back.
TEST_F(LifecycleTest, IdentifiersAndPayloadsStayOutOfTheFileLog)
{
    ASSERT_TRUE(TestKit::writeFile(Log::markerPath(), ""));
    Log::logOpen();
    const QString file = Logging::currentLogFile();
    ASSERT_FALSE(file.isEmpty());
    CHKeychain::save(QLatin1String(AppDelegate::kKeychainItem),
                     QVariantMap{{QLatin1String(AppDelegate::kDeviceTokenKey), KZThreeDESCrypt::encrypt(kDeviceId)}});
    const QByteArray token = QByteArray::fromHex("ab12cd34ef56ab12cd34");

    // Start-up's device id, the push token and its binding, a push message
    // and a behaviour event.
    delegate->getDeviceToken();
    ASSERT_EQ(GlobalData::shareInstance().deviceUUID, kDeviceId);
    push->token = token;
    delegate->registerAPNS();
    ASSERT_TRUE(platform.waitForRequests(servicePath(kBindPushToken), 1, 10000));
    const QVariantMap payload{
        {QStringLiteral("aps"), QVariantMap{{QStringLiteral("alert"), QStringLiteral("电费账单 payload-7788")}}},
        {QStringLiteral("msgId"), QStringLiteral("payload-id-445566")}};
    delegate->didReceiveRemoteNotification(payload);
    delegate->presentViewControllerWithUserInfo(payload);
    delegate->openPlatform();
    ASSERT_TRUE(platform.waitForRequests(servicePath(kBehaviourPath), 1, 10000));
    TestKit::processEvents();
    // Flushed before reading, so every line written so far is in the file.
    Logging::flush();

    const QByteArray log = TestKit::readFile(file);
    // Only the last four characters of the device id may appear. The full id, the name code, the
    // token hex and the payload's parts must not.
    EXPECT_TRUE(log.contains(kDeviceId.right(4).toUtf8())) << "the masked id is still there to tell devices apart";
    for (const QString &secret : {kDeviceId, QStringLiteral("13800000000"), QString::fromLatin1(token.toHex()),
                                  QStringLiteral("payload-7788"), QStringLiteral("payload-id-445566")})
        EXPECT_FALSE(log.contains(secret.toUtf8())) << secret.toStdString();
}

TEST_F(LifecycleTest, NetworkStatusKeepsTheLastReachableKind)
{
    // Each step gives the status sent, the expected currentStatus and the expected
    // requestNetStatus.
    const struct {
        int status;
        int current;
        int request;
    } steps[] = {{2, 2, 2}, {0, 0, 2}, {1, 1, 1}, {0, 0, 1}};
    for (const auto &step : steps) {
        delegate->networkStateChanged(
            Notification{QLatin1String(NetNotifications::kNetworkStateChanged), step.status, {}});
        EXPECT_EQ(delegate->currentStatus(), step.current) << step.status;
        EXPECT_EQ(delegate->requestNetStatus(), step.request) << step.status;
    }
}

} // namespace
