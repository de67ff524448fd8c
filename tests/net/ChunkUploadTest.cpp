// Resumable chunked upload against the test platform's chunk store: chunk
// offsets, byte-identical arrival, resuming from the platform's count after a
// pause or a failed chunk, and the answers that must end the chain.

#include "NetFixture.h"
#include "NetNotifications.h"

#include "DemoData.h"
#include "KZUploadManager.h"
#include "NotificationCenter.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QRandomGenerator>

namespace {

using testplatform::Answer;

// The state request that tells how many bytes the platform already holds before any chunk is sent.
const QString kState = QStringLiteral("category/savefileinfo.do");
// Each chunk goes to this path with its start offset in the "range" header.
const QString kChunk = QStringLiteral("category/saveblock.do");
// With 2097152-byte chunks, 5000000 bytes take three chunks starting at 0, 2097152 and 4194304,
// the last one 805848 bytes long; progress after each is 2097152/5000000 ≈ 41.9, so 42, then ≈
// 83.9, so 84, then 100.
constexpr qsizetype kFileSize = 5000000;
// Only a guard: every wait ends on the notification it waits for, which a
// sanitizer build under load can take many seconds to reach.
constexpr auto kGuard = std::chrono::seconds(120);

// Every upload notification in the order posted: "name object".
struct Events : QObject {
    // Success is stored as its bare name; every other notification as the name, a space and the
    // text of its object (a percentage or the local path).
    QStringList seen;
    // The file model that the success notification carries, with its final range and file code.
    std::optional<KZFileModel> finished;
    // Called with the percentage text of each progress notification, so a test can pause or queue
    // a failure partway through.
    std::function<void(const QString &)> onProgress;
    Events()
    {
        for (const char *name : {NetNotifications::kUploadProgress, NetNotifications::kUploadExist,
                                 NetNotifications::kUploadSuccess, NetNotifications::kUploadFailed}) {
            const QString n = QLatin1String(name);
            // The observer's context is this object, and n is captured by value, so each handler
            // knows which of the four names it serves.
            NotificationCenter::defaultCenter().addObserver(this, n, [this, n](const Notification &note) {
                if (n == QLatin1String(NetNotifications::kUploadSuccess)) {
                    finished = note.object.value<KZFileModel>();
                    seen << n;
                    return;
                }
                seen << n + QLatin1Char(' ') + note.object.toString();
                if (onProgress && n == QLatin1String(NetNotifications::kUploadProgress))
                    onProgress(note.object.toString());
            });
        }
    }
    // True once success, failure or "exists" has been posted; progress alone never ends the wait.
    bool ended() const
    {
        return std::any_of(seen.cbegin(), seen.cend(), [](const QString &s) {
            return s.startsWith(QLatin1String(NetNotifications::kUploadSuccess)) ||
                   s.startsWith(QLatin1String(NetNotifications::kUploadFailed)) ||
                   s.startsWith(QLatin1String(NetNotifications::kUploadExist));
        });
    }
};

class ChunkUploadTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // The demo data supplies the chunk store that uploadedBytes later reads back.
        platform.loadDemoData();
        GlobalData::shareInstance().qnServerCode.uploadUrl = serviceRoot();
        // A fixed seed gives the same 5000000 bytes, and so the same MD5, on every run.
        QRandomGenerator generator(20240501);
        bytes.resize(kFileSize);
        for (qsizetype i = 0; i < kFileSize; ++i)
            bytes[i] = char(generator.bounded(256));
        file.fileLocalPath = home.path() + QStringLiteral("/Documents/clip.mp4");
        ASSERT_TRUE(TestKit::writeFile(file.fileLocalPath, bytes));
        file.fileName = QStringLiteral("clip.mp4");
        file.fileType = QStringLiteral("video");
        // Upper-case hex MD5 of the bytes; the platform files the uploaded bytes under this value,
        // and every chunk must send it as the hashcode header.
        file.hashCode = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
        file.fileSize = quint64(kFileSize);
    }
    void TearDown() override
    {
        // Pauses the shared upload manager, so an upload still running stops before the base
        // fixture tears down.
        KZUploadManager::sharedUploadManager().pauseUpload();
        PlatformTest::TearDown();
    }

    // The progress callback keeps the second argument it receives, and the error callback counts
    // transport failures, which post no notification.
    void start()
    {
        KZUploadManager::sharedUploadManager().startUploadFile(
            file, [this](qint64, qint64 total, qint64) { lastProgress = total; },
            [this](const KZHttpError &) { ++transportFailures; });
    }
    // The "range" header of every chunk request in arrival order, that is, the start offset of
    // each chunk sent.
    QList<QByteArray> chunkRanges() const
    {
        QList<QByteArray> ranges;
        for (const auto &r : platform.requests(servicePath(kChunk)))
            ranges << r.header("range");
        return ranges;
    }

    QByteArray bytes;
    KZFileModel file;
    qint64 lastProgress = 0;
    int transportFailures = 0;
};

TEST_F(ChunkUploadTest, ThreeChunksArriveByteIdentical)
{
    Events events;
    start();
    ASSERT_TRUE(TestKit::waitUntil([&] { return events.ended(); }, kGuard));

    EXPECT_EQ(events.seen,
              (QStringList{"KUPLOAD_GETINFO_PROGRESS 0", "KUPLOAD_GETINFO_PROGRESS 42", "KUPLOAD_GETINFO_PROGRESS 84",
                           "KUPLOAD_GETINFO_PROGRESS 100", "KUPLOAD_SUCCESS"}));
    // Exactly three chunks at 2 MiB steps; none is sent twice.
    EXPECT_EQ(chunkRanges(), (QList<QByteArray>{"0", "2097152", "4194304"}));
    EXPECT_EQ(testplatform::DemoData::uploadedBytes(platform, file.hashCode), bytes);
    ASSERT_TRUE(events.finished);
    EXPECT_TRUE(events.finished->isFinshed);
    EXPECT_EQ(events.finished->range, quint64(kFileSize));
    EXPECT_FALSE(events.finished->fileCode.isEmpty());
    EXPECT_GT(lastProgress, 0);
    EXPECT_EQ(transportFailures, 0);

    const auto chunks = platform.requests(servicePath(kChunk));
    for (const auto &r : chunks) {
        EXPECT_TRUE(r.signatureValid);
        EXPECT_EQ(r.header("APPSERVERCODE"), QByteArray("SAVEBLOCK"));
        EXPECT_EQ(r.header("hashcode"), file.hashCode.toUtf8());
        EXPECT_EQ(r.header("username"), AppConfig::shared().uploadUserName().toUtf8());
        EXPECT_TRUE(r.body.contains(R"(name="ipk"; filename="clip.mp4")"));
        EXPECT_TRUE(r.body.contains("Content-Type: clip/mp4\r\n"));
    }
    EXPECT_EQ(platform.requests(servicePath(kState)).first().jsonBody().value(QStringLiteral("username")).toString(),
              AppConfig::shared().uploadUserName());
}

TEST_F(ChunkUploadTest, ResumesFromThePlatformsCountAfterAPause)
{
    Events events;
    // Pausing at 42 stops the upload after the first chunk is accepted.
    events.onProgress = [](const QString &percent) {
        if (percent == QLatin1String("42"))
            KZUploadManager::sharedUploadManager().pauseUpload();
    };
    start();
    ASSERT_TRUE(TestKit::waitUntil([&] { return events.seen.contains("KUPLOAD_GETINFO_PROGRESS 42"); }, kGuard));
    // Lets pending events run, so a second chunk could have been sent if the pause did not hold.
    TestKit::processEvents();
    EXPECT_EQ(chunkRanges().size(), 1);
    EXPECT_EQ(KZUploadManager::sharedUploadManager().uploadCount(), 0);

    events.onProgress = nullptr;
    events.seen.clear();
    start();
    ASSERT_TRUE(TestKit::waitUntil([&] { return events.ended(); }, kGuard));
    // The second start resumes from the 2097152 bytes the platform reports, so its first progress
    // is 42, not 0, and no chunk is sent again.
    EXPECT_EQ(events.seen.first(), QStringLiteral("KUPLOAD_GETINFO_PROGRESS 42"));
    EXPECT_EQ(events.seen.last(), QLatin1String(NetNotifications::kUploadSuccess));
    EXPECT_EQ(chunkRanges(), (QList<QByteArray>{"0", "2097152", "4194304"}));
    EXPECT_EQ(testplatform::DemoData::uploadedBytes(platform, file.hashCode), bytes);
}

TEST_F(ChunkUploadTest, ResumesFromThePlatformsCountAfterAFailedChunk)
{
    Events events;
    // A 503 queued at 42 makes the second chunk, at 2097152, fail.
    events.onProgress = [this](const QString &percent) {
        if (percent == QLatin1String("42"))
            platform.queueAnswer(servicePath(kChunk), Answer::raw(503, "busy"));
    };
    start();
    ASSERT_TRUE(TestKit::waitUntil([&] { return transportFailures > 0; }, kGuard));
    EXPECT_FALSE(events.ended()); // a transport failure posts nothing
    EXPECT_EQ(chunkRanges(), (QList<QByteArray>{"0", "2097152"}));

    events.onProgress = nullptr;
    start();
    ASSERT_TRUE(TestKit::waitUntil([&] { return events.ended(); }, kGuard));
    EXPECT_EQ(events.seen.last(), QLatin1String(NetNotifications::kUploadSuccess));
    // The failed chunk was not stored, so the platform still reports 2097152, and the resumed run
    // sends that offset again before the last one.
    EXPECT_EQ(chunkRanges(), (QList<QByteArray>{"0", "2097152", "2097152", "4194304"}));
    EXPECT_EQ(testplatform::DemoData::uploadedBytes(platform, file.hashCode), bytes);
}

struct EndCase {
    const char *name;
    // Queued for the state request when set; otherwise the demo platform answers.
    std::optional<Answer> stateAnswer;
    // Queued for the first chunk only; later chunks get the demo platform's own answers.
    std::optional<Answer> chunkAnswer;
    const char *ending;
    // How many chunk requests the platform must have received by the end.
    int chunks;
};

// Cases print as their names.
void PrintTo(const EndCase &row, std::ostream *out)
{
    *out << row.name;
}

class ChunkEnding : public ChunkUploadTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ChunkEnding, EndsWithItsNotification)
{
    const EndCase &c = GetParam();
    if (c.stateAnswer)
        platform.queueAnswer(servicePath(kState), *c.stateAnswer);
    if (c.chunkAnswer)
        platform.queueAnswer(servicePath(kChunk), *c.chunkAnswer);
    Events events;
    start();
    ASSERT_TRUE(TestKit::waitUntil([&] { return events.ended(); }, kGuard));
    TestKit::processEvents();
    // Both endings used here carry the file's local path as their object.
    EXPECT_EQ(events.seen.last(), QLatin1String(c.ending) + QLatin1Char(' ') + file.fileLocalPath);
    EXPECT_EQ(chunkRanges().size(), c.chunks);
    // Every case ends through a notification; none of them goes through the error callback, not
    // even the empty 200 answer.
    EXPECT_EQ(transportFailures, 0);
}

// A state that reports the whole file finished ends with "exists" before any chunk; a refused
// state fails with none sent. After one chunk, an empty body, a range that stays at 0 or a refusal
// each end in failure.
std::vector<EndCase> endCases()
{
    const char *failed = NetNotifications::kUploadFailed;
    return {
        {.name = "AlreadyComplete",
         .stateAnswer = Answer::envelope(QJsonObject{{"isfinished", true}, {"range", kFileSize}}),
         .chunkAnswer = std::nullopt,
         .ending = NetNotifications::kUploadExist,
         .chunks = 0},
        {.name = "StateRefused",
         .stateAnswer = Answer::failure("100001", "no"),
         .chunkAnswer = std::nullopt,
         .ending = failed,
         .chunks = 0},
        {.name = "EmptyChunkAnswer",
         .stateAnswer = std::nullopt,
         .chunkAnswer = Answer::raw(200, "", "application/json"),
         .ending = failed,
         .chunks = 1},
        {.name = "RangeDoesNotAdvance",
         .stateAnswer = std::nullopt,
         .chunkAnswer = Answer::envelope(QJsonObject{{"range", 0}, {"isfinished", false}}),
         .ending = failed,
         .chunks = 1},
        {.name = "ChunkRefused",
         .stateAnswer = std::nullopt,
         .chunkAnswer = Answer::failure("100008", "分片位置错误"),
         .ending = failed,
         .chunks = 1},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkEnding, ::testing::ValuesIn(endCases()), TestKit::RowName());

// The queued answers stand for a platform that already holds the first chunk: the state reports
// 2097152 held, the next chunk moves it to 4194304, and the last one finishes with file code "F1";
// isfinished is sent as the number 1.
TEST_F(ChunkUploadTest, StartsAtTheRangeTheStateGives)
{
    // The platform holds the first chunk already, from an earlier run.
    platform.queueAnswer(servicePath(kState), Answer::envelope(QJsonObject{{"range", 2097152}}));
    platform.queueAnswer(servicePath(kChunk), Answer::envelope(QJsonObject{{"range", 4194304}}));
    platform.queueAnswer(servicePath(kChunk),
                         Answer::envelope(QJsonObject{{"range", kFileSize}, {"isfinished", 1}, {"filecode", "F1"}}));
    Events events;
    start();
    ASSERT_TRUE(TestKit::waitUntil([&] { return events.ended(); }, kGuard));
    EXPECT_EQ(chunkRanges(), (QList<QByteArray>{"2097152", "4194304"}));
    ASSERT_TRUE(events.finished);
    EXPECT_EQ(events.finished->fileCode, QStringLiteral("F1"));
    const QByteArray body = platform.requests(servicePath(kChunk)).last().body;
    // The chunk bytes lie between the end of the part headers (the first blank line) and the last
    // boundary; for this chunk they must be the 805848 bytes from offset 4194304 on.
    const qsizetype start = body.indexOf("\r\n\r\n") + 4;
    EXPECT_EQ(body.mid(start, body.lastIndexOf("\r\n--") - start), bytes.mid(4194304));
}

TEST(DataOfFile, ReadsTheRangeAndNothingPastTheEnd)
{
    TestKit::FreshHome home;
    const QString path = home.path() + QStringLiteral("/f.bin");
    ASSERT_TRUE(TestKit::writeFile(path, "0123456789"));
    // Offset and length: offset 2, length 3 gives "234".
    EXPECT_EQ(KZUploadManager::dataOfFile(path, 2, 3), QByteArray("234"));
    // Reading is clamped at the end: offset 8 with length 5 of a 10-byte file gives the two bytes
    // "89".
    EXPECT_EQ(KZUploadManager::dataOfFile(path, 8, 5), QByteArray("89"));
    // An offset at or past the end gives an empty result; a missing file gives no value at all.
    EXPECT_EQ(KZUploadManager::dataOfFile(path, 10, 5), QByteArray());
    EXPECT_EQ(KZUploadManager::dataOfFile(path, 99, 5), QByteArray());
    EXPECT_FALSE(KZUploadManager::dataOfFile(path + QStringLiteral(".missing"), 0, 5));
}

} // namespace
