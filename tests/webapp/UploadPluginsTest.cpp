// The upload and picture plug-ins against the demo platform: chunked uploads
// with progress, pause and resume, whole-file uploads, uploads to the app's
// own service, the compressed picture, and the files a page may not send.

#include "NetNotifications.h"
#include "SessionFixture.h"

#include "CDVFileBreakPointUpload.h"
#include "KZCDVContentCompression.h"
#include "KZCDVFileUpload.h"
#include "KZCDVtoAppServerUpload.h"
#include "KZDownLoadManager.h"
#include "KZFileListViewController.h"
#include "KZNativeDialogs.h"
#include "KZUploadManager.h"
#include "KZWebOrigin.h"
#include "KitTesting.h"
#include "ScopedOverride.h"
#include "WebAppOverrides.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTimer>

namespace {

const QString kUploadPath = QStringLiteral("category/upload.do");
const QString kChunkPath = QStringLiteral("category/saveblock.do");
const QString kStatePath = QStringLiteral("category/savefileinfo.do");

// Each byte is drawn from a generator seeded with the given value, so a seed always yields the
// same bytes; each test uses its own seed, so each file has its own MD5 and its own stored copy on
// the demo platform.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

// Noise compresses badly: a picture whose JPEG is well over a few kilobytes.
QImage noisyImage(int width, int height)
{
    // The generator has a fixed seed of 7, so every picture of a given size is identical from run
    // to run.
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator generator(7);
    // ORing 0xff000000 sets the alpha byte, so each random pixel is fully opaque.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, generator.generate() | 0xff000000u);
    return image;
}

class UploadPlugins : public SessionTest {
protected:
    // The base setup runs first, so the navigation, session and platform it provides exist before
    // this fixture's page is pushed onto them.
    void SetUp() override
    {
        SessionTest::SetUp();
        // Pointing the upload URL at the demo service root sends every plug-in upload to the
        // platform, whose recorded requests the tests then check.
        GlobalData::shareInstance().qnServerCode.uploadUrl = serviceRoot();
        page = new KZBaseViewController;
        navigation->pushViewController(page, false);
        // Every plug-in answer lands in this recorder; the helpers below filter its list by
        // callback id.
        delegate = std::make_unique<RecordingCommandDelegate>(page);
        appFolder = AppPaths::documents() + QLatin1Char('/') + kLoginApp;
        // The file chooser is replaced for the whole test: each request is answered at once with
        // whatever `chosen` holds at that moment, so a test sets `chosen` before it triggers a
        // pick.
        chooser = TestKit::overrideFileChooser(
            [this](QWidget *, const QString &, KZNativeDialogs::FileAnswer answer) { answer(chosen); });
    }

    void TearDown() override
    {
        // Pausing the shared upload manager comes before the delegate is reset, so a chunked
        // upload still running does not report to a recorder that no longer exists.
        KZUploadManager::sharedUploadManager().pauseUpload();
        delegate.reset();
        // The real file chooser comes back before the base teardown runs.
        chooser.restore();
        SessionTest::TearDown();
    }

    // A token for the file, as the page gets it from the native dialog.
    QString pick(CDVFileBreakPointUpload &plugin, const QString &path)
    {
        chosen = path;
        // `call` collects the answers to this one command; exactly one answer with the picked
        // file's name and a token is expected.
        const auto answers = call(plugin, *delegate, "selectFile", {});
        EXPECT_EQ(answers.size(), 1);
        // Without the guard, an empty answer list would be indexed below; an empty token is
        // returned instead.
        if (answers.isEmpty())
            return {};
        EXPECT_EQ(answers[0].result.message()["name"].toString(), QFileInfo(path).fileName());
        return answers[0].result.message()["token"].toString();
    }

    QList<RecordingCommandDelegate::Answer> answersTo(const QString &callbackId) const
    {
        // Answers are kept in arrival order, so the progress values come back in the order the
        // plug-in sent them.
        QList<RecordingCommandDelegate::Answer> found;
        for (const auto &answer : delegate->answers)
            if (answer.callbackId == callbackId)
                found << answer;
        return found;
    }

    // Runs the action under its own callback id without clearing earlier answers.
    void run(HybridPlugin &plugin, const QString &callbackId, const QString &action, const QJsonArray &arguments)
    {
        // `handle` returning false means the plug-in did not accept the action; any answer arrives
        // later in the delegate's list.
        EXPECT_TRUE(plugin.handle(PluginCommand(callbackId, QStringLiteral("Fixture"), action, arguments)));
    }

    QList<QByteArray> chunkRanges() const
    {
        // One entry per chunk request, in arrival order. Each entry is that request's "range"
        // header, the offset at which the chunk starts.
        QList<QByteArray> ranges;
        for (const auto &r : platform.requests(servicePath(kChunkPath)))
            ranges << r.header("range");
        return ranges;
    }

    // The plain page pushed in SetUp; the recorder delegate is tied to it.
    KZBaseViewController *page = nullptr;
    std::unique_ptr<RecordingCommandDelegate> delegate;
    QString appFolder;
    // Empty until a test sets it; the chooser override passes it unchanged to the answer callback.
    std::optional<QString> chosen;
    // Restored in TearDown, which gives back the real chooser.
    TestKit::ScopedOverride chooser;
};

TEST_F(UploadPlugins, APickedFileGoesUpInThreeChunksWithItsProgressInOrder)
{
    // 5,000,000 bytes in chunks of 2,097,152 bytes give three chunks, starting at 0, 2,097,152 and
    // 4,194,304; the last one holds 805,848 bytes.
    const QByteArray bytes = randomBytes(5000000, 1);
    // The file lies outside the app folder; it may only be sent through the token the chooser
    // hands out.
    const QString outside = home.path() + QStringLiteral("/picked/clip.mp4");
    ASSERT_TRUE(TestKit::writeFile(outside, bytes));
    CDVFileBreakPointUpload plugin(delegate.get());
    const QString token = pick(plugin, outside);
    // The token does not contain the file's name, so the page never learns where the file is.
    ASSERT_TRUE(token.startsWith(QLatin1String("picked-file://")));
    EXPECT_FALSE(token.contains(QLatin1String("clip")));
    // Clearing the answers from the pick means answersTo only finds answers to the progress and
    // start commands below.
    delegate->answers.clear();

    // Subscribing to progress before the start is what lets the first value, "0", be recorded.
    run(plugin, "progress", "getUploadProgress", {});
    run(plugin, "start", "startUpload", {token});
    ASSERT_TRUE(TestKit::waitUntil([&] { return !answersTo("start").isEmpty(); }, std::chrono::seconds(20)));

    const auto done = answersTo("start");
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done[0].result.status(), PluginResult::OK);
    // The start callback is kept even after success, so the same callback id can be answered
    // again.
    EXPECT_TRUE(done[0].result.keepCallback());
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
    EXPECT_EQ(done[0].result.message().toObject(),
              (QJsonObject{{"uuid", QStringLiteral("FC-") + hash.left(8)}, {"uploadResultCode", 200}}));
    QStringList progress;
    for (const auto &answer : answersTo("progress")) {
        EXPECT_TRUE(answer.result.keepCallback());
        progress << answer.result.message().toString();
    }
    // Progress is the share of bytes sent after each chunk: 2,097,152 / 5,000,000 is 41.9 and
    // 4,194,304 / 5,000,000 is 83.9, which the expected 42 and 84 show are rounded to the nearest
    // whole number.
    EXPECT_EQ(progress, (QStringList{"0", "42", "84", "100"}));
    EXPECT_EQ(chunkRanges(), (QList<QByteArray>{"0", "2097152", "4194304"}));
    // The platform joins the chunks under the file's hash; the joined bytes must equal the whole
    // file.
    EXPECT_EQ(testplatform::DemoData::uploadedBytes(platform, hash), bytes);
    // Exactly one request records the file's details, with its name, type and hash, for the three
    // chunks.
    const auto state = platform.requests(servicePath(kStatePath));
    ASSERT_EQ(state.size(), 1);
    EXPECT_EQ(state[0].jsonBody()["filename"].toString(), QStringLiteral("clip.mp4"));
    EXPECT_EQ(state[0].jsonBody()["filetype"].toString(), QStringLiteral("mp4"));
    EXPECT_EQ(state[0].jsonBody()["hashcode"].toString(), hash);
    // The plug-in maps the real path to the callback id of the upload it started.
    EXPECT_EQ(plugin.startUploadDic().value(outside), QStringLiteral("start"));

    // The platform has it all now: the next start says so.
    run(plugin, "again", "startUpload", {token});
    ASSERT_TRUE(TestKit::waitUntil([&] { return !answersTo("again").isEmpty(); }));
    EXPECT_EQ(answersTo("again")[0].result.message().toObject(), (QJsonObject{{"uploadResultCode", 100}}));
    // Still three chunk requests: the second start only received code 100 and sent no new chunk.
    EXPECT_EQ(chunkRanges().size(), 3);
}

TEST_F(UploadPlugins, APauseAnswersTheStartWithSixAndAStartResumesAtThePlatformsCount)
{
    const QByteArray bytes = randomBytes(5000000, 2);
    const QString path = appFolder + QStringLiteral("/data/meter.bin");
    ASSERT_TRUE(TestKit::writeFile(path, bytes));
    CDVFileBreakPointUpload plugin(delegate.get());
    QObject observer;
    bool paused = false;
    // The progress notification is posted once for each progress value; at "42" the first chunk is
    // complete, so the pause comes between the first and the second chunk.
    NotificationCenter::defaultCenter().addObserver(&observer, QLatin1String(NetNotifications::kUploadProgress),
                                                    [&](const Notification &n) {
                                                        // The `paused` flag makes sure that only one pause
                                                        // is sent, even if "42" is posted again.
                                                        if (!paused && n.object.toString() == QLatin1String("42")) {
                                                            paused = true;
                                                            run(plugin, "pause", "pauseUpload", {});
                                                        }
                                                    });
    // Here the path is given as a file URL; the resume below passes the plain path, and both must
    // name the same upload.
    run(plugin, "start", "startUpload", {QUrl::fromLocalFile(path).toString()});
    ASSERT_TRUE(TestKit::waitUntil([&] { return !answersTo("pause").isEmpty(); }, std::chrono::seconds(20)));
    // Processing events lets the start's answer to the pause arrive before it is checked.
    TestKit::processEvents();
    EXPECT_EQ(answersTo("pause")[0].result.status(), PluginResult::OK);
    const auto stopped = answersTo("start");
    ASSERT_EQ(stopped.size(), 1);
    EXPECT_EQ(stopped[0].result.status(), PluginResult::Error);
    // A pause ends the start with an Error whose message is 6, and the callback is still kept for
    // later answers.
    EXPECT_EQ(stopped[0].result.message(), QJsonValue(6));
    EXPECT_TRUE(stopped[0].result.keepCallback());
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
    // After the pause, the platform holds exactly one chunk, 2,097,152 bytes.
    EXPECT_EQ(testplatform::DemoData::uploadedBytes(platform, hash).size(), 2097152);
    NotificationCenter::defaultCenter().removeObserver(&observer);

    // Clearing the recorded requests means chunkRanges below shows only the chunks sent after the
    // resume.
    platform.clearRequests();
    run(plugin, "resume", "startUpload", {path});
    ASSERT_TRUE(TestKit::waitUntil([&] { return !answersTo("resume").isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(answersTo("resume")[0].result.message()["uploadResultCode"].toInt(), 200);
    // The resume starts at the byte count the platform already holds, so only the second and third
    // chunks go out.
    EXPECT_EQ(chunkRanges(), (QList<QByteArray>{"2097152", "4194304"}));
    EXPECT_EQ(testplatform::DemoData::uploadedBytes(platform, hash), bytes);
}

TEST_F(UploadPlugins, OnlyFilesThePageMaySendGoOut)
{
    const QString inside = appFolder + QStringLiteral("/photo.png");
    ASSERT_TRUE(TestKit::writeFile(inside, randomBytes(3000, 3)));
    const QString secret = home.path() + QStringLiteral("/secret.txt");
    ASSERT_TRUE(TestKit::writeFile(secret, "private"));
    // The link sits inside the app folder but points to the file outside it, so its path alone
    // looks allowed.
    ASSERT_TRUE(QFile::link(secret, appFolder + QStringLiteral("/link.txt")));
    struct Case {
        const char *name;
        QString argument;
        PluginResult::Status status;
        // Undefined by default: an Error case expects an answer that carries no message at all.
        QJsonValue message = QJsonValue(QJsonValue::Undefined);
        // The photo-library case sets this to false: the chunked upload sends no answer for it,
        // and the call below is told to expect none.
        bool startAnswers = true; // the chunked upload answers at once too
    };
    const Case cases[] = {
        {.name = "a file outside the app", .argument = secret, .status = PluginResult::Error},
        {.name = "a file URL outside", .argument = "file://" + secret, .status = PluginResult::Error},
        {.name = "climbing out", .argument = appFolder + "/../../secret.txt", .status = PluginResult::Error},
        {.name = "a link inside to a file outside", .argument = appFolder + "/link.txt", .status = PluginResult::Error},
        {.name = "a system file", .argument = "/etc/hostname", .status = PluginResult::Error},
        {.name = "a token this page never handed out",
         .argument = "picked-file://0123456789abcdef0123456789abcdef",
         .status = PluginResult::IOException,
         .message = 1},
        {.name = "a photo-library address",
         .argument = "assets-library://asset/asset.JPG?id=ABC&ext=JPG",
         .status = PluginResult::IOException,
         .message = 1,
         .startAnswers = false},
    };
    KZCDVFileUpload whole(delegate.get());
    CDVFileBreakPointUpload chunked(delegate.get());
    KZCDVtoAppServerUpload appServer(delegate.get());
    KZCDVContentCompression compression(delegate.get());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto answers = call(whole, *delegate, "fileUpload", {c.argument});
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(answers[0].result.status(), c.status);
        EXPECT_EQ(answers[0].result.message(), c.message);
        // The last argument is how many answers to collect, so for the photo-library address the
        // call expects no answer at all.
        answers = call(chunked, *delegate, "startUpload", {c.argument}, c.startAnswers ? 1 : 0);
        ASSERT_EQ(answers.size(), c.startAnswers ? 1 : 0);
        // Only the Error cases try the app-server and picture plug-ins; the answer at index 0
        // exists here because every Error case has startAnswers set.
        if (c.status == PluginResult::Error) {
            EXPECT_EQ(answers[0].result.status(), PluginResult::Error);
            answers = call(appServer, *delegate, "appServerUpload", {"BILLAPP", "UPLOAD", c.argument, QJsonObject{}});
            ASSERT_EQ(answers.size(), 1);
            EXPECT_EQ(answers[0].result.status(), PluginResult::Error);
            answers = call(compression, *delegate, "getSmallPicture", {c.argument, 100});
            ASSERT_EQ(answers.size(), 1);
            EXPECT_EQ(answers[0].result.status(), PluginResult::Error);
        }
    }
    // None of the rejected arguments may reach the platform: there is no whole-file upload, no
    // file details and no app-server request.
    EXPECT_TRUE(platform.requests(servicePath(kUploadPath)).isEmpty());
    EXPECT_TRUE(platform.requests(servicePath(kStatePath)).isEmpty());
    EXPECT_TRUE(platform.requests(QStringLiteral("/")).isEmpty());
}

TEST_F(UploadPlugins, AWholeFileUploadJudgesThePlatformsAnswer)
{
    const QByteArray bytes = randomBytes(4000, 4);
    const QString path = appFolder + QStringLiteral("/x.png");
    ASSERT_TRUE(TestKit::writeFile(path, bytes));
    KZCDVFileUpload plugin(delegate.get());

    auto answers = call(plugin, *delegate, "fileUpload", {path});
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].result.status(), PluginResult::OK);
    EXPECT_TRUE(answers[0].result.keepCallback());
    const auto sent = platform.requests(servicePath(kUploadPath));
    ASSERT_EQ(sent.size(), 1);
    QByteArray head;
    // The file goes in the multipart field "ipk"; `head` receives that part's headers so the name
    // and content type can be checked.
    EXPECT_EQ(testplatform::DemoData::formPart(sent[0], "ipk", &head), bytes);
    EXPECT_TRUE(head.contains("filename=\"x.png\"")) << head.toStdString();
    EXPECT_TRUE(head.contains("Content-Type: image/video")) << head.toStdString();
    // The platform accepts the request's signature.
    EXPECT_TRUE(sent[0].signatureValid);

    // A refusal in the platform's envelope is a failure.
    platform.queueAnswer(servicePath(kUploadPath), Answer::failure(QStringLiteral("100012"), QStringLiteral("拒绝")));
    answers = call(plugin, *delegate, "fileUpload", {path});
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].result.status(), PluginResult::Error);
    // A failure in the envelope gives an Error with no message, not the platform's code or text.
    EXPECT_TRUE(answers[0].result.message().isUndefined());
    platform.queueAnswer(servicePath(kUploadPath), Answer::raw(500, "down"));
    answers = call(plugin, *delegate, "fileUpload", {path});
    EXPECT_EQ(answers[0].result.status(), PluginResult::Error);

    // A missing file of the app: the read error's text.
    answers = call(plugin, *delegate, "fileUpload", {appFolder + QStringLiteral("/gone.png")});
    ASSERT_EQ(answers.size(), 1);
    // A path inside the app folder passes the check; the read then fails, and the answer is an
    // IOException whose message is the error text.
    EXPECT_EQ(answers[0].result.status(), PluginResult::IOException);
    EXPECT_FALSE(answers[0].result.message().toString().isEmpty());
    // Too few arguments do not stop anything.
    answers = call(plugin, *delegate, "fileUpload", {});
    // With no arguments the plugin still sends exactly one answer, an IOException.
    EXPECT_EQ(answers[0].result.status(), PluginResult::IOException);
}

TEST_F(UploadPlugins, AnAppServerUploadReachesTheAppsOwnService)
{
    const QByteArray bytes = randomBytes(9000, 5);
    const QString path = appFolder + QStringLiteral("/report.pdf");
    ASSERT_TRUE(TestKit::writeFile(path, bytes));
    KZCDVtoAppServerUpload plugin(delegate.get());
    // Keys given out of order, with a space, an ampersand and an equals sign in a value, to test
    // both the sorting and the encoding.
    const QJsonObject parameters{{"b", "x y&z=1"}, {"a", "1"}};

    // The first argument, "PAGE-CHOSEN", does not appear in the headers: APPCODE below is BILLAPP.
    auto answers = call(plugin, *delegate, "appServerUpload", {"PAGE-CHOSEN", "UPLOAD", path, parameters});
    ASSERT_EQ(answers.size(), 1);
    ASSERT_EQ(answers[0].result.status(), PluginResult::OK);
    // The answer's message is the service's JSON reply as a string, which is parsed here.
    const QJsonObject echo = QJsonDocument::fromJson(answers[0].result.message().toString().toUtf8()).object();
    EXPECT_EQ(echo["code"].toString(), QStringLiteral("0000"));
    EXPECT_EQ(echo["fileName"].toString(), QStringLiteral("report.pdf"));
    // The service replies with the lowercase hex MD5 of the bytes it received, so a match shows
    // the whole file arrived.
    EXPECT_EQ(echo["md5"].toString(),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
    const auto sent = platform.requests(QStringLiteral("/"));
    ASSERT_EQ(sent.size(), 1);
    // Sorted keys without the page's text; every name and value encoded.
    EXPECT_EQ(sent[0].query, QStringLiteral("a=1&b=x%20y%26z%3D1"));
    EXPECT_EQ(sent[0].header("APPCODE"), QByteArray("BILLAPP"));
    EXPECT_EQ(sent[0].header("APPSERVERCODE"), QByteArray("UPLOAD"));

    answers = call(plugin, *delegate, "appServerUpload", {"BILLAPP", "BROKEN", path, QJsonObject{}});
    EXPECT_EQ(answers[0].result.status(), PluginResult::Error);
    // A service code that fails still sent a request, and with empty parameters its query is
    // empty.
    EXPECT_TRUE(platform.requests(QStringLiteral("/")).last().query.isEmpty());
    // A blank path: nothing sent, no reply.
    platform.clearRequests();
    // A path of only spaces counts as blank; the call expects zero answers.
    EXPECT_TRUE(call(plugin, *delegate, "appServerUpload", {"BILLAPP", "UPLOAD", "  ", QJsonObject{}}, 0).isEmpty());
    EXPECT_TRUE(call(plugin, *delegate, "appServerUpload", {}, 0).isEmpty());
    EXPECT_TRUE(platform.requests(QStringLiteral("/")).isEmpty());
}

TEST_F(UploadPlugins, APictureIsShrunkUnderItsLimit)
{
    logIn();
    const QString picture = appFolder + QStringLiteral("/big.png");
    ASSERT_TRUE(noisyImage(400, 300).save(picture));
    const QString target = AppPaths::documents() + QStringLiteral("/ContentCompression/") + kDemoName +
                           QStringLiteral("ContentCompression.jpeg");
    // The target is one fixed file under the documents folder, named with the demo's name, and the
    // same for every call.
    EXPECT_EQ(KZCDVContentCompression::targetPath(), target);
    KZCDVContentCompression plugin(delegate.get());
    struct Case {
        const char *name;
        QJsonValue size;
        qint64 limit;
    };
    const Case cases[] = {
        {.name = "2.9 kilobytes count as 2,000 bytes", .size = 2.9, .limit = 2000},
        {.name = "roomy: the first JPEG as it is", .size = 10000, .limit = 10000000},
    };
    QUrl shown;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto answers = call(plugin, *delegate, "getSmallPicture", {picture, c.size});
        ASSERT_EQ(answers.size(), 1);
        ASSERT_EQ(answers[0].result.status(), PluginResult::OK);
        // An address of the app's own origin that serves the picture.
        shown = QUrl(answers[0].result.message()["result"].toString());
        // The address's origin is the one derived from the host of this delegate's web app.
        EXPECT_EQ(KZWebOrigin::originOf(shown), KZWebOrigin::originFor(KZWebOrigin::hostFor(delegate->webAppId())));
        // The address resolves back to the single target file.
        EXPECT_EQ(KZWebOrigin::shownFile(shown.host(), shown.path()), target);
        QFile written(target);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        EXPECT_LE(bytes.size(), c.limit);
        // Whatever the size limit, the file holds a JPEG that decodes.
        EXPECT_FALSE(QImage::fromData(bytes, "JPEG").isNull());
    }
    // The compressed picture may be sent on, by its address or its path; the
    // address of the first answer is gone.
    KZCDVFileUpload upload(delegate.get());
    // `shown` is the address from the last case.
    EXPECT_EQ(call(upload, *delegate, "fileUpload", {shown.toString()})[0].result.status(), PluginResult::OK);
    EXPECT_EQ(call(upload, *delegate, "fileUpload", {target})[0].result.status(), PluginResult::OK);
    // The same path under another app's origin gives an IOException.
    EXPECT_EQ(call(upload, *delegate, "fileUpload", {KZWebOrigin::originFor("another.app") + shown.path()})[0]
                  .result.status(),
              PluginResult::IOException);

    // A limit of 0 cannot be met: it ends, answers ERROR and leaves the file.
    const QByteArray before = [&] {
        QFile f(target);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // No JPEG fits in zero bytes, so the plug-in answers Error.
    auto answers = call(plugin, *delegate, "getSmallPicture", {picture, 0});
    EXPECT_EQ(answers[0].result.status(), PluginResult::Error);
    // Not a picture.
    const QString notPicture = appFolder + QStringLiteral("/fake.png");
    ASSERT_TRUE(TestKit::writeFile(notPicture, "not a picture at all"));
    answers = call(plugin, *delegate, "getSmallPicture", {notPicture, 100});
    EXPECT_EQ(answers[0].result.status(), PluginResult::Error);
    QFile after(target);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // Neither the zero limit nor the file that is not a picture changed the target.
    EXPECT_EQ(after.readAll(), before);
    // A null image gives no compressed result.
    EXPECT_FALSE(KZCDVContentCompression::compressedJpeg(QImage(), 1000));
}

// The compressed picture is one file that every app writes: a page sees it
// only while what it holds is its own app's.
TEST_F(UploadPlugins, OneAppsCompressedPictureIsNotAnothers)
{
    logIn();
    const QString target = *KZCDVContentCompression::targetPath();
    const QString victimPicture = appFolder + QStringLiteral("/victim.png");
    ASSERT_TRUE(noisyImage(300, 200).save(victimPicture));
    const QString hostilePicture = AppPaths::documents() + QLatin1Char('/') + kOpenApp + QStringLiteral("/own.png");
    ASSERT_TRUE(noisyImage(120, 80).save(hostilePicture));
    // json of a path is used as the argument array; concat appends 100000 as the second argument,
    // the size limit.
    const auto arguments = [](const QString &path) { return json(path) + QStringLiteral(".concat([100000])"); };
    // The bytes the page reads at that address; nullopt when it cannot.
    const auto read = [](KZAppWebViewController *page, const QString &address) -> std::optional<qsizetype> {
        // The counter gives each read its own result name, so an entry left by an earlier read is
        // never taken for this one.
        const QString name = QStringLiteral("read%1").arg(++driverCalls);
        page->webView()->runJavaScript(
            QStringLiteral(
                "(function () { var x = new XMLHttpRequest(); x.open('GET', %2); x.responseType = 'arraybuffer';"
                " x.onload = function () { results.push({ name: '%1', ok: x.status === 200,"
                " message: x.response ? x.response.byteLength : 0 }); };"
                " x.onerror = function () { results.push({ name: '%1', ok: false }); }; x.send(); })()")
                .arg(name, json(address).mid(1).chopped(1)));
        std::optional<qsizetype> got;
        bool seen = false;
        TestKit::waitUntil([&] {
            for (const QJsonValue &entry : pageResults(page)) {
                if (entry["name"].toString() == name) {
                    seen = true;
                    if (entry["ok"].toBool())
                        got = entry["message"].toInteger();
                }
            }
            return seen;
        });
        // The wait's own result is not asserted; `seen` records whether an entry with this name
        // ever arrived.
        EXPECT_TRUE(seen);
        return got;
    };
    const auto close = [this] {
        // Popping the page closes it, and processing events lets the pop finish before the next
        // page opens.
        navigation->popViewController(false);
        TestKit::processEvents();
    };

    // The victim makes its copy and reads it.
    KZAppWebViewController *victim = openDriver(kLoginApp, true);
    const auto made = driverCall(victim, "ContentCompression", "getSmallPicture", arguments(victimPicture));
    ASSERT_TRUE(made && made->ok);
    const QString victimAddress = made->message["result"].toString();
    // The victim reads exactly as many bytes as the target file holds.
    EXPECT_EQ(read(victim, victimAddress), QFileInfo(target).size());
    close();

    // Another app names the file by its path: no address, no upload.
    KZAppWebViewController *hostile = openDriver(kOpenApp, false);
    const auto named = driverCall(hostile, "ContentCompression", "getSmallPicture", arguments(target));
    ASSERT_TRUE(named);
    // Another app naming the shared file by its path gets no address for it.
    EXPECT_FALSE(named->ok) << json(named->message).toStdString();
    const auto sent = driverCall(hostile, "FileUpload", "fileUpload", json(target));
    ASSERT_TRUE(sent);
    EXPECT_FALSE(sent->ok);
    // The refused upload reached nothing on the platform.
    EXPECT_TRUE(platform.requests(servicePath(kUploadPath)).isEmpty());
    // Its own copy replaces the file, and it reads that.
    const auto own = driverCall(hostile, "ContentCompression", "getSmallPicture", arguments(hostilePicture));
    ASSERT_TRUE(own && own->ok);
    // The hostile app now reads its own picture, the file's new content, in full.
    EXPECT_EQ(read(hostile, own->message["result"].toString()), QFileInfo(target).size());
    close();

    // The victim's old address no longer shows the file that now holds
    // another app's picture, nor may it name that file.
    victim = openDriver(kLoginApp, true);
    // The victim's address is the same as before, but the file now holds the other app's picture,
    // so the read fails.
    EXPECT_EQ(read(victim, victimAddress), std::nullopt);
    const auto again = driverCall(victim, "FileUpload", "fileUpload", json(target));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->ok);
    close();
}

TEST_F(UploadPlugins, ThePagePicksAndUploadsThroughTheBridge)
{
    const QByteArray bytes = randomBytes(2500000, 6);
    // The file lies outside the app folder; the page only reaches it through the chooser's token.
    chosen = home.path() + QStringLiteral("/picked/notes.bin");
    ASSERT_TRUE(TestKit::writeFile(*chosen, bytes));
    // The JavaScript below subscribes to progress before it picks, so the first value is recorded;
    // the start runs inside the pick's callback, with the token.
    KZAppWebViewController *container = openDriver(kLoginApp, false);
    container->webView()->runJavaScript(QStringLiteral(R"(
        hybrid.exec(function (p) { results.push({ name: 'progress', message: p }); }, null,
                    'BreakPointUpload', 'getUploadProgress', []);
        hybrid.exec(function (file) {
            results.push({ name: 'picked', message: file });
            hybrid.exec(function (m) { results.push({ name: 'done', message: m }); },
                        function (m) { results.push({ name: 'failed', message: m }); },
                        'BreakPointUpload', 'startUpload', [file.token]);
        }, null, 'BreakPointUpload', 'selectFile', []);)"));
    QStringList progress;
    QJsonValue done(QJsonValue::Undefined); // a default QJsonValue is Null, not Undefined
    ASSERT_TRUE(TestKit::waitUntil(
        [&] {
            // The results are read again from the start on each poll, so the progress list is
            // rebuilt rather than added to.
            progress.clear();
            for (const QJsonValue &entry : pageResults(container)) {
                if (entry["name"] == QLatin1String("progress"))
                    progress << entry["message"].toString();
                if (entry["name"] == QLatin1String("done") || entry["name"] == QLatin1String("failed"))
                    done = entry;
            }
            // The wait ends only when the upload has answered and three progress values have come
            // in.
            return !done.isUndefined() && progress.size() == 3;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(done["name"].toString(), QStringLiteral("done"));
    EXPECT_EQ(done["message"]["uploadResultCode"].toInt(), 200);
    // 2,500,000 bytes make two chunks; 2,097,152 / 2,500,000 is 83.9, rounded to 84, and there is
    // no value in between.
    EXPECT_EQ(progress, (QStringList{"0", "84", "100"}));
}

} // namespace

namespace {

// A late answer lands in state of its own, never in this frame.
QString pageText(KZAppWebViewController *page, const QString &id)
{
    // The result is on the heap, and the callback holds a shared pointer to it.
    const auto answer = std::make_shared<std::optional<QVariant>>();
    page->webView()->runJavaScript(QStringLiteral("document.getElementById('%1').textContent").arg(id),
                                   [answer](const QVariant &value) { *answer = value; });
    // If the wait times out, value_or below gives an empty string.
    TestKit::waitUntil([&] { return answer->has_value(); });
    return answer->value_or(QVariant()).toString();
}

void click(KZAppWebViewController *page, const QString &id)
{
    // The click is not awaited; callers wait for the page's text to change.
    page->webView()->runJavaScript(QStringLiteral("document.getElementById('%1').click()").arg(id));
}

TEST_F(UploadPlugins, TheDemoFilesPageUploadsPicksAndInstalls)
{
    // The demo device app installed from its package: the package gives the
    // code that its own service knows it by.
    const QString appId = QStringLiteral("demo.webapp.device");
    const QString zip = home.path() + QStringLiteral("/device.zip");
    // Installing the package stores the app with the code that the package gives it.
    ASSERT_TRUE(TestKit::writeFile(zip, testplatform::DemoData::packageBytes(appId)));
    ASSERT_TRUE(KZDownLoadManager::installLocationFile(zip));
    EXPECT_EQ(KZAppOperations::queryApp(appId)->appCode, QStringLiteral("DEVICE"));
    chosen = home.path() + QStringLiteral("/picked/video.mp4");
    ASSERT_TRUE(TestKit::writeFile(*chosen, randomBytes(3000000, 8)));
    // The package placed in this folder should be the only one offered by the install list below.
    const QString packages = AppPaths::documents() + QStringLiteral("/LocalAppFile");
    ASSERT_TRUE(TestKit::writeFile(packages + QStringLiteral("/notice.zip"),
                                   testplatform::DemoData::packageBytes(QStringLiteral("demo.webapp.notice"))));

    // The open app id is set before the container is created.
    GlobalData::shareInstance().openAppId = appId;
    auto *container = new KZAppWebViewController;
    container->setAppFolder(*KZFileManager::appPathWithAppId(appId));
    container->setHomerPage(QStringLiteral("/files.html"));
    QSignalSpy loaded(container, &HybridContainerPage::startPageLoaded);
    navigation->pushViewController(container, false);
    // The page is loaded before the first click.
    ASSERT_TRUE(loaded.wait(TestKit::kFirstPageLoadMs));

    click(container, "pick");
    // The picked file's name appears on the page once the chooser has answered.
    ASSERT_TRUE(TestKit::waitUntil([&] { return pageText(container, "fileName") == QStringLiteral("video.mp4"); }));
    // How full the bar is, as drawn, at the moment the page says it is done.
    container->webView()->runJavaScript(QStringLiteral(R"JS(
        new MutationObserver(function () {
            var state = document.getElementById('uploadState').textContent;
            if (state.indexOf('上传完成') !== 0 || window.fullAtDone !== undefined) return;
            var bar = document.getElementById('bar');
            window.fullAtDone = bar.getBoundingClientRect().width / bar.parentNode.getBoundingClientRect().width;
        }).observe(document.getElementById('uploadState'), { childList: true, characterData: true, subtree: true });
    )JS"));
    // The observer watches the state text, so the first time it starts with the done text it
    // records how full the bar is; the undefined check stops later changes from writing over it.
    click(container, "start");
    ASSERT_TRUE(TestKit::waitUntil([&] { return pageText(container, "uploadState").startsWith("上传完成"); },
                                   std::chrono::seconds(20)));
    const auto fullAtDone = std::make_shared<std::optional<QVariant>>();
    container->webView()->runJavaScript(QStringLiteral("window.fullAtDone"),
                                        [fullAtDone](const QVariant &value) { *fullAtDone = value; });
    ASSERT_TRUE(TestKit::waitUntil([&] { return fullAtDone->has_value(); }));
    // At the moment the page says the upload is done, the bar's width equals its parent's width.
    EXPECT_DOUBLE_EQ(fullAtDone->value().toDouble(), 1.0);

    click(container, "local");
    ASSERT_TRUE(TestKit::waitUntil([&] {
        // The list is used only once it is on top and the navigation has stopped moving.
        return qobject_cast<KZCDVSelectMusicViewController *>(navigation->topViewController()) &&
               !navigation->isTransitioning();
    }));
    auto *files = qobject_cast<KZCDVSelectMusicViewController *>(navigation->topViewController());
    // The row is found by the file's name, not by a fixed index.
    files->selectRow(int(files->offineArray().indexOf(QStringLiteral("notice.txt"))));
    ASSERT_TRUE(TestKit::waitUntil([&] { return pageText(container, "localName") == QStringLiteral("notice.txt"); }));
    click(container, "send");
    // The page shows the app service's reply that it received the chosen file.
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return pageText(container, "serverState").startsWith("应用服务已收到 notice.txt"); }));

    click(container, "choosePackage");
    ASSERT_TRUE(TestKit::waitUntil([&] {
        return qobject_cast<KZCDVOffineInstallViewController *>(navigation->topViewController()) &&
               !navigation->isTransitioning();
    }));
    auto *list = qobject_cast<KZCDVOffineInstallViewController *>(navigation->topViewController());
    // The only package offered is the one placed in the folder during setup.
    ASSERT_EQ(list->offineArray(), QStringList{"notice.zip"});
    list->selectRow(0);
    ASSERT_TRUE(TestKit::waitUntil([&] { return pageText(container, "packageName") == QLatin1String("notice.zip"); }));
    // The list must finish closing before the install button is clicked.
    ASSERT_TRUE(TestKit::waitUntil([&] { return !navigation->isTransitioning(); }));
    click(container, "install");
    ASSERT_TRUE(TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); }));
    EXPECT_EQ(KitTesting::visibleAlert()->message, QStringLiteral("确定安装“notice.zip”吗？"));
    // Tapped from the event loop, as a user's tap arrives.
    bool tapped = false;
    // The tap runs from a zero-delay timer, so it comes from the event loop while the alert is
    // open.
    QTimer::singleShot(0, [&] { tapped = KitTesting::tapAlertButton(QStringLiteral("安装")); });
    ASSERT_TRUE(TestKit::waitUntil([&] { return tapped; }));
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return pageText(container, "installState") == QStringLiteral("文件安装成功"); }));
    // The installed package is now an app that can be queried.
    EXPECT_TRUE(KZAppOperations::queryApp(QStringLiteral("demo.webapp.notice")));

    // Let the web view draw its frame before the grab.
    TestKit::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(window.get(), QStringLiteral("demo_files_page"))));
    // The second install is only there to show the question again for the screenshot.
    click(container, "install");
    ASSERT_TRUE(TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); }));
    TestKit::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    KitTesting::screenshot(window.get(), QStringLiteral("offline_install_question"));
    // Cancelling the question makes the page report a failed install.
    ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("取消")));
    ASSERT_TRUE(TestKit::waitUntil([&] { return pageText(container, "installState") == QStringLiteral("安装失败"); }));
}

} // namespace
