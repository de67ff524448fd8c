#include "AppDelegate.h"
#include "CHKeychain.h"
#include "GlobalData.h"
#include "KZDBManager.h"
#include "KZGespwdOperations.h"
#include "KZGestureLock.h"
#include "KZRemoteScreen.h"
#include "KZThreeDESCrypt.h"
#include "KZURLOpener.h"
#include "KZWindow.h"
#include "KitImage.h"
#include "KitOverrides.h"
#include "KitTesting.h"
#include "TestKit.h"
#include "ThemeManager.h"
#include "UserDefaults.h"

#include <QDir>

#include <memory>

namespace {

const QString kItem = QLatin1String(KZRemoteScreen::kKeychainItem);
const QString kFlag = QLatin1String(KZRemoteScreen::kLockedKey);

QVariant storedFlag()
{
    return CHKeychain::load(kItem).toMap().value(kFlag);
}

class RemoteLockTest : public FreshHomeTest {
protected:
    void SetUp() override
    {
        KZDBManager::initDBSettings();
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
        GlobalData::shareInstance().isLockScreen = false;
        GlobalData::shareInstance().isLockAccout = false;
        window = std::make_unique<KZWindow>();
        window->show();
        window->makeKey();
    }
    void TearDown() override
    {
        window.reset();
        TestKit::processEvents();
        GlobalData::shareInstance().isLockAccout = false;
        GlobalData::shareInstance().isLockScreen = false;
        KZDBManager::closeDB();
    }

    static KZRemoteScreen *remote() { return KZRemoteScreen::shareInstance(); }
    static bool unlockedWindowGone()
    {
        return TestKit::waitUntil([] { return remote()->lockWindow() == nullptr; });
    }

    std::unique_ptr<KZWindow> window;
};

} // namespace

TEST_F(RemoteLockTest, StartUpLocksOnlyWhenTheFlagIsOne)
{
    const struct {
        QVariant item; // invalid: no item
        bool locked;
    } cases[] = {
        {.item = QVariant(), .locked = false},
        {.item = QVariantMap{{kFlag, QStringLiteral("0")}}, .locked = false},
        {.item = QVariantMap{{kFlag, QStringLiteral("1")}}, .locked = true},
        {.item = QVariantMap{{kFlag, 1}}, .locked = true},
        {.item = QVariantMap{{kFlag, QStringLiteral("2")}}, .locked = false},
        {.item = QVariantMap{{kFlag, QStringLiteral("yes")}}, .locked = false},
        {.item = QVariantMap{{QStringLiteral("com.app.outside.devicetoken"), QStringLiteral("1")}}, .locked = false},
        {.item = QStringLiteral("1"), .locked = false},
    };
    for (const auto &c : cases) {
        if (c.item.isValid())
            CHKeychain::save(kItem, c.item);
        else
            CHKeychain::deleteItem(kItem);
        window->lockTheDevice();
        EXPECT_EQ(GlobalData::shareInstance().isLockAccout, c.locked) << c.item.toString().toStdString();
        EXPECT_EQ(remote()->lockWindow() != nullptr && remote()->lockWindow()->isVisible(), c.locked);
        if (c.locked) {
            remote()->remoteUnlockScreen();
            EXPECT_TRUE(unlockedWindowGone());
        }
    }
}

TEST_F(RemoteLockTest, LockWritesTheFlagIntoAnExistingItemAndShowsTheScreen)
{
    const QVariantMap item{{QStringLiteral("com.app.outside.devicetoken"), QStringLiteral("abc")}};
    CHKeychain::save(kItem, item);
    remote()->remoteLockScreen();
    QVariantMap expected = item;
    expected.insert(kFlag, QStringLiteral("1"));
    EXPECT_EQ(CHKeychain::load(kItem).toMap(), expected);
    EXPECT_TRUE(GlobalData::shareInstance().isLockAccout);
    Window *lockWindow = remote()->lockWindow();
    ASSERT_NE(lockWindow, nullptr);
    EXPECT_EQ(lockWindow->windowLevel(), WindowLevel::Alert);
    EXPECT_TRUE(lockWindow->isKeyWindow());
    EXPECT_EQ(lockWindow->geometry(), QRect(0, 20, MainWindow::kWidth, MainWindow::kHeight));
    RemoteScreenView *screen = remote()->remoteScreenView();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->tipLabel()->text(), QStringLiteral("您的账号已被锁定，如需继续使用请拨打90710解锁。"));
    EXPECT_EQ(screen->tipLabel()->palette().color(QPalette::WindowText), QColor(51, 51, 51));

    // A second lock only rewrites the flag.
    remote()->remoteLockScreen();
    EXPECT_EQ(remote()->lockWindow(), lockWindow);
    EXPECT_EQ(remote()->remoteScreenView(), screen);

    TestKit::waitUntil([&] { return screen->graphicsEffect() == nullptr; }, std::chrono::seconds(2));
    EXPECT_TRUE(screen->isVisible());
    EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(window.get(), QStringLiteral("remote_lock"))));

    // The flag survives a restart: a new window locks again at start-up.
    remote()->remoteUnlockScreen();
    EXPECT_EQ(storedFlag(), QVariant(QStringLiteral("0")));
    EXPECT_TRUE(unlockedWindowGone());
    EXPECT_TRUE(window->isKeyWindow());
    remote()->remoteLockScreen();
    GlobalData::shareInstance().isLockAccout = false; // a new process
    window = std::make_unique<KZWindow>();
    window->show();
    TestKit::processEvents();
    window->lockTheDevice();
    EXPECT_TRUE(GlobalData::shareInstance().isLockAccout);
    ASSERT_NE(remote()->lockWindow(), nullptr);
    EXPECT_EQ(remote()->lockWindow()->parentWidget(), window.get());
}

TEST_F(RemoteLockTest, ARemadeDeviceIdKeepsTheDeviceLocked)
{
    const QString deviceId = QStringLiteral("5d1c2a7e-93b4-4f0e-8a61-2b7c9d0e4f13");
    CHKeychain::save(kItem,
                     QVariantMap{{QLatin1String(AppDelegate::kDeviceTokenKey), KZThreeDESCrypt::encrypt(deviceId)}});
    remote()->remoteLockScreen();

    // The device-id entry goes bad; the next start makes a new id.
    QVariantMap damaged = CHKeychain::load(kItem).toMap();
    damaged.insert(QLatin1String(AppDelegate::kDeviceTokenKey), QStringLiteral("not a cipher text"));
    CHKeychain::save(kItem, damaged);
    GlobalData::shareInstance().isLockAccout = false; // a new process
    AppDelegate delegate;
    delegate.getDeviceToken();
    EXPECT_NE(GlobalData::shareInstance().deviceUUID, deviceId);
    EXPECT_EQ(GlobalData::shareInstance().deviceUUID.size(), 36);
    EXPECT_EQ(storedFlag(), QVariant(QStringLiteral("1")));

    window = std::make_unique<KZWindow>();
    window->show();
    window->lockTheDevice();
    EXPECT_TRUE(GlobalData::shareInstance().isLockAccout);
    ASSERT_NE(remote()->lockWindow(), nullptr);

    // Even with the whole device-id item gone.
    CHKeychain::deleteItem(kItem);
    EXPECT_TRUE(KZRemoteScreen::isDeviceLocked());
    remote()->remoteUnlockScreen();
    EXPECT_TRUE(unlockedWindowGone());
    EXPECT_FALSE(KZRemoteScreen::isDeviceLocked());
}

TEST_F(RemoteLockTest, WithoutAnItemTheScreenShowsButNoFlagIsWritten)
{
    CHKeychain::deleteItem(kItem);
    remote()->remoteLockScreen();
    EXPECT_TRUE(GlobalData::shareInstance().isLockAccout);
    EXPECT_FALSE(CHKeychain::load(kItem).isValid());
    remote()->remoteUnlockScreen();
    EXPECT_FALSE(CHKeychain::load(kItem).isValid());
    EXPECT_TRUE(unlockedWindowGone());
}

TEST_F(RemoteLockTest, HotlineButtonDialsThroughTheOneOpener)
{
    QList<QUrl> opened;
    const auto dialler = TestKit::overrideURLOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    remote()->remoteLockScreen();
    QPushButton *button = remote()->remoteScreenView()->phoneButton();
    EXPECT_EQ(button->geometry(), QRect(10, 310, 300, 40));
    TestKit::click(button);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl(QStringLiteral("tel://90710")));
    // The screen has no way out of its own.
    EXPECT_TRUE(GlobalData::shareInstance().isLockAccout);
}

TEST_F(RemoteLockTest, UnlockHidesAShowingGestureLockAndClearsItsCounters)
{
    CHKeychain::save(kItem, QVariantMap{{kFlag, QStringLiteral("0")}});
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("x"), QStringLiteral("KeyForCurrentPatternToUnlock"));
    KZGespwdOperations::updateUnlockNum(2);
    window->lockTheWindow();
    ASSERT_TRUE(GlobalData::shareInstance().isLockScreen);

    // Nothing remotely locked: the unlock still rewrites the flag and hides it.
    remote()->remoteUnlockScreen();
    EXPECT_EQ(storedFlag(), QVariant(QStringLiteral("0")));
    EXPECT_FALSE(GlobalData::shareInstance().isLockScreen);
    EXPECT_EQ(KZGespwdOperations::queryUnlockNum(), 0u);
    EXPECT_TRUE(TestKit::waitUntil([] { return KZGestureLock::shareInstance()->lockWindow() == nullptr; }));
    EXPECT_TRUE(window->isKeyWindow());
}

TEST_F(RemoteLockTest, GestureLockShownUnderTheRemoteLockHandsKeyBackToTheApp)
{
    CHKeychain::save(kItem, QVariantMap{{kFlag, QStringLiteral("1")}});
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("x"), QStringLiteral("KeyForCurrentPatternToUnlock"));
    window->lockTheDevice();
    // The unlock page, when it loads, finds the flag and locks again: no change.
    window->lockTheWindow();
    Window *remoteWindow = remote()->lockWindow();
    Window *gestureWindow = KZGestureLock::shareInstance()->lockWindow();
    ASSERT_NE(remoteWindow, nullptr);
    ASSERT_NE(gestureWindow, nullptr);
    const QList<Window *> covers = window->coverWindows();
    EXPECT_EQ(covers.indexOf(gestureWindow), 0);
    EXPECT_EQ(covers.indexOf(remoteWindow), 1);

    remote()->remoteUnlockScreen();
    EXPECT_TRUE(unlockedWindowGone());
    EXPECT_TRUE(TestKit::waitUntil([] { return KZGestureLock::shareInstance()->lockWindow() == nullptr; }));
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(window->windowLevel(), WindowLevel::Normal);
}

TEST_F(RemoteLockTest, LockingAgainWhileTheUnlockRunsKeepsTheScreen)
{
    remote()->remoteLockScreen();
    remote()->remoteUnlockScreen();
    remote()->remoteLockScreen();
    // The end of the unlocking animation comes after the new lock.
    remote()->hideLockWindow();
    ASSERT_NE(remote()->lockWindow(), nullptr);
    EXPECT_TRUE(remote()->lockWindow()->isVisible());
    EXPECT_TRUE(GlobalData::shareInstance().isLockAccout);
}
