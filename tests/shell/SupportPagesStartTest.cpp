// What the shell gives the settings and support pages: the mine tab's about
// and help-and-feedback pages, the stored theme at start and the start-up
// version check's prompt.

#include "NetFixture.h"

#include "AppDelegate.h"
#include "KZAboutAppViewController.h"
#include "KZAccountHooks.h"
#include "KZReachabilitySource.h"
#include "KZSettingOperations.h"
#include "KZUpdateVersionView.h"
#include "ShellOverrides.h"
#include "ThemeManager.h"
#include "UserDefaults.h"
#include "feedAndHelpViewController.h"

#include <QApplication>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using testplatform::Answer;

// Reports 2 for both internet and local Wi-Fi, whatever the machine's network. The version check
// therefore goes ahead.
class Reachable : public KZReachabilitySource {
public:
    int internetStatus() override { return 2; }
    int localWiFiStatus() override { return 2; }
};

// A PlatformTest with the delegate hooks and reachability overridden for each test. TearDown
// deletes leftover prompts, then restores the overrides in reverse order before the platform
// fixture ends.
class SupportStartTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        delegateHooks = TestKit::overrideDelegateHooks();
        reachability = TestKit::overrideReachability(std::make_shared<Reachable>());
    }
    void TearDown() override
    {
        // Removes any prompt a failed case left visible, so it cannot leak into the next test.
        for (KZUpdateVersionView *prompt : prompts())
            delete prompt;
        reachability.restore();
        delegateHooks.restore();
        PlatformTest::TearDown();
    }
    // Only visible update prompts among all widgets; hidden ones are not counted.
    static QList<KZUpdateVersionView *> prompts()
    {
        QList<KZUpdateVersionView *> shown;
        for (QWidget *widget : QApplication::allWidgets())
            if (auto *prompt = qobject_cast<KZUpdateVersionView *>(widget); prompt && prompt->isVisible())
                shown.append(prompt);
        return shown;
    }

    TestKit::ScopedOverride delegateHooks;
    TestKit::ScopedOverride reachability;
};

TEST_F(SupportStartTest, MineTabRowsOpenTheSupportPages)
{
    AppDelegate delegate;
    // Both pages are made while an AppDelegate exists; the check is only that they are the
    // expected page types.
    std::unique_ptr<ViewController> about(KZAccountHooks::makePage(KZAccountHooks::Page::About));
    std::unique_ptr<ViewController> help(KZAccountHooks::makePage(KZAccountHooks::Page::FeedAndHelp));
    EXPECT_TRUE(qobject_cast<KZAboutAppViewController *>(about.get()));
    EXPECT_TRUE(qobject_cast<feedAndHelpViewController *>(help.get()));
}

TEST_F(SupportStartTest, StoredThemeIsCurrentAfterStart)
{
    // The theme style 2 is stored and the current theme is set to WhiteBlue. White_Green
    // afterwards can then only come from initGlobalSettings reading the stored style.
    KZSettingOperations::updataSettingDBThemeStyle(2);
    ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
    AppDelegate delegate;
    delegate.initGlobalSettings();
    EXPECT_EQ(ThemeManager::sharedInstance().theme(), QStringLiteral("White_Green"));
    // Put back so later tests start from WhiteBlue.
    ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
}

TEST_F(SupportStartTest, StartUpPromptFollowsTheAnswersVersion)
{
    // The running version is 2.9 for all cases.
    const TestKit::ScopedOverride version = TestKit::overrideApplicationVersion(QStringLiteral("2.9"));
    struct Case {
        const char *name;
        const char *version;
        int isUpdate;
        bool notAgain;
        bool prompted;
    };
    // "2.10" prompts against "2.9", so the parts are compared as numbers, 10 against 9, not as
    // text. isUpdate 1, a malformed version or the not-again flag for that exact version suppress
    // the prompt. The 3.1 flag does not cover 3.2.
    const Case cases[] = {
        {"newerRequired", "2.10", 2, false, true},     {"equalRequired", "2.9", 2, false, false},
        {"olderRequired", "2.8", 2, false, false},     {"newerNotRequired", "3.0", 1, false, false},
        {"malformed", "3.x", 2, false, false},         {"notAgainForThisVersion", "3.1", 2, true, false},
        {"notAgainForAnother", "3.2", 2, false, true},
    };
    AppDelegate delegate;
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    for (const Case &c : cases) {
        const QString version = QString::fromUtf8(c.version);
        if (c.notAgain)
            defaults.setBool(true, QStringLiteral("updateVersionViewNotDisplay") + version);
        // Cleared so the wait below sees this case's answer and not the previous case's.
        defaults.removeObjectForKey(QStringLiteral("updateVersion"));
        platform.setAnswer(servicePath(QStringLiteral("app/getAppVersion.do")),
                           Answer::envelope(QJsonObject{{QStringLiteral("version"), version},
                                                        {QStringLiteral("versionName"), version},
                                                        {QStringLiteral("path"), QString()},
                                                        {QStringLiteral("updateDesc"), QStringLiteral("更新")},
                                                        {QStringLiteral("isUpdate"), c.isUpdate}}));
        delegate.checkCurrentVersion();
        // The stored version shows the answer was handled; processEvents then lets the prompt
        // appear before counting.
        ASSERT_TRUE(TestKit::waitUntil([&] {
            return defaults.stringForKey(QStringLiteral("updateVersion")) == version;
        })) << c.name;
        TestKit::processEvents();
        EXPECT_EQ(prompts().size(), c.prompted ? 1 : 0) << c.name;
        for (KZUpdateVersionView *prompt : prompts()) {
            // A shown prompt offers its not-again control. It is deleted so the next case counts
            // from zero.
            EXPECT_TRUE(prompt->notNoticeView()->isVisibleTo(prompt)) << c.name;
            delete prompt;
        }
    }
}

} // namespace
