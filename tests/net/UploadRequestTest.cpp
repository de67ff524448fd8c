// Multipart uploads, feedback, document pictures and the upload-state request
// against the test platform.

#include "NetFixture.h"
#include "NetNotifications.h"

#include "KZHttpRequest.h"
#include "KZUploadManager.h"
#include "NotificationCenter.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

using testplatform::Answer;

// Every upload test sends to this service path, and servicePath maps it to the key under which the
// platform records the requests.
const QString kUpload = QStringLiteral("category/upload.do");

// One form-data part as the platform would read it.
struct Part {
    // Header lines of the part, from just after the CRLF that follows the boundary up to, but not
    // including, the blank line.
    QByteArray head;
    // Bytes between the blank line and the CRLF that comes before the next delimiter.
    QByteArray content;
};

// Splits a recorded multipart body using the boundary that follows "boundary=" in the Content-Type
// header. Content ends only at CRLF plus the real delimiter, so CRLF or look-alike boundaries
// inside the data stay in the content. Parsing stops at the closing "--" delimiter, or at a part
// with no blank line or no following delimiter, and returns the parts found up to then.
QList<Part> formParts(const testplatform::RecordedRequest &r)
{
    const QByteArray type = r.header("Content-Type");
    const QByteArray boundary = "--" + type.mid(type.indexOf("boundary=") + 9);
    QList<Part> parts;
    qsizetype at = r.body.indexOf(boundary);
    while (at >= 0) {
        const qsizetype start = at + boundary.size();
        if (r.body.mid(start, 2) == "--")
            break;
        const qsizetype headEnd = r.body.indexOf("\r\n\r\n", start);
        const qsizetype next = r.body.indexOf("\r\n" + boundary, headEnd);
        if (headEnd < 0 || next < 0)
            break;
        parts << Part{r.body.mid(start + 2, headEnd - start - 2), r.body.mid(headEnd + 4, next - headEnd - 4)};
        // Skips the CRLF so that at points at the next delimiter itself, which the loop then
        // checks for the closing "--".
        at = next + 2;
    }
    return parts;
}

class UploadTest : public PlatformTest {
protected:
    // Names the three completion arguments of KZFileIdCompletion by position.
    struct FileId : TestKit::CompletionSpy<KZFileIdCompletion> {
        std::optional<KZHttpError> error() const { return arg<0>(); }
        std::optional<QString> id() const { return arg<1>(); }
        bool ok() const { return arg<2>(); }
    };
};

// The voice upload is expected to get the fixed filename kz.aac and type kz/aac. The file upload
// keeps the caller's name and MIME type. Both must arrive as exactly one part named ipk.
TEST_F(UploadTest, VoiceAndFileGoUpAsOnePartNamedIpk)
{
    platform.loadDemoData();
    // The explicit length keeps the leading zero byte from ending the array. The CRLF and fake
    // "--" text check that the body carries the bytes unchanged and that formParts splits only at
    // the real boundary.
    const QByteArray voice("\x00\x01voice\r\n--not-a-boundary\xff", 22);
    FileId first;
    KZHttpRequest::uploadAVWithBlock(first.callback(), kUpload, voice);
    // Waiting before the second upload starts fixes the order of the recorded requests, so
    // received[0] is the voice upload.
    ASSERT_TRUE(first.wait());
    FileId second;
    KZHttpRequest::uploadFileWithBlock(second.callback(), kUpload, QByteArray("picture"),
                                       QStringLiteral("账单 \"5\".jpg"), QStringLiteral("image/video"));
    ASSERT_TRUE(second.wait());

    EXPECT_TRUE(first.ok());
    EXPECT_EQ(first.id(), QStringLiteral("file-1"));
    EXPECT_EQ(second.id(), QStringLiteral("file-2"));

    const auto received = platform.requests(servicePath(kUpload));
    ASSERT_EQ(received.size(), 2);
    struct Expect {
        QByteArray disposition;
        QByteArray type;
        QByteArray content;
    };
    // In the filename only the double quotes become %22; the Chinese characters and the space are
    // expected unchanged.
    const Expect expected[] = {
        {R"(form-data; name="ipk"; filename="kz.aac")", "kz/aac", voice},
        {R"(form-data; name="ipk"; filename="账单 %225%22.jpg")", "image/video", "picture"},
    };
    for (int i = 0; i < 2; ++i) {
        const auto &r = received[i];
        SCOPED_TRACE(i);
        // formParts depends on the boundary appearing in this header.
        EXPECT_TRUE(r.header("Content-Type").startsWith("multipart/form-data; boundary="));
        EXPECT_TRUE(r.signatureValid);
        EXPECT_EQ(r.header("APPSERVERCODE"), QByteArray("UPLOAD"));
        EXPECT_EQ(r.header("APPCLIENTCODE"), QByteArray("ZURODIR"));
        EXPECT_EQ(r.header("deviceId"), kDeviceId.toUtf8());
        const QList<Part> parts = formParts(r);
        ASSERT_EQ(parts.size(), 1);
        EXPECT_TRUE(parts[0].head.contains("Content-Disposition: " + expected[i].disposition))
            << parts[0].head.toStdString();
        EXPECT_TRUE(parts[0].head.contains("Content-Type: " + expected[i].type)) << parts[0].head.toStdString();
        EXPECT_EQ(parts[0].content, expected[i].content);
    }
}

struct IdCase {
    const char *name;
    Answer answer;
    bool ok;
    std::optional<QString> id;
    bool error;
};

// Cases print as their names.
void PrintTo(const IdCase &row, std::ostream *out)
{
    *out << row.name;
}

// Runs CompletesOnceWithTheFileId once for each IdCase row below.
class UploadAnswer : public UploadTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(UploadAnswer, CompletesOnceWithTheFileId)
{
    const IdCase &c = GetParam();
    platform.setAnswer(servicePath(kUpload), c.answer);
    FileId result;
    KZHttpRequest::uploadAVWithBlock(result.callback(), kUpload, QByteArray("aac"));
    ASSERT_TRUE(result.wait());
    // Gives any second queued callback a chance to run, so that calls() would catch it.
    TestKit::processEvents();
    EXPECT_EQ(result.calls(), 1);
    EXPECT_EQ(result.ok(), c.ok);
    EXPECT_EQ(result.id(), c.id);
    EXPECT_EQ(result.error().has_value(), c.error);
}

// A numeric id comes back as text, so 12 becomes "12". A missing id, an empty body or non-JSON
// text still succeeds, just without an id. The NoText body is expected to give an id that is
// present but empty. Only the HTTP 500 case fails and carries an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadAnswer,
    ::testing::Values(
        IdCase{.name = "TextId",
               .answer = Answer::json(QJsonObject{{"id", "f-9"}}),
               .ok = true,
               .id = QStringLiteral("f-9"),
               .error = false},
        IdCase{.name = "NumberId",
               .answer = Answer::json(QJsonObject{{"id", 12}}),
               .ok = true,
               .id = QStringLiteral("12"),
               .error = false},
        IdCase{.name = "NoId",
               .answer = Answer::json(QJsonObject{{"other", 1}}),
               .ok = true,
               .id = std::nullopt,
               .error = false},
        IdCase{.name = "EmptyText", .answer = Answer::raw(200, ""), .ok = true, .id = std::nullopt, .error = false},
        IdCase{.name = "NotJson", .answer = Answer::raw(200, "stored"), .ok = true, .id = std::nullopt, .error = false},
        IdCase{.name = "NoText",
               .answer = Answer::raw(200, "\xff\xfe\xfd"),
               .ok = true,
               .id = QStringLiteral(""),
               .error = false},
        IdCase{
            .name = "HttpFailure", .answer = Answer::raw(500, "{}"), .ok = false, .id = std::nullopt, .error = true}),
    TestKit::RowName());

TEST_F(UploadTest, FeedbackSucceedsOnlyWithANonZeroState)
{
    const QString path = QStringLiteral("category/feedbackinfo.do");
    struct Case {
        Answer answer;
        bool ok;
    };
    // Only state 1 is expected to succeed; the text "0", a missing state and a platform failure
    // all give false.
    const Case cases[] = {{.answer = Answer::envelope(QJsonObject{{"state", 1}}), .ok = true},
                          {.answer = Answer::envelope(QJsonObject{{"state", "0"}}), .ok = false},
                          {.answer = Answer::envelope(QJsonObject()), .ok = false},
                          {.answer = Answer::failure("100001", "失败"), .ok = false}};
    for (const Case &c : cases) {
        // The same path is reused, so the answer is replaced before each call while the recorded
        // requests keep piling up.
        platform.setAnswer(servicePath(path), c.answer);
        TestKit::CompletionSpy<KZValueCompletion> sent;
        KZHttpRequest::adviceFeedbackWithBlock(sent.callback(), path, QStringLiteral("u1"), QStringLiteral("停电太久"),
                                               QStringLiteral("a@b.cn"), QStringLiteral("file-1"));
        ASSERT_TRUE(sent.wait());
        EXPECT_EQ(sent.arg<1>(), c.ok);
    }
    // first() is the request from the first case; each call sends the same four fields.
    EXPECT_EQ(platform.requests(servicePath(path)).first().jsonBody(),
              (QJsonObject{{"username", "u1"}, {"content", "停电太久"}, {"email", "a@b.cn"}, {"fileid", "file-1"}}));
}

TEST_F(UploadTest, DocumentPicturesInOrderAndEmptyWithoutList)
{
    const QString path = QStringLiteral("file/queryOfficeById.do");
    // The first row checks that paths keep their array order. The second checks that a missing
    // downLoadPath gives an empty list rather than no result.
    for (const auto &[data, expected] :
         {std::pair{QJsonValue(QJsonObject{
                        {"downLoadPath", QJsonArray{QJsonObject{{"path", "p1"}}, QJsonObject{{"path", "p2"}}}}}),
                    QStringList{"p1", "p2"}},
          std::pair{QJsonValue(QJsonObject()), QStringList()}}) {
        platform.setAnswer(servicePath(path), Answer::envelope(data));
        TestKit::CompletionSpy<KZErrorResultCompletion<QStringList>> pictures;
        KZHttpRequest::getPhotosURLrWithBlock(pictures.callback(), path, QStringLiteral("doc-1"));
        ASSERT_TRUE(pictures.wait());
        // value_or with "failed" keeps a missing result apart from an empty list.
        EXPECT_EQ(pictures.arg<1>().value_or(QStringList{"failed"}), expected);
    }
}

TEST_F(UploadTest, UploadStatePostsItsPercentageBeforeCompleting)
{
    const QString path = QStringLiteral("category/savefileinfo.do");
    // A range of 512 for the fileSize of 1024 set below is expected to be posted as the progress
    // value 50.
    platform.setAnswer(servicePath(path), Answer::envelope(QJsonObject{{"range", 512}, {"isfinished", false}}));
    QObject observer;
    // Both the notification and the completion append here, so the list records which came first.
    QStringList events;
    NotificationCenter::defaultCenter().addObserver(
        &observer, QLatin1String(NetNotifications::kUploadProgress),
        [&events](const Notification &n) { events << QStringLiteral("progress ") + n.object.toString(); });
    KZFileModel file;
    file.hashCode = QStringLiteral("ABC");
    file.fileSize = 1024;
    file.fileType = QStringLiteral("doc");
    file.fileName = QStringLiteral("a.doc");
    KZHttpRequest::getUploadFileInfoWithBlock(
        [&events](const std::optional<KZHttpError> &, const std::optional<QJsonObject> &result) {
            events << QStringLiteral("result ") + QString::number(result->value("data")["range"].toInt());
        },
        path, file, QStringLiteral("3200000001"));
    // Waits for both entries, since the progress notification and the completion arrive
    // separately.
    ASSERT_TRUE(TestKit::waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (QStringList{"progress 50", "result 512"}));
    // filesize is expected as the text "1024", not a number.
    EXPECT_EQ(platform.requests(servicePath(path)).first().jsonBody(), (QJsonObject{{"hashcode", "ABC"},
                                                                                    {"username", "3200000001"},
                                                                                    {"filesize", "1024"},
                                                                                    {"filetype", "doc"},
                                                                                    {"filename", "a.doc"}}));
}

} // namespace
