// The node refresh and the node change in-process against the test
// platform, on a clock the test sets.

#include "DemoPlatform.h"
#include "NetFixture.h"
#include "SessionNotifications.h"

#include "AlertView.h"
#include "AppDelegate.h"
#include "KZAreaOperations.h"
#include "KZHttpRequest.h"
#include "KZXMPPManager.h"
#include "KitTesting.h"
#include "NotificationCenter.h"
#include "PushRegistrar.h"
#include "RecordingBackends.h"
#include "ShellOverrides.h"
#include "UserDefaults.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using testplatform::Answer;
using testplatform::RecordedRequest;

namespace {

using DemoPlatform::kBindPushToken;
using DemoPlatform::kGetCompany;
// Format of the load times the tests store under kCurrentNodeTime; every case writes its stored
// time with it.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// The app clock's fixed now; each stored age in the cases is counted back from it.
const QDateTime kNow(QDate(2024, 5, 1), QTime(12, 0));

// Builds one directory entry in the shape the getCompany answer carries. Its id and comCode are
// both the given code, and its proCode matches the area SetUp selects.
QJsonObject nodeEntry(const QString &host, const QString &comCode, const QString &push)
{
    return QJsonObject{{QStringLiteral("id"), comCode},
                       {QStringLiteral("comCode"), comCode},
                       {QStringLiteral("comName"), QStringLiteral("节点")},
                       {QStringLiteral("proCode"), QStringLiteral("3201")},
                       {QStringLiteral("zurodirUrlHttps"), host},
                       {QStringLiteral("pushserverUrl"), push}};
}

class NodeRefreshTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        pushBackend = TestKit::overrideBackend<PushRegistrar>(std::make_shared<RecordingPushBackend>());
        clock = TestKit::overrideAppClock([] { return kNow; });
        KZAreaModel area;
        area.proId = QStringLiteral("11");
        area.parentPro = QStringLiteral("32");
        area.proCode = QStringLiteral("3201");
        area.proName = QStringLiteral("江苏节点");
        area.isSelected = 1;
        ASSERT_TRUE(KZAreaOperations::insertAreaData(area));

        GlobalData &state = GlobalData::shareInstance();
        state.isLogin = false;
        state.deviceToken = QStringLiteral("0f1e2d3c");
        // The current node starts as the same entry the getCompany handler returns.
        state.currentNode = KZHttpRequest::nodeFromEntry(directoryEntry());
        // Answers every getCompany request that has no queued answer with two entries, a "000000"
        // one and the directory's 320101 one.
        platform.setHandler(nodePath(kGetCompany), [this](const RecordedRequest &) {
            return Answer::envelope(
                QJsonArray{nodeEntry(platform.host(), QStringLiteral("000000"), push), directoryEntry()});
        });
        // Every push binding gets an empty success envelope.
        platform.setAnswer(servicePath(kBindPushToken), Answer::envelope(QJsonObject()));

        delegate = std::make_unique<AppDelegate>();
        // The app reaches this hook where it would start the node change timer. It counts the call
        // in loads and then starts the real timer, so a rise in loads marks a load that ended and
        // re-armed the refresh. Calls the test makes directly on the delegate bypass it.
        nodeLoads = TestKit::overrideStartNodeChangeTimerHook([this] {
            ++loads;
            delegate->startNodeChangeTimer();
        });
        // Counts each logoff notice; the node change test compares it before and after.
        NotificationCenter::defaultCenter().addObserver(&observer, QLatin1String(SessionNotifications::kLogoffSuccess),
                                                        [this](const Notification &) { ++logoffs; });
    }

    void TearDown() override
    {
        // Alerts a case left open are deleted before the delegate goes.
        for (AlertView *alert : AlertView::visibleAlerts())
            delete alert;
        delegate.reset();
        nodeLoads.restore(); // it reaches the delegate
        // Lets queued events run before the clock and push backend overrides are restored.
        TestKit::processEvents();
        clock.restore();
        pushBackend.restore();
        // The node change test sets isLogin true in some cases.
        GlobalData::shareInstance().isLogin = false;
        PlatformTest::TearDown();
    }

    // The provincial node the directory gives now.
    QJsonObject directoryEntry() const { return nodeEntry(platform.host(), QStringLiteral("320101"), push); }

    // An empty text is the "none" case: no usable stored time.
    static void storeLoadTime(const QString &text)
    {
        UserDefaults::standardUserDefaults().setObject(text, QStringLiteral("kCurrentNodeTime"));
    }

    // Waits up to ten seconds for the hook count to reach count.
    bool waitForLoads(int count) const
    {
        return TestKit::waitUntil([&] { return loads >= count; }, std::chrono::seconds(10));
    }

    // Push address of both directory entries; an old node with this address and host counts as
    // unchanged.
    QString push = QStringLiteral("127.0.0.1:5222");
    TestKit::ScopedOverride pushBackend;
    TestKit::ScopedOverride clock;
    TestKit::ScopedOverride nodeLoads;
    std::unique_ptr<AppDelegate> delegate;
    QObject observer;
    int loads = 0;
    int logoffs = 0;
};

TEST_F(NodeRefreshTest, ReloadsFortyEightHoursAfterTheLastLoad)
{
    // Worked waits: 47 hours ago leaves one hour of the 48, so 3600 s. At 49 hours or an
    // unreadable time, the reload starts at once. With no time stored, or a time three days ahead
    // of kNow, the full refresh interval applies rather than a negative wait.
    const struct {
        const char *name;
        QString stored;
        qint64 waitSeconds = {}; // 0: reload at once
    } cases[] = {
        {.name = "47 hours ago", .stored = kNow.addSecs(-47 * 3600).toString(kTimeFormat), .waitSeconds = 3600},
        {.name = "49 hours ago", .stored = kNow.addSecs(-49 * 3600).toString(kTimeFormat)},
        {.name = "not a date", .stored = QStringLiteral("yesterday")},
        {.name = "none", .stored = QString(), .waitSeconds = AppDelegate::kNodeRefreshSeconds},
        {.name = "ahead of the clock",
         .stored = kNow.addSecs(3 * 24 * 3600).toString(kTimeFormat),
         .waitSeconds = AppDelegate::kNodeRefreshSeconds},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        storeLoadTime(c.stored);
        platform.clearRequests();
        const int before = loads;

        // Called directly, so loads does not rise here; only the load it starts reaches the hook.
        delegate->startNodeChangeTimer();

        // An armed timer means no load yet; firing it stands in for waiting the interval out.
        if (c.waitSeconds > 0) {
            ASSERT_NE(delegate->nodeChangeTimer(), nullptr);
            EXPECT_TRUE(delegate->nodeChangeTimer()->isActive());
            EXPECT_EQ(delegate->nodeChangeTimer()->intervalAsDuration(), std::chrono::seconds(c.waitSeconds));
            EXPECT_EQ(loads, before);
            EXPECT_TRUE(delegate->fireNodeChangeTimer());
        }
        ASSERT_TRUE(waitForLoads(before + 1));
        const QList<RecordedRequest> requests = platform.requests(nodePath(kGetCompany));
        // Requests were cleared at the start of the case, so exactly one reload went out per case.
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests.first().jsonBody().value(QStringLiteral("proCode")).toString(), QStringLiteral("3201"));
        // The load re-armed the refresh from its own time.
        ASSERT_NE(delegate->nodeChangeTimer(), nullptr);
        EXPECT_TRUE(delegate->nodeChangeTimer()->isActive());
    }
}

TEST_F(NodeRefreshTest, FailedReloadIsTriedAgainAnHourLater)
{
    // Only the first getCompany request fails; the next falls through to the handler set in SetUp.
    platform.queueAnswer(nodePath(kGetCompany), Answer::failure(QStringLiteral("999999"), QStringLiteral("busy")));
    // 49 hours old, so the load starts at once and meets the queued failure.
    storeLoadTime(kNow.addSecs(-49 * 3600).toString(kTimeFormat));

    delegate->startNodeChangeTimer();
    ASSERT_TRUE(platform.waitForRequests(nodePath(kGetCompany), 1, 10000));
    ASSERT_TRUE(TestKit::waitUntil([&] { return delegate->nodeChangeTimer() != nullptr; }));
    EXPECT_EQ(delegate->nodeChangeTimer()->intervalAsDuration(), std::chrono::seconds(AppDelegate::kNodeRetrySeconds));

    // A failed load never reaches the hook; only the retry timer was armed.
    EXPECT_EQ(loads, 0);
    EXPECT_TRUE(delegate->fireNodeChangeTimer());
    ASSERT_TRUE(waitForLoads(1));
    // The retry is the second request and succeeds, which the hook counts.
    EXPECT_EQ(platform.requests(nodePath(kGetCompany)).size(), 2);
}

TEST_F(NodeRefreshTest, ChangedNodeSwitchesThePushStreamAndLogsOff)
{
    const struct {
        const char *name;
        bool loggedIn;
        QString oldHost; // empty: the platform's own
        QString oldPush;
        bool switches;
    } cases[] = {
        {.name = "same node",
         .loggedIn = true,
         .oldHost = QString(),
         .oldPush = QStringLiteral("127.0.0.1:5222"),
         .switches = false},
        {.name = "new push port, logged in",
         .loggedIn = true,
         .oldHost = QString(),
         .oldPush = QStringLiteral("127.0.0.1:5223"),
         .switches = true},
        {.name = "new platform address, guest",
         .loggedIn = false,
         .oldHost = QStringLiteral("localhost:%1"),
         .oldPush = QStringLiteral("127.0.0.1:5222"),
         .switches = true},
    };
    KZXMPPManager *xmpp = KZXMPPManager::shareInstance();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GlobalData &state = GlobalData::shareInstance();
        state.isLogin = c.loggedIn;
        // An empty oldHost uses the platform's host; otherwise the pattern takes the platform's
        // port.
        const QString oldHost = c.oldHost.isEmpty() ? platform.host() : c.oldHost.arg(platform.port());
        state.currentNode = KZHttpRequest::nodeFromEntry(nodeEntry(oldHost, QStringLiteral("320101"), c.oldPush));
        // The stream starts at the old push address, and the counters are read afterwards, so only
        // the node change's own effects count.
        xmpp->setStreamHost();
        const int disconnects = xmpp->disconnectCount();
        const int hostSettings = xmpp->setStreamHostCount();
        const int logoffsBefore = logoffs;
        // Kept so the check can tell whether the HTTP client was made afresh.
        const std::shared_ptr<AppHttpClient> oldClient = AppHttpClient::sharedClient();
        platform.clearRequests();
        const int before = loads;

        // Runs what the refresh timer runs: a reload, then a comparison with the current node.
        delegate->nodeTimerChanged();
        ASSERT_TRUE(waitForLoads(before + 1));

        EXPECT_EQ(xmpp->disconnectCount() - disconnects, c.switches ? 1 : 0);
        EXPECT_EQ(xmpp->setStreamHostCount() - hostSettings, c.switches ? 1 : 0);
        EXPECT_EQ(xmpp->hostName(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(xmpp->hostPort(), c.switches ? 5222 : quint16(c.oldPush.section(QLatin1Char(':'), 1).toUInt()));
        EXPECT_EQ(logoffs - logoffsBefore, c.switches ? 1 : 0);
        const std::optional<KitTesting::AlertContent> alert = KitTesting::visibleAlert();
        // Only a logged-in user is told to log in again; a guest's switch shows no alert.
        if (c.switches && c.loggedIn) {
            ASSERT_TRUE(alert.has_value());
            EXPECT_EQ(alert->title, QStringLiteral("节点已经变更，请重新登录"));
            EXPECT_EQ(alert->message, QString());
            EXPECT_EQ(alert->buttons, QStringList{QStringLiteral("知道了")});
            EXPECT_EQ(alert->tag, 2);
            // Dismissing the alert leaves none open for the next case.
            EXPECT_TRUE(KitTesting::tapAlertButton(QStringLiteral("知道了")));
        } else {
            EXPECT_FALSE(alert.has_value());
        }
        if (c.switches) {
            // Bound again at the new node, through clients made afresh.
            EXPECT_NE(AppHttpClient::sharedClient(), oldClient);
            ASSERT_TRUE(platform.waitForRequests(servicePath(kBindPushToken), 1, 10000));
            const RecordedRequest bind = platform.requests(servicePath(kBindPushToken)).first();
            EXPECT_EQ(bind.header("Host"), platform.host().toUtf8());
            EXPECT_EQ(bind.jsonBody(), (QJsonObject{{QStringLiteral("deviceid"), kDeviceId},
                                                    {QStringLiteral("channel"), QStringLiteral("1")},
                                                    {QStringLiteral("token"), QStringLiteral("0f1e2d3c")}}));
        } else {
            EXPECT_EQ(AppHttpClient::sharedClient(), oldClient);
        }
    }
    // Requests are cleared at each case's start, so this counts the last case alone: one binding
    // for its one switch.
    EXPECT_EQ(platform.requests(servicePath(kBindPushToken)).size(), 1);
}

} // namespace
