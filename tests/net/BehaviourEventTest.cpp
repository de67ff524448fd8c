// Behaviour events: the event's members as the platform receives them and
// how its answer completes, also when sent from a worker thread.

#include "NetFixture.h"

#include "KZBehaviourReport.h"
#include "KZHttpRequest.h"
#include "ScopedOverride.h"

#include <QJsonObject>

#include <thread>

namespace {

using testplatform::Answer;

// Path of the behaviour event service; every row queues and reads back against it.
const QString kEvent = QStringLiteral("category/uploadappinfo.do");

// One event row. A null sentName means the platform should receive the device id as namecode.
struct EventCase {
    const char *name;
    const char *appId;
    const char *userName;
    const char *optType;
    Answer answer;
    bool ok;
    // True only when the completion value is expected to carry a KZHttpError.
    bool transportError;
    const char *sentName;
};

// Cases print as their names.
void PrintTo(const EventCase &row, std::ostream *out)
{
    *out << row.name;
}

// ok follows the answer's state field: 1 or the text "2" complete ok, while 0 or no state do not.
// A refusal completes not ok with no error value, and a transport failure carries the error. A
// name of only spaces counts as a guest and falls back to the device id.
std::vector<EventCase> eventCases()
{
    const QJsonObject on{{QStringLiteral("state"), 1}};
    return {
        {.name = "GuestFallsBackToTheDevice",
         .appId = "",
         .userName = "  ",
         .optType = "101",
         .answer = Answer::envelope(on),
         .ok = true,
         .transportError = false,
         .sentName = nullptr},
        {.name = "UserAddsAnApp",
         .appId = "demo.app",
         .userName = "13800000000",
         .optType = "1",
         .answer = Answer::envelope(on),
         .ok = true,
         .transportError = false,
         .sentName = "13800000000"},
        {.name = "StateTextCounts",
         .appId = "",
         .userName = "u",
         .optType = "306",
         .answer = Answer::envelope(QJsonObject{{QStringLiteral("state"), "2"}}),
         .ok = true,
         .transportError = false,
         .sentName = "u"},
        {.name = "StateZeroIsNo",
         .appId = "",
         .userName = "u",
         .optType = "111",
         .answer = Answer::envelope(QJsonObject{{QStringLiteral("state"), 0}}),
         .ok = false,
         .transportError = false,
         .sentName = "u"},
        {.name = "MissingStateIsNo",
         .appId = "",
         .userName = "u",
         .optType = "111",
         .answer = Answer::envelope(QJsonObject()),
         .ok = false,
         .transportError = false,
         .sentName = "u"},
        {.name = "RefusalGivesNone",
         .appId = "",
         .userName = "u",
         .optType = "111",
         .answer = Answer::failure(QStringLiteral("2000000"), QStringLiteral("拒绝")),
         .ok = false,
         .transportError = false,
         .sentName = "u"},
        {.name = "TransportGivesTheError",
         .appId = "",
         .userName = "u",
         .optType = "111",
         .answer = Answer::raw(502, ""),
         .ok = false,
         .transportError = true,
         .sentName = "u"},
    };
}

class BehaviourEvent : public PlatformTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(BehaviourEvent, SendsTheEventAndCompletesByItsState)
{
    const EventCase &c = GetParam();
    platform.queueAnswer(servicePath(kEvent), c.answer);
    TestKit::CompletionSpy<KZValueCompletion> sent;
    // The arguments are appId, userName, version, opt type, funid, device id and extend. The empty
    // funid and extend and the device id reappear in the expected body below.
    KZHttpRequest::uploadUserBehaviorWithBlock(sent.callback(), kEvent, QString::fromUtf8(c.appId),
                                               QString::fromUtf8(c.userName), QStringLiteral("1.0.3"),
                                               QString::fromUtf8(c.optType), QString(), kDeviceId, QString());
    ASSERT_TRUE(sent.waitOnce());
    // last() gives the value and ok flag of the most recent completion.
    const auto [value, ok] = sent.last();
    EXPECT_EQ(ok, c.ok);
    // Only the transport failure carries KZHttpError; refusals and a missing state complete with
    // monostate.
    EXPECT_EQ(std::holds_alternative<KZHttpError>(value), c.transportError);
    if (!c.transportError) {
        EXPECT_TRUE(std::holds_alternative<std::monostate>(value));
    }
    const auto received = platform.requests(servicePath(kEvent));
    ASSERT_EQ(received.size(), 1);
    EXPECT_TRUE(received[0].signatureValid);
    EXPECT_EQ(received[0].header("APPSERVERCODE"), QByteArray("UPLOADAPPINFO"));
    // Compared whole, so the body must hold exactly these seven keys with these exact spellings.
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

INSTANTIATE_TEST_SUITE_P(Events, BehaviourEvent, ::testing::ValuesIn(eventCases()), TestKit::RowName());

class BehaviourEventThread : public PlatformTest {};

// The event is sent from a std::thread, yet its completion must arrive on the main thread and
// report ok.
TEST_F(BehaviourEventThread, WorkerThreadEventCompletesOnTheMainThread)
{
    platform.loadDemoData();
    TestKit::CompletionSpy<KZValueCompletion> sent;
    std::thread worker([&sent] {
        KZHttpRequest::uploadUserBehaviorWithBlock(sent.callback(), kEvent, QStringLiteral("demo.app"),
                                                   QStringLiteral("u"), QStringLiteral("1.0"), QStringLiteral("2"),
                                                   QString(), kDeviceId, QString());
    });
    // Joined before waiting, so the request has been issued when the wait starts.
    worker.join();
    ASSERT_TRUE(sent.wait());
    EXPECT_TRUE(sent.allOnMainThread() && sent.arg<1>());
    // The demo data records the event, and opt_type arrives as sent.
    EXPECT_EQ(platform.requests(servicePath(kEvent)).first().jsonBody().value(QStringLiteral("opt_type")),
              QStringLiteral("2"));
}

// The first report takes its name code, device and version from the session and the overridden
// application version. The second brings its own identity, and its empty name code must fall back
// to its own device id.
TEST_F(BehaviourEventThread, ReportCarriesTheSessionOrTheGivenIdentity)
{
    platform.loadDemoData();
    GlobalData &state = GlobalData::shareInstance();
    state.nameCode = QStringLiteral("13800000000");
    // Scoped, so the version 2.0.1 seen by the first report applies only within this test.
    const TestKit::ScopedOverride version = TestKit::overrideApplicationVersion(QStringLiteral("2.0.1"));
    reportBehaviour(
        {.eventId = QStringLiteral("4"), .appId = QStringLiteral("demo.app"), .label = QStringLiteral("打开应用")});
    // A worker hands over the identity it copied on the main thread.
    reportBehaviour(
        {.eventId = QStringLiteral("1"), .appId = QStringLiteral("demo.app"), .extend = QStringLiteral("x")},
        {.nameCode = QString(), .deviceId = QStringLiteral("other-device"), .version = QStringLiteral("1.0")});
    // Both reports must reach the platform within a 5000 limit before their bodies are read.
    ASSERT_TRUE(platform.waitForRequests(servicePath(kEvent), 2, 5000));
    const auto received = platform.requests(servicePath(kEvent));
    QJsonObject fromSession = received[0].jsonBody();
    QJsonObject given = received[1].jsonBody();
    // The two reports can arrive in either order, so they are matched up by opt_type.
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
