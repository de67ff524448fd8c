// Signed requests against the test platform over real HTTPS: what the
// platform receives, how answers are judged, the server-code refresh,
// certificate pinning and traffic accounting.

#include "NetFixture.h"

#include "DemoPlatform.h"
#include "KZNetFlowOperation.h"
#include "UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

using testplatform::Answer;

using DemoPlatform::kAccountList;
using DemoPlatform::kLogin;
// Service path of the server-code refresh. The tests count requests to it to see whether a refresh
// started.
const QString kServiceCodes = QStringLiteral("app/getServiceCodes.do");

// A fixture with no members of its own, so these tests share PlatformTest's setup under a separate
// suite name.
class PlatformRequest : public PlatformTest {};

// Threads of network managers in this process, by the name Qt gives them.
int managerThreads()
{
    // Counts threads by name rather than by owner. Linux shortens each thread name in
    // /proc/self/task/<tid>/comm to 15 characters, so "QNetworkAccessM" is the whole visible
    // prefix. The result is 0 when no such thread runs.
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        count +=
            TestKit::readFile(tasks.filePath(task) + QStringLiteral("/comm")).startsWith("QNetworkAccessM") ? 1 : 0;
    return count;
}

// A login and then an account-list request on the same client. Both must reach the platform signed
// and valid, and the second must carry forward the HASHDATA of the first.
TEST_F(PlatformRequest, PlatformAcceptsSignedRequestsAndHashDataCarriesOver)
{
    // Answers are set before sending, so both requests find a success envelope waiting.
    platform.setAnswer(servicePath(kLogin),
                       Answer::envelope(QJsonObject{{QStringLiteral("tel"), QStringLiteral("1")}}));
    platform.setAnswer(servicePath(kAccountList), Answer::envelope(QJsonArray()));

    Outcome login;
    // The non-ASCII value checks that the body the platform receives equals these parameters
    // exactly, and that the signature still verifies over it.
    const QJsonObject parameters{{QStringLiteral("identiCode"), QStringLiteral("abc")},
                                 {QStringLiteral("chinese"), QStringLiteral("登录")}};
    KZBaseHttpRequest::postKZQNHttpRequestWithUrl(kLogin, parameters, login.success(), login.failure());
    ASSERT_TRUE(login.wait());
    EXPECT_EQ(login.successes(), 1);

    Outcome accounts;
    // std::nullopt sends no parameters; a later check expects an empty body for this request.
    KZBaseHttpRequest::postKZQNHttpRequestWithUrl(kAccountList, std::nullopt, accounts.success(), accounts.failure());
    ASSERT_TRUE(accounts.wait());
    EXPECT_EQ(accounts.successes(), 1);

    // The requests the platform recorded for each path. The exact size of 1 also rules out
    // retries.
    const auto first = platform.requests(servicePath(kLogin));
    const auto second = platform.requests(servicePath(kAccountList));
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(second.size(), 1);
    // signatureChecked is asserted first, so signatureValid cannot pass just because no check ran.
    EXPECT_TRUE(first[0].signatureChecked);
    EXPECT_TRUE(first[0].signatureValid);
    EXPECT_TRUE(second[0].signatureValid);
    EXPECT_EQ(first[0].method, QByteArray("POST"));
    EXPECT_EQ(first[0].jsonBody(), parameters);
    EXPECT_TRUE(first[0].header("Content-Type").startsWith("application/json"));
    // With no stored code remap, the login request goes out under USERLOGINV2. The refresh test
    // later expects a remapped value here.
    EXPECT_EQ(first[0].header("APPSERVERCODE"), QByteArray("USERLOGINV2"));
    // The imei header must be present even though its value is empty.
    EXPECT_TRUE(first[0].hasHeader("imei"));
    EXPECT_TRUE(first[0].header("imei").isEmpty());
    // No body, and the HASHDATA of the previous request on the same client.
    EXPECT_TRUE(second[0].body.isEmpty());
    EXPECT_EQ(second[0].header("HASHDATA"), first[0].header("HASHDATA"));
    EXPECT_NE(second[0].header("TIMESTAMP"), QByteArray());
}

// One row of the envelope table. On failure, code and message are the expected completion values,
// and nullopt means the completion carries none. transportError says whether outcome.error() must
// be set. status is checked only when non-zero. alert says whether the alert hook must receive the
// message.
struct EnvelopeCase {
    const char *name;
    Answer answer;
    bool succeeds;
    std::optional<QString> code = {};
    std::optional<QString> message = {};
    bool transportError;
    int status;
    bool alert;
};

// Cases print as their names.
void PrintTo(const EnvelopeCase &row, std::ostream *out)
{
    *out << row.name;
}

// Rows rely on C++20 designated initializers, which must follow the field order. Success rows
// leave code and message at their empty defaults.
std::vector<EnvelopeCase> envelopeCases()
{
    // The platform's message that failing rows expect back unchanged, and that the alert row
    // expects the hook to receive.
    const QString m = QStringLiteral("平台消息");
    // Builds a raw {succ, result} body without Answer::envelope. This allows shapes that helper
    // may not produce: succ as text, result as text, or a numeric code.
    auto envelope = [](const QJsonValue &succ, const QJsonValue &result) {
        return Answer::json(QJsonObject{{QStringLiteral("succ"), succ}, {QStringLiteral("result"), result}});
    };
    // Expectations: object or list data succeeds, and so does succ given as the text "true".
    // Missing data or a text result fails with no code and the fixed local message. succ=false or
    // another code fails with the platform's code and message. A numeric code 0 fails and is
    // reported as "0". Only 900001 reaches the alert hook. Non-JSON bodies, an image content type
    // and HTTP 500 fail as transport errors carrying their status.
    return {
        {.name = "Success",
         .answer = Answer::envelope(QJsonObject{{QStringLiteral("k"), 1}}),
         .succeeds = true,
         .transportError = false,
         .status = 0,
         .alert = false},
        {.name = "EmptyObjectData",
         .answer = Answer::envelope(QJsonObject()),
         .succeeds = true,
         .transportError = false,
         .status = 0,
         .alert = false},
        {.name = "ListData",
         .answer = Answer::envelope(QJsonArray{1, 2}),
         .succeeds = true,
         .transportError = false,
         .status = 0,
         .alert = false},
        {.name = "SuccAsText",
         .answer = envelope(QStringLiteral("true"), QJsonObject{{QStringLiteral("code"), QStringLiteral("000000")},
                                                                {QStringLiteral("data"), QJsonObject()}}),
         .succeeds = true,
         .transportError = false,
         .status = 0,
         .alert = false},
        {.name = "NoData",
         .answer = Answer::envelope(QJsonValue(QJsonValue::Undefined)),
         .succeeds = false,
         .code = std::nullopt,
         .message = QStringLiteral("数据异常"),
         .transportError = false,
         .status = 0,
         .alert = false},
        {.name = "TextResult",
         .answer = envelope(true, QStringLiteral("000000")),
         .succeeds = false,
         .code = std::nullopt,
         .message = QStringLiteral("数据异常"),
         .transportError = false,
         .status = 0,
         .alert = false},
        {.name = "SuccFalse",
         .answer = Answer::envelope(QJsonObject(), QStringLiteral("000000"), m, false),
         .succeeds = false,
         .code = QStringLiteral("000000"),
         .message = m,
         .transportError = false,
         .status = 0,
         .alert = false},
        {.name = "AlertCode",
         .answer = Answer::envelope(QJsonObject(), QStringLiteral("900001"), m, true),
         .succeeds = false,
         .code = QStringLiteral("900001"),
         .message = m,
         .transportError = false,
         .status = 0,
         .alert = true},
        {.name = "NumericCodeZero",
         .answer = envelope(true, QJsonObject{{QStringLiteral("code"), 0},
                                              {QStringLiteral("msg"), m},
                                              {QStringLiteral("data"), QJsonObject()}}),
         .succeeds = false,
         .code = QStringLiteral("0"),
         .message = m,
         .transportError = false,
         .status = 0,
         .alert = false},
        {.name = "OtherCode",
         .answer = Answer::failure(QStringLiteral("1000007"), m),
         .succeeds = false,
         .code = QStringLiteral("1000007"),
         .message = m,
         .transportError = false,
         .status = 0,
         .alert = false},
        {.name = "NotJson",
         .answer = Answer::raw(200, "<html>oops</html>", "application/json"),
         .succeeds = false,
         .transportError = true,
         .status = 200,
         .alert = false},
        {.name = "UnacceptedType",
         .answer = Answer::raw(200, "{}", "image/png"),
         .succeeds = false,
         .transportError = true,
         .status = 200,
         .alert = false},
        {.name = "Http500",
         .answer = Answer::raw(500, "{}", "application/json"),
         .succeeds = false,
         .transportError = true,
         .status = 500,
         .alert = false},
    };
}

// Runs GivesOneCompletionOnTheMainThread once per EnvelopeCase row.
class Envelope : public PlatformTest, public ::testing::WithParamInterface<EnvelopeCase> {};

TEST_P(Envelope, GivesOneCompletionOnTheMainThread)
{
    // The row in use for this instance, from envelopeCases().
    const EnvelopeCase &c = GetParam();
    QStringList alerts;
    // Collects every alert message. The returned value is held in alertsSeen for the whole test.
    const auto alertsSeen = TestKit::overrideAlertHook([&alerts](const QString &message) { alerts << message; });
    // Queues this row's answer for the account-list path before the request is sent.
    platform.queueAnswer(servicePath(kAccountList), c.answer);

    Outcome outcome;
    // Sends with a parameter, so every row goes through a signed request with a body.
    KZBaseHttpRequest::postKZHttpRequestWithUrl(kAccountList, QJsonObject{{QStringLiteral("p"), 1}}, outcome.success(),
                                                outcome.failure());
    ASSERT_TRUE(outcome.wait());
    // Events are processed after the first completion, so a second completion or a late alert
    // would still be counted below.
    TestKit::processEvents();

    // Exactly one completion across success and failure, whatever the answer's shape.
    EXPECT_EQ(outcome.calls(), 1);
    EXPECT_TRUE(outcome.allOnMainThread());
    if (c.succeeds) {
        EXPECT_EQ(outcome.successes(), 1);
        // The success value is the whole decoded body object, envelope included, not only its
        // data.
        EXPECT_EQ(outcome.answer(), QJsonDocument::fromJson(c.answer.body).object());
    } else {
        EXPECT_EQ(outcome.failures(), 1);
        EXPECT_EQ(outcome.code(), c.code);
        EXPECT_EQ(outcome.message(), c.message);
        EXPECT_EQ(outcome.error().has_value(), c.transportError);
        // Only transport rows set a status (200 or 500), and it is compared only when an error
        // exists.
        if (outcome.error() && c.status) {
            EXPECT_EQ(outcome.error()->statusCode, c.status);
        }
    }
    // Only the AlertCode row expects the hook to see the platform message, once.
    EXPECT_EQ(alerts, c.alert ? QStringList{*c.message} : QStringList());
    // None of these answers starts the server-code countdown: timeOut stays at its resting value
    // kServerCodeInterval.
    EXPECT_EQ(GlobalData::shareInstance().timeOut.load(), KZBaseHttpRequest::kServerCodeInterval);
}

// One test instance per row of envelopeCases(), named through TestKit::RowName.
INSTANTIATE_TEST_SUITE_P(Answers, Envelope, ::testing::ValuesIn(envelopeCases()), TestKit::RowName());

// Two 444 answers in a row must start one refresh, not two. A third 444 during the countdown
// starts none. Only after the countdown ends does a fourth 444 start another.
TEST_F(PlatformRequest, Status444TwiceWithinTheHourRefreshesOnce)
{
    // Status 444 with an empty body on the account list, and an empty-object success for the
    // refresh.
    platform.setAnswer(servicePath(kAccountList), Answer::raw(444, "", "application/json"));
    platform.setAnswer(servicePath(kServiceCodes), Answer::envelope(QJsonObject()));

    Outcome first;
    Outcome second;
    // Both requests are sent before waiting on either, so both 444s are handled before the first
    // refresh can finish.
    KZBaseHttpRequest::postKZHttpRequestWithUrl(kAccountList, std::nullopt, first.success(), first.failure());
    KZBaseHttpRequest::postKZHttpRequestWithUrl(kAccountList, std::nullopt, second.success(), second.failure());
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(second.wait());
    // Each 444 fails as a transport error with status 444, with no platform code or message.
    for (const Outcome *o : {&first, &second}) {
        EXPECT_EQ(o->failures(), 1);
        EXPECT_FALSE(o->code().has_value());
        EXPECT_FALSE(o->message().has_value());
        ASSERT_TRUE(o->error().has_value());
        EXPECT_EQ(o->error()->statusCode, 444);
    }
    // Waits until the refresh reaches the platform once.
    ASSERT_TRUE(platform.waitForRequests(servicePath(kServiceCodes), 1));
    // The countdown has started: timeOut is one below kServerCodeInterval.
    EXPECT_EQ(GlobalData::shareInstance().timeOut.load(), KZBaseHttpRequest::kServerCodeInterval - 1);

    // A third 444 while the countdown runs starts nothing either.
    Outcome third;
    KZBaseHttpRequest::postKZHttpRequestWithUrl(kAccountList, std::nullopt, third.success(), third.failure());
    ASSERT_TRUE(third.wait());
    TestKit::processEvents();
    // Still one refresh request after the third 444.
    EXPECT_EQ(platform.requests(servicePath(kServiceCodes)).size(), 1);
    const auto refresh = platform.requests(servicePath(kServiceCodes)).first();
    // The refresh is sent with no body and without a HASH header.
    EXPECT_TRUE(refresh.body.isEmpty());
    EXPECT_FALSE(refresh.hasHeader("HASH"));

    // The countdown ends after an hour of ticks and lets the next one start.
    EXPECT_EQ(finishCountdown(), KZBaseHttpRequest::kServerCodeInterval - 1);
    EXPECT_EQ(GlobalData::shareInstance().timeOut.load(), KZBaseHttpRequest::kServerCodeInterval);
    // A weak pointer, so the test does not keep the client alive and can see it dropped.
    const std::weak_ptr<AppHttpClient> shared = AppHttpClient::sharedClient();
    Outcome fourth;
    KZBaseHttpRequest::postKZHttpRequestWithUrl(kAccountList, std::nullopt, fourth.success(), fourth.failure());
    ASSERT_TRUE(fourth.wait());
    // The fourth 444 starts the second refresh.
    EXPECT_TRUE(platform.waitForRequests(servicePath(kServiceCodes), 2));
    // The refresh's answer handled here, not left in flight past the test:
    // its success drops the shared clients.
    EXPECT_TRUE(TestKit::waitUntil([&] { return shared.expired(); }));
    TestKit::processEvents();
}

// A refresh whose data is an object is stored under newestServerCodeDic. The next login then goes
// out under the mapped code USERLOGINV3 and still signs correctly.
TEST_F(PlatformRequest, RefreshWithObjectDataRemapsTheNextLogin)
{
    platform.setAnswer(servicePath(kServiceCodes),
                       Answer::envelope(QJsonObject{{QStringLiteral("USERLOGINV2"), QStringLiteral("USERLOGINV3")}}));
    platform.setAnswer(servicePath(kLogin), Answer::envelope(QJsonObject()));
    // Watched weakly so its expiry shows that the refresh's success dropped it.
    const std::weak_ptr<AppHttpClient> before = AppHttpClient::shardQNClient();

    // Called directly, without any 444 or countdown.
    KZBaseHttpRequest::getNewestRequestServerCode();
    ASSERT_TRUE(TestKit::waitUntil([&] { return before.expired(); })); // dropped on the refresh's success
    // The object data is stored exactly as the platform sent it.
    EXPECT_EQ(UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("newestServerCodeDic")).toMap(),
              (QVariantMap{{QStringLiteral("USERLOGINV2"), QStringLiteral("USERLOGINV3")}}));

    Outcome login;
    KZBaseHttpRequest::postKZQNHttpRequestWithUrl(kLogin, QJsonObject{{QStringLiteral("a"), 1}}, login.success(),
                                                  login.failure());
    ASSERT_TRUE(login.wait());
    const auto sent = platform.requests(servicePath(kLogin));
    ASSERT_EQ(sent.size(), 1);
    // The stored map turns USERLOGINV2 into USERLOGINV3 on the next login.
    EXPECT_EQ(sent[0].header("APPSERVERCODE"), QByteArray("USERLOGINV3"));
    EXPECT_TRUE(sent[0].signatureValid);
}

// Data given as a list still drops the clients, but leaves the stored code map as it was.
TEST_F(PlatformRequest, RefreshWithListDataDropsClientsAndKeepsTheMap)
{
    // A map stored before the refresh, which must survive it unchanged.
    const QVariantMap old{{QStringLiteral("USERLOGINV2"), QStringLiteral("USERLOGINV9")}};
    UserDefaults::standardUserDefaults().setObject(old, QStringLiteral("newestServerCodeDic"));
    platform.setAnswer(servicePath(kServiceCodes), Answer::envelope(QJsonArray{QStringLiteral("x")}));
    const std::weak_ptr<AppHttpClient> before = AppHttpClient::sharedClient();

    KZBaseHttpRequest::getNewestRequestServerCode();
    // The shared client is dropped on this success too.
    ASSERT_TRUE(TestKit::waitUntil([&] { return before.expired(); }));
    EXPECT_EQ(UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("newestServerCodeDic")).toMap(), old);
}

// A refresh answered with a failure leaves the client, the stored map and the countdown as the
// refresh left them.
TEST_F(PlatformRequest, FailedRefreshChangesNothing)
{
    platform.setAnswer(servicePath(kServiceCodes), Answer::failure(QStringLiteral("000001"), QStringLiteral("no")));
    // A strong pointer keeps the old client alive, so an equal pointer afterwards can only mean
    // the same client, not a new one at a reused address.
    const std::shared_ptr<AppHttpClient> before = AppHttpClient::sharedClient();

    KZBaseHttpRequest::getNewestRequestServerCode();
    // Waits for the refresh to reach the platform. Events are then processed so its failure is
    // handled before the checks.
    ASSERT_TRUE(platform.waitForRequests(servicePath(kServiceCodes), 1));
    TestKit::processEvents();
    EXPECT_EQ(AppHttpClient::sharedClient(), before);
    EXPECT_FALSE(UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("newestServerCodeDic")).isValid());
    // The direct refresh still moved timeOut away from kServerCodeInterval, and its failure did
    // not put it back.
    EXPECT_NE(GlobalData::shareInstance().timeOut.load(), KZBaseHttpRequest::kServerCodeInterval);
}

// Only the configured certificate lets a request through. A different certificate or a missing
// file stops the request before the platform sees it.
TEST_F(PlatformRequest, PinningAcceptsOnlyTheConfiguredCertificate)
{
    platform.setAnswer(servicePath(kAccountList), Answer::envelope(QJsonObject()));
    // A second platform, started only so its certificate can be written to a file and pinned.
    testplatform::TestPlatform other;
    ASSERT_TRUE(other.start());
    const QString otherPath = home.path() + QStringLiteral("/other.pem");
    ASSERT_TRUE(other.writeCertificate(otherPath));

    struct Case {
        const char *name;
        QString pinned;
        bool reaches;
        std::optional<KZHttpError::Kind> kind;
    };
    // A missing file must fail with kind Pinning. For another certificate the error kind is not
    // checked, only that an error exists.
    const Case cases[] = {
        {.name = "another certificate", .pinned = otherPath, .reaches = false, .kind = std::nullopt},
        {.name = "missing file",
         .pinned = home.path() + QStringLiteral("/none.pem"),
         .reaches = false,
         .kind = KZHttpError::Kind::Pinning},
        {.name = "the platform's", .pinned = certificatePath, .reaches = true, .kind = std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case counts only its own requests.
        platform.clearRequests();
        ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kPinnedCertificates), c.pinned));
        // Clients are dropped so the next request builds one that reads the pinning just set.
        AppHttpClient::destoryAllInstance();

        Outcome outcome;
        KZBaseHttpRequest::postKZHttpRequestWithUrl(kAccountList, std::nullopt, outcome.success(), outcome.failure());
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.successes() == 1, c.reaches);
        // A rejected connection records no request on the platform.
        EXPECT_EQ(platform.requests(servicePath(kAccountList)).size(), c.reaches ? 1 : 0);
        if (!c.reaches) {
            ASSERT_TRUE(outcome.error().has_value());
            if (c.kind) {
                EXPECT_EQ(outcome.error()->kind, *c.kind);
            }
            // Each failure must describe itself.
            EXPECT_FALSE(outcome.error()->description.isEmpty());
        }
    }
}

// A 10,000-byte request with a 300-byte answer must be recorded as one sent row and one received
// row. The rows carry those byte counts and the network status set here.
TEST_F(PlatformRequest, TrafficRowsAddUpToTheBodyBytes)
{
    // Status 2 must appear on every row written during this test; it is reset to 0 at the end.
    KZNetFlowRecorder::shared().setRequestNetStatus(2);
    // {"blob":"xxx…"} of exactly 10,000 bytes, and an answer of 300.
    const QJsonObject parameters{{QStringLiteral("blob"), QString(10000 - 11, QLatin1Char('x'))}};
    QByteArray answer = QJsonDocument(QJsonObject{{QStringLiteral("succ"), true},
                                                  {QStringLiteral("result"),
                                                   QJsonObject{{QStringLiteral("code"), QStringLiteral("000000")},
                                                               {QStringLiteral("data"), QStringLiteral("")}}}})
                            .toJson(QJsonDocument::Compact);
    // Trailing spaces keep the JSON valid and pad the answer to exactly 300 bytes. The size check
    // after this line catches an envelope longer than 300 bytes.
    answer.append(QByteArray(300 - answer.size(), ' '));
    ASSERT_EQ(answer.size(), 300);
    // Sent raw, so the padding reaches the client as is.
    platform.setAnswer(servicePath(kAccountList), Answer::raw(200, answer, "application/json"));

    Outcome outcome;
    KZBaseHttpRequest::postKZHttpRequestWithUrl(kAccountList, parameters, outcome.success(), outcome.failure());
    ASSERT_TRUE(outcome.wait());
    ASSERT_EQ(outcome.successes(), 1);
    const auto received = platform.requests(servicePath(kAccountList));
    ASSERT_EQ(received.size(), 1);
    // Confirms that the body on the wire is the 10,000 bytes the rows are expected to add up to.
    ASSERT_EQ(received[0].body.size(), 10000);

    // Runs an empty task synchronously on the recorder's queue, so rows queued before it are
    // written before the query.
    KZNetFlowRecorder::shared().queue().sync([] {});
    quint64 sent = 0;
    quint64 got = 0;
    // One row per direction for the whole transfer, not one per chunk.
    EXPECT_EQ(KZNetFlowOperation::queryAllNetFlow().size(), 2);
    // An IOType of 1 counts as sent; any other value counts as received.
    for (const KZNetFlowModel &row : KZNetFlowOperation::queryAllNetFlow()) {
        EXPECT_EQ(row.netStatus, 2);
        EXPECT_FALSE(row.timeStamp.isEmpty());
        (row.IOType == 1 ? sent : got) += row.flowLength;
    }
    EXPECT_EQ(sent, 10000u);
    EXPECT_EQ(got, 300u);
    // Resets the status so later tests do not write rows with status 2.
    KZNetFlowRecorder::shared().setRequestNetStatus(0);
}

// A slow transfer writes as many rows as a fast one: the count depends on
// the bytes, not on the time the transfer takes.
TEST_F(PlatformRequest, SlowTransferWritesOneRowPerDirection)
{
    // 20,000 bytes paced over 6 seconds, so the answer arrives in many chunks across a long time.
    Answer slow = Answer::raw(200, QByteArray(20000, 'a'), "application/octet-stream");
    slow.paceMilliseconds = 6000; // longer than any periodic write
    platform.setAnswer(QStringLiteral("/files/slow"), slow);
    // The client is rooted at /files/, so the path "slow" resolves to /files/slow, outside the
    // signed platform paths.
    auto client = KZHttpClient::make<KZHttpClient>(QUrl(QStringLiteral("https://%1/files/").arg(platform.host())));
    QByteArray streamed;
    TestKit::CompletionSpy<std::function<void(const KZHttpResponse &)>> finished;
    KZHttpClient::Handlers handlers;
    handlers.data = [&](const QByteArray &chunk) { streamed += chunk; };
    handlers.finished = finished.callback();
    client->send("POST", client->requestWithPath(QStringLiteral("slow")), QByteArray(300, 'b'), std::move(handlers));
    // A 30-second wait, well past the 6-second pacing.
    ASSERT_TRUE(finished.waitOnce(std::chrono::seconds(30)));
    ASSERT_FALSE(finished.arg<0>().error.has_value());
    ASSERT_EQ(streamed.size(), 20000);

    // Waits for queued row writes, as in the test above.
    KZNetFlowRecorder::shared().queue().sync([] {});
    const QList<KZNetFlowModel> rows = KZNetFlowOperation::queryAllNetFlow();
    ASSERT_EQ(rows.size(), 2);
    // The sent row holds the 300-byte request body and the received row the 20,000-byte answer,
    // with no rows for chunks or elapsed time.
    for (const KZNetFlowModel &row : rows)
        EXPECT_EQ(row.flowLength, row.IOType == KZNetFlowRecorder::kSent ? 300u : 20000u);
}

// What a tally writes, on a clock the test sets: one row per day, and one
// for every whole sample size, whatever the chunks.
TEST_F(PlatformRequest, TrafficTallySplitsAtMidnightAndAtTheSampleSize)
{
    // 23:59:58 local time on 1 March of the given year, two seconds before midnight.
    auto evening = [](int year) { return QDateTime(QDate(year, 3, 1), QTime(23, 59, 58)).toMSecsSinceEpoch(); };
    // The size at which the tally writes a full row.
    const quint64 sample = KZNetFlowTally::kSampleBytes;
    struct Chunk {
        qint64 atMs;
        quint64 bytes;
    };
    // rows are the expected (bytes, timestamp) pairs. A row's timestamp is the clock at the last
    // chunk that went into it.
    struct Case {
        const char *name;
        std::vector<Chunk> chunks;
        std::vector<std::pair<quint64, QString>> rows; // bytes and time
    };
    // Each case uses its own year, so its rows can be picked out of the shared table.
    const qint64 a = evening(2026), b = evening(2027), c = evening(2028);
    // Traced: 10+20+30 over ten minutes of the same day gives one row of 60 at 23:59:58. At b,
    // 100+1 by 23:59:59 make 101, and the 7+8 after midnight make 15 at 00:00:02. Adding
    // sample/2+3 at :49 and sample at :50 passes one sample, written at :50. The remaining
    // sample/2+3 plus sample-3 at :51 pass another. The leftover sample/2 is written when the
    // tally ends, stamped :51.
    const std::vector<Case> cases{
        {"minutes within a day",
         {{a - 600000, 10}, {a - 300000, 20}, {a, 30}},
         {{60, QStringLiteral("2026-03-01 23:59:58")}}},
        {"across midnight",
         {{b, 100}, {b + 1000, 1}, {b + 3000, 7}, {b + 4000, 8}},
         {{101, QStringLiteral("2027-03-01 23:59:59")}, {15, QStringLiteral("2027-03-02 00:00:02")}}},
        {"two and a half samples",
         {{c - 9000, sample / 2 + 3}, {c - 8000, sample}, {c - 7000, sample - 3}},
         {{sample, QStringLiteral("2028-03-01 23:59:50")},
          {sample, QStringLiteral("2028-03-01 23:59:51")},
          {sample / 2, QStringLiteral("2028-03-01 23:59:51")}}},
    };
    // Each case checks only the rows it adds.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drains earlier writes so the count taken before this case is complete.
        KZNetFlowRecorder::shared().queue().sync([] {});
        const qsizetype before = KZNetFlowOperation::queryAllNetFlow().size();
        // The tally reads time only from this variable, which the loop sets before each chunk.
        qint64 clock = 0;
        {
            // The inner scope ends the tally before the queue is drained; its last, partial row is
            // expected then.
            KZNetFlowTally tally(KZNetFlowRecorder::kReceived, [&clock] { return clock; });
            for (const Chunk &chunk : c.chunks) {
                clock = chunk.atMs;
                tally.add(chunk.bytes);
            }
        }
        // Waits for the rows the tally queued, including the one written at its end.
        KZNetFlowRecorder::shared().queue().sync([] {});
        // Each case on its own year, so its rows are told from the earlier cases'.
        std::vector<std::pair<quint64, QString>> rows;
        for (const KZNetFlowModel &row : KZNetFlowOperation::queryAllNetFlow()) {
            EXPECT_EQ(row.IOType, KZNetFlowRecorder::kReceived);
            rows.emplace_back(row.flowLength, row.timeStamp);
        }
        // The table grew by exactly this case's row count.
        EXPECT_EQ(qsizetype(rows.size()), before + qsizetype(c.rows.size()));
        std::vector<std::pair<quint64, QString>> expected = c.rows;
        std::sort(expected.begin(), expected.end());
        // After sorting, expected.front() is one of this case's rows. Its first four characters
        // are the case's year, so rows from other years are removed before comparing.
        std::erase_if(rows, [&](const auto &row) { return !row.second.startsWith(expected.front().second.left(4)); });
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, expected);
    }
}

// TCP_NODELAY of each of this process's TCP connections to `port`.
QList<int> noDelayOfConnectionsTo(int port)
{
    // Inspects every open descriptor of the process. Descriptors that are not IPv4 sockets
    // connected to the port are skipped.
    QList<int> flags;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System is needed to list socket descriptors: their /proc entries are links that do not
    // resolve to files.
    for (const QString &name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const int fd = name.toInt();
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // getpeername fails for non-sockets and unconnected sockets, which skips them.
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        int flag = -1;
        // Reset because getpeername overwrote the length with the address size.
        length = sizeof flag;
        // A flag is recorded only when it could be read, so the list may be shorter than the
        // number of connections found.
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &flag, &length) == 0)
            flags << flag;
    }
    return flags;
}

// Qt's client leaves Nagle's algorithm on; a body sent in pieces would wait
// for the platform's delayed acknowledgement. The app's connections send at
// once.
TEST_F(PlatformRequest, ConnectionsToThePlatformSendWithoutDelay)
{
    // A 300,000-byte body is large enough to be written in many pieces.
    platform.setAnswer(QStringLiteral("/files/blob"), Answer::raw(200, QByteArray("ok"), "text/plain"));
    auto client = KZHttpClient::make<KZHttpClient>(QUrl(QStringLiteral("https://%1/files/").arg(platform.host())));
    TestKit::CompletionSpy<std::function<void(const KZHttpResponse &)>> finished;
    KZHttpClient::Handlers handlers;
    handlers.finished = finished.callback();
    client->send("POST", client->requestWithPath(QStringLiteral("blob")), QByteArray(300000, 'b'), std::move(handlers));
    ASSERT_TRUE(finished.waitOnce());
    ASSERT_EQ(finished.arg<0>().statusCode, 200);
    // The connection stays open for the next request.
    const QList<int> flags = noDelayOfConnectionsTo(QUrl(QStringLiteral("https://") + platform.host()).port());
    // At least one connection must be found, so the check below cannot pass on an empty list.
    ASSERT_FALSE(flags.isEmpty());
    // Every found connection must have TCP_NODELAY set to 1.
    EXPECT_EQ(flags, QList<int>(flags.size(), 1));
}

// Upload and download progress are reported as increments, and every callback runs on the main
// thread. With a data handler set, the answer is streamed to it and not kept in the response body.
TEST_F(PlatformRequest, ClientReportsProgressAndStreamsChunks)
{
    // A plain file outside the signed roots.
    platform.setAnswer(QStringLiteral("/files/blob"),
                       Answer::raw(200, QByteArray(5000, 'a'), "application/octet-stream"));
    auto client = KZHttpClient::make<KZHttpClient>(QUrl(QStringLiteral("https://%1/files/").arg(platform.host())));
    qint64 sent = 0;
    qint64 received = 0;
    QByteArray streamed;
    TestKit::CompletionSpy<std::function<void(const KZHttpResponse &)>> finished;
    // Starts true and is ANDed in each callback, so a single call off the main thread makes it
    // false.
    bool onMain = true;
    KZHttpClient::Handlers handlers;
    // bytes is the increment and total the count so far: the running sum must equal total on every
    // call.
    handlers.uploadProgress = [&](qint64 bytes, qint64 total, qint64) {
        sent += bytes;
        EXPECT_EQ(sent, total);
        onMain = onMain && onMainThread();
    };
    handlers.downloadProgress = [&](qint64 bytes, qint64 total, qint64) {
        received += bytes;
        EXPECT_EQ(received, total);
        onMain = onMain && onMainThread();
    };
    handlers.data = [&](const QByteArray &chunk) { streamed += chunk; };
    handlers.finished = finished.callback();
    client->send("POST", client->requestWithPath(QStringLiteral("blob")), QByteArray(7000, 'b'), std::move(handlers));
    ASSERT_TRUE(finished.waitOnce());
    EXPECT_TRUE(onMain && finished.allOnMainThread());
    const KZHttpResponse answer = finished.arg<0>();
    // 7,000 bytes were sent and 5,000 received in total.
    EXPECT_EQ(sent, 7000);
    EXPECT_EQ(received, 5000);
    EXPECT_EQ(streamed, QByteArray(5000, 'a'));
    // The data handler took the whole answer, so the body is empty. Compare the bounded test,
    // where no handler is set and the body is kept.
    EXPECT_TRUE(answer.body.isEmpty());
    EXPECT_EQ(answer.statusCode, 200);
    EXPECT_FALSE(answer.error.has_value());
}

// A server that sends too much, or drips its answer in, ends the transfer
// with a failure that says so.
TEST_F(PlatformRequest, AnswersAreBoundedInSizeAndTime)
{
    // A zero maxBodyBytes or deadlineMs means the caller sets no bound. configuredCap, when given,
    // is set in AppConfig first. error is text the failure description must contain.
    struct Case {
        const char *name;
        int bodyBytes;
        int paceMs = 0;
        qint64 maxBodyBytes = 0;
        qint64 deadlineMs = 0;
        const char *configuredCap = nullptr;
        const char *error = nullptr; // nullptr: a good answer
    };
    // A 300 ms deadline is described as "0.3 s". The last case sets its cap only through the
    // configuration.
    const Case cases[] = {
        {.name = "within the bounds", .bodyBytes = 500, .maxBodyBytes = 1000, .deadlineMs = 10000},
        {.name = "above the cap", .bodyBytes = 5000, .maxBodyBytes = 1000, .error = "larger than 1000 bytes"},
        {.name = "dripping past the deadline",
         .bodyBytes = 200,
         .paceMs = 5000,
         .deadlineMs = 300,
         .error = "no complete answer within 0.3 s"},
        {.name = "the configured cap", .bodyBytes = 5000, .configuredCap = "1000", .error = "larger than 1000 bytes"},
    };
    // One client serves every case, with each case replacing the answer at the same path.
    auto client = KZHttpClient::make<KZHttpClient>(QUrl(QStringLiteral("https://%1/files/").arg(platform.host())));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer = Answer::raw(200, QByteArray(c.bodyBytes, 'a'), "application/octet-stream");
        answer.paceMilliseconds = c.paceMs;
        platform.setAnswer(QStringLiteral("/files/bounded"), answer);
        if (c.configuredCap) {
            ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kMaxAnswerBytes), c.configuredCap));
        }
        TestKit::CompletionSpy<std::function<void(const KZHttpResponse &)>> finished;
        KZHttpClient::Handlers handlers;
        handlers.maxBodyBytes = c.maxBodyBytes;
        handlers.deadlineMs = c.deadlineMs;
        handlers.finished = finished.callback();
        client->send("GET", client->requestWithPath(QStringLiteral("bounded")), QByteArray(), std::move(handlers));
        ASSERT_TRUE(finished.waitOnce());
        // The cap goes back to 8,388,608 bytes (8 × 1024 × 1024) before any assertion below can
        // end the test, so later cases and tests see the default.
        AppConfig::shared().setValue(QLatin1String(AppConfig::kMaxAnswerBytes), QStringLiteral("8388608"));
        const KZHttpResponse response = finished.arg<0>();
        if (!c.error) {
            EXPECT_FALSE(response.error.has_value());
            EXPECT_EQ(response.body.size(), c.bodyBytes);
            continue;
        }
        ASSERT_TRUE(response.error.has_value());
        EXPECT_TRUE(response.error->description.contains(QLatin1String(c.error)))
            << response.error->description.toStdString();
        // A failed transfer hands back no partial body.
        EXPECT_TRUE(response.body.isEmpty());
    }
}

// Without a bound of their own, requests kept in memory carry the client's:
// the 15 s idle time-out on each request it builds, and the configured
// whole-answer deadline (300 s unless configured), which ends an answer that
// drips in too slowly for the idle time-out ever to fire.
TEST_F(PlatformRequest, RequestsWithoutBoundsOfTheirOwnGetTheDefaults)
{
    // The fixture configures neither.
    EXPECT_EQ(AppConfig::shared().answerDeadlineSeconds(), 300);
    // 8,388,608 is 8 × 1024 × 1024 bytes.
    EXPECT_EQ(AppConfig::shared().maxAnswerBytes(), 8388608);
    auto plain = KZHttpClient::make<KZHttpClient>(QUrl(QStringLiteral("https://%1/files/").arg(platform.host())));
    // A plain client's request carries a 15,000 ms transfer time-out.
    EXPECT_EQ(plain->requestWithPath(QStringLiteral("x")).transferTimeout(), 15000);
    const auto platformClient = AppHttpClient::sharedClient();
    // Signed platform requests, with or without parameters, carry the same 15-second time-out.
    EXPECT_EQ(platformClient->signedRequest(kLogin, QJsonObject{}).request.transferTimeout(), 15000);
    EXPECT_EQ(platformClient->signedRequest(kAccountList, std::nullopt, false).request.transferTimeout(), 15000);

    // A second's deadline from the configuration, none from the caller.
    ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kAnswerDeadlineSeconds), QStringLiteral("1")));
    Answer dripping = Answer::raw(200, QByteArray(200, 'a'), "application/octet-stream");
    // 200 bytes paced over 20 seconds. Only the configured 1-second deadline can end the transfer
    // quickly.
    dripping.paceMilliseconds = 20000;
    platform.setAnswer(QStringLiteral("/files/dripping"), dripping);
    TestKit::CompletionSpy<std::function<void(const KZHttpResponse &)>> finished;
    KZHttpClient::Handlers handlers;
    handlers.finished = finished.callback();
    plain->send("GET", plain->requestWithPath(QStringLiteral("dripping")), QByteArray(), std::move(handlers));
    ASSERT_TRUE(finished.waitOnce());
    // The deadline goes back to 300 seconds before the assertions below can end the test.
    AppConfig::shared().setValue(QLatin1String(AppConfig::kAnswerDeadlineSeconds), QStringLiteral("300"));
    ASSERT_TRUE(finished.arg<0>().error.has_value());
    EXPECT_TRUE(finished.arg<0>().error->description.contains(QLatin1String("no complete answer within 1 s")))
        << finished.arg<0>().error->description.toStdString();
}

// A client with a transfer in flight outlives the last event loop; as the
// application goes its manager's thread must end, not run on past Qt's
// network globals and close its socket there.
TEST_F(PlatformRequest, ClosingTheManagersEndsTheirThreadsWithATransferInFlight)
{
    // A minute-long answer keeps the transfer in flight for the whole test.
    Answer slow = Answer::raw(200, QByteArray(200, 'a'), "application/octet-stream");
    slow.paceMilliseconds = 60 * 1000;
    platform.setAnswer(QStringLiteral("/files/slow"), slow);
    auto client = KZHttpClient::make<KZHttpClient>(QUrl(QStringLiteral("https://%1/files/").arg(platform.host())));
    TestKit::CompletionSpy<std::function<void(const KZHttpResponse &)>> finished;
    KZHttpClient::Handlers handlers;
    handlers.finished = finished.callback();
    client->send("GET", client->requestWithPath(QStringLiteral("slow")), QByteArray(), std::move(handlers));
    // Waits until the platform has the request, so the transfer is surely under way.
    ASSERT_TRUE(platform.waitForRequests(QStringLiteral("/files/slow")));
    client.reset(); // the transfer holds it now
    // A manager thread exists before closing, so the wait below has something to end.
    ASSERT_GT(managerThreads(), 0);

    KZHttpClient::closeNetworkManagers();
    EXPECT_TRUE(TestKit::waitUntil([] { return managerThreads() == 0; }));
    TestKit::processEvents();
    // Closing the managers delivers no completion for the cut-off transfer.
    EXPECT_EQ(finished.calls(), 0);
}

TEST_F(PlatformRequest, RequestsFromAnyThreadCompleteOnTheMainThread)
{
    // Clients are dropped so the worker thread is the one that creates the client.
    platform.setAnswer(servicePath(kAccountList), Answer::envelope(QJsonObject()));
    AppHttpClient::destoryAllInstance();
    Outcome outcome;
    // The first use of the client also happens off the main thread.
    std::thread worker([&outcome] {
        KZBaseHttpRequest::postKZHttpRequestWithUrl(kAccountList, QJsonObject{{QStringLiteral("t"), 1}},
                                                    outcome.success(), outcome.failure());
    });
    // The worker has only sent the request. The completion must still arrive on the main thread.
    worker.join();
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.successes(), 1);
    EXPECT_TRUE(outcome.allOnMainThread());
    ASSERT_EQ(platform.requests(servicePath(kAccountList)).size(), 1);
    // A client first built off the main thread still signs correctly.
    EXPECT_TRUE(platform.requests(servicePath(kAccountList)).first().signatureValid);
}

TEST_F(PlatformRequest, MissingCompletionsAreNeverCalled)
{
    // A failure with code 900001, the code that raised an alert in the envelope table, sent with
    // no completions to call.
    platform.setAnswer(servicePath(kAccountList), Answer::failure(QStringLiteral("900001"), QStringLiteral("m")));
    platform.setAnswer(servicePath(kLogin), Answer::envelope(QJsonObject()));
    // Empty completions on both a failing and a succeeding answer; neither may be called.
    KZBaseHttpRequest::postKZHttpRequestWithUrl(kAccountList, std::nullopt, {}, {});
    KZBaseHttpRequest::postKZHttpRequestWithUrl(kLogin, std::nullopt, {}, {});
    ASSERT_TRUE(platform.waitForRequests(servicePath(kAccountList), 1));
    ASSERT_TRUE(platform.waitForRequests(servicePath(kLogin), 1));
    // A later request on the same client is answered, so the two above were handled.
    Outcome sentinel;
    // The sentinel's success shows that the two requests above finished without incident.
    KZBaseHttpRequest::postKZHttpRequestWithUrl(kLogin, std::nullopt, sentinel.success(), sentinel.failure());
    ASSERT_TRUE(sentinel.wait());
    EXPECT_EQ(sentinel.successes(), 1);
}

// A GET puts its parameters in the query, and its answer is delivered as sent, without envelope
// handling.
TEST_F(PlatformRequest, GetSendsParametersInTheQueryAndSkipsTheEnvelope)
{
    // A bare JSON array with no {succ, result} wrapper, which the POST path would reject.
    platform.setAnswer(servicePath(kAccountList), Answer::json(QJsonArray{1, 2}));
    Outcome outcome;
    KZBaseHttpRequest::getKZHttpRequestWithUrl(
        kAccountList, QJsonObject{{QStringLiteral("b"), QStringLiteral("x y")}, {QStringLiteral("a"), 1}},
        outcome.success(), outcome.failure());
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.successes(), 1);
    // The array itself is the success value.
    EXPECT_EQ(outcome.answer(), QJsonValue(QJsonArray{1, 2}));
    const auto sent = platform.requests(servicePath(kAccountList));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, QByteArray("GET"));
    // Keys come out in sorted order (QJsonObject keeps its keys sorted), and the space is encoded
    // as %20.
    EXPECT_EQ(sent[0].query, QStringLiteral("a=1&b=x%20y"));
}

} // namespace
