// Every text of the running app shows whole: the tab pages, the pages pushed
// from them, the kit's alerts and sheets, the web apps' "…" pop-up and file
// lists and a news article, at each font size the settings offer. Each
// label, text button and tab title is measured against its rectangle and its
// parents' (TextFit).

#include "TextFit.h"
#include "NetFixture.h"

#include "ActionSheet.h"
#include "AlertView.h"
#include "AppDelegate.h"
#include "AppPaths.h"
#include "DemoData.h"
#include "KZAboutAppViewController.h"
#include "KZAccountCategoryViewController.h"
#include "KZAllAppViewController.h"
#include "KZAppMsgViewController.h"
#include "KZChangePwdViewController.h"
#include "KZDownLoadManager.h"
#include "KZFeedBackViewController.h"
#include "KZFileListViewController.h"
#include "KZGestureLock.h"
#include "KZHelpViewController.h"
#include "KZLocalAppViewController.h"
#include "KZLoginViewController.h"
#include "KZModifyPwdViewController.h"
#include "KZMoreView.h"
#include "KZMyselfViewController.h"
#include "KZNewsViewController.h"
#include "KZRecivePhoneViewController.h"
#include "KZSelectShakeAppViewController.h"
#include "KZSettingFontViewController.h"
#include "KZSettingLockViewController.h"
#include "KZSettingOperations.h"
#include "KZSettingTopicViewController.h"
#include "KZSettingViewController.h"
#include "KZStoreViewController.h"
#include "KZTabBarController.h"
#include "KZVoiceRecorder.h"
#include "KZWindow.h"
#include "KitTesting.h"
#include "NavigationController.h"
#include "PrivacyViewController.h"
#include "ThemeManager.h"
#include "UserInfoOperations.h"
#include "feedAndHelpViewController.h"

#include "KZWebView.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <functional>

namespace {

// A machine with or without a microphone, as the feedback page asks.
class Microphone : public KZVoiceRecorder {
public:
    // Reports a microphone or none, as chosen; recording and playback always fail and report zero
    // times, not recording and not playing.
    explicit Microphone(bool present) : m_present(present) {}
    bool hasMicrophone() override { return m_present; }
    bool record(const QString &) override { return false; }
    void stop() override {}
    bool isRecording() override { return false; }
    qint64 currentTime() override { return 0; }
    // A peak of -160, as on a silent line.
    double peakPower() override { return -160; }
    bool play(const QString &) override { return false; }
    void stopPlaying() override {}
    bool isPlaying() override { return false; }
    qint64 playPosition() override { return 0; }
    qint64 playDuration() override { return 0; }

private:
    bool m_present;
};

// name labels the problem lines and screenshots; make builds a new page on each call.
struct Page {
    const char *name;
    std::function<ViewController *()> make;
};

// The pages a user reaches from the tabs, each pushed over the portal tab.
const std::vector<Page> kPages = {
    {"settings", [] { return new KZSettingViewController; }},
    {"feedback without a microphone",
     [] {
         // The shared recorder is set before the page is built; TearDown clears it.
         KZVoiceRecorder::setShared(std::make_shared<Microphone>(false));
         return new KZFeedBackViewController;
     }},
    {"feedback with a microphone",
     [] {
         KZVoiceRecorder::setShared(std::make_shared<Microphone>(true));
         return new KZFeedBackViewController;
     }},
    {"font size", [] { return new KZSettingFontViewController(QStringLiteral("小")); }},
    {"theme", [] { return new KZSettingTopicViewController(QStringLiteral("白蓝")); }},
    {"about", [] { return new KZAboutAppViewController; }},
    {"help", [] { return new KZHelpViewController; }},
    {"privacy", [] { return new PrivacyViewController; }},
    {"feedback and help", [] { return new feedAndHelpViewController; }},
    {"login", [] { return new KZLoginViewController; }},
    {"registration", [] { return new KZRecivePhoneViewController; }},
    {"password reset", [] { return new KZModifyPwdViewController; }},
    {"password change", [] { return new KZChangePwdViewController; }},
    {"numbers", [] { return new KZAccountCategoryViewController; }},
    {"messages", [] { return new KZAppMsgViewController; }},
    {"gesture lock", [] { return new KZSettingLockViewController; }},
    {"store", [] { return new KZStoreViewController; }},
    {"all apps", [] { return new KZAllAppViewController; }},
    {"local apps", [] { return new KZLocalAppViewController; }},
    {"shake app", [] { return new KZSelectShakeAppViewController; }},
    {"package list", [] { return new KZCDVOffineInstallViewController; }},
    {"file picker", [] { return new KZCDVSelectMusicViewController; }},
};

// Runs once per font size index 0 to 3, named by sizeName.
class TextFitTest : public PlatformTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        // The demo data and the platform host must be in place before the server URLs below are
        // built from it.
        PlatformTest::SetUp();
        platform.loadDemoData();
        GlobalData &state = GlobalData::shareInstance();
        state.isFirstGoingApp = false;
        state.isLogin = false;
        state.qnServerCode.downloadUrl = QStringLiteral("https://%1/zurodirform-web/").arg(platform.host());
        state.qnServerCode.ajaxUrl = QStringLiteral("https://%1").arg(platform.host());
        // The size goes into both the global state and the settings database, so pages that read
        // either one see it.
        state.settingModel.fontSize = GetParam();
        KZSettingOperations::updataSettingDBFontSize(GetParam());
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));

        // Files in the lists, one with a long name.
        const QString packages = KZCDVOffineInstallViewController::localAppFolder();
        // Two 3000-byte packages for the package and file lists; the long name checks that list
        // rows show it whole.
        QDir().mkpath(packages);
        for (const char *name : {"bill.zip", "电费账单与缴费记录-2026年12月-完整版本.zip"}) {
            QFile file(packages + QLatin1Char('/') + QString::fromUtf8(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(3000, 'x'));
        }

        // The delegate is built last, so its interface sees the font size, theme and files.
        delegate = std::make_unique<AppDelegate>();
        delegate->makeWindow();
        delegate->window()->makeKeyAndVisible();
        delegate->goMainView();
        ASSERT_TRUE(tabs());
    }

    // Alerts and sheets a failed step left open are deleted; the delegate goes before the recorder
    // is cleared. The font size is reset because the global state outlives each parameter.
    void TearDown() override
    {
        for (AlertView *alert : AlertView::visibleAlerts())
            delete alert;
        for (ActionSheet *sheet : ActionSheet::visibleSheets())
            delete sheet;
        delegate.reset();
        KZVoiceRecorder::setShared(nullptr);
        TestKit::processEvents();
        GlobalData::shareInstance().settingModel.fontSize = 0;
        PlatformTest::TearDown();
    }

    KZTabBarController *tabs() const { return delegate->mainTabBarViewController(); }

    // What does not show whole on every window on screen, named by page.
    void check(const QString &page)
    {
        TestKit::processEvents();
        for (QWidget *top : QApplication::topLevelWidgets())
            for (const QString &problem : TextFit::problems(top))
                problems << page + QStringLiteral(": ") + problem;
        shot(page);
    }

    // Screenshots are taken only when TEXTFIT_SHOTS is set, named by font index and page.
    void shot(const QString &page) const
    {
        if (qEnvironmentVariableIsSet("TEXTFIT_SHOTS"))
            KitTesting::screenshot(delegate->window(), QStringLiteral("textfit-%1-%2").arg(GetParam()).arg(page));
    }

    // Pages are pushed onto the portal stack, and the helper waits until the page is on top.
    void push(ViewController *page)
    {
        NavigationController *navigation = tabs()->navPortal();
        navigation->pushViewController(page, false);
        ASSERT_TRUE(TestKit::waitUntil([&] { return navigation->topViewController() == page; }));
    }

    // Returns the portal stack to its root before the next page.
    void popAll()
    {
        tabs()->navPortal()->popToRootViewController(false);
        TestKit::processEvents();
    }

    std::unique_ptr<AppDelegate> delegate;
    QStringList problems;
};

TEST_P(TextFitTest, EveryTextShowsWhole)
{
    // The tabs.
    for (int tab = 0; tab < tabs()->viewControllers().size(); ++tab) {
        ASSERT_TRUE(KitTesting::tapTab(tabs(), tab));
        check(QStringLiteral("tab %1").arg(tab));
    }
    // Back to the portal tab, the stack that every page is pushed onto.
    ASSERT_TRUE(KitTesting::tapTab(tabs(), 0));

    for (const Page &page : kPages) {
        push(page.make());
        check(QString::fromUtf8(page.name));
        popAll();
    }

    // The unlock screen, in its own window.
    KZGestureLock::shareInstance()->showGestureLock();
    check(QStringLiteral("unlock"));
    KZGestureLock::shareInstance()->hideGestureLock();
    KZGestureLock::shareInstance()->hideGestureWindow();

    // The kit's alert and sheet with texts of the app's own.
    auto *alert = new AlertView(QStringLiteral("SinaWeibo登录失败"), QStringLiteral("锁定倒计时04:58秒"),
                                QStringLiteral("取消"), {QStringLiteral("确定")});
    alert->show();
    check(QStringLiteral("alert"));
    delete alert;
    auto *sheet = new ActionSheet(QStringLiteral("分享到"), QStringLiteral("取消"), {},
                                  {QStringLiteral("微信好友"), QStringLiteral("新浪微博")});
    sheet->show();
    check(QStringLiteral("sheet"));
    delete sheet;

    // The "…" pop-up of the bill app with two numbers, one with a nickname
    // that has descenders.
    const QString appId = QStringLiteral("demo.webapp.bill");
    // Installs the bill app from its demo package bytes.
    const QString zip = home.path() + QStringLiteral("/bill.zip");
    ASSERT_TRUE(TestKit::writeFile(zip, testplatform::DemoData::packageBytes(appId)));
    ASSERT_TRUE(KZDownLoadManager::installLocationFile(zip));
    // Two users for the pop-up's account list: one with no nickname and one whose nickname has
    // descenders.
    for (const auto &[number, nick] : {std::pair{"3200000101", ""}, std::pair{"3200000109", "laojia"}}) {
        UserInfoModel user;
        user.userId = QString::fromLatin1(number);
        user.nickName = QString::fromLatin1(nick);
        user.roleType = QStringLiteral("0");
        user.aType = QStringLiteral("1");
        EXPECT_TRUE(UserInfoOperations::addUserInfo(user)) << number;
    }
    // State the pop-up reads: the open app, its binding type, a login requirement and the current
    // account.
    GlobalData &state = GlobalData::shareInstance();
    state.openAppId = appId;
    state.bindAccountType = QStringLiteral("1");
    state.isNeedLoginWhenOpen = true;
    state.publicUserId = QStringLiteral("3200000101");
    // A pop-up covering the whole window; with two users added, its list holds at least two
    // entries.
    auto *more = new KZMoreView(QRect(QPoint(), delegate->window()->size()), delegate->window());
    more->show();
    EXPECT_GE(more->userArray().size(), 2);
    check(QStringLiteral("more"));
    delete more;
    // Cleared again so later steps do not open the app as needing a login.
    state.isNeedLoginWhenOpen = false;
    state.openAppId = QString();

    // A news article: its title in the bar.
    auto *news = new KZNewsViewController;
    QStringList titles;
    // Records every title the page applies, so the test can tell the home title from the
    // article's.
    QObject::connect(news, &KZNewsViewController::titleApplied, news, [&](const QString &t) { titles << t; });
    push(news);
    // First the home title, then a new title after the article loads; each wait allows up to 15 s
    // for the network.
    ASSERT_TRUE(TestKit::waitUntil([&] { return titles.contains(QStringLiteral("首页")); }, std::chrono::seconds(15)));
    news->webView()->load(QUrl(QStringLiteral("https://%1/html/newvideo/article1.html").arg(platform.host())));
    ASSERT_TRUE(TestKit::waitUntil([&] { return titles.size() > 1 && titles.last() != QStringLiteral("首页"); },
                                   std::chrono::seconds(15)));
    check(QStringLiteral("news article"));
    popAll();

    // All problems appear in one failure message, one per line.
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

// Maps the font size index 0 to 3 onto the test names Small to ExtraLarge.
std::string sizeName(const ::testing::TestParamInfo<int> &info)
{
    static const char *const kNames[] = {"Small", "Normal", "Large", "ExtraLarge"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(FontSizes, TextFitTest, ::testing::Values(0, 1, 2, 3), sizeName);

} // namespace
