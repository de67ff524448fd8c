// The feedback page: its checks and alerts, recording through a stand-in
// recorder, the level pictures, sending through the test platform, and a
// voice file left by an earlier page.

#include "SettingsOverrides.h"
#include "SupportPagesFixture.h"

#include "AppPaths.h"
#include "KZFeedBackViewController.h"
#include "KZVoiceRecorder.h"
#include "RecordHUD.h"

#include <QFile>
#include <QFocusEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

// Records the fixture: the file appears when the recording ends, with the
// length the test chose.
class StandInRecorder : public KZVoiceRecorder {
public:
    bool hasMicrophone() override { return microphone; }
    // A missing microphone makes record fail before anything changes. Otherwise any earlier file
    // at the path is removed, so the file exists only once stop writes it, and recordings counts
    // the starts so a test can check that none began.
    bool record(const QString &file) override
    {
        if (!microphone)
            return false;
        path = file;
        QFile::remove(file);
        recording = true;
        ++recordings;
        return true;
    }
    // Does nothing unless a recording is running. It writes the fixture bytes to the path given to
    // record and only then emits finished with the chosen duration, so the page can already find
    // the file when it handles the signal.
    void stop() override
    {
        if (!recording)
            return;
        recording = false;
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            out.write(fixture);
        out.close();
        emit finished(duration);
    }
    bool isRecording() override { return recording; }
    qint64 currentTime() override { return elapsed; }
    double peakPower() override { return peak; }
    bool play(const QString &) override
    {
        playing = true;
        return true;
    }
    void stopPlaying() override { playing = false; }
    bool isPlaying() override { return playing; }
    // While playing, the position is half the duration, so the page's progress bar should read
    // half its maximum.
    qint64 playPosition() override { return playing ? duration / 2 : 0; }
    qint64 playDuration() override { return playing ? duration : 0; }

    bool microphone = true;
    // 3000 bytes: with sizeText dividing by 1024 and never going below 1, this gives 3000 / 1024 =
    // 2, shown as "2KB".
    QByteArray fixture = QByteArray(3000, '\x21');
    // Milliseconds; the page shows whole seconds, so 2400 reads 2" and 60500 reads 60".
    qint64 duration = 2400;
    qint64 elapsed = 0;
    // With a peak of -20, the recording test expects the picture for the level 10^-0.25, about
    // 0.56.
    double peak = -20;
    bool recording = false;
    bool playing = false;
    int recordings = 0;
    QString path;
};

// Service paths looked up on the test platform: the voice upload and the feedback form. Tests
// check that the upload comes before the form, or is absent.
const QString kUpload = QStringLiteral("category/upload.do");
const QString kFeedback = QStringLiteral("category/feedbackinfo.do");

class FeedBackTest : public SupportPagesTest {
protected:
    void SetUp() override
    {
        SupportPagesTest::SetUp();
        // The override is kept so TearDown can restore the real recorder. The user id set here is
        // what the form sends as "username".
        voiceRecorder = TestKit::overrideVoiceRecorder(recorder);
        GlobalData::shareInstance().publicUserId = QStringLiteral("user-1001");
    }
    void TearDown() override
    {
        // The base fixture is torn down first, while the recorder override is still in place. The
        // id is then cleared so no later test inherits it.
        SupportPagesTest::TearDown();
        voiceRecorder.restore();
        GlobalData::shareInstance().publicUserId = QString();
    }

    KZFeedBackViewController *openPage() { return open(new KZFeedBackViewController); }

    // The user puts the caret in the field and types the text.
    static void type(QTextEdit *field, const QString &text)
    {
        // The focus-in reaches the field before the text changes, so the page's focus handling
        // runs as it would for a real tap.
        QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
        QCoreApplication::sendEvent(field, &in);
        field->setPlainText(text);
    }

    static void hold(KZFeedBackViewController *page)
    {
        // A press at the button's centre starts a recording through the recorder; the matching
        // release ends it.
        QTest::mousePress(page->recordBtn(), Qt::LeftButton, {}, page->recordBtn()->rect().center());
    }
    static void release(KZFeedBackViewController *page)
    {
        QTest::mouseRelease(page->recordBtn(), Qt::LeftButton, {}, page->recordBtn()->rect().center());
        // Events are processed so the page handles the recorder's finished signal before the test
        // inspects it.
        TestKit::processEvents();
    }

    // Shared with the page through the override, so the test can set durations and levels and read
    // recording or playing directly.
    std::shared_ptr<StandInRecorder> recorder = std::make_shared<StandInRecorder>();
    TestKit::ScopedOverride voiceRecorder;
};

struct CheckCase {
    const char *name = "";
    const char *email = nullptr;   // null: the prompt stays
    const char *content = nullptr; // null: the prompt stays
    // Filled with that many copies of U+7535; 200 passes, 201 raises the length alert.
    int contentLength = 0;         // instead of content: this many characters
    // Plus the six characters of "@ab.cn": 44 gives a 50-character address that passes, and 45
    // gives 51 and the alert.
    int emailLocalLength = 0;      // instead of email: this many letters before "@ab.cn"
    bool voice = false;
    const char *alert = ""; // empty: passes
};

// gtest prints a row by its name only.
void PrintTo(const CheckCase &c, std::ostream *out)
{
    *out << c.name;
}

class Checks : public FeedBackTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(Checks, FirstFailedCheckAlertsAndNothingIsSent)
{
    const CheckCase &c = GetParam();
    auto *page = openPage();
    // Records a 2400 ms clip first. The voiceWithoutText row shows that a voice lets the form pass
    // with the content prompt untouched.
    if (c.voice) {
        hold(page);
        release(page);
        ASSERT_TRUE(page->hasVoice());
    }
    QString email = c.email ? QString::fromUtf8(c.email) : QString();
    if (c.emailLocalLength)
        email = QString(c.emailLocalLength, QLatin1Char('a')) + QStringLiteral("@ab.cn");
    QString content = c.content ? QString::fromUtf8(c.content) : QString();
    if (c.contentLength)
        content = QString(c.contentLength, QChar(0x7535));
    // Fields whose pointer is null are never focused or typed in, so their prompts stay and their
    // first-edit flags stay set.
    if (c.email || c.emailLocalLength)
        type(page->emailTextView(), email);
    if (c.content || c.contentLength)
        type(page->contentTextView(), content);
    page->getNormalUI();
    const QString expected = QString::fromUtf8(c.alert);
    // The static check and the alert from finishAction must agree, so the same expected text is
    // compared twice.
    EXPECT_EQ(KZFeedBackViewController::checkForm(page->isEmailFirstEdit(), page->emailTextView()->toPlainText(),
                                                  page->isContentFirstEdit(), page->contentTextView()->toPlainText(),
                                                  page->hasVoice()),
              expected);
    page->finishAction();
    // A pass shows no alert and sends the form. A failure shows one alert with a single "知道了"
    // button and sends neither the upload nor the form.
    if (expected.isEmpty()) {
        EXPECT_FALSE(KitTesting::visibleAlert());
        ASSERT_TRUE(platform.waitForRequests(servicePath(kFeedback)));
    } else {
        const auto shown = KitTesting::visibleAlert();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->title, expected);
        EXPECT_EQ(shown->buttons, QStringList{QStringLiteral("知道了")});
        KitTesting::tapAlertButton(QStringLiteral("知道了"));
        TestKit::processEvents();
        EXPECT_TRUE(platform.requests(servicePath(kUpload)).isEmpty());
        EXPECT_TRUE(platform.requests(servicePath(kFeedback)).isEmpty());
    }
}

// The rows cover empty and blank fields, the 200 and 50 character limits, and address shapes. Text
// after a valid address is accepted, but a leading space, a leading "@", a dotless domain, ".." or
// a label starting with "-" is rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, Checks,
    ::testing::Values(
        CheckCase{.name = "emailPrompt", .content = "很好用", .alert = "邮箱不能为空"},
        CheckCase{.name = "emailBlank", .email = " \t ", .content = "很好用", .alert = "邮箱不能为空"},
        CheckCase{.name = "contentPrompt", .email = "a@b.cn", .alert = "意见不能为空"},
        CheckCase{.name = "contentBlank", .email = "a@b.cn", .content = "  ", .alert = "意见不能为空"},
        CheckCase{.name = "voiceWithoutText", .email = "a@b.cn", .voice = true},
        CheckCase{.name = "content200", .email = "a@b.cn", .contentLength = 200},
        CheckCase{
            .name = "content201", .email = "a@b.cn", .contentLength = 201, .alert = "你输入的内容字数应该在200个以内"},
        CheckCase{.name = "email50", .content = "好", .emailLocalLength = 44},
        CheckCase{
            .name = "email51", .content = "好", .emailLocalLength = 45, .alert = "你输入的内容字数应该在50个以内"},
        CheckCase{.name = "addressThenText", .email = "li.ming+x@mail.ab-c.cn 其他", .content = "好"},
        CheckCase{.name = "specialCharacters", .email = "o'k#{1}~`@a.b", .content = "好"},
        CheckCase{.name = "startsWithAt", .email = "@mail.cn", .content = "好", .alert = "邮箱格式不正确."},
        CheckCase{.name = "domainWithoutDot", .email = "user@localhost", .content = "好", .alert = "邮箱格式不正确."},
        CheckCase{.name = "doubleDot", .email = "a..b@c.cn", .content = "好", .alert = "邮箱格式不正确."},
        CheckCase{.name = "labelStartsWithHyphen", .email = "a@-c.cn", .content = "好", .alert = "邮箱格式不正确."},
        CheckCase{.name = "leadingSpace", .email = " a@c.cn", .content = "好", .alert = "邮箱格式不正确."}),
    TestKit::RowName());

TEST_F(FeedBackTest, RecordedMessageIsUploadedThenSentWithTheText)
{
    auto *page = openPage();
    // Before any input, both fields show their prompts and the play button is hidden.
    EXPECT_EQ(page->recordInfoLab()->text(), QStringLiteral("点击右侧按钮录入语音留言"));
    EXPECT_EQ(page->emailTextView()->toPlainText(), QStringLiteral("请填写您常用的邮箱，方便我们与您联系。"));
    EXPECT_EQ(page->contentTextView()->toPlainText(), QStringLiteral("感谢您关注我们，希望您多提意见和建议。"));
    EXPECT_FALSE(page->playRecordBtn()->isVisible());
    hold(page);
    ASSERT_TRUE(page->recordHUD());
    EXPECT_TRUE(page->recordHUD()->isVisible());
    EXPECT_EQ(page->recordHUD()->remindLabel()->text(), QStringLiteral("松开手指,完成录音"));
    // The level is polled by hand instead of waiting for the level timer.
    page->detectionVoice();
    EXPECT_EQ(page->recordHUD()->recordingImageName(), RecordHUD::imageNameForPeakPower(std::pow(10.0, -0.25)));
    release(page);
    // Release ends the recording: the overlay is removed and the level timer stops.
    EXPECT_FALSE(page->recordHUD());
    EXPECT_FALSE(page->levelTimer()->isActive());
    EXPECT_TRUE(page->playRecordBtn()->isVisible());
    EXPECT_EQ(page->recordTimeLab()->text(), QStringLiteral("2\""));
    EXPECT_EQ(page->recordSizeLab()->text(), QStringLiteral("2KB"));
    // The same action starts and stops playback, toggling the recorder's playing flag.
    page->palyRecordAction();
    EXPECT_TRUE(recorder->playing);
    page->playProgress();
    EXPECT_EQ(page->progressV()->value(), page->progressV()->maximum() / 2);
    page->palyRecordAction();
    EXPECT_FALSE(recorder->playing);
    EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(window.get(), QStringLiteral("feedback-recorded"))));

    type(page->emailTextView(), QStringLiteral("li.ming@mail.cn"));
    // Sending removes the page from the stack, so a QPointer is kept to compare with the top page
    // afterwards.
    QPointer<KZFeedBackViewController> guard(page);
    KitTesting::tap(page->senderBtn());
    ASSERT_TRUE(platform.waitForRequests(servicePath(kFeedback)));
    const auto uploads = platform.requests(servicePath(kUpload));
    ASSERT_EQ(uploads.size(), 1);
    // The voice goes as a multipart part named "ipk" with filename "kz.aac" and carries the
    // recorded bytes.
    EXPECT_TRUE(uploads[0].body.contains(R"(name="ipk"; filename="kz.aac")"));
    EXPECT_TRUE(uploads[0].body.contains("Content-Type: kz/aac"));
    EXPECT_TRUE(uploads[0].body.contains(recorder->fixture));
    const QJsonObject form = platform.requests(servicePath(kFeedback)).first().jsonBody();
    EXPECT_EQ(form.value(QStringLiteral("fileid")).toString(), QStringLiteral("file-1"));
    EXPECT_EQ(form.value(QStringLiteral("email")).toString(), QStringLiteral("li.ming@mail.cn"));
    // The untouched text field's prompt is not the user's opinion.
    EXPECT_EQ(form.value(QStringLiteral("content")).toString(), QString());
    EXPECT_EQ(form.value(QStringLiteral("username")).toString(), QStringLiteral("user-1001"));
    // After the send, the thanks message appears, the page leaves the stack, the voice file is
    // removed and the user id is unchanged.
    ASSERT_TRUE(TestKit::waitUntil([&] { return hudText() == QStringLiteral("感谢您的反馈"); }));
    ASSERT_TRUE(TestKit::waitUntil([&] { return stack->topViewController() != guard.data(); }));
    EXPECT_FALSE(QFile::exists(KZFeedBackViewController::voiceFilePath()));
    EXPECT_EQ(GlobalData::shareInstance().publicUserId, QStringLiteral("user-1001"));
}

TEST_F(FeedBackTest, RecordingKeptFromAnEarlierPageIsNotSent)
{
    // A 5000-byte file is left at the voice path before the page opens. Opening must delete it and
    // start without a voice.
    ASSERT_TRUE(TestKit::writeFile(KZFeedBackViewController::voiceFilePath(), QByteArray(5000, 'x')));
    // Without a user id the form is still sent, and the id stays null afterwards.
    GlobalData::shareInstance().publicUserId = QString();
    auto *page = openPage();
    EXPECT_FALSE(QFile::exists(KZFeedBackViewController::voiceFilePath()));
    EXPECT_FALSE(page->hasVoice());
    type(page->emailTextView(), QStringLiteral("a@b.cn"));
    // With only the e-mail typed, the content check fails first.
    page->finishAction();
    EXPECT_EQ(KitTesting::visibleAlert()->title, QStringLiteral("意见不能为空"));
    KitTesting::tapAlertButton(QStringLiteral("知道了"));
    type(page->contentTextView(), QStringLiteral("缴费页面打开慢"));
    page->finishAction();
    ASSERT_TRUE(platform.waitForRequests(servicePath(kFeedback)));
    // No voice means no upload and an empty fileid.
    EXPECT_TRUE(platform.requests(servicePath(kUpload)).isEmpty());
    const QJsonObject form = platform.requests(servicePath(kFeedback)).first().jsonBody();
    EXPECT_EQ(form.value(QStringLiteral("fileid")).toString(), QString());
    EXPECT_EQ(form.value(QStringLiteral("content")).toString(), QStringLiteral("缴费页面打开慢"));
    EXPECT_TRUE(GlobalData::shareInstance().publicUserId.isNull());
}

TEST_F(FeedBackTest, ShortSlidOffAndCappedRecordings)
{
    auto *page = openPage();
    // Under a second: thrown away.
    recorder->duration = 999;
    hold(page);
    release(page);
    EXPECT_FALSE(page->hasVoice());
    EXPECT_FALSE(QFile::exists(KZFeedBackViewController::voiceFilePath()));
    EXPECT_EQ(hudText(), QStringLiteral("语音过短"));

    // Sliding off the button discards it at once.
    recorder->duration = 5000;
    hold(page);
    // Moving to (-40, -40) leaves the button during the hold, which stops and discards the
    // recording at once.
    QTest::mouseMove(page->recordBtn(), QPoint(-40, -40));
    TestKit::processEvents();
    EXPECT_FALSE(recorder->recording);
    EXPECT_FALSE(page->recordHUD());
    EXPECT_FALSE(page->hasVoice());
    EXPECT_FALSE(QFile::exists(KZFeedBackViewController::voiceFilePath()));

    // Held past the longest recording: it stops at 60.5 s, the overlay stays
    // until the release, and the label shows the recording's own length.
    recorder->duration = 60500;
    hold(page);
    // With elapsed at 60500, the next level poll hits the cap and stops the recorder while the
    // finger is still down.
    recorder->elapsed = 60500;
    page->detectionVoice();
    EXPECT_FALSE(recorder->recording);
    EXPECT_TRUE(page->recordHUD() && page->recordHUD()->isVisible());
    EXPECT_FALSE(page->playRecordBtn()->isVisible());
    release(page);
    EXPECT_EQ(page->recordTimeLab()->text(), QStringLiteral("60\""));
    EXPECT_TRUE(page->hasVoice());
    // The delete button drops the kept voice.
    KitTesting::tap(page->deteleRecordBtn());
    EXPECT_FALSE(page->hasVoice());
}

TEST_F(FeedBackTest, WithoutAMicrophoneTextFeedbackStillWorks)
{
    // Set before the page opens, so the page sees no microphone when it builds its record row.
    recorder->microphone = false;
    auto *page = openPage();
    EXPECT_EQ(page->recordInfoLab()->text(), QStringLiteral("未检测到麦克风，暂不能录入语音留言"));
    EXPECT_FALSE(page->recordBtn()->isEnabled());
    // The record button is disabled, so the press starts nothing: no recording and no overlay.
    hold(page);
    EXPECT_EQ(recorder->recordings, 0);
    EXPECT_FALSE(page->recordHUD());
    type(page->emailTextView(), QStringLiteral("a@b.cn"));
    type(page->contentTextView(), QStringLiteral("希望增加电费提醒"));
    page->finishAction();
    ASSERT_TRUE(platform.waitForRequests(servicePath(kFeedback)));
    EXPECT_TRUE(platform.requests(servicePath(kUpload)).isEmpty());
}

TEST_F(FeedBackTest, TimersAndRecordingStopWithThePage)
{
    QPointer<KZFeedBackViewController> page = openPage();
    hold(page);
    // QPointers to the page's two timers show whether they are destroyed with the page.
    QPointer<QTimer> level = page->levelTimer(), cap = page->capTimer();
    EXPECT_TRUE(level->isActive() && cap->isActive());
    // The page is popped without animation while a recording runs. Its destruction must take the
    // timers with it and stop the recorder.
    stack->popViewController(false);
    ASSERT_TRUE(TestKit::waitUntil([&] { return page.isNull(); }));
    EXPECT_TRUE(level.isNull());
    EXPECT_TRUE(cap.isNull());
    EXPECT_FALSE(recorder->recording);
}

TEST(RecordHUDTest, EveryLevelHasAPicture)
{
    struct Case {
        double level;
        int digit;
    };
    // Levels up to 0.125 map to picture 1, 0.13 to 2, and 0.9 or more to 8. Negatives and NaN fall
    // back to 1.
    const Case cases[] = {{0, 1},   {0.1, 1},  {0.125, 1}, {0.13, 2}, {0.25, 2}, {0.3, 3},         {0.65, 6},
                          {0.9, 8}, {0.99, 8}, {1.0, 8},   {1.5, 8},  {-0.2, 1}, {std::nan(""), 1}};
    for (const Case &c : cases)
        EXPECT_EQ(RecordHUD::imageNameForPeakPower(c.level), QStringLiteral("RecordingSignal00%1").arg(c.digit))
            << c.level;
    int previous = 1;
    // Sweeps 0 to 1 in 1001 steps: the picture number never goes down, never passes 8 and ends at
    // 8.
    for (int i = 0; i <= 1000; ++i) {
        const int digit = RecordHUD::imageNameForPeakPower(i / 1000.0).right(1).toInt();
        EXPECT_GE(digit, previous);
        EXPECT_LE(digit, 8);
        previous = digit;
    }
    EXPECT_EQ(previous, 8);
    const struct {
        qint64 bytes;
        const char *text;
    } sizes[] = {{0, "1KB"}, {300, "1KB"}, {2047, "1KB"}, {2048, "2KB"}, {1048576, "1024KB"}};
    for (const auto &s : sizes)
        EXPECT_EQ(KZFeedBackViewController::sizeText(s.bytes), QLatin1String(s.text));
}

// Pixels of `field`, as drawn now, within 30 of `colour` in each channel.
int pixelsNear(QTextEdit *field, const QColor &colour)
{
    const QImage shown = field->grab().toImage();
    int count = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor pixel = shown.pixelColor(x, y);
            // All three channels must differ by under 30. For example, (150, 140, 110) against
            // (128, 128, 128) differs by 22, 12 and 18 and is counted.
            count += qAbs(pixel.red() - colour.red()) < 30 && qAbs(pixel.green() - colour.green()) < 30 &&
                     qAbs(pixel.blue() - colour.blue()) < 30;
        }
    return count;
}

struct InkCase {
    const char *theme;
    QColor prompt;
    QColor typed;
};

void PrintTo(const InkCase &row, std::ostream *out)
{
    *out << row.theme;
}

class TypedInk : public FeedBackTest, public ::testing::WithParamInterface<InkCase> {};

// Each field shows its prompt in the field text's colour (none of its
// pixels as dark as the text colour), and what the user types in the
// theme's text colour; the prompt that comes back is drawn as a prompt
// again.
TEST_P(TypedInk, TypedTextIsDrawnInTheTextColourThePromptInItsOwn)
{
    const InkCase &row = GetParam();
    ThemeManager::sharedInstance().setTheme(QLatin1String(row.theme));
    auto *page = openPage();
    // The window must be active before grabbing, so the fields are drawn as the user would see
    // them.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    for (QTextEdit *field : {page->emailTextView(), page->contentTextView()}) {
        SCOPED_TRACE(field->objectName().toStdString());
        // At least 20 prompt-coloured pixels and none in the typed colour show that the prompt is
        // drawn lighter than typed text.
        EXPECT_GT(pixelsNear(field, row.prompt), 20);
        EXPECT_EQ(pixelsNear(field, row.typed), 0);
        // Real key events, so the page's own edit handling runs.
        TestKit::typeText(field, QStringLiteral("li.ming@mail.cn"));
        ASSERT_EQ(field->toPlainText(), QStringLiteral("li.ming@mail.cn"));
        EXPECT_GT(pixelsNear(field, row.typed), 20);
    }
    // Emptied and left: the prompt again, in its own colour.
    page->contentTextView()->clear();
    // Return on the emptied field must bring the prompt back and set the first-edit flag again.
    QTest::keyClick(page->contentTextView(), Qt::Key_Return);
    ASSERT_TRUE(page->isContentFirstEdit());
    EXPECT_GT(pixelsNear(page->contentTextView(), row.prompt), 20);
    EXPECT_EQ(pixelsNear(page->contentTextView(), row.typed), 0);
}

INSTANTIATE_TEST_SUITE_P(Themes, TypedInk,
                         ::testing::Values(InkCase{ThemeManager::kWhiteBlue, QColor(128, 128, 128), QColor(51, 51, 51)},
                                           InkCase{ThemeManager::kNetGreen, QColor(85, 166, 169), QColor(5, 63, 64)}),
                         [](const ::testing::TestParamInfo<InkCase> &info) {
                             // A theme whose name begins with "Net_G" is named NetGreen; any other
                             // is named WhiteBlue.
                             return std::string(info.param.theme).substr(0, 5) == "Net_G" ? std::string("NetGreen")
                                                                                          : std::string("WhiteBlue");
                         });

} // namespace
