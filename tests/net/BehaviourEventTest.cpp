// Behaviour events: the event's members as the platform receives them and
// how its answer completes, also when sent from a worker thread.

#include "NetFixture.h"

#include "KZBehaviourReport.h"
#include "KZHttpRequest.h"

#include <QJsonObject>

#include <thread>

namespace {

using testplatform::Answer;

const QString kEvent = QStringLiteral("category/uploadappinfo.do");

struct EventCase {
    const char *name;
    const char *appId;
    const char *userName;
    const char *optType;
    Answer answer;
    bool ok;
    bool transportError;
    const char *sentName;
};

std::vector<EventCase> eventCases()
{
    const QJsonObject on{{QStringLiteral("state"), 1}};
    return {
        {"GuestFallsBackToTheDevice", "", "  ", "101", Answer::envelope(on), true, false, nullptr},
        {"UserAddsAnApp", "demo.app", "13800000000", "1", Answer::envelope(on), true, false, "13800000000"},
        {"StateTextCounts", "", "u", "306", Answer::envelope(QJsonObject{{QStringLiteral("state"), "2"}}), true, false,
         "u"},
        {"StateZeroIsNo", "", "u", "111", Answer::envelope(QJsonObject{{QStringLiteral("state"), 0}}), false, false,
         "u"},
        {"MissingStateIsNo", "", "u", "111", Answer::envelope(QJsonObject()), false, false, "u"},
        {"RefusalGivesNone", "", "u", "111", Answer::failure(QStringLiteral("2000000"), QStringLiteral("拒绝")), false,
         false, "u"},
        {"TransportGivesTheError", "", "u", "111", Answer::raw(502, ""), false, true, "u"},
    };
}

class BehaviourEvent : public PlatformTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(BehaviourEvent, SendsTheEventAndCompletesByItsState)
{
    const EventCase &c = GetParam();
    platform.queueAnswer(servicePath(kEvent), c.answer);
    int calls = 0;
    bool ok = true;
    KZCompletionInfo value;
    KZHttpRequest::uploadUserBehaviorWithBlock(
        [&](const KZCompletionInfo &v, bool flag) {
            ++calls;
            value = v;
            ok = flag;
        },
        kEvent, QString::fromUtf8(c.appId), QString::fromUtf8(c.userName), QStringLiteral("1.0.3"),
        QString::fromUtf8(c.optType), QString(), kDeviceId, QString());
    ASSERT_TRUE(TestKit::waitUntil([&] { return calls > 0; }));
    TestKit::processEvents();

    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(std::holds_alternative<KZHttpError>(value), c.transportError);
    if (!c.transportError) {
        EXPECT_TRUE(std::holds_alternative<std::monostate>(value));
    }
    const auto received = platform.requests(servicePath(kEvent));
    ASSERT_EQ(received.size(), 1);
    EXPECT_TRUE(received[0].signatureValid);
    EXPECT_EQ(received[0].header("APPSERVERCODE"), QByteArray("UPLOADAPPINFO"));
    const QJsonObject expected{
        {QStringLiteral("appid"), QString::fromUtf8(c.appId)},
        {QStringLiteral("namecode"), c.sentName ? QString::fromUtf8(c.sentName) : kDeviceId},
        {QStringLiteral("versionid"), QStringLiteral("1.0.3")},
        {QStringLiteral("opt_type"), QString::fromUtf8(c.optType)},
        {QStringLiteral("funid"), QString()},
        {QStringLiteral("Logindevice"), kDeviceId},
        {QStringLiteral("extend"), QString()},
    };
    EXPECT_EQ(received[0].jsonBody(), expected);
}

INSTANTIATE_TEST_SUITE_P(Events, BehaviourEvent, ::testing::ValuesIn(eventCases()),
                         [](const auto &info) { return std::string(info.param.name); });

class BehaviourEventThread : public PlatformTest {};

TEST_F(BehaviourEventThread, WorkerThreadEventCompletesOnTheMainThread)
{
    platform.loadDemoData();
    std::atomic<int> calls = 0;
    std::atomic<bool> onMain = false;
    std::thread worker([&] {
        KZHttpRequest::uploadUserBehaviorWithBlock(
            [&](const KZCompletionInfo &, bool ok) {
                onMain = onMainThread() && ok;
                ++calls;
            },
            kEvent, QStringLiteral("demo.app"), QStringLiteral("u"), QStringLiteral("1.0"), QStringLiteral("2"),
            QString(), kDeviceId, QString());
    });
    worker.join();
    ASSERT_TRUE(TestKit::waitUntil([&] { return calls > 0; }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(platform.requests(servicePath(kEvent)).first().jsonBody().value(QStringLiteral("opt_type")),
              QStringLiteral("2"));
}

TEST_F(BehaviourEventThread, ReportCarriesTheSessionOrTheGivenIdentity)
{
    platform.loadDemoData();
    GlobalData &state = GlobalData::shareInstance();
    state.nameCode = QStringLiteral("13800000000");
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.1"));
    reportBehaviour(
        {.eventId = QStringLiteral("4"), .appId = QStringLiteral("demo.app"), .label = QStringLiteral("打开应用")});
    // A worker hands over the identity it copied on the main thread.
    reportBehaviour(
        {.eventId = QStringLiteral("1"), .appId = QStringLiteral("demo.app"), .extend = QStringLiteral("x")},
        {.nameCode = QString(), .deviceId = QStringLiteral("other-device"), .version = QStringLiteral("1.0")});
    ASSERT_TRUE(platform.waitForRequests(servicePath(kEvent), 2, 5000));
    const auto received = platform.requests(servicePath(kEvent));
    QJsonObject fromSession = received[0].jsonBody();
    QJsonObject given = received[1].jsonBody();
    if (fromSession.value(QStringLiteral("opt_type")) != QStringLiteral("4"))
        std::swap(fromSession, given);
    EXPECT_EQ(fromSession.value(QStringLiteral("namecode")), QStringLiteral("13800000000"));
    EXPECT_EQ(fromSession.value(QStringLiteral("Logindevice")), kDeviceId);
    EXPECT_EQ(fromSession.value(QStringLiteral("versionid")), QStringLiteral("2.0.1"));
    EXPECT_EQ(fromSession.value(QStringLiteral("appid")), QStringLiteral("demo.app"));
    // A guest is named by the device.
    EXPECT_EQ(given.value(QStringLiteral("namecode")), QStringLiteral("other-device"));
    EXPECT_EQ(given.value(QStringLiteral("versionid")), QStringLiteral("1.0"));
    EXPECT_EQ(given.value(QStringLiteral("extend")), QStringLiteral("x"));
}

} // namespace
