/*
 * Puts the platform's remote lock up and takes it down. remoteLockScreen writes the lock flag to
 * the keychain and covers the app with an alert-level window holding a RemoteScreenView that fades
 * in. remoteUnlockScreen clears the flag and hides the gesture lock; after the fade's length,
 * hideLockWindow gives the key back to the window that had it before, or else to the main window.
 * GlobalData's isLockAccout is the shared record of whether the screen is up, and hideLockWindow
 * reads it to keep the window when a new lock arrives meanwhile. The view dials the hotline and
 * reports a failed dial under its button.
 */
#include "KZRemoteScreen.h"

#include "CHKeychain.h"
#include "GlobalData.h"
#include "KZDeviceLockState.h"
#include "KZDeviceWipe.h"
#include "KZGestureLock.h"
#include "KZURLOpener.h"
#include "KitFont.h"
#include "Logging.h"
#include "MainWindow.h"
#include "ThemeManager.h"

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QTimer>

#include <string_view>

// The wipe leaves the device's id and this flag.
static_assert(std::string_view(KZRemoteScreen::kKeychainItem) == KZDeviceWipe::kDeviceItem);
static_assert(std::string_view(KZRemoteScreen::kLockItem) == KZDeviceWipe::kDeviceLockItem);
// kLockedKey and kLockItem must both match the wipe's kept item, so the flag's own item and its
// entry inside the device-id map share one name.
static_assert(std::string_view(KZRemoteScreen::kLockedKey) == KZDeviceWipe::kDeviceLockItem);

namespace {

// Texts of the page.
const QString kLockedTip = QStringLiteral("您的账号已被锁定，如需继续使用请拨打90710解锁。");
const QString kCannotCall = QStringLiteral("无法拨打电话");

// The lock view fades in from 100 ms to 300 ms after it is made, and unlocking waits the same sum,
// 300 ms, before the window goes.
constexpr int kFadeDelayMs = 100;
constexpr int kFadeDurationMs = 200;

QPixmap themed(const QString &name)
{
    return ThemeManager::sharedInstance().imageWithImageName(name);
}

} // namespace

// --- RemoteScreenView ---

RemoteScreenView::RemoteScreenView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("remoteScreenView"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);

    m_imageView = new QLabel(this);
    m_imageView->setObjectName(QStringLiteral("remoteLockImage"));
    m_imageView->setGeometry(130, 180, 60, 70);
    m_imageView->setScaledContents(true);
    m_imageView->setPixmap(themed(QStringLiteral("remote_lock")));

    m_tipLabel = new QLabel(this);
    m_tipLabel->setObjectName(QStringLiteral("remoteLockTip"));
    m_tipLabel->setGeometry(20, 270, 280, 20);
    QFont font = KitFont::helvetica(12);
    m_tipLabel->setFont(font);
    m_tipLabel->setAlignment(Qt::AlignCenter);
    m_tipLabel->setText(kLockedTip);
    // The text must show whole on one line: a font that is too wide shrinks.
    while (font.pixelSize() > 9 && QFontMetrics(font).horizontalAdvance(m_tipLabel->text()) > m_tipLabel->width()) {
        // Shrinks one pixel at a time and never below 9: a text still too wide at 10 ends at 9,
        // and at 9 it stays even if it still overflows the 280-pixel label.
        font.setPixelSize(font.pixelSize() - 1);
        m_tipLabel->setFont(font);
    }

    m_phoneButton = new QPushButton(this);
    m_phoneButton->setObjectName(QStringLiteral("remoteLockPhone"));
    m_phoneButton->setGeometry(10, 310, 300, 40);
    m_phoneButton->setFlat(true);
    m_phoneButton->setCursor(Qt::PointingHandCursor);
    const QPixmap normal = themed(QStringLiteral("90710"));
    const QPixmap pressed = themed(QStringLiteral("90710_click"));
    // The images are the whole button: one normal, the other while pressed.
    m_phoneButton->setIcon(QIcon(normal));
    m_phoneButton->setIconSize(QSize(300, 40));
    // With the focus, a dark ring round it that shows on any theme: the
    // focus comes from the keys only, a click gives none.
    m_phoneButton->setFocusPolicy(Qt::TabFocus);
    m_phoneButton->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; }"
                       "QPushButton:focus { outline: 2px solid #333333; outline-radius: 5px; }"));
    // The pixmaps are captured by value, so they outlive the constructor; press swaps in the
    // pressed image and release restores the normal one.
    connect(m_phoneButton, &QPushButton::pressed, this, [this, pressed] { m_phoneButton->setIcon(QIcon(pressed)); });
    connect(m_phoneButton, &QPushButton::released, this, [this, normal] { m_phoneButton->setIcon(QIcon(normal)); });
    connect(m_phoneButton, &QPushButton::clicked, this, &RemoteScreenView::takePhoneAction);

    m_callFailureLabel = new QLabel(kCannotCall, this);
    m_callFailureLabel->setObjectName(QStringLiteral("remoteLockCallFailure"));
    m_callFailureLabel->setGeometry(20, 360, 280, 20);
    m_callFailureLabel->setFont(KitFont::helvetica(12));
    m_callFailureLabel->setAlignment(Qt::AlignCenter);
    m_callFailureLabel->hide();

    setBtnColor(ThemeManager::sharedInstance().theme());
}

void RemoteScreenView::takePhoneAction()
{
    // A failure left from an earlier dial is hidden before the new attempt, and the opener's
    // callback shows it again only if this one did not open.
    m_callFailureLabel->hide();
    KZURLOpener::openURL(QUrl(QLatin1String(kHotlineUrl)), this, [this](const KZURLOpener::Outcome &outcome) {
        m_callFailureLabel->setVisible(!outcome.opened());
    });
}

void RemoteScreenView::setBtnColor(const QString &themeKey)
{
    // Only the two labels take the theme's text colour, because the button is all image.
    for (QLabel *label : {m_tipLabel, m_callFailureLabel}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ThemeManager::colours(themeKey).text);
        label->setPalette(palette);
    }
}

// --- KZRemoteScreen ---

KZRemoteScreen *KZRemoteScreen::shareInstance()
{
    // Made on the first call and never deleted, so the lock state lasts the whole run.
    static KZRemoteScreen *instance = new KZRemoteScreen;
    return instance;
}

bool KZRemoteScreen::isDeviceLocked()
{
    return KZDeviceWipe::lockIsUp();
}

void KZRemoteScreen::writeFlag(const QString &value)
{
    // The flag's own item is always written. The device-id item only gets the entry when it
    // already exists as a map, so an absent or unreadable id item is never created here.
    CHKeychain::save(QLatin1String(kLockItem), QVariantMap{{QLatin1String(kLockedKey), value}});
    const QVariant item = CHKeychain::load(QLatin1String(kKeychainItem));
    if (!item.isValid() || item.typeId() != QMetaType::QVariantMap)
        return;
    QVariantMap map = item.toMap();
    map.insert(QLatin1String(kLockedKey), value);
    CHKeychain::save(QLatin1String(kKeychainItem), map);
}

void KZRemoteScreen::remoteLockScreen()
{
    // Counted before the early return below, so a lock request that finds the screen already up
    // still advances the count.
    ++m_locksPutUp;
    // What the platform's unlock needs to reach a device whose stored nodes
    // go (a wipe), before the flag that asks for it.
    KZDeviceLockState::keepLockNodes();
    writeFlag(QStringLiteral("1"));
    GlobalData &global = GlobalData::shareInstance();
    // Already shown: the flag has been rewritten, but no second window or view is made.
    if (global.isLockAccout) {
        KZLOG_INFO("____ -----  Accout isLocked !!!");
        return;
    }
    // Kept when already set, as it is when a lock comes between an unlock and its delayed
    // hideLockWindow, so the window to return to stays the one from before the first lock.
    if (!m_preWindow)
        m_preWindow = Window::keyWindow();
    if (!m_lockWindow) {
        m_lockWindow = new Window;
        m_lockWindow->setObjectName(QStringLiteral("remoteLockWindow"));
        // The whole window: a desktop window has no status bar of the
        // system's above the app, and the app's own bar must not show.
        m_lockWindow->setWindowLevel(WindowLevel::Alert);
    }
    m_lockWindow->makeKey();
    // A new view is needed after each unlock, which drops the pointer. It starts fully
    // transparent.
    if (!m_remoteScreenView) {
        m_remoteScreenView = new RemoteScreenView(m_lockWindow);
        m_remoteScreenView->setGeometry(0, 0, MainWindow::kWidth, MainWindow::kHeight);
        auto *effect = new QGraphicsOpacityEffect(m_remoteScreenView);
        effect->setOpacity(0);
        m_remoteScreenView->setGraphicsEffect(effect);
        auto *animation = new QPropertyAnimation(effect, "opacity", m_remoteScreenView);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setDuration(kFadeDurationMs);
        animation->setEasingCurve(QEasingCurve::InQuad);
        QPointer<RemoteScreenView> view = m_remoteScreenView;
        connect(animation, &QPropertyAnimation::finished, view, [view] { view->setGraphicsEffect(nullptr); });
        // The animation is both the timer's context and a child of the view, so a view destroyed
        // within the 100 ms delay takes both with it and the start never runs. The animation
        // deletes itself once it stops.
        QTimer::singleShot(kFadeDelayMs, animation,
                           [animation] { animation->start(QAbstractAnimation::DeleteWhenStopped); });
        m_remoteScreenView->show();
    }
    m_lockWindow->show();
    global.isLockAccout = true;
}

void KZRemoteScreen::remoteUnlockScreen()
{
    // The flag is cleared first, so a restart during the 300 ms teardown finds the device
    // unlocked.
    writeFlag(QStringLiteral("0"));
    KZDeviceLockState::lockLifted();
    // The view stays in the window until the window goes.
    m_remoteScreenView = nullptr;
    GlobalData::shareInstance().isLockAccout = false;
    KZGestureLock::shareInstance()->hideGestureLock();
    QTimer::singleShot(kFadeDelayMs + kFadeDurationMs, this, &KZRemoteScreen::hideLockWindow);
}

void KZRemoteScreen::hideLockWindow()
{
    // Locked again while the unlocking ran: the window stays.
    if (GlobalData::shareInstance().isLockAccout)
        return;
    // The gesture lock's window is compared so that restoring the previous window never lowers it
    // from its own level.
    Window *gestureWindow = KZGestureLock::shareInstance()->lockWindow();
    // The previous window gets the key back when it still exists and is visible. Otherwise the
    // main window, if there is one, takes it.
    if (m_preWindow && m_preWindow->isVisible()) {
        // Another lock's window keeps its own level.
        if (m_preWindow != gestureWindow)
            m_preWindow->setWindowLevel(WindowLevel::Normal);
        m_preWindow->makeKey();
    } else if (MainWindow *main = MainWindow::current()) {
        main->makeKey();
    }
    // Cleared so the next lock records whichever window is in front at that time.
    m_preWindow = nullptr;
    if (m_lockWindow) {
        m_lockWindow->hide();
        // Deleted later rather than now, so nothing still running on it in this turn of the event
        // loop is freed under it.
        m_lockWindow->deleteLater();
        m_lockWindow = nullptr;
    }
}
