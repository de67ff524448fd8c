/*
 * Tests of the remote lock, whose state is a flag inside one keychain item: at start-up
 * `lockTheDevice` locks only when that flag reads as one, `remoteLockScreen` writes "1" into an
 * existing item and shows a lock window at alert level, and `remoteUnlockScreen` writes "0", fades
 * the window out and also clears a showing gesture lock. `RemoteLockTest` drives a lone `KZWindow`
 * in a fresh home, `LockOverTheApp` runs the whole `AppDelegate` against the test platform and
 * sweeps input to prove nothing under a lock reacts or shows, and the last test starts the real
 * program on its own X display. The `GlobalData` lock flags and the `KZRemoteScreen` singleton
 * outlive each test, so every fixture clears the flags on both set-up and tear-down.
 */
#include "NetFixture.h"

#include "AlertView.h"
#include "AppDelegate.h"
#include "CHKeychain.h"
#include "GlobalData.h"
#include "KZAboutAppViewController.h"
#include "KZDBManager.h"
#include "KZGespwdOperations.h"
#include "KZGestureLock.h"
#include "KZLockScreenView.h"
#include "KZNativeDialogs.h"
#include "KZPushDispatch.h"
#include "KZRemoteScreen.h"
#include "KZThreeDESCrypt.h"
#include "KZURLOpener.h"
#include "KZUpdateVersionView.h"
#include "KZWebView.h"
#include "KZWindow.h"
#include "KZXMPPManager.h"
#include "KitImage.h"
#include "KitOverrides.h"
#include "KitTesting.h"
#include "NavigationController.h"
#include "ProgressHud.h"
#include "ScopedOverride.h"
#include "TestKit.h"
#include "ThemeManager.h"
#include "UserDefaults.h"
#include "XvfbDisplay.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

#include <sys/stat.h>

using testplatform::Answer;

namespace {

// Both names come from `KZRemoteScreen` itself, so these tests read and write the same item and
// key that the lock code does.
const QString kItem = QLatin1String(KZRemoteScreen::kKeychainItem);
const QString kFlag = QLatin1String(KZRemoteScreen::kLockedKey);

QVariant storedFlag()
{
    // Gives an invalid QVariant when the item is missing, is not a map (toMap then yields an empty
    // map) or lacks the flag key.
    return CHKeychain::load(kItem).toMap().value(kFlag);
}

class RemoteLockTest : public FreshHomeTest {
protected:
    // The lock flags live in a process-wide singleton and a previous test may have left them set;
    // the shown key window is what the lock windows cover and hand the key back to.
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
        // The window goes before the event pass so that deferred deletions it causes run before
        // the database closes.
        window.reset();
        TestKit::processEvents();
        GlobalData::shareInstance().isLockAccout = false;
        GlobalData::shareInstance().isLockScreen = false;
        KZDBManager::closeDB();
    }

    static KZRemoteScreen *remote() { return KZRemoteScreen::shareInstance(); }
    // The unlock hides its window through an animation, so callers must wait for `lockWindow` to
    // become null rather than check it at once.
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
        // An invalid item makes the loop delete the keychain item instead of saving one.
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
    // One window serves every case, so each case leaves the device unlocked for the next; a lock
    // window left from a locked case would otherwise make the following unlocked case fail.
    for (const auto &c : cases) {
        if (c.item.isValid())
            CHKeychain::save(kItem, c.item);
        else
            CHKeychain::deleteItem(kItem);
        window->lockTheDevice();
        // Only the string "1" and the integer 1 lock; "0", "2", "yes", a map without the flag key
        // and an item that is a plain string all leave the device unlocked.
        EXPECT_EQ(GlobalData::shareInstance().isLockAccout, c.locked) << c.item.toString().toStdString();
        EXPECT_EQ(remote()->lockWindow() != nullptr && remote()->lockWindow()->isVisible(), c.locked);
        if (c.locked) {
            // Unlocking here also writes "0" into the item, which the next iteration overwrites
            // anyway.
            remote()->remoteUnlockScreen();
            EXPECT_TRUE(unlockedWindowGone());
        }
    }
}

TEST_F(RemoteLockTest, LockWritesTheFlagIntoAnExistingItemAndShowsTheScreen)
{
    // A map holding only another key, to show the lock merges into the item instead of replacing
    // it.
    const QVariantMap item{{QStringLiteral("com.app.outside.devicetoken"), QStringLiteral("abc")}};
    CHKeychain::save(kItem, item);
    remote()->remoteLockScreen();
    QVariantMap expected = item;
    expected.insert(kFlag, QStringLiteral("1"));
    // The whole map is compared, so the other key must survive unchanged next to the new flag "1".
    EXPECT_EQ(CHKeychain::load(kItem).toMap(), expected);
    EXPECT_TRUE(GlobalData::shareInstance().isLockAccout);
    Window *lockWindow = remote()->lockWindow();
    ASSERT_NE(lockWindow, nullptr);
    EXPECT_EQ(lockWindow->windowLevel(), WindowLevel::Alert);
    EXPECT_TRUE(lockWindow->isKeyWindow());
    // The lock covers the main window's full size from its origin.
    EXPECT_EQ(lockWindow->geometry(), QRect(0, 0, MainWindow::kWidth, MainWindow::kHeight));
    RemoteScreenView *screen = remote()->remoteScreenView();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->tipLabel()->text(), QStringLiteral("您的账号已被锁定，如需继续使用请拨打90710解锁。"));
    EXPECT_EQ(screen->tipLabel()->palette().color(QPalette::WindowText), QColor(51, 51, 51));

    // A second lock only rewrites the flag.
    remote()->remoteLockScreen();
    // A second lock must reuse the same window and view, not stack a new one.
    EXPECT_EQ(remote()->lockWindow(), lockWindow);
    EXPECT_EQ(remote()->remoteScreenView(), screen);

    // The result is not asserted: the wait only lets the fade-in end before the screenshot, which
    // must not come out blank.
    TestKit::waitUntil([&] { return screen->graphicsEffect() == nullptr; }, std::chrono::seconds(2));
    EXPECT_TRUE(screen->isVisible());
    EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(window.get(), QStringLiteral("remote_lock"))));

    // The flag survives a restart: a new window locks again at start-up.
    remote()->remoteUnlockScreen();
    // Unlock rewrites the flag to "0" rather than deleting it or the item.
    EXPECT_EQ(storedFlag(), QVariant(QStringLiteral("0")));
    EXPECT_TRUE(unlockedWindowGone());
    EXPECT_TRUE(window->isKeyWindow());
    // Locked again, so the keychain holds "1" for the start-up check of the new window below.
    remote()->remoteLockScreen();
    GlobalData::shareInstance().isLockAccout = false; // a new process
    // Replacing the pointer destroys the old window; the new one reads the stored "1" in
    // `lockTheDevice` and must get the lock window as its child.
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
    // The item starts with only the encrypted device id; the lock then adds the flag beside it.
    CHKeychain::save(kItem,
                     QVariantMap{{QLatin1String(AppDelegate::kDeviceTokenKey), KZThreeDESCrypt::encrypt(deviceId)}});
    remote()->remoteLockScreen();

    // The device-id entry goes bad; the next start makes a new id.
    QVariantMap damaged = CHKeychain::load(kItem).toMap();
    // Text that cannot be decrypted, so `getDeviceToken` has to make a new id.
    damaged.insert(QLatin1String(AppDelegate::kDeviceTokenKey), QStringLiteral("not a cipher text"));
    CHKeychain::save(kItem, damaged);
    GlobalData::shareInstance().isLockAccout = false; // a new process
    AppDelegate delegate;
    delegate.getDeviceToken();
    EXPECT_NE(GlobalData::shareInstance().deviceUUID, deviceId);
    // A new id of 36 characters, the length of a hyphenated UUID string; the flag in the same item
    // must still read "1" afterwards.
    EXPECT_EQ(GlobalData::shareInstance().deviceUUID.size(), 36);
    EXPECT_EQ(storedFlag(), QVariant(QStringLiteral("1")));

    window = std::make_unique<KZWindow>();
    window->show();
    window->lockTheDevice();
    EXPECT_TRUE(GlobalData::shareInstance().isLockAccout);
    ASSERT_NE(remote()->lockWindow(), nullptr);

    // Even with the whole device-id item gone.
    CHKeychain::deleteItem(kItem);
    // With the item deleted the device still counts as locked, so `isDeviceLocked` does not rest
    // on the keychain item alone.
    EXPECT_TRUE(KZRemoteScreen::isDeviceLocked());
    remote()->remoteUnlockScreen();
    EXPECT_TRUE(unlockedWindowGone());
    EXPECT_FALSE(KZRemoteScreen::isDeviceLocked());
}

TEST_F(RemoteLockTest, WithoutAnItemTheScreenShowsButNoFlagIsWritten)
{
    CHKeychain::deleteItem(kItem);
    // With no item the screen still shows and `isLockAccout` is set, yet neither lock nor unlock
    // creates an item.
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
    // The override lasts as long as `dialler`, that is the whole test; every opened URL is
    // recorded and a default outcome returned.
    const auto dialler = TestKit::overrideURLOpener([&](const QUrl &url) {
        opened.append(url);
        return KZURLOpener::Outcome{};
    });
    remote()->remoteLockScreen();
    QPushButton *button = remote()->remoteScreenView()->phoneButton();
    // The button's place on the lock; its centre, 160,330, is where the program test at the end
    // taps.
    EXPECT_EQ(button->geometry(), QRect(10, 310, 300, 40));
    TestKit::click(button);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl(QStringLiteral("tel:90710")));
    // The number is the path of the `tel:` URL, with nothing else in it.
    EXPECT_EQ(opened.first().path(), QStringLiteral("90710"));
    // The screen has no way out of its own.
    EXPECT_TRUE(GlobalData::shareInstance().isLockAccout);
}

// Whether `now` shows a ring round the button that `plain` did not: along
// most of each side, within its outer 3 pixels, a pixel turned dark where
// the button was light.
bool ringShows(const QImage &plain, const QImage &now)
{
    // For each position along one side, looks at the three outermost rows or columns from that
    // edge and counts the position once (the break) if any of them is dark now and was light in
    // `plain`.
    const auto ringAlong = [&](bool horizontal, bool far) {
        const int length = horizontal ? plain.width() : plain.height();
        int dark = 0;
        for (int i = 0; i < length; ++i) {
            for (int inset = 0; inset < 3; ++inset) {
                // With `far` the insets count in from the opposite edge: for a button 40 pixels
                // high, rows 39, 38 and 37.
                const int across = far ? (horizontal ? plain.height() : plain.width()) - 1 - inset : inset;
                const QPoint at = horizontal ? QPoint(i, across) : QPoint(across, i);
                if (now.pixelColor(at).lightness() < 70 && plain.pixelColor(at).lightness() > 100) {
                    ++dark;
                    break;
                }
            }
        }
        // At least 80% of the positions in integer arithmetic: a 300 pixel side needs 240 dark
        // positions.
        return dark * 10 >= length * 8;
    };
    // Every one of the four sides must show it, so a mark along one edge alone is no ring.
    return ringAlong(true, false) && ringAlong(true, true) && ringAlong(false, false) && ringAlong(false, true);
}

// The window active and locked; the lock's button once the lock has faded
// in, and how it looks without focus.
QPushButton *lockedButton(KZWindow *window, QImage *plain)
{
    // The window must be active for keyboard focus and a focus ring to appear at all.
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return nullptr;
    KZRemoteScreen::shareInstance()->remoteLockScreen();
    QPushButton *button = KZRemoteScreen::shareInstance()->remoteScreenView()->phoneButton();
    // The plain picture is taken only after the fade-in ends, so it is the lock's final look;
    // either failed wait gives null, which the callers assert against.
    if (!TestKit::waitUntil([] { return !KZRemoteScreen::shareInstance()->remoteScreenView()->graphicsEffect(); }))
        return nullptr;
    *plain = button->grab().toImage();
    return button;
}

// Tab on the lock, either way, lands on its one button, never on the bare
// screen, which shows no focus; the button shows it with a dark ring.
TEST_F(RemoteLockTest, TabLandsOnTheHotlineButtonWithARingThatShows)
{
    QImage plain;
    QPushButton *button = lockedButton(window.get(), &plain);
    ASSERT_NE(button, nullptr);
    // Three presses each of Tab and Shift+Tab: the focus must stay on the button every time, never
    // pass to the screen behind it.
    for (const Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers{}, Qt::KeyboardModifiers{Qt::ShiftModifier}}) {
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(window->windowHandle(), Qt::Key_Tab, modifiers);
            EXPECT_EQ(window->focusWidget(), button) << i;
        }
    }
    // The picture after tabbing is compared with the one grabbed before any focus.
    EXPECT_TRUE(ringShows(plain, button->grab().toImage()));
}

// The ring is for the keys: a click with the mouse dials and shows none.
TEST_F(RemoteLockTest, AClickOnTheHotlineButtonShowsNoRing)
{
    int dialled = 0;
    const auto dialler = TestKit::overrideURLOpener([&](const QUrl &) {
        ++dialled;
        return KZURLOpener::Outcome{};
    });
    QImage plain;
    QPushButton *button = lockedButton(window.get(), &plain);
    ASSERT_NE(button, nullptr);
    TestKit::click(button);
    EXPECT_EQ(dialled, 1);
    // A mouse click must not leave keyboard focus on the button, so no ring is drawn.
    EXPECT_NE(window->focusWidget(), button);
    EXPECT_FALSE(ringShows(plain, button->grab().toImage()));
}

TEST_F(RemoteLockTest, UnlockHidesAShowingGestureLockAndClearsItsCounters)
{
    // Flag "0": the device is not remotely locked.
    CHKeychain::save(kItem, QVariantMap{{kFlag, QStringLiteral("0")}});
    // A stored pattern, so `lockTheWindow` shows the gesture lock.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("x"), QStringLiteral("KeyForCurrentPatternToUnlock"));
    // Two recorded unlock attempts, which the remote unlock must reset to 0.
    KZGespwdOperations::updateUnlockNum(2);
    window->lockTheWindow();
    ASSERT_TRUE(GlobalData::shareInstance().isLockScreen);

    // Nothing remotely locked: the unlock still rewrites the flag and hides it.
    remote()->remoteUnlockScreen();
    // Even with no remote lock shown, the unlock writes "0", ends the gesture lock and its
    // counter, and hands the key back to the app window.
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
    // Locked at start-up from the stored "1", then the gesture lock shown as well.
    window->lockTheDevice();
    // The unlock page, when it loads, finds the flag and locks again: no change.
    window->lockTheWindow();
    Window *remoteWindow = remote()->lockWindow();
    Window *gestureWindow = KZGestureLock::shareInstance()->lockWindow();
    ASSERT_NE(remoteWindow, nullptr);
    ASSERT_NE(gestureWindow, nullptr);
    const QList<Window *> covers = window->coverWindows();
    // The gesture window comes first in the window's covers and the remote lock second.
    EXPECT_EQ(covers.indexOf(gestureWindow), 0);
    EXPECT_EQ(covers.indexOf(remoteWindow), 1);

    // One remote unlock removes both covers and leaves the app window key at normal level.
    remote()->remoteUnlockScreen();
    EXPECT_TRUE(unlockedWindowGone());
    EXPECT_TRUE(TestKit::waitUntil([] { return KZGestureLock::shareInstance()->lockWindow() == nullptr; }));
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(window->windowLevel(), WindowLevel::Normal);
}

TEST_F(RemoteLockTest, LockingAgainWhileTheUnlockRunsKeepsTheScreen)
{
    // Lock, unlock (which starts fading the window out) and lock again in a row.
    remote()->remoteLockScreen();
    remote()->remoteUnlockScreen();
    remote()->remoteLockScreen();
    // The end of the unlocking animation comes after the new lock.
    remote()->hideLockWindow();
    // The late hide must not take away the window of the newer lock or clear `isLockAccout`.
    ASSERT_NE(remote()->lockWindow(), nullptr);
    EXPECT_TRUE(remote()->lockWindow()->isVisible());
    EXPECT_TRUE(GlobalData::shareInstance().isLockAccout);
}

namespace {

// The running shell against the test platform, with the portal up.
class LockOverTheApp : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // Demo data lets the main view come up against the test platform.
        platform.loadDemoData();
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
        GlobalData &state = GlobalData::shareInstance();
        state.isLockScreen = false;
        state.isLockAccout = false;
        state.isLogin = false;
        // Gives the push session a server name for `setupStream` in `lockByPush`.
        state.currentNode.pushServerUrl = QStringLiteral("localhost");
        // Any hotline dial during a sweep lands in `dialled`, which the cases check and clear.
        dialler = TestKit::overrideURLOpener([this](const QUrl &url) {
            dialled.append(url);
            return KZURLOpener::Outcome{};
        });
        // Built the way the app starts: window, made key and visible, then the main view.
        delegate = std::make_unique<AppDelegate>();
        delegate->makeWindow();
        delegate->window()->makeKeyAndVisible();
        delegate->goMainView();
    }
    void TearDown() override
    {
        // The delegate goes first so its windows are gone before the platform fixture tears down.
        delegate.reset();
        TestKit::processEvents();
        GlobalData::shareInstance().isLockAccout = false;
        GlobalData::shareInstance().isLockScreen = false;
        PlatformTest::TearDown();
    }

    // A long page with the focus that counts what reaches it.
    KZWebView *openWebPage()
    {
        // The page fills its view controller with no margins, so the web view spans the app's
        // content.
        auto *page = new ViewController;
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *web = new KZWebView(page);
        layout->addWidget(web);
        bool loaded = false;
        QObject::connect(web, &KZWebView::loadFinished, web, [&loaded] { loaded = true; });
        // 6000 pixels tall so it can scroll; the script counts mouse-down, key, wheel and touch
        // events in the capture phase in `window.inputs`.
        web->setHtml(QStringLiteral(
            "<html><body style='margin:0;height:6000px;background:#f0f'><input id=f><a href='#end'>end</a>"
            "<script>window.inputs = 0; for (const kind of ['mousedown', 'keydown', 'wheel', 'touchstart'])"
            " document.addEventListener(kind, () => ++window.inputs, true);</script></body></html>"));
        delegate->rootNavController()->pushViewController(page, false);
        EXPECT_TRUE(TestKit::waitUntil([&] { return loaded; }, std::chrono::seconds(30)));
        // Focus in the engine view, so keys would go to the page if the lock let them through.
        web->engineView()->setFocus();
        return web;
    }

    // The push service's lock command, through the session's own dispatch.
    void lockByPush()
    {
        // The stream is set up first so the dispatch exists to take the stanza.
        delegate->pushSession().setupStream();
        xmpp::Element iq(QStringLiteral("iq"), QLatin1String(xmpp::kClientNs));
        // An iq of type set from the push service address's "/service" resource, carrying a query
        // in the lock namespace with bodytype and type both "4".
        iq.setAttribute(QStringLiteral("type"), QStringLiteral("set"))
            .setAttribute(QStringLiteral("id"), QStringLiteral("lock-1"))
            .setAttribute(QStringLiteral("from"),
                          KZXMPPManager::shareInstance()->pushServiceAddress() + QStringLiteral("/service"));
        xmpp::Element query(QStringLiteral("query"), QLatin1String(KZPushDispatch::kLockNamespace));
        query.addTextChild(QStringLiteral("bodytype"), QStringLiteral("4"));
        query.addTextChild(QStringLiteral("type"), QStringLiteral("4"));
        iq.addChild(query);
        // Handed straight to the dispatch as a received iq; no network traffic is involved.
        delegate->pushSession().dispatch()->iqReceived(iq);
    }

    static KZRemoteScreen *remote() { return KZRemoteScreen::shareInstance(); }
    static bool unlockedWindowGone()
    {
        return TestKit::waitUntil([] { return remote()->lockWindow() == nullptr; });
    }

    // What reached the page: its input events and how far it was scrolled.
    static QVariant pageCounts(KZWebView *web)
    {
        QVariant answer;
        // The script runs asynchronously: `answer` stays invalid until the callback fills it with
        // the list of input count and scroll offset, and stays invalid if the 10 second wait runs
        // out.
        web->runJavaScript(QStringLiteral("[window.inputs, window.scrollY]"),
                           [&answer](const QVariant &value) { answer = value; });
        EXPECT_TRUE(TestKit::waitUntil([&] { return answer.isValid(); }, std::chrono::seconds(10)));
        return answer;
    }

    std::unique_ptr<AppDelegate> delegate;
    TestKit::ScopedOverride dialler;
    QList<QUrl> dialled;
};

} // namespace

TEST_F(LockOverTheApp, NothingUnderALockTakesInputOrShows)
{
    // Three ways a cover can come: the stored flag at start-up, the push command, or the gesture
    // lock.
    enum Lock { AtAStart, ByPush, Gesture };
    const struct {
        const char *name;
        Lock lock;
        bool webPage;
    } cases[] = {
        {"remote lock at a start, over the portal", AtAStart, false},
        {"remote lock by push, over a web page and an alert", ByPush, true},
        {"gesture lock, over a web page", Gesture, true},
    };
    // The cases run one after another on the same app, so the end of each unlocks, pops its page,
    // deletes alerts and clears `dialled`.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KZWindow *window = delegate->window();
        NavigationController *navigation = delegate->rootNavController();
        ASSERT_TRUE(navigation);
        KZWebView *web = c.webPage ? openWebPage() : nullptr;
        // Page count before the lock; a navigation caused by input under the lock would change it.
        const qsizetype pages = navigation->viewControllers().size();
        int appAlertTaps = 0;
        if (c.lock == ByPush) {
            // An alert of the app's own shown under the push lock; no tap may reach its button.
            auto *alert = new AlertView({}, QStringLiteral("网络异常"), {}, {QStringLiteral("确定")});
            QObject::connect(alert, &AlertView::clickedButtonAtIndex, [&] { ++appAlertTaps; });
            alert->show();
        }

        QWidget *front = nullptr;
        if (c.lock == AtAStart) {
            CHKeychain::save(kItem, QVariantMap{{kFlag, QStringLiteral("1")}});
            window->lockTheDevice();
        } else if (c.lock == ByPush) {
            lockByPush();
        } else {
            // The pattern under the lock screen view's key is what makes `lockTheWindow` show the
            // gesture lock.
            UserDefaults::standardUserDefaults().setObject(QStringLiteral("x"),
                                                           QLatin1String(KZLockScreenView::kPatternKey));
            window->lockTheWindow();
        }
        if (c.lock == Gesture)
            front = KZGestureLock::shareInstance()->lockWindow();
        else
            front = remote()->lockWindow();
        ASSERT_TRUE(front);
        // The window's input holder must be the cover that just came.
        ASSERT_EQ(window->inputHolder(), front);
        // Faded in.
        ASSERT_TRUE(TestKit::waitUntil([&] {
            for (QWidget *widget : front->findChildren<QWidget *>())
                if (widget->graphicsEffect())
                    return false;
            return true;
        }));

        // Built with a callback naming the cover; `reached` must stay empty, so no input lands
        // beside it.
        KitTesting::InputBeside beside(window, [front] { return front; });
        QStringList focusOutside;
        // The callback notes the class of any focus widget outside the cover, or "none", during
        // the sweep.
        KitTesting::sweepInput(window, [&] {
            QWidget *focus = window->focusWidget();
            if (focus != front && !front->isAncestorOf(focus))
                focusOutside.append(focus ? QLatin1String(focus->metaObject()->className()) : QStringLiteral("none"));
        });
        EXPECT_EQ(beside.reached, QStringList());
        EXPECT_EQ(focusOutside, QStringList());
        EXPECT_EQ(navigation->viewControllers().size(), pages);
        EXPECT_EQ(appAlertTaps, 0);
        if (web) {
            // No counted events and a scroll offset of 0: nothing of the sweep reached the page.
            EXPECT_EQ(pageCounts(web), QVariant(QVariantList{0, 0}));
        }
        // The lock's own hotline answers; the app's page does not show.
        if (c.lock != Gesture) {
            // Only the remote lock has the hotline, so only it must have dialled during the sweep.
            EXPECT_FALSE(dialled.isEmpty());
        }
        // The picture must stay the same with the overlays and the navigation hidden, so none of
        // them shows through the cover.
        const QImage locked = window->grab().toImage();
        for (QWidget *widget : window->overlays())
            widget->hide();
        navigation->hide();
        EXPECT_EQ(window->grab().toImage(), locked);
        navigation->show();

        // Unlocked, the app takes input again.
        if (c.lock == Gesture) {
            KZGestureLock::shareInstance()->hideGestureLock();
            ASSERT_TRUE(TestKit::waitUntil([] { return KZGestureLock::shareInstance()->lockWindow() == nullptr; }));
        } else {
            remote()->remoteUnlockScreen();
            ASSERT_TRUE(unlockedWindowGone());
        }
        // Unlocked, the input holder is cleared and the navigation is enabled again.
        EXPECT_EQ(window->inputHolder(), nullptr);
        EXPECT_TRUE(navigation->isEnabled());
        // The page is popped so the next case counts pages from the same start.
        if (web)
            navigation->popViewController(false);
        for (AlertView *alert : AlertView::visibleAlerts())
            delete alert;
        dialled.clear();
    }
}

// The scan page's picture picker open on a web page as the lock comes by
// push: it closes, nothing picked reaches the page under the lock, and once
// unlocked the keys go to the page again.
TEST_F(LockOverTheApp, APickerOpenAtTheLockClosesAndTheKeysGoBackToThePageAfter)
{
    KZWindow *window = delegate->window();
    KZWebView *web = openWebPage();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    web->engineView()->setFocus();
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("code.png"));
    // An 8×8 picture the dialog is made to select, so a Return would pick it.
    ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(picture));
    QList<std::optional<QString>> answers;
    KZNativeDialogs::chooseFile(window, QStringLiteral("选择图片"),
                                [&answers](const std::optional<QString> &path) { answers.append(path); });
    // The chooser opens as a file dialog child of the window; held by QPointer since it may be
    // deleted.
    QPointer<QFileDialog> dialog = window->findChild<QFileDialog *>();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->isVisible());
    dialog->setDirectory(dir.path());
    dialog->selectFile(picture);

    lockByPush();
    ASSERT_TRUE(remote()->lockWindow());
    // The lock closes the picker, whether by hiding or deleting it.
    EXPECT_FALSE(dialog && dialog->isVisible());
    // A Return to a dialog still there must not hand the picture on.
    if (dialog)
        QTest::keyClick(dialog, Qt::Key_Return);
    TestKit::processEvents();
    // Exactly one answer, and empty: the picker ended as cancelled.
    EXPECT_EQ(answers, (QList<std::optional<QString>>{std::nullopt}));
    EXPECT_TRUE(TestKit::waitUntil([&] { return dialog.isNull(); }));

    remote()->remoteUnlockScreen();
    ASSERT_TRUE(unlockedWindowGone());
    // End scrolls the page, so a scroll offset above 0 shows the keys reach it again.
    QTest::keyClick(window->windowHandle(), Qt::Key_End);
    EXPECT_TRUE(
        TestKit::waitUntil([&] { return pageCounts(web).toList().value(1).toInt() > 0; }, std::chrono::seconds(10)));
}

// What the app shows while the remote lock is up lies under it: the about
// page's update prompt whose answer comes after the lock, the required
// update of a start that finds the device locked, the app's busy indicator.
// Every input but the lock's hotline reaches nothing; once the lock goes the
// prompt is there and answers.
TEST_F(LockOverTheApp, WhatTheAppShowsWhileLockedLiesUnderTheLockUntilItGoes)
{
    // Version 1.0 against the answer's 2.0, so the answer brings up an update prompt.
    const TestKit::ScopedOverride version = TestKit::overrideApplicationVersion(QStringLiteral("1.0"));
    // The about page's case answers with `isUpdate` 1 and the start's case with 2.
    auto versionAnswer = [](int isUpdate) {
        return Answer::envelope(QJsonObject{{QStringLiteral("version"), QStringLiteral("2.0")},
                                            {QStringLiteral("versionName"), QStringLiteral("2.0")},
                                            {QStringLiteral("path"), QString()},
                                            {QStringLiteral("updateDesc"), QStringLiteral("新版本")},
                                            {QStringLiteral("isUpdate"), isUpdate}});
    };
    const QString versionPath = servicePath(QStringLiteral("app/getAppVersion.do"));
    enum Shown { AboutPrompt, StartPrompt, BusyIndicator };
    const struct {
        const char *name;
        Shown shown;
    } cases[] = {
        {"the about page's check, the lock coming before its answer", AboutPrompt},
        {"a required update at a start that finds the device locked", StartPrompt},
        {"the app's busy indicator", BusyIndicator},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KZWindow *window = delegate->window();
        NavigationController *navigation = delegate->rootNavController();
        ASSERT_TRUE(navigation);
        const qsizetype pages = navigation->viewControllers().size();
        QPointer<QWidget> shown;
        if (c.shown == AboutPrompt) {
            // The lock comes while the answer is on its way.
            platform.setHandler(versionPath, [this, versionAnswer](const testplatform::RecordedRequest &) {
                lockByPush();
                return versionAnswer(1);
            });
            auto *about = new KZAboutAppViewController;
            navigation->pushViewController(about, false);
            about->checkVersion();
            ASSERT_TRUE(TestKit::waitUntil([&] { return about->updateVersionView() != nullptr; }));
            shown = about->updateVersionView();
        } else if (c.shown == StartPrompt) {
            platform.setHandler(versionPath,
                                [versionAnswer](const testplatform::RecordedRequest &) { return versionAnswer(2); });
            // Locked at start-up first, then the version check whose prompt arrives under the
            // lock.
            CHKeychain::save(kItem, QVariantMap{{kFlag, QStringLiteral("1")}});
            window->lockTheDevice();
            delegate->checkCurrentVersion();
            // The assignment inside the condition keeps the prompt it finds in `shown`.
            ASSERT_TRUE(TestKit::waitUntil([&] { return (shown = window->findChild<KZUpdateVersionView *>()); }));
        } else {
            // Locked first, then the busy indicator shown, of which the window must have exactly
            // one.
            lockByPush();
            delegate->showKeyWinMBHud(QStringLiteral("加载中"));
            const QList<ProgressHud *> huds = window->findChildren<ProgressHud *>();
            ASSERT_EQ(huds.size(), 1);
            shown = huds.first();
        }
        Window *lock = remote()->lockWindow();
        ASSERT_TRUE(lock);
        ASSERT_TRUE(shown);
        // What the app shows stays outside the lock window, beneath it.
        EXPECT_FALSE(lock->isAncestorOf(shown));
        ASSERT_EQ(window->inputHolder(), lock);
        ASSERT_TRUE(TestKit::waitUntil([&] {
            for (QWidget *widget : lock->findChildren<QWidget *>())
                if (widget->graphicsEffect())
                    return false;
            return true;
        }));

        // Nothing of it shows, and only the lock's hotline answers.
        const qsizetype shownPages = navigation->viewControllers().size();
        const QImage locked = window->grab().toImage();
        // The window's picture is the same with the shown widget hidden and shown, so none of it
        // shows through the lock.
        shown->hide();
        EXPECT_EQ(window->grab().toImage(), locked);
        shown->show();
        KitTesting::InputBeside beside(window, [lock] { return lock; });
        KitTesting::sweepInput(window);
        EXPECT_EQ(beside.reached, QStringList());
        EXPECT_FALSE(dialled.isEmpty());
        // `shown` is a QPointer, so it becomes null if the widget was deleted, which is how an
        // answered prompt would leave.
        ASSERT_TRUE(shown) << "it was answered under the lock";
        EXPECT_EQ(navigation->viewControllers().size(), shownPages);

        remote()->remoteUnlockScreen();
        ASSERT_TRUE(unlockedWindowGone());
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->isVisible());
        // Only update prompts are checked further: the later button must be what sits at its own
        // centre, and a tap on it must close the prompt.
        if (auto *prompt = qobject_cast<KZUpdateVersionView *>(shown.data())) {
            // On top now, and it answers.
            ASSERT_TRUE(prompt->laterButton()->isVisible());
            EXPECT_EQ(window->childAt(prompt->laterButton()->mapTo(window, prompt->laterButton()->rect().center())),
                      prompt->laterButton());
            KitTesting::tapThroughWindow(prompt->laterButton());
            EXPECT_TRUE(TestKit::waitUntil([&] { return !shown || !shown->isVisible(); }));
        }
        // `shown` may already be null after the prompt closed, and deleting a null pointer does
        // nothing.
        delete shown;
        // Pops back to the page count from before the case, removing the about page.
        while (navigation->viewControllers().size() > pages)
            navigation->popViewController(false);
        dialled.clear();
        TestKit::processEvents();
    }
}

namespace {

// The real program on an X display of the test's own, remotely locked as it
// starts (the keychain's flag) in a home whose platform answers nothing,
// started with a umask of 022: a tap on the hotline dials through the
// desktop's opener (a script of the test's, first on the PATH), which gets
// that umask and not the 077 the app sets for its own files.
TEST(RemoteLockOfTheProgram, TheHotlineDialGetsTheUmaskTheAppWasStartedWith)
{
    // The test needs its own X server, so it is skipped where Xvfb is missing.
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "needs Xvfb";
    TestKit::XvfbDisplay display;
    ASSERT_TRUE(display.start()) << display.failure().toStdString();
    const TestKit::FreshHome home;
    CHKeychain::save(kItem, QVariantMap{{kFlag, QStringLiteral("1")}});
    // The home's platform hosts point at a local address where nothing answers.
    ASSERT_TRUE(TestKit::writeFile(home.path() + QStringLiteral("/AppConfig.ini"),
                                   "[platform]\nnodeDirectoryHost=127.0.0.1:9\nserviceCodeHost=127.0.0.1:9\n"));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString dialled = folder.filePath(QStringLiteral("dialled"));
    const QString opener = folder.filePath(QStringLiteral("bin/xdg-open"));
    // The opener writes the umask it runs with and its first argument to a `.part` file and
    // renames it, so `dialled` appears only once complete.
    ASSERT_TRUE(TestKit::writeFile(
        opener,
        "#!/bin/sh\n{ umask; printf '%s\\n' \"$1\"; } > \"$DIALLED.part\" && mv \"$DIALLED.part\" \"$DIALLED\"\n"));
    // Owner read and execute only, for the script to run.
    ASSERT_TRUE(QFile::setPermissions(opener, QFile::ReadOwner | QFile::ExeOwner));
    const QString trace = folder.filePath(QStringLiteral("launch-trace.txt"));
    QProcessEnvironment environment = display.environment(false);
    environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
    environment.insert(QStringLiteral("PORTAL_LAUNCH_TRACE"), trace);
    environment.remove(QStringLiteral("PORTAL_HOME"));
    environment.insert(QStringLiteral("DIALLED"), dialled);
    // The script's folder goes first on the PATH, so it is the `xdg-open` found.
    environment.insert(QStringLiteral("PATH"),
                       QFileInfo(opener).path() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    // The child inherits the umask at start, so 022 is set only around the start and the test's
    // own umask put back right after.
    const mode_t before = ::umask(022);
    app.start(QStringLiteral(PORTAL_PATH), {QStringLiteral("--home"), home.path()});
    ::umask(before);
    ASSERT_TRUE(app.waitForStarted());
    // A step counts as reached when its name stands on its own line in the launch trace file.
    auto reached = [&trace](const char *step) { return TestKit::readFile(trace).contains(QByteArray(step) + '\n'); };
    // Waits up to 60 seconds for both steps or for the program to end; the next line fails the
    // test if it ended.
    ASSERT_TRUE(TestKit::waitUntil(
        [&] { return (reached("badgeCleared") && reached("firstFrame")) || app.state() == QProcess::NotRunning; },
        std::chrono::seconds(60)))
        << TestKit::readFile(trace).toStdString();
    ASSERT_EQ(app.state(), QProcess::Running);
    xcb_window_t window = XCB_NONE;
    // The program's X window, found by its process id.
    ASSERT_TRUE(TestKit::waitUntil([&] { return (window = display.windowOf(app.processId())) != XCB_NONE; }));
    // The hotline button, 10,310 300×40 on the lock that covers the window.
    display.tap(window, QPoint(160, 330));
    EXPECT_TRUE(TestKit::waitUntil([&] { return QFile::exists(dialled); }, std::chrono::seconds(30)))
        << "the hotline did not dial";
    // The opener saw umask 0022 and got the hotline's `tel:` URL.
    EXPECT_EQ(TestKit::readFile(dialled), "0022\ntel:90710\n");
    app.terminate();
    // Terminated first; killed if it has not ended within 15 seconds.
    if (!app.waitForFinished(15000)) {
        app.kill();
        app.waitForFinished();
    }
}

} // namespace
