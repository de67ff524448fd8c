// The font-size and theme pages, the help and agreement pages and the
// feedback-and-help page.

#include "CoreNotifications.h"
#include "SupportPagesFixture.h"

#include "KZDBManager.h"
#include "KZHelpViewController.h"
#include "KZSettingFontViewController.h"
#include "KZSettingRow.h"
#include "KZSettingTopicViewController.h"
#include "KZSupportWebView.h"
#include "NotificationCenter.h"
#include "PrivacyViewController.h"
#include "feedAndHelpViewController.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Tests the theme and font pages, which write the choice into the global settingModel, the last
// row of the settings table and, for themes, the theme manager, and then leave the stack; it also
// tests the agreement, help and feedback pages loading from hosts set in AppConfig. The fixture
// adds an observer that records the object of each theme-change notification, so tests can count
// changes, and helpers that read the last stored row. The theme test also closes and reopens the
// database to check that the stored theme survives a restart.
class ChoicePagesTest : public SupportPagesTest {
protected:
    void SetUp() override
    {
        SupportPagesTest::SetUp();
        // Registered after the base setup, so each test starts with an empty list of theme
        // changes.
        NotificationCenter::defaultCenter().addObserver(
            &observer, QLatin1String(CoreNotifications::kThemeDidChange),
            [this](const Notification &n) { themeChanges.append(n.object.toString()); });
    }
    static qint64 storedTheme() { return KZSettingOperations::querySettingDBData().last().theme; }
    static qint64 storedFont() { return KZSettingOperations::querySettingDBData().last().fontSize; }

    QObject observer;
    QStringList themeChanges;
};

TEST_F(ChoicePagesTest, ThemeChoiceIsStoredMadeCurrentAndKeptAcrossARestart)
{
    // Model theme 1 makes the second row the chosen one.
    GlobalData::shareInstance().settingModel.theme = 1;
    auto *page = open(new KZSettingTopicViewController(QStringLiteral("白底蓝")));
    EXPECT_TRUE(page->isSelectWhiteBlueColor());
    EXPECT_EQ(page->cellForRow(1)->accessory(), KZSettingRow::Accessory::Checkmark);
    EXPECT_EQ(page->cellForRow(0)->accessory(), KZSettingRow::Accessory::None);
    EXPECT_EQ(page->cellForRow(1)->background(), QColor(244, 244, 244));
    EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(window.get(), QStringLiteral("theme"))));
    QPointer<KZSettingTopicViewController> guard(page);
    KitTesting::tap(page->cellForRow(0));
    EXPECT_EQ(GlobalData::shareInstance().settingModel.theme, 0);
    EXPECT_EQ(storedTheme(), 0);
    EXPECT_EQ(ThemeManager::sharedInstance().theme(), QStringLiteral("Net_Green"));
    EXPECT_EQ(themeChanges, QStringList{QStringLiteral("Net_Green")});
    // Choosing a row leaves the page; the QPointer guards against the page having already been
    // deleted.
    ASSERT_TRUE(TestKit::waitUntil([&] { return stack->topViewController() != guard.data(); }));

    // The chosen row again: written, closed, no second theme change.
    KZSettingOperations::updataSettingDBThemeStyle(2);
    auto *again = open(new KZSettingTopicViewController(QStringLiteral("岚枫绿")));
    EXPECT_EQ(again->cellForRow(0)->background(), QColor(204, 232, 234));
    KitTesting::tap(again->cellForRow(0));
    EXPECT_EQ(storedTheme(), 0);
    EXPECT_EQ(themeChanges.size(), 1);

    // A restart: the stored theme, not "White_Blue".
    KZDBManager::closeDB();
    // After reopening, the key comes from the stored 0, giving "Net_Green".
    KZDBManager::initDBSettings();
    EXPECT_EQ(KZSettingTopicViewController::storedThemeKey(), QStringLiteral("Net_Green"));
    const struct {
        qint64 value;
        const char *key;
    } keys[] = {{0, "Net_Green"}, {1, "White_Blue"}, {2, "White_Green"}, {3, "White_Blue"}, {-1, "White_Blue"}};
    for (const auto &k : keys)
        EXPECT_EQ(KZSettingTopicViewController::themeKey(k.value), QLatin1String(k.key)) << k.value;
}

TEST_F(ChoicePagesTest, FontChoiceAndUnknownText)
{
    auto *page = open(new KZSettingFontViewController(QStringLiteral("特大")));
    // A text that matches no row leaves the choice at -1, with no checkmark on any row.
    EXPECT_EQ(page->chosenRow(), -1);
    // The last two rows share 18 pixels.
    const int sizes[] = {14, 16, 18, 18};
    const char *texts[] = {"小", "中", "大", "超大"};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(page->cellForRow(row)->textLabel()->text(), QString::fromUtf8(texts[row]));
        EXPECT_EQ(page->cellForRow(row)->textLabel()->font().pixelSize(), sizes[row]);
        EXPECT_EQ(page->cellForRow(row)->accessory(), KZSettingRow::Accessory::None);
    }
    KitTesting::tap(page->cellForRow(3));
    EXPECT_TRUE(page->superBigFont());
    EXPECT_EQ(GlobalData::shareInstance().settingModel.fontSize, 3);
    EXPECT_EQ(storedFont(), 3);
    // A font change writes the store but posts no theme change.
    EXPECT_TRUE(themeChanges.isEmpty());
}

TEST_F(SupportPagesTest, HelpAndAgreementLoadTheirConfiguredHosts)
{
    AppConfig::shared().reset();
    // After reset the URLs come from the built-in defaults.
    EXPECT_EQ(KZHelpViewController::helpUrl(),
              QUrl(QStringLiteral("https://help.quillmarsh.com:10001/html/qchhelp.html")));
    EXPECT_EQ(PrivacyViewController::licenseUrl(),
              QUrl(QStringLiteral("https://www.quillmarsh.com/html/license.html")));
    // setValue returns true for the malformed host and false for each value accepted below, which
    // point help, web host and pinned certificates at the test platform.
    EXPECT_TRUE(AppConfig::shared().setValue(QLatin1String(AppConfig::kHelpHost), QStringLiteral("bad host/x")));
    ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kPinnedCertificates), certificatePath));
    ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kHelpHost), platform.host()));
    ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kWebHost), platform.host()));

    auto *privacy = open(new PrivacyViewController);
    ASSERT_TRUE(privacy->priInfoView());
    // The spy is set up before waiting, so a load that finishes quickly is not missed.
    QSignalSpy privacyLoaded(privacy->priInfoView(), &KZSupportWebView::loadFinished);
    EXPECT_EQ(privacy->myNavTitle()->text(), QStringLiteral("晴川汇用户协议"));
    EXPECT_EQ(privacy->priInfoView()->backgroundColor(), QColor(Qt::white));
    ASSERT_TRUE(privacyLoaded.wait(TestKit::kFirstPageLoadMs));
    // The signal's first argument tells whether the load succeeded.
    EXPECT_TRUE(privacyLoaded.first().first().toBool());
    EXPECT_EQ(privacy->priInfoView()->title(), QStringLiteral("用户协议"));

    auto *both = open(new feedAndHelpViewController);
    EXPECT_EQ(both->myNavTitle()->text(), QStringLiteral("意见反馈与帮助"));
    EXPECT_EQ(both->currentIndex(), 0);
    EXPECT_EQ(both->tabButton(0)->text(), QStringLiteral("意见反馈"));
    EXPECT_EQ(both->tabButton(1)->text(), QStringLiteral("帮助"));
    // Both tab pages use the feedback page's navigation stack.
    EXPECT_EQ(both->tabPage(0)->navigationController(), stack.data());
    auto *help = qobject_cast<KZHelpViewController *>(both->tabPage(1));
    ASSERT_TRUE(help);
    EXPECT_EQ(help->navigationController(), stack.data());
    KitTesting::tap(both->tabButton(1));
    EXPECT_EQ(both->currentIndex(), 1);
    ASSERT_TRUE(help->helpWebView());
    // Only the path is checked, since the host is the test platform's.
    EXPECT_EQ(help->helpWebView()->requestedUrl().path(), QStringLiteral("/html/qchhelp.html"));
    ASSERT_TRUE(TestKit::waitUntil([&] { return help->helpWebView()->title() == QStringLiteral("帮助中心"); },
                                   std::chrono::seconds(10)));
    // The page's first frame may come after its load.
    TestKit::waitUntil([&] { return !KitTesting::isBlank(help->helpWebView()->grab().toImage()); },
                       std::chrono::seconds(3));
    EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(window.get(), QStringLiteral("help"))));
}

} // namespace
