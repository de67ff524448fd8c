/*
 * Exercises the gesture lock from the pattern pad up to the remote lock. `draw()` feeds mouse
 * strokes to a pad, and `patternText()` turns a dot list into the stored digest text, so tests can
 * seed or compare patterns. `LockTest` gives each test a fresh home and database, cleared global
 * lock flags, a shown `KZWindow` and a clock the lock reads through an override. Tests move that
 * `clock` member to drive countdowns and lock-outs. The shared `GlobalData`, `KZGestureLock` and
 * `KZRemoteScreen` singletons carry state between steps, which is why fixtures reset them and
 * tests wait for lock windows to go.
 */
#include "CHKeychain.h"
#include "GlobalData.h"
#include "KZDBManager.h"
#include "KZDeviceWipe.h"
#include "KZGespwdOperations.h"
#include "KZGestureLock.h"
#include "KZLockScreenView.h"
#include "KZNavigationController.h"
#include "KZRemoteScreen.h"
#include "KZSettingLockViewController.h"
#include "KZSettingOperations.h"
#include "KZSoundEffect.h"
#include "KZWindow.h"
#include "KitImage.h"
#include "KitOverrides.h"
#include "KitTesting.h"
#include "NotificationCenter.h"
#include "ShellNotifications.h"
#include "ShellOverrides.h"
#include "TestKit.h"
#include "ThemeManager.h"
#include "UserDefaults.h"

#include <QDir>
#include <QTest>

#include <memory>

namespace {

const QString kStartFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// The stored pattern digest, or an empty text when none is stored.
QString storedPattern()
{
    return KZLockScreenView::storedPattern(KZLockScreenView::kPatternKey).value_or(QString());
}

// The first drawing on the setting page, kept until a second drawing confirms it.
QString tempPattern()
{
    return KZLockScreenView::storedPattern(KZLockScreenView::kPatternTempKey).value_or(QString());
}

// One stroke over the dots in order, as a finger (mouse) draws it.
void draw(KZLockScreenView *pad, const QList<int> &dots)
{
    // An empty stroke still presses and releases, at (2, 2).
    const QPoint start = dots.isEmpty() ? QPoint(2, 2) : pad->dotCenter(dots.first());
    QTest::mousePress(pad, Qt::LeftButton, Qt::NoModifier, start);
    // Every dot is moved over in order, repeats included; the pad decides which ones it takes.
    for (int dot : dots)
        QTest::mouseMove(pad, pad->dotCenter(dot));
    QTest::mouseRelease(pad, Qt::LeftButton, Qt::NoModifier, dots.isEmpty() ? start : pad->dotCenter(dots.last()));
}

// A throwaway pad gives the same text the real pad stores, so expected patterns are made the same
// way.
QString patternText(const QList<int> &dots)
{
    KZLockScreenView pad;
    pad.setPaths(dots);
    return pad.getKey();
}

// One row of the gesture table; `isWait` defaults to 0 so table rows may leave it out.
struct GestureRow {
    QString startTime;
    quint64 unlockNum;
    quint64 isWait = {};
};

GestureRow gestureRow()
{
    return {KZGespwdOperations::queryStartTime().value_or(QStringLiteral("<none>")),
            KZGespwdOperations::queryUnlockNum(), KZGespwdOperations::queryIsWait()};
}

// A fresh home with a new database, a shown application window and a clock
// that stands still unless the test moves it.
class LockTest : public FreshHomeTest {
protected:
    void SetUp() override
    {
        // The database is set up before the theme and global state below are touched.
        KZDBManager::initDBSettings();
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
        GlobalData &global = GlobalData::shareInstance();
        global.isLockScreen = false;
        global.isLockAccout = false;
        global.isStartApp = false;
        global.settingModel = KZSettingModel();
        // An instant (held in UTC), so that a change of time zone moves only
        // its local reading.
        clock = QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0)).toUTC();
        // The lock reads the member through the override, so assigning `clock` moves time for the
        // lock.
        lockClock = TestKit::overrideGestureLockClock([this] { return clock; });
        window = std::make_unique<KZWindow>();
        window->show();
    }
    void TearDown() override
    {
        // The window goes and its pending events run before the real clock is restored and the
        // database closed.
        window.reset();
        TestKit::processEvents();
        lockClock.restore();
        KZDBManager::closeDB();
    }

    KZLockScreenViewController *lockPage() { return KZGestureLock::shareInstance()->lockViewController(); }
    KZLockScreenView *pad() { return lockPage() ? lockPage()->lockScreenView() : nullptr; }
    // A hidden tip reads as "<hidden>", so tables can expect it, as the lock-out row does.
    QString tip()
    {
        QLabel *label = lockPage()->tipLab();
        return label->isVisible() ? label->text() : QStringLiteral("<hidden>");
    }
    void storePattern(const QList<int> &dots)
    {
        UserDefaults::standardUserDefaults().setObject(patternText(dots), QLatin1String(KZLockScreenView::kPatternKey));
    }
    bool lockGone()
    {
        // The lock window goes asynchronously, so this polls until it is gone.
        return TestKit::waitUntil([] { return KZGestureLock::shareInstance()->lockWindow() == nullptr; });
    }
    bool tipBecomes(const QString &text)
    {
        return TestKit::waitUntil([&] { return lockPage() && tip() == text; });
    }
    void shot(QWidget *widget, const QString &name)
    {
        // Waits up to two seconds for any transition effect to be removed before the screenshot.
        // Its result is not checked, so a lingering effect only delays the shot.
        TestKit::waitUntil([&] { return widget->graphicsEffect() == nullptr; }, std::chrono::seconds(2));
        EXPECT_TRUE(widget->isVisible()) << name.toStdString();
        EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(window.get(), name))) << name.toStdString();
    }

    QDateTime clock;
    TestKit::ScopedOverride lockClock;
    std::unique_ptr<KZWindow> window;
};

} // namespace

TEST(GesturePatternText, DigestOfTheTwoDigitNumbersWrittenByteByByteWithoutLeadingZeros)
{
    // Expected texts from an independent SM3 (OpenSSL), bytes as "%x".
    const struct {
        QList<int> dots;
        QString text;
    } cases[] = {
        {.dots = {1, 5, 9, 6},
         .text = QStringLiteral("211879a412a42d26d0532b19c25431a1682a880b7dd6fe4df58bde715955cd9")},
        {.dots = {1, 2, 3, 4}, .text = QStringLiteral("a1faa3c8aa4d5e50ad40ad8220e0c1132935df434c8a9f31e9416331d7eb")},
        {.dots = {1}, .text = QStringLiteral("7f4528abbaeb7542d8ae5842f12b221deb73722d49e2fccb461450e0c1d7ad")},
    };
    // The dot count is printed on failure to tell the cases apart.
    for (const auto &c : cases)
        EXPECT_EQ(patternText(c.dots), c.text) << c.dots.size();
}

// One vibration per dot taken. The stroke {1, 2, 1, 3} takes 1, 2 and 3 and vibrates three times:
// the revisited 1 is neither added nor felt.
TEST_F(LockTest, PadTakesEachDotOnceAndNothingAtTouchDown)
{
    KZLockScreenView pad;
    pad.resize(320, 308);
    pad.show();
    int vibrations = 0;
    const auto motor = TestKit::overrideVibrator([&] { ++vibrations; });
    const struct {
        QList<int> stroke;
        QList<int> paths;
    } cases[] = {
        {.stroke = {1, 2, 1, 3}, .paths = {1, 2, 3}},
        {.stroke = {5}, .paths = {5}},
        {.stroke = {9, 8, 7, 4, 1}, .paths = {9, 8, 7, 4, 1}},
    };
    for (const auto &c : cases) {
        vibrations = 0;
        draw(&pad, c.stroke);
        EXPECT_EQ(pad.paths(), c.paths);
        EXPECT_EQ(vibrations, c.paths.size());
    }
    // A tap on a dot without moving takes nothing.
    QTest::mouseClick(&pad, Qt::LeftButton, Qt::NoModifier, pad.dotCenter(5));
    EXPECT_TRUE(pad.paths().isEmpty());
}

// Steps through set-and-confirm. Three dots are refused and the mode stays 0. Four dots give mode
// 1 with a temp digest. A mismatching {5} drops back to mode 0 but keeps the temp. Drawn in mode
// 0, {7, 5, 3, 2} starts over as a first drawing: the preview lists it ascending as {2, 3, 5, 7}
// and replaces the temp.
TEST_F(LockTest, SettingPageNeedsFourDotsAndTwoEqualDrawings)
{
    auto *page = new KZSettingLockViewController;
    auto *root = new KZBaseViewController;
    auto *navigation = new KZNavigationController(root);
    window->setRootViewController(navigation);
    navigation->pushViewController(page, false);
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->isVisible() && !navigation->isTransitioning(); }));
    // A stored "old" shows that the steps below leave it alone until a confirmation.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("old"), QLatin1String(KZLockScreenView::kPatternKey));
    KZLockScreenView *pad = page->lockScreenView();
    EXPECT_EQ(page->tipLab()->text(), QStringLiteral("绘制解锁图案"));

    const struct {
        QList<int> stroke;
        QString tip;
        int mode;
        QList<int> preview;
        QString temp;
    } steps[] = {
        {{1, 2, 3}, QStringLiteral("至少连接4个点，请重新输入。"), 0, {}, QString()},
        {{1, 2, 3, 6}, QStringLiteral("再次绘制解锁图案"), 1, {1, 2, 3, 6}, patternText({1, 2, 3, 6})},
        {{5}, QStringLiteral("密码错误，请重新绘制解锁图案"), 0, {5}, patternText({1, 2, 3, 6})},
        {{7, 5, 3, 2}, QStringLiteral("再次绘制解锁图案"), 1, {2, 3, 5, 7}, patternText({7, 5, 3, 2})},
    };
    for (const auto &s : steps) {
        draw(pad, s.stroke);
        EXPECT_EQ(page->tipLab()->text(), s.tip);
        EXPECT_EQ(pad->passwdStyle(), s.mode);
        EXPECT_EQ(page->previewDots(), s.preview);
        EXPECT_EQ(tempPattern(), s.temp);
        // Until confirmed, the old pattern stays.
        EXPECT_EQ(storedPattern(), QStringLiteral("old"));
    }
    shot(window.get(), QStringLiteral("setting_page"));

    // Drawing the same pattern in mode 1 confirms it: it is stored, the flag is set in memory and
    // in the last settings row, and the page pops.
    draw(pad, {7, 5, 3, 2});
    EXPECT_EQ(storedPattern(), patternText({7, 5, 3, 2}));
    EXPECT_EQ(GlobalData::shareInstance().settingModel.gespwdFlag, 1);
    EXPECT_EQ(KZSettingOperations::querySettingDBData().last().gespwdFlag, 1);
    EXPECT_TRUE(TestKit::waitUntil([&] { return navigation->viewControllers().size() == 1; }));
}

TEST_F(LockTest, LockTheWindowOnlyWithAStoredPattern)
{
    // With no stored pattern, locking does nothing.
    window->lockTheWindow();
    EXPECT_FALSE(GlobalData::shareInstance().isLockScreen);
    EXPECT_EQ(KZGestureLock::shareInstance()->lockWindow(), nullptr);

    storePattern({1, 2, 3, 6});
    window->lockTheWindow();
    EXPECT_TRUE(GlobalData::shareInstance().isLockScreen);
    Window *lockWindow = KZGestureLock::shareInstance()->lockWindow();
    ASSERT_NE(lockWindow, nullptr);
    EXPECT_EQ(lockWindow->windowLevel(), WindowLevel::StatusBar);
    EXPECT_TRUE(lockWindow->isKeyWindow());
    EXPECT_EQ(tip(), QStringLiteral("请输入手势密码"));
    // Showing again changes nothing.
    window->lockTheWindow();
    EXPECT_EQ(KZGestureLock::shareInstance()->lockWindow(), lockWindow);
    shot(lockPage(), QStringLiteral("gesture_lock"));

    // Mid-stroke: the dots taken light up and the line follows the finger.
    QTest::mousePress(pad(), Qt::LeftButton, Qt::NoModifier, pad()->dotCenter(1));
    for (int dot : {1, 2, 5})
        QTest::mouseMove(pad(), pad()->dotCenter(dot));
    // A point away from dot 9, so the screenshot shows the line following the finger off the dots.
    QTest::mouseMove(pad(), pad()->dotCenter(9) - QPoint(40, 40));
    shot(window.get(), QStringLiteral("gesture_drawing"));
    QTest::mouseRelease(pad(), Qt::LeftButton, Qt::NoModifier, pad()->dotCenter(9) - QPoint(40, 40));
    // Three dots, released off any dot, count as a wrong drawing.
    EXPECT_EQ(tip(), QStringLiteral("密码错误,还可以再输入2次。"));

    // The right pattern unlocks and hands key status and normal level back to the main window.
    draw(pad(), {1, 2, 3, 6});
    EXPECT_FALSE(GlobalData::shareInstance().isLockScreen);
    EXPECT_TRUE(lockGone());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(window->windowLevel(), WindowLevel::Normal);
}

// The wipe takes the pattern with the rest of the user's data: no lock asks
// for it afterwards.
TEST_F(LockTest, AfterAWipeNoLockShows)
{
    KZLockScreenView::storePattern(patternText({1, 2, 3, 6}), KZLockScreenView::kPatternKey);
    ASSERT_FALSE(storedPattern().isEmpty());
    // The wipe removes the stored pattern, so the lock below has nothing to ask for.
    KZDeviceWipe::removeData();
    window->lockTheWindow();
    EXPECT_FALSE(GlobalData::shareInstance().isLockScreen);
    EXPECT_EQ(KZGestureLock::shareInstance()->lockWindow(), nullptr);
}

TEST_F(LockTest, PatternDigestsStayOutOfTheDefaultsFile)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    const QString pattern = patternText({1, 2, 3, 6});
    auto defaultsFile = [&] {
        defaults.synchronize();
        return TestKit::readFile(defaults.filePath());
    };

    // Set on the pad: first drawing, then the confirmation.
    {
        KZLockScreenView pad;
        pad.resize(320, 308);
        pad.show();
        draw(&pad, {1, 2, 3, 6});
        draw(&pad, {1, 2, 3, 6});
    }
    EXPECT_FALSE(defaults.objectForKey(QLatin1String(KZLockScreenView::kPatternKey)).isValid());
    EXPECT_FALSE(defaults.objectForKey(QLatin1String(KZLockScreenView::kPatternTempKey)).isValid());
    EXPECT_FALSE(defaultsFile().contains(pattern.toUtf8()));
    window->lockTheWindow();
    ASSERT_TRUE(GlobalData::shareInstance().isLockScreen);
    draw(pad(), {1, 2, 3, 6});
    EXPECT_TRUE(lockGone());

    // A digest that an older build left there moves out at the first read.
    const QString older = patternText({9, 8, 7, 4});
    defaults.setObject(older, QLatin1String(KZLockScreenView::kPatternKey));
    defaults.synchronize();
    window->lockTheWindow();
    ASSERT_TRUE(GlobalData::shareInstance().isLockScreen);
    EXPECT_FALSE(defaults.objectForKey(QLatin1String(KZLockScreenView::kPatternKey)).isValid());
    EXPECT_FALSE(defaultsFile().contains(older.toUtf8()));
    draw(pad(), {9, 8, 7, 4});
    EXPECT_TRUE(lockGone());
}

// After two wrong drawings the tip counts down the tries left and the row stays empty. The third
// starts a lock-out: the start is the clock's local reading, the series count becomes 1 and
// `isWait` 1, and the tip hides until the countdown shows.
TEST_F(LockTest, WrongDrawingsCountDownAndLockOut)
{
    storePattern({1, 2, 3, 6});
    window->lockTheWindow();
    const struct {
        QList<int> stroke;
        QString tip;
        GestureRow row;
    } wrong[] = {
        {{1, 2, 3}, QStringLiteral("密码错误,还可以再输入2次。"), {QString(), 0, 0}},
        // One dot is not refused for its length when unlocking: it is wrong.
        {{4}, QStringLiteral("密码错误,还可以再输入1次。"), {QString(), 0, 0}},
        {{6, 3, 2, 1}, QStringLiteral("<hidden>"), {QStringLiteral("2024-03-05 10:00:00"), 1, 1}},
    };
    for (const auto &w : wrong) {
        draw(pad(), w.stroke);
        EXPECT_EQ(tip(), w.tip);
        const GestureRow row = gestureRow();
        EXPECT_EQ(row.startTime, w.row.startTime);
        EXPECT_EQ(row.unlockNum, w.row.unlockNum);
        EXPECT_EQ(row.isWait, w.row.isWait);
    }
    EXPECT_TRUE(tipBecomes(QStringLiteral("锁定倒计时05:00秒")));
    shot(lockPage(), QStringLiteral("gesture_lockout"));

    // The pad is dead during the lock-out: the right pattern does not unlock.
    draw(pad(), {1, 2, 3, 6});
    EXPECT_TRUE(pad()->paths().isEmpty());
    EXPECT_TRUE(GlobalData::shareInstance().isLockScreen);

    const struct {
        int seconds;
        QString tip;
        quint64 isWait = {};
    } ticks[] = {
        {1, QStringLiteral("锁定倒计时04:59秒"), 1},
        {299, QStringLiteral("锁定倒计时00:01秒"), 1},
        {300, QStringLiteral("请输入手势密码"), 0},
    };
    // Each tick sets the clock from the lock-out start: 1 s shows 04:59, 299 s shows 00:01, and at
    // 300 s the lock-out ends and `isWait` returns to 0.
    const QDateTime start = clock;
    for (const auto &t : ticks) {
        clock = start.addSecs(t.seconds);
        EXPECT_TRUE(tipBecomes(t.tip)) << t.seconds;
        EXPECT_EQ(KZGespwdOperations::queryIsWait(), t.isWait);
    }
    EXPECT_FALSE(lockPage()->isCountingDown());
    // The failed series stays counted after the lock-out.
    EXPECT_EQ(KZGespwdOperations::queryUnlockNum(), 1u);
    draw(pad(), {1, 2, 3});
    EXPECT_EQ(tip(), QStringLiteral("密码错误,还可以再输入2次。"));

    // A right drawing resets both the series count and `isWait`.
    draw(pad(), {1, 2, 3, 6});
    EXPECT_TRUE(lockGone());
    const GestureRow row = gestureRow();
    EXPECT_EQ(row.unlockNum, 0u);
    EXPECT_EQ(row.isWait, 0u);
}

TEST_F(LockTest, ThirdFailedSeriesLocksTheDeviceRemotely)
{
    // The remote lock needs a device id in the keychain item.
    CHKeychain::save(QLatin1String(KZRemoteScreen::kKeychainItem),
                     QVariantMap{{QStringLiteral("com.app.outside.devicetoken"), QStringLiteral("t")}});
    storePattern({1, 2, 3, 6});
    window->lockTheWindow();
    // Each series is three wrong drawings. After the first two, the test waits out the lock-out by
    // moving the clock 301 s. The third series locks the device remotely instead of counting down.
    for (int series = 1; series <= 3; ++series) {
        for (int i = 0; i < 3; ++i)
            draw(pad(), {9, 8, 7, 4});
        EXPECT_EQ(KZGespwdOperations::queryUnlockNum(), quint64(series));
        EXPECT_EQ(KZGespwdOperations::queryIsWait(), 1u);
        if (series < 3) {
            EXPECT_TRUE(lockPage()->isCountingDown());
            EXPECT_FALSE(GlobalData::shareInstance().isLockAccout);
            clock = clock.addSecs(301);
            EXPECT_TRUE(tipBecomes(QStringLiteral("请输入手势密码")));
        }
    }
    EXPECT_FALSE(lockPage()->isCountingDown());
    EXPECT_TRUE(GlobalData::shareInstance().isLockAccout);
    EXPECT_TRUE(KZRemoteScreen::isDeviceLocked());
    // Two cover windows in order: the gesture lock below, the remote lock on top and key.
    const QList<Window *> covers = window->coverWindows();
    ASSERT_EQ(covers.size(), 2);
    EXPECT_EQ(covers[0], KZGestureLock::shareInstance()->lockWindow());
    EXPECT_EQ(covers[1], KZRemoteScreen::shareInstance()->lockWindow());
    EXPECT_TRUE(covers[1]->isKeyWindow());
    shot(KZRemoteScreen::shareInstance()->remoteScreenView(), QStringLiteral("remote_over_gesture"));

    // The platform's unlock takes both away and clears the counters.
    KZRemoteScreen::shareInstance()->remoteUnlockScreen();
    EXPECT_TRUE(lockGone());
    EXPECT_TRUE(TestKit::waitUntil([] { return KZRemoteScreen::shareInstance()->lockWindow() == nullptr; }));
    EXPECT_FALSE(GlobalData::shareInstance().isLockScreen);
    EXPECT_FALSE(GlobalData::shareInstance().isLockAccout);
    EXPECT_FALSE(KZRemoteScreen::isDeviceLocked());
    EXPECT_EQ(gestureRow().unlockNum, 0u);
    EXPECT_EQ(gestureRow().isWait, 0u);
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(window->windowLevel(), WindowLevel::Normal);
    TestKit::processEvents();
    for (Window *cover : window->coverWindows())
        EXPECT_FALSE(cover->isVisible()) << cover->objectName().toStdString();
}

TEST_F(LockTest, LockoutResumesFromTheStoredStart)
{
    storePattern({1, 2, 3, 6});
    const struct {
        QString startTime; // relative to the clock: seconds ago, or a text
        qint64 agoSeconds = {};
        QString tip;
        quint64 isWait = {};
    } cases[] = {
        // A restart during a lock-out continues it.
        {.startTime = QString(), .agoSeconds = 100, .tip = QStringLiteral("锁定倒计时03:20秒"), .isWait = 1},
        // Ten minutes later it ends at the first tick.
        {.startTime = QString(), .agoSeconds = 600, .tip = QStringLiteral("请输入手势密码")},
        // No start stored: a full lock-out from now.
        {.startTime = QStringLiteral(""), .tip = QStringLiteral("锁定倒计时05:00秒"), .isWait = 1},
        // An unreadable start does not lock forever: a full lock-out from now.
        {.startTime = QStringLiteral("garbled"), .tip = QStringLiteral("锁定倒计时05:00秒"), .isWait = 1},
    };
    for (const auto &c : cases) {
        // A null `startTime` means "compute from the clock". `QStringLiteral("")` is empty but not
        // null, so that case stores the empty text as given. With 100 s gone, 200 s remain, shown
        // as 03:20. At 600 s the 300 s lock-out is already over.
        const QString start =
            c.startTime.isNull() ? clock.addSecs(-c.agoSeconds).toLocalTime().toString(kStartFormat) : c.startTime;
        KZGespwdOperations::updateStartTime(start);
        KZGespwdOperations::updateLockWait(1);
        window->lockTheWindow();
        EXPECT_TRUE(tipBecomes(c.tip)) << start.toStdString();
        EXPECT_EQ(KZGespwdOperations::queryIsWait(), c.isWait);
        // While counting down, an empty or unreadable start has been rewritten as a readable one,
        // and the pad is dead.
        if (c.isWait == 1) {
            // The start is now readable, and the pad is dead.
            EXPECT_TRUE(QDateTime::fromString(*KZGespwdOperations::queryStartTime(), kStartFormat).isValid());
            draw(pad(), {1, 2, 3, 6});
            EXPECT_TRUE(GlobalData::shareInstance().isLockScreen);
        }
        // Hidden between cases so each `lockTheWindow` starts from scratch.
        KZGestureLock::shareInstance()->hideGestureLock();
        EXPECT_TRUE(lockGone());
    }
}

TEST_F(LockTest, LockoutKeepsItsInstantAcrossATimeZoneChange)
{
    // The override puts `TZ` back at the end, covering the `qputenv` changes below too.
    const auto zone = TestKit::overrideEnvironment("TZ", "UTC");
    storePattern({1, 2, 3, 6});
    window->lockTheWindow();
    for (int i = 0; i < 3; ++i)
        draw(pad(), {9, 8, 7, 4});
    EXPECT_TRUE(tipBecomes(QStringLiteral("锁定倒计时05:00秒")));
    // Clocks moving an hour back in local time would read the stored text as
    // an hour in the future without the stored instant.
    qputenv("TZ", "UTC+1");
    clock = clock.addSecs(10);
    // The countdown follows the instant: 10 s later it shows 04:50 whatever the local reading
    // says.
    EXPECT_TRUE(tipBecomes(QStringLiteral("锁定倒计时04:50秒")));
    // And an hour ahead would end it at once.
    qputenv("TZ", "UTC-1");
    clock = clock.addSecs(10);
    EXPECT_TRUE(tipBecomes(QStringLiteral("锁定倒计时04:40秒")));
}

TEST_F(LockTest, ShakePostsOnlyWhenSwitchedOnAndNothingCoversTheApp)
{
    QObject observer;
    int posts = 0;
    QVariant object;
    NotificationCenter::defaultCenter().addObserver(&observer, QLatin1String(ShellNotifications::kDeviceShaked),
                                                    [&](const Notification &n) {
                                                        ++posts;
                                                        object = n.object;
                                                    });
    // A post needs a nonzero `rockFlag` (both 1 and 2 post), the app not starting and no screen
    // lock; the zero and the two blocked cases post nothing.
    const struct {
        qint64 rockFlag = {};
        bool startApp;
        bool lockScreen;
        int posts = {};
    } cases[] = {
        {.rockFlag = 1, .startApp = false, .lockScreen = false, .posts = 1},
        {.startApp = false, .lockScreen = false},
        {.rockFlag = 1, .startApp = true, .lockScreen = false},
        {.rockFlag = 1, .startApp = false, .lockScreen = true},
        {.rockFlag = 2, .startApp = false, .lockScreen = false, .posts = 1},
    };
    GlobalData &global = GlobalData::shareInstance();
    for (const auto &c : cases) {
        posts = 0;
        global.settingModel.rockFlag = c.rockFlag;
        global.isStartApp = c.startApp;
        global.isLockScreen = c.lockScreen;
        window->shake();
        EXPECT_EQ(posts, c.posts) << c.rockFlag << c.startApp << c.lockScreen;
    }
    global.isStartApp = false;
    global.isLockScreen = false;
    global.settingModel.rockFlag = 1;
    posts = 0;
    // The window needs focus for the key click to reach it.
    window->activateWindow();
    window->setFocus();
    // Ctrl+Shift+S acts as a shake and posts with the window as the notification's object.
    QTest::keyClick(window->windowHandle(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(object.value<QObject *>(), window.get());
}
