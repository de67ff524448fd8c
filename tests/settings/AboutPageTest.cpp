// The about page and the update prompt: the version rule for the about
// page's check and the start-up check, the prompt's card, reason height and
// "不再提示", the behaviour events and the rows' pages.

#include "KitFont.h"
#include "SettingsNotifications.h"
#include "SupportPagesFixture.h"

#include "DemoData.h"
#include "KZAboutAppViewController.h"
#include "KZSettingRow.h"
#include "KZUpdateVersionView.h"
#include "KZVersionRule.h"
#include "KitOverrides.h"
#include "NotificationCenter.h"
#include "SettingsOverrides.h"
#include "UserDefaults.h"

#include <QFontMetrics>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

namespace {

using testplatform::Answer;

// Tests the about page's version check and the update prompt against the fixture's test platform,
// which answers service paths and records requests. Each version case is run through
// KZVersionRule::isNewer, the start-up gate shouldPromptAtStart and a live about-page check, so
// all three must agree. Other tests pin the prompt's layout and reason height, the per-version
// "不再提示" key, the about page's behaviour events, the demo platform's offer, and the offline and
// server-error paths. A check counts as done only once its request is seen and the progress HUD is
// gone or finished, and only then are prompts counted.
const QString kVersionPath = QStringLiteral("app/getAppVersion.do");
const QString kEventPath = QStringLiteral("category/uploadappinfo.do");

// Builds the version service's envelope with the same string as both version and versionName;
// isUpdate defaults to 1, and the screenshot test passes 2 and still expects the about page to
// prompt.
Answer versionAnswer(const QString &version, int isUpdate = 1, const QString &reason = QStringLiteral("修复已知问题"))
{
    return Answer::envelope(QJsonObject{{QStringLiteral("version"), version},
                                        {QStringLiteral("versionName"), version},
                                        {QStringLiteral("path"), QStringLiteral("https://update.test/portal")},
                                        {QStringLiteral("updateDesc"), reason},
                                        {QStringLiteral("isUpdate"), isUpdate}});
}

// Only visible prompts count, so a prompt that was hidden but is still parented under the root is
// left out; the screenshot test relies on this when it swaps one prompt for another.
QList<KZUpdateVersionView *> prompts(QWidget *root)
{
    QList<KZUpdateVersionView *> shown;
    for (KZUpdateVersionView *prompt : root->findChildren<KZUpdateVersionView *>())
        if (prompt->isVisible())
            shown.append(prompt);
    return shown;
}

// One row of the version table: answer is the server's version, running is the app's, and newer is
// the expected result for the rule, the start-up gate and the about page alike.
struct VersionCase {
    const char *name = "";
    const char *answer = "";
    const char *running = "";
    bool newer = false;
};

// Lets gtest print the case's name, instead of the struct's bytes, when a parameterized case
// fails.
void PrintTo(const VersionCase &c, std::ostream *out)
{
    *out << c.name;
}

class VersionRule : public SupportPagesTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionRule, AboutPageAndStartUpAgree)
{
    const VersionCase &c = GetParam();
    const QString answer = QString::fromUtf8(c.answer), running = QString::fromUtf8(c.running);
    // The rule alone: for example, "2.10" against "2.9" compares 10 with 9 part by part, so it is
    // newer even though it sorts lower as text.
    EXPECT_EQ(KZVersionRule::isNewer(answer, running), c.newer);
    // Start-up: only a required update prompts, and only until "不再提示".
    EXPECT_EQ(KZUpdateVersionView::shouldPromptAtStart(true, answer, running), c.newer);
    // With false as the first argument there is never a prompt, even for a newer answer.
    EXPECT_FALSE(KZUpdateVersionView::shouldPromptAtStart(false, answer, running));
    // The key is the fixed prefix plus the answer's version, for example
    // "updateVersionViewNotDisplay2.1", so silencing one version leaves the others alone; it is
    // set after the gate was checked while the key was still unset.
    UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("updateVersionViewNotDisplay") + answer);
    EXPECT_FALSE(KZUpdateVersionView::shouldPromptAtStart(true, answer, running));

    // The about page: this answer's version decides.
    QCoreApplication::setApplicationVersion(running);
    // The page compares this answer with the application version set on the line above.
    platform.setAnswer(servicePath(kVersionPath), versionAnswer(answer));
    auto *page = open(new KZAboutAppViewController);
    page->checkVersion();
    ASSERT_TRUE(platform.waitForRequests(servicePath(kVersionPath)));
    // The reply is handled only once the HUD is absent or finished, so counting prompts any
    // earlier could miss one that is still on its way.
    ASSERT_TRUE(TestKit::waitUntil([&] { return !page->progressHUD() || page->progressHUD()->isFinished(); }));
    TestKit::processEvents();
    // Malformed answers fall on the no-prompt side, like equal or older ones.
    EXPECT_EQ(prompts(window.get()).size(), c.newer ? 1 : 0);
    if (c.newer) {
        KZUpdateVersionView *prompt = prompts(window.get()).first();
        EXPECT_EQ(prompt->versionNumber(), answer);
        EXPECT_EQ(prompt->updateUrl(), QStringLiteral("https://update.test/portal"));
        EXPECT_EQ(prompt->updateReason(), QStringLiteral("修复已知问题"));
        // The about page's prompt hides the "不再提示" box; the box is only for start-up prompts.
        EXPECT_FALSE(prompt->notNoticeView()->isVisible());
    }
}

// Parts compare as numbers and a missing part counts as zero, so "2.0.0" equals "2.0" while
// "2.0.1" is newer; a blank, lettered, empty-part or signed answer, or a running version such as
// "dev", is never newer.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionRule,
    ::testing::Values(VersionCase{.name = "equal", .answer = "2.0", .running = "2.0"},
                      VersionCase{.name = "newerMinor", .answer = "2.1", .running = "2.0", .newer = true},
                      VersionCase{.name = "older", .answer = "1.9", .running = "2.0"},
                      VersionCase{.name = "tenAfterNine", .answer = "2.10", .running = "2.9", .newer = true},
                      VersionCase{.name = "nineBeforeTen", .answer = "2.9", .running = "2.10"},
                      VersionCase{.name = "trailingZeroEqual", .answer = "2.0.0", .running = "2.0"},
                      VersionCase{.name = "extraPart", .answer = "2.0.1", .running = "2.0", .newer = true},
                      VersionCase{.name = "storedZero", .answer = "0.0", .running = "2.0"},
                      VersionCase{.name = "blank", .answer = "", .running = "2.0"},
                      VersionCase{.name = "letters", .answer = "3.x", .running = "2.0"},
                      VersionCase{.name = "emptyPart", .answer = "3..1", .running = "2.0"},
                      VersionCase{.name = "signed", .answer = "+3", .running = "2.0"},
                      VersionCase{.name = "runningMalformed", .answer = "3.0", .running = "dev"}),
    TestKit::RowName());

TEST_F(SupportPagesTest, PromptCardFollowsTheReasonHeight)
{
    // The height of one wrapped line of 12-pixel Helvetica in a 200-wide box; a one-line reason is
    // expected at that plus 5.
    const int line = QFontMetrics([] {
                         QFont font = KitFont::helvetica(12);
                         return font;
                     }())
                         .boundingRect(QRect(0, 0, 200, 1000), Qt::TextWordWrap, QStringLiteral("短"))
                         .height();
    struct Case {
        const char *name;
        QString reason;
        int height; // -1: more than the scroll area
    };
    const Case cases[] = {
        {"short", QStringLiteral("修复已知问题"), line + 5},
        {"longScrolls", QString(400, QChar(0x7535)), -1},
    };
    // A reason whose bounds reach the full width counts its height twice.
    EXPECT_EQ(KZUpdateVersionView::reasonHeightFor(200, 36, 200), 77);
    // One pixel short of the width keeps a single height: 36 + 5 = 41.
    EXPECT_EQ(KZUpdateVersionView::reasonHeightFor(199, 36, 200), 41);
    // An empty reason still gets the 5 pixels of padding.
    EXPECT_EQ(KZUpdateVersionView::reasonHeightFor(0, 0, 200), 5);
    for (const Case &c : cases) {
        // The label's width on a window 320 wide.
        const int height = KZUpdateVersionView::getUpdateReasonHeight(c.reason, 200);
        if (c.height >= 0) {
            EXPECT_EQ(height, c.height) << c.name;
        } else {
            // A reason of 400 characters is taller than the fixed reason area, so the area has to
            // scroll.
            EXPECT_GT(height, KZUpdateVersionView::kReasonAreaHeight) << c.name;
        }
        KZUpdateVersionView prompt(QRect(0, 0, 320, 568), QStringLiteral("2.1"), QStringLiteral("https://u.test"),
                                   c.reason, true);
        // The card is 260 x 200 at (30, 180) on a 320 x 568 window whatever the reason's length,
        // leaving 30 pixels on each side.
        EXPECT_EQ(prompt.card()->geometry(), QRect(30, 180, 260, 200)) << c.name;
        EXPECT_EQ(prompt.titleLabel()->text(), QStringLiteral("温馨提示："));
        EXPECT_EQ(prompt.titleLabel()->geometry(), QRect(35, 9, 150, 20));
        // The scroll area keeps 200 x 85 inside the card; only its content grows.
        EXPECT_EQ(prompt.detailInfoScrollView()->geometry(), QRect(30, 45, 200, 85)) << c.name;
        // The content is at least 85 high, so a short reason fills the area and a long one runs
        // past it and scrolls.
        EXPECT_EQ(prompt.detailInfoScrollView()->widget()->size(), QSize(200, qMax(85, height))) << c.name;
        EXPECT_EQ(prompt.detailInfoLabel()->geometry(), QRect(0, 0, 200, height)) << c.name;
        // The box sits right under the scroll area, at 45 + 85 = 130.
        EXPECT_EQ(prompt.notNoticeView()->geometry(), QRect(150, 130, 90, 20));
        // Both buttons share y 155, "以后再说" on the left and the update button on the right.
        EXPECT_EQ(prompt.updateButton()->geometry(), QRect(140, 155, 100, 30));
        EXPECT_EQ(prompt.laterButton()->geometry(), QRect(20, 155, 100, 30));
        EXPECT_EQ(prompt.updateButton()->text(), QStringLiteral("前往苹果商店"));
        EXPECT_EQ(prompt.laterButton()->text(), QStringLiteral("以后再说"));
    }
}

// The reason is whole in its label, at the label's own width: every line of
// it, for reasons of each length up to a few lines, in each script.
TEST_F(SupportPagesTest, TheReasonIsWholeInItsLabel)
{
    // Each prefix of a mixed sentence, 60 copies of one ideograph and repeated English is tried,
    // so every point where a new line starts is covered.
    const QString texts[] = {
        QStringLiteral("您安装的应用版本过低，部分服务将无法使用，请进行前往appStore进行应用升级"),
        QString(60, QChar(0x7535)),
        QStringLiteral("fix the known problems of the bills page and more ").repeated(2),
    };
    for (const QString &text : texts) {
        for (qsizetype length = 1; length <= text.size(); ++length) {
            const QString reason = text.left(length);
            SCOPED_TRACE(reason.toStdString());
            KZUpdateVersionView prompt(QRect(0, 0, 320, 568), QStringLiteral("2.1"), QString(), reason, true);
            const QLabel *label = prompt.detailInfoLabel();
            // The label must take the scroll area's width, since its wrapping and height are
            // worked out at that width.
            ASSERT_EQ(label->width(), prompt.detailInfoScrollView()->width());
            // At least heightForWidth high means no wrapped line is cut off at the bottom.
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            // The area scrolls over all of it, and only down.
            EXPECT_TRUE(label->parentWidget()->rect().contains(label->geometry()));
            // The content is as wide as the area, so it can scroll only vertically.
            EXPECT_EQ(label->parentWidget()->width(), prompt.detailInfoScrollView()->width());
        }
    }
}

TEST_F(SupportPagesTest, NotAgainIsWrittenOnlyWhenTicked)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // The prompts below get an empty version, yet the key expected is "...2.1", so the key's
    // version comes from the stored "updateVersion".
    defaults.setObject(QStringLiteral("2.1"), QStringLiteral("updateVersion"));
    const QString key = QStringLiteral("updateVersionViewNotDisplay2.1");
    QList<QUrl> opened;
    // Records the URLs the prompt opens instead of opening them, returning a default outcome.
    auto opener = TestKit::overrideURLOpener([&opened](const QUrl &url) {
        opened.append(url);
        return KZURLOpener::Outcome{};
    });
    open(new KZBaseViewController);
    struct Case {
        const char *name;
        bool needDisplay;
        int textTaps;
        bool update;
        bool written;
    };
    // Each tap on the text toggles the box, so two taps leave it unticked; either button writes
    // the key, but only while the box is ticked.
    const Case cases[] = {
        {"unticked", true, 0, false, false},
        {"tickedTwiceIsUnticked", true, 2, false, false},
        {"tickedThenLater", true, 1, false, true},
        {"tickedThenUpdate", true, 1, true, true},
    };
    for (const Case &c : cases) {
        // Cleared per case so that a key written by an earlier case cannot pass a later one.
        defaults.removeObjectForKey(key);
        // A QPointer, because each button closes the prompt and it has to be seen to go away.
        QPointer<KZUpdateVersionView> prompt =
            new KZUpdateVersionView(window->rect(), QString(), QStringLiteral("https://u.test/p"),
                                    QStringLiteral("理由"), c.needDisplay, window.get());
        prompt->show();
        for (int i = 0; i < c.textTaps; ++i)
            KitTesting::tap(prompt->notNoticeTextButton());
        KitTesting::tap(c.update ? prompt->updateButton() : prompt->laterButton());
        EXPECT_EQ(defaults.boolForKey(key), c.written) << c.name;
        EXPECT_TRUE(TestKit::waitUntil([&] { return prompt.isNull(); })) << c.name;
    }
    // Only the one update-button case opens the URL; "以后再说" never does.
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://u.test/p"))});
    // The box itself toggles too.
    KZUpdateVersionView prompt(window->rect(), QString(), QString(), QString(), true);
    KitTesting::tap(prompt.notNoticeButton());
    EXPECT_TRUE(prompt.isNotNoticeTicked());
}

TEST_F(SupportPagesTest, AboutPageShowsVersionAndReportsItsEvents)
{
    QStringList opened;
    // Both row targets are replaced with recorders, so the order in which the rows open them can
    // be checked.
    const auto intro = TestKit::overrideFeatureIntroFactory([&opened] {
        opened.append(QStringLiteral("intro"));
        return new KZBaseViewController;
    });
    const auto guide =
        TestKit::overrideGuideOpener([&opened](ViewController *) { opened.append(QStringLiteral("guide")); });
    // With "updateVersion" stored as 2.1, above the 2.0.41 that the label shows, the page does not
    // count as newest.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("2.1"), QStringLiteral("updateVersion"));
    auto *page = open(new KZAboutAppViewController);
    EXPECT_EQ(page->versionLab()->text(), QStringLiteral("晴川汇 V2.0.41"));
    // The 80-wide icon is centred on the 320-wide page: (320 - 80) / 2 = 120.
    EXPECT_EQ(page->imageView()->geometry(), QRect(120, 43, 80, 80));
    EXPECT_EQ(page->versionLab()->geometry(), QRect(0, 130, 320, 30));
    EXPECT_EQ(page->cellForRow(0)->textLabel()->text(), QStringLiteral("功能介绍"));
    EXPECT_EQ(page->cellForRow(1)->textLabel()->text(), QStringLiteral("引导页面"));
    EXPECT_FALSE(page->isNewestVersion());
    const QString events = servicePath(kEventPath);
    // Opening the page posts its first event by itself.
    ASSERT_TRUE(platform.waitForRequests(events));

    // An older answer, because each row tap also starts a version check, as the counts of 1 and
    // then 2 show.
    platform.setAnswer(servicePath(kVersionPath), versionAnswer(QStringLiteral("1.0")));
    KitTesting::tap(page->cellForRow(0));
    ASSERT_TRUE(platform.waitForRequests(servicePath(kVersionPath)));
    ASSERT_TRUE(platform.waitForRequests(events, 2));
    // Back from the introduction, once the pages stand still, as a user would.
    auto *stack = page->navigationController();
    ASSERT_TRUE(TestKit::waitUntil([&] { return !stack->isTransitioning(); }));
    // Pops only if the introduction was pushed; tapping during a transition could miss the row.
    if (stack->topViewController() != page)
        stack->popViewController(false);
    ASSERT_TRUE(TestKit::waitUntil([&] { return stack->topViewController() == page && !stack->isTransitioning(); }));
    KitTesting::tap(page->cellForRow(1));
    ASSERT_TRUE(platform.waitForRequests(servicePath(kVersionPath), 2));
    ASSERT_TRUE(platform.waitForRequests(events, 3));
    QStringList types;
    // Every event carries the same namecode, and opt_type marks which action it reports.
    for (const auto &request : platform.requests(events)) {
        types.append(request.jsonBody().value(QStringLiteral("opt_type")).toString());
        EXPECT_EQ(request.jsonBody().value(QStringLiteral("namecode")).toString(), QStringLiteral("13800000000"));
    }
    // Page opened, then the first row, then the second: 111, 113, 112.
    EXPECT_EQ(types, (QStringList{QStringLiteral("111"), QStringLiteral("113"), QStringLiteral("112")}));
    EXPECT_EQ(opened, (QStringList{QStringLiteral("intro"), QStringLiteral("guide")}));

    // The guide pages hid the bar and closed: everything is back where it was on screen.
    const auto onScreen = [this](QWidget *part) { return part->mapTo(window.get(), QPoint(0, 0)); };
    const QList<QWidget *> parts{page->imageView(), page->versionLab(), page->tableView()};
    // The page the first row pushed may still be sliding in.
    ASSERT_TRUE(TestKit::waitUntil([&] { return !page->navigationController()->isTransitioning(); }));
    QList<QPoint> before;
    for (QWidget *part : parts)
        before.append(onScreen(part));
    page->navigationController()->setNavigationBarHidden(true);
    TestKit::processEvents();
    page->navigationController()->setNavigationBarHidden(false);
    // The guide is closed through the notification, after the bar has been hidden and shown again.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(SettingsNotifications::kRemoveGuideView));
    TestKit::processEvents();
    ASSERT_TRUE(TestKit::waitUntil([&] { return !page->navigationController()->isTransitioning(); }));
    for (int i = 0; i < parts.size(); ++i)
        EXPECT_EQ(onScreen(parts[i]), before[i]) << parts[i]->objectName().toStdString();
}

// The run command's platform offers an update once asked to, and the
// prompt's button goes to the page it names.
TEST_F(SupportPagesTest, TheDemoPlatformOffersAnUpdateOnRequest)
{
    platform.loadDemoData();
    // Running 1.0.0, below the 2.0 that the platform will offer later.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QStringList opened;
    const auto opener = TestKit::overrideURLOpener([&opened](const QUrl &url) {
        opened.append(url.toString());
        return KZURLOpener::Outcome{};
    });
    auto *page = open(new KZAboutAppViewController);
    const auto check = [&](int requests) {
        page->checkVersion();
        ASSERT_TRUE(platform.waitForRequests(servicePath(kVersionPath), requests));
        ASSERT_TRUE(TestKit::waitUntil([&] { return !page->progressHUD() || page->progressHUD()->isFinished(); }));
        TestKit::processEvents();
    };
    // Before any offer the demo platform's answer brings no prompt.
    check(1);
    EXPECT_TRUE(prompts(window.get()).isEmpty());

    QNetworkAccessManager network;
    // A direct HTTPS request to the demo's app-version path with a version and an encoded page
    // makes the platform offer that version at that page; TLS has to trust the platform's own
    // certificate.
    QNetworkRequest offer(QUrl(QStringLiteral("https://") + platform.host() +
                               QLatin1String(testplatform::DemoData::kAppVersionPath) +
                               QStringLiteral("?version=2.0&page=https%3A%2F%2Fupdate.test%2Fportal")));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({platform.certificate()});
    offer.setSslConfiguration(tls);
    std::unique_ptr<QNetworkReply> reply(network.get(offer));
    ASSERT_TRUE(TestKit::waitUntil([&] { return reply->isFinished(); }));
    ASSERT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    // The second check now sees the 2.0 offer and shows exactly one prompt.
    check(2);
    ASSERT_EQ(prompts(window.get()).size(), 1);
    KZUpdateVersionView *prompt = prompts(window.get()).first();
    EXPECT_EQ(prompt->versionNumber(), QStringLiteral("2.0"));
    KitTesting::tap(prompt->updateButton());
    TestKit::processEvents();
    // The update button opens the page named in the offer.
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://update.test/portal")});
}

TEST_F(SupportPagesTest, VersionCheckWithoutNetworkOrWithAFailure)
{
    auto *page = open(new KZAboutAppViewController);
    network->up = false;
    page->checkVersion();
    // Without a network the page shows its message at once and sends no request.
    EXPECT_EQ(hudText(), QStringLiteral("抱歉，当前没有网络。"));
    network->up = true;
    platform.setAnswer(servicePath(kVersionPath), Answer::raw(500, "down\n"));
    page->checkVersion();
    ASSERT_TRUE(TestKit::waitUntil([&] { return hudText() == QStringLiteral("网络异常"); }));
    // Exactly one request shows that the offline check sent nothing; the 500 reply brings "网络异常"
    // and no prompt.
    EXPECT_EQ(platform.requests(servicePath(kVersionPath)).size(), 1);
    EXPECT_TRUE(prompts(window.get()).isEmpty());
}

TEST_F(SupportPagesTest, ScreenshotsOfAboutPageAndPrompt)
{
    // A long, numbered reason, so the screenshot shows the reason area filled.
    platform.setAnswer(servicePath(kVersionPath),
                       versionAnswer(QStringLiteral("2.1"), 2,
                                     QStringLiteral("1. 新增电费账单分享；2. 优化登录速度；3. 修复消息提醒在夜间"
                                                    "模式下仍然响铃的问题；4. 其他体验改进。")));
    auto *page = open(new KZAboutAppViewController);
    EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(window.get(), QStringLiteral("about"))));
    page->checkVersion();
    ASSERT_TRUE(TestKit::waitUntil([&] { return !prompts(window.get()).isEmpty(); }));
    TestKit::processEvents();
    EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(window.get(), QStringLiteral("about-update-prompt"))));
    // A start-up-style prompt with no version, parented to the window so that the screenshot
    // includes it.
    auto *startUp = new KZUpdateVersionView(window->rect(), QString(), QStringLiteral("https://u.test"),
                                            QStringLiteral("您安装的应用版本过低，部分服务将无法使用，"
                                                           "请进行前往appStore进行应用升级"),
                                            true, window.get());
    // Hidden before startUp is shown, so first() still picks the about page's prompt and not the
    // new one.
    prompts(window.get()).first()->hide();
    startUp->show();
    EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(window.get(), QStringLiteral("startup-update-prompt"))));
}

} // namespace
