// The settings page: each switch's record in memory and in T_DB_SHELLCONFIG,
// the rows it shows, the quiet-hours event, the shake row's text and the node
// change through the page, against the test platform.

#include "NetFixture.h"
#include "PushNotifications.h"

#include "AccountOverrides.h"
#include "DemoData.h"
#include "GlobalData.h"
#include "KZAccountHooks.h"
#include "KZAppOperations.h"
#include "KZAreaOperations.h"
#include "KZNodeSwitch.h"
#include "KZNotAvailableViewController.h"
#include "KZSettingOperations.h"
#include "KZSettingViewController.h"
#include "KZSwitchButton.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "NotificationCenter.h"
#include "SettingsOverrides.h"
#include "ThemeManager.h"
#include "UserDefaults.h"

#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using testplatform::Answer;

// Tests drive the settings page through its switches, rows and handler methods, and check that
// three places agree: the setting model held in GlobalData, the first row read back from the
// settings table, and what the table shows. The fixture loads demo accounts and the node
// directory. It also swaps the gesture and shake page factories for stubs that record "gesture" or
// "shake" into `pushed`, so a test can see which page a switch opened. open() writes one Flags
// value to both memory and the table before it builds a window and pushes the page. Flags groups
// the six switch values so a whole state compares in one check. Its defaults have notification,
// sound and shake on and the rest off.
struct Flags {
    qint64 gespwd = 0;
    qint64 slientMode = 0;
    qint64 notification = 1;
    qint64 sound = 1;
    qint64 shake = 1;
    qint64 rock = 0;
    bool operator==(const Flags &) const = default;
};

// gtest uses this to print a Flags value on a failed comparison, with each field labelled in
// declaration order.
std::ostream &operator<<(std::ostream &out, const Flags &f)
{
    return out << "gespwd " << f.gespwd << " quiet " << f.slientMode << " notify " << f.notification << " sound "
               << f.sound << " shake " << f.shake << " rock " << f.rock;
}

// The braces fill Flags in declaration order, so this list must follow the field order of Flags or
// values land in the wrong switch.
Flags flagsOf(const KZSettingModel &m)
{
    return {m.gespwdFlag, m.slientModeFlag, m.notificationFlag, m.soundFlag, m.shakeFlag, m.rockFlag};
}

// This is the inverse of flagsOf. It writes only the six switch flags and leaves every other
// member of the model as it was.
void apply(const Flags &f, KZSettingModel &m)
{
    m.gespwdFlag = f.gespwd;
    m.slientModeFlag = f.slientMode;
    m.notificationFlag = f.notification;
    m.soundFlag = f.sound;
    m.shakeFlag = f.shake;
    m.rockFlag = f.rock;
}

class SettingTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // The demo directory must be loaded before a test reads the node row or calls
        // queryProOrCity.
        testplatform::DemoData::loadAccounts(platform);
        testplatform::DemoData::loadNodeDirectory(platform);
        ThemeManager::sharedInstance().setTheme(QStringLiteral("White_Blue"));
        KZSettingOperations::insetOriginSettingDBData(QStringLiteral("user"));
        GlobalData &state = GlobalData::shareInstance();
        // The quiet-hours test expects this name code to come back in the event's namecode field.
        state.isLogin = false;
        state.nameCode = QStringLiteral("13800000000");
        // Each stub returns a blank page, so a switch that opens the gesture or shake page can be
        // checked without building the real page.
        pageFactories = TestKit::overrideGesturePageFactory([this] {
            pushed.append(QStringLiteral("gesture"));
            return new KZBaseViewController;
        });
        pageFactories = TestKit::overrideShakeAppPageFactory([this] {
            pushed.append(QStringLiteral("shake"));
            return new KZBaseViewController;
        });
        // Empty picker and node hooks by default; the node-change test installs its own for its
        // duration.
        pageFactories = TestKit::overrideProvincePicker({});
        pageFactories = TestKit::overrideNodeSwitchHooks({});
    }

    void TearDown() override
    {
        // The window and its pages are destroyed and pending events are processed before the
        // overrides are restored. This way no page outlives the factories and hooks it was built
        // with.
        window.reset();
        TestKit::processEvents();
        pageFactories.restore();
        // GlobalData is a singleton that outlives the fixture, so its model is reset here or the
        // next test would start from this one's flags.
        GlobalData::shareInstance().settingModel = KZSettingModel();
        PlatformTest::TearDown();
    }

    void open(const Flags &flags)
    {
        // Memory and the table both get the same flags before the page exists, so the page starts
        // consistent whichever source it reads.
        apply(flags, GlobalData::shareInstance().settingModel);
        KZSettingOperations::updataSettingDBGespwdFlag(flags.gespwd);
        KZSettingOperations::updataSettingDBSlientModeFlag(flags.slientMode);
        KZSettingOperations::updataSettingDBNotificationFlag(flags.notification);
        KZSettingOperations::updataSettingDBSoundFlag(flags.sound);
        KZSettingOperations::updataSettingDBShakeFlag(flags.shake);
        KZSettingOperations::updataSettingDBRockFlag(flags.rock);
        window = std::make_unique<MainWindow>();
        // A blank root page lies under the settings page, so pages pushed from it and later popped
        // return to a real stack.
        stack = new NavigationController(new KZBaseViewController);
        window->setRootViewController(stack);
        window->show();
        page = new KZSettingViewController;
        stack->pushViewController(page, false);
        TestKit::processEvents();
    }

    static Flags stored()
    {
        const QList<KZSettingModel> rows = KZSettingOperations::querySettingDBData();
        // If the table is empty this returns default Flags (notification, sound and shake on).
        return rows.isEmpty() ? Flags{} : flagsOf(rows.first());
    }

    QStringList pushed;
    TestKit::ScopedOverride pageFactories;
    std::unique_ptr<MainWindow> window;
    QPointer<NavigationController> stack;
    QPointer<KZSettingViewController> page;
};

// One switch tap. section and row find the switch. after is the expected state in memory and in
// the table. rowsInSection1 is the row count of section 1 after the tap (3 unless notifications go
// off). pushes is the comma-joined list of stub pages that should open.
struct SwitchCase {
    const char *name = "";
    Flags before{};
    int section = 0;
    int row = 0;
    Flags after{};
    int rowsInSection1 = 3;
    const char *pushes = "";
};

// gtest shows only the case name, not the whole struct.
void PrintTo(const SwitchCase &row, std::ostream *out)
{
    *out << row.name;
}

class Switches : public SettingTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(Switches, WriteMemoryAndTable)
{
    const SwitchCase &c = GetParam();
    open(c.before);
    KZSwitchButton *control = page->switchAt(c.section, c.row);
    ASSERT_TRUE(control);
    KitTesting::tap(control);
    TestKit::processEvents();
    EXPECT_EQ(flagsOf(GlobalData::shareInstance().settingModel), c.after);
    EXPECT_EQ(stored(), c.after);
    // Turning notifications off leaves section 1 with its first row only, so that case expects 1
    // here.
    EXPECT_EQ(KZSettingViewController::numberOfRowsInSection(1), c.rowsInSection1);
    EXPECT_EQ(pushed.join(QLatin1Char(',')), QString::fromUtf8(c.pushes));
    // The switch shows the stored flag once the table is laid out again.
    page->reloadData();
    const Flags now = flagsOf(GlobalData::shareInstance().settingModel);
    // Maps table positions to flags. Section 0 rows 1 to 3 are rock, gespwd and slientMode (row 0
    // is the node row), and section 1 rows 0 to 2 are notification, sound and shake. For example,
    // section 0 row 3 reads shown[0][2], the quiet-hours flag, and section 1 row 1 reads
    // shown[1][1], sound.
    const qint64 shown[2][3] = {{now.rock, now.gespwd, now.slientMode}, {now.notification, now.sound, now.shake}};
    const qint64 expected = c.section == 0 ? shown[0][c.row - 1] : shown[1][c.row];
    // A switch whose row is no longer in the table is not checked.
    if (KZSwitchButton *again = page->switchAt(c.section, c.row)) {
        EXPECT_EQ(again->isChecked(), expected != 0);
    }
}

// Turning gesture or shake on only opens its page and leaves every flag as it was. Turning
// notifications off also clears sound and vibration, and turning them back on sets both.
INSTANTIATE_TEST_SUITE_P(
    Rows, Switches,
    ::testing::Values(
        SwitchCase{.name = "notificationsOffTakeSoundAndVibration",
                   .before = {},
                   .section = 1,
                   .row = 0,
                   .after = {.notification = 0, .sound = 0, .shake = 0},
                   .rowsInSection1 = 1},
        SwitchCase{.name = "notificationsOnTurnBothOn",
                   .before = {.notification = 0, .sound = 0, .shake = 1},
                   .section = 1,
                   .row = 0,
                   .after = {.notification = 1, .sound = 1, .shake = 1}},
        SwitchCase{.name = "soundAlone", .before = {}, .section = 1, .row = 1, .after = {.sound = 0}},
        SwitchCase{.name = "vibrationAlone", .before = {}, .section = 1, .row = 2, .after = {.shake = 0}},
        SwitchCase{.name = "quietHoursOn", .before = {}, .section = 0, .row = 3, .after = {.slientMode = 1}},
        SwitchCase{
            .name = "quietHoursOff", .before = {.slientMode = 1}, .section = 0, .row = 3, .after = {.slientMode = 0}},
        SwitchCase{
            .name = "gestureOnOpensItsPage", .before = {}, .section = 0, .row = 2, .after = {}, .pushes = "gesture"},
        SwitchCase{.name = "gestureOff", .before = {.gespwd = 1}, .section = 0, .row = 2, .after = {.gespwd = 0}},
        SwitchCase{.name = "shakeOnOpensItsPage", .before = {}, .section = 0, .row = 1, .after = {}, .pushes = "shake"},
        SwitchCase{.name = "shakeOff", .before = {.rock = 1}, .section = 0, .row = 1, .after = {.rock = 0}}),
    TestKit::RowName());

TEST_F(SettingTest, GestureOffForgetsThePattern)
{
    // A stored pattern under this key marks the gesture lock as set up; turning the switch off
    // must remove it.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("0,1,2"),
                                                   QStringLiteral("KeyForCurrentPatternToUnlock"));
    open({.gespwd = 1});
    // With the gesture flag on, the row offers to change the pattern; after it is turned off, it
    // reverts to the plain label.
    EXPECT_EQ(page->rowText(0, 2), QStringLiteral("修改手势密码"));
    page->gesturesPwdSwithChange();
    EXPECT_FALSE(
        UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("KeyForCurrentPatternToUnlock")).isValid());
    EXPECT_EQ(page->rowText(0, 2), QStringLiteral("手势密码"));
}

TEST_F(SettingTest, QuietHoursOnSendsOneEventOffNone)
{
    open({});
    page->nigthModelSwithChange();
    const QString path = servicePath(QStringLiteral("category/uploadappinfo.do"));
    ASSERT_TRUE(platform.waitForRequests(path));
    const QJsonObject event = platform.requests(path).first().jsonBody();
    EXPECT_EQ(event.value(QStringLiteral("opt_type")).toString(), QStringLiteral("107"));
    // The slot after settimeslot: is empty in this event.
    EXPECT_EQ(event.value(QStringLiteral("extend")).toString(), QStringLiteral("isonstate:1,settimeslot:"));
    EXPECT_EQ(event.value(QStringLiteral("namecode")).toString(), QStringLiteral("13800000000"));
    // Off sends nothing: after each off and on, only the on's event has come,
    // and the earlier off would have arrived before it.
    const auto events = [&] {
        QStringList states;
        for (const auto &request : platform.requests(path))
            states << request.jsonBody().value(QStringLiteral("extend")).toString();
        return states;
    };
    // The first call turned quiet hours on (one event). Each round turns it off and then on again,
    // and waits until the total reaches the round number: 2, then 3. Any event sent for an off
    // would push the count past the round or show a different extend value.
    for (int round = 2; round <= 3; ++round) {
        page->nigthModelSwithChange();
        page->nigthModelSwithChange();
        ASSERT_TRUE(platform.waitForRequests(path, round));
    }
    // Pending events are processed before the final check, so an event still on its way would be
    // counted.
    TestKit::processEvents();
    EXPECT_EQ(events(), QStringList(3, QStringLiteral("isonstate:1,settimeslot:")));
}

TEST_F(SettingTest, ShakeRowNamesTheLinkedAppOrStandsAlone)
{
    KZAppModel app;
    app.appId = QStringLiteral("5001");
    app.appName = QStringLiteral("设备助手");
    // A state of 2 together with the shake link sets the app up for the row to name it.
    app.state = 2;
    app.isLinkWithShake = true;
    ASSERT_TRUE(KZAppOperations::insertAppModel(app));
    ASSERT_TRUE(KZAppOperations::updateLinkWithShakeAppId(app.appId, 1));
    open({.rock = 1});
    EXPECT_EQ(page->rowText(0, 1), QStringLiteral("摇一摇已绑定\"设备助手\""));
    EXPECT_FALSE(KitTesting::screenshot(window.get(), QStringLiteral("settings")).isNull());
    // A tap while on opens the shake-app page.
    page->didSelectRowAtIndexPath(0, 1);
    EXPECT_EQ(pushed, QStringList{QStringLiteral("shake")});
    stack->popViewController(false);
    TestKit::processEvents();
    // The app taken off line: a blank record, the row says "摇一摇" alone.
    ASSERT_TRUE(KZAppOperations::deleteAppModelByAppId(app.appId));
    // The offline notification carries the app id. The page must refresh the row from it, since
    // the app record is already gone.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(PushNotifications::kAppOffline), app.appId);
    EXPECT_EQ(page->rowText(0, 1), QStringLiteral("摇一摇"));
    // Off: the link is cleared.
    page->rockSwithChange();
    EXPECT_EQ(GlobalData::shareInstance().settingModel.rockFlag, 0);
}

TEST_F(SettingTest, NodeChangeThroughThePickerEndToEnd)
{
    // Jiangsu starts as the selected province; the picker stub below always picks Zhejiang.
    const std::tuple<const char *, const char *, bool> provinces[] = {{"32", "江苏", true}, {"33", "浙江", false}};
    for (const auto &[code, name, selected] : provinces) {
        KZAreaModel area;
        area.proId = QString::fromUtf8(code);
        area.parentPro = QStringLiteral("0");
        area.proCode = QString::fromUtf8(code);
        area.proName = QString::fromUtf8(name);
        area.isSelected = selected;
        ASSERT_TRUE(KZAreaOperations::insertAreaData(area));
    }
    QStringList steps;
    // Each hook appends its name, so the test checks both that the node change ran them and in
    // what order.
    const auto hooks =
        TestKit::overrideNodeSwitchHooks({.disconnectPush = [&steps] { steps.append(QStringLiteral("disconnect")); },
                                          .connectPush = [&steps] { steps.append(QStringLiteral("connect")); },
                                          .rebuildMainView = [&steps] { steps.append(QStringLiteral("rebuild")); }});
    KZAreaModel zhejiang = KZAreaOperations::queryProOrCity(QStringLiteral("33"));
    const auto picker = TestKit::overrideProvincePicker(
        [zhejiang](ViewController *, std::function<void(const std::optional<KZAreaModel> &)> chosen) {
            chosen(zhejiang);
        });
    open({});
    // A failed node request first: nothing changes.
    platform.queueAnswer(nodePath(QStringLiteral("node/getCompany.do")),
                         Answer::failure(QStringLiteral("100001"), QStringLiteral("未找到该网省的节点")));
    QSignalSpy switched(page->nodeSwitch(), &KZNodeSwitch::switched);
    page->didSelectRowAtIndexPath(0, 0);
    ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));
    // The switched signal fires on the failed attempt too, so the count marks the end of each
    // attempt.
    ASSERT_TRUE(TestKit::waitUntil([&] { return switched.count() == 1; }));
    EXPECT_EQ(KZAreaOperations::queryCurrentCity().proCode, QStringLiteral("32"));
    // On failure the current city stays Jiangsu and no push or view hook runs; only the HUD
    // reports the error.
    EXPECT_TRUE(steps.isEmpty());
    EXPECT_EQ(page->whileProgresHUD()->labelText(), QStringLiteral("节点服务获取失败"));

    page->didSelectRowAtIndexPath(0, 0);
    ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));
    ASSERT_TRUE(TestKit::waitUntil([&] { return switched.count() == 2; }));
    EXPECT_EQ(KZAreaOperations::queryCurrentCity().proCode, QStringLiteral("33"));
    EXPECT_EQ(GlobalData::shareInstance().currentNode.proCode, QStringLiteral("33"));
    // On success the push link is dropped, made again and the main view rebuilt, in that order.
    // The push token is then bound again on the service.
    EXPECT_EQ(steps, (QStringList{QStringLiteral("disconnect"), QStringLiteral("connect"), QStringLiteral("rebuild")}));
    EXPECT_TRUE(platform.waitForRequests(servicePath(QStringLiteral("user/bindPushToken.do"))));
}

TEST_F(SettingTest, WithoutTheProgramsPagesTheRowsSaySo)
{
    // With no gesture page factory, turning the gesture switch on shows the not-available page in
    // its place.
    const auto noGesturePage = TestKit::overrideGesturePageFactory({});
    open({});
    page->gesturesPwdSwithChange();
    EXPECT_TRUE(TestKit::waitUntil(
        [this] { return qobject_cast<KZNotAvailableViewController *>(stack->topViewController()) != nullptr; }));
}

} // namespace
