/*
 * Shows a gesture-unlock page in its own window above the app, and counts failed drawings toward a
 * timed lock-out and then the remote lock. The single KZGestureLock makes the window and page and
 * remembers the previously key window. On hiding it drops the page at once but removes the window
 * only after the fade time, handing key status back. The page keeps its counters in
 * KZGespwdOperations' table and also keeps the lock-out start in UserDefaults. A 0.1 s timer
 * recomputes the time left from that start instead of counting ticks.
 */
#include "KZGestureLock.h"

#include "GlobalData.h"
#include "KZGespwdOperations.h"
#include "KZRemoteScreen.h"
#include "KitFont.h"
#include "KitImage.h"
#include "Logging.h"
#include "MainWindow.h"
#include "ThemeManager.h"
#include "UserDefaults.h"

#include <QGraphicsOpacityEffect>
#include <QMutex>
#include <QPropertyAnimation>

namespace {

// Texts of the page.
const QString kEnterPattern = QStringLiteral("请输入手势密码");
const QString kAttemptsLeft = QStringLiteral("密码错误,还可以再输入%1次。");
const QString kLockedCountdown = QStringLiteral("锁定倒计时%1:%2秒");

// The table keeps the start as local-time text in this format. The text is parsed back only when
// the stored instant does not match it.
constexpr const char *kStartTimeFormat = "yyyy-MM-dd HH:mm:ss";
// The start of the lock-out as an instant, beside the table's local-time text,
// so that a change of time zone cannot shorten the lock-out.
constexpr const char *kLockoutStartTextKey = "KZGestureLockoutStartText";
constexpr const char *kLockoutStartEpochKey = "KZGestureLockoutStartEpoch";
// The content sits below the phone's status bar.
constexpr int kStatusBarHeight = 20;
constexpr int kAnimationDelayMs = 100;
constexpr int kAnimationDurationMs = 200;

// The clock is read and replaced under this mutex, so setting it and reading it from different
// threads do not race.
QMutex clockLock;
KZGestureLock::Clock lockClock;

void fadeIn(QWidget *widget)
{
    // The effect starts at opacity 0, so the widget stays invisible through the delay before the
    // animation runs.
    auto *effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0);
    widget->setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(kAnimationDurationMs);
    animation->setEasingCurve(QEasingCurve::InQuad);
    // Once the fade ends, the effect is removed so the widget paints without it.
    QObject::connect(animation, &QPropertyAnimation::finished, widget,
                     [widget] { widget->setGraphicsEffect(nullptr); });
    // The animation is parented to the widget and deletes itself when stopped. The timer is bound
    // to the animation, so nothing runs if the widget is gone first.
    QTimer::singleShot(kAnimationDelayMs, animation,
                       [animation] { animation->start(QAbstractAnimation::DeleteWhenStopped); });
}

// Hands key status back once a lock goes. Another lock's window keeps its
// level; without a live window to go back to the application window is key.
void handBackKey(Window *preWindow, Window *otherLockWindow)
{
    if (preWindow && preWindow->isVisible()) {
        if (preWindow != otherLockWindow)
            preWindow->setWindowLevel(WindowLevel::Normal);
        preWindow->makeKey();
        return;
    }
    if (MainWindow *main = MainWindow::current())
        main->makeKey();
}

} // namespace

// --- KZLockScreenViewController ---

KZLockScreenViewController::KZLockScreenViewController(QWidget *parent) : ViewController(parent)
{
    setObjectName(QStringLiteral("lockScreenViewController"));
}

KZLockScreenViewController::~KZLockScreenViewController() = default;

void KZLockScreenViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    const int w = MainWindow::kWidth;
    const int h = MainWindow::kHeight;

    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, ThemeManager::colours(ThemeManager::sharedInstance().theme()).pageBackground);
    setPalette(background);

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("appIcon"));
    QPixmap iconImage = KitImage::imageNamed(QStringLiteral("AppIcon.png"));
    if (iconImage.isNull())
        iconImage = ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("default_app_icon"));
    icon->setPixmap(iconImage);
    icon->setScaledContents(true);
    // Placed from the fixed window size: a 70 x 70 icon, centred, 30 + 20 = 50 from the top.
    icon->setGeometry((w - 70) / 2, 30 + kStatusBarHeight, 70, 70);

    m_tipLab = new QLabel(this);
    m_tipLab->setObjectName(QStringLiteral("tipLab"));
    m_tipLab->setGeometry(0, 125 + kStatusBarHeight, w, 20);
    m_tipLab->setAlignment(Qt::AlignCenter);
    QFont font = KitFont::helvetica(14);
    m_tipLab->setFont(font);
    KitFont::fitLine(m_tipLab);
    QPalette tip = m_tipLab->palette();
    tip.setColor(QPalette::WindowText, ThemeManager::colours(ThemeManager::sharedInstance().theme()).lockTip);
    m_tipLab->setPalette(tip);

    m_lockScreenView = new KZLockScreenView(this);
    // The pad starts at y 190 and is h - 260 high, so its bottom edge sits 70 above the window's.
    m_lockScreenView->setGeometry(0, 170 + kStatusBarHeight, w, h - 170 - 90);
    m_lockScreenView->setDelegate(this);
    m_lockScreenView->setErrorCount(0);
    m_lockScreenView->setPasswdStyle(KZLockScreenView::Unlock);

    // A lock-out still running from an earlier start resumes its countdown, and the timer then
    // supplies the tip. The plain prompt shows only when no wait is set.
    const quint64 wait = KZGespwdOperations::queryIsWait();
    if (wait == 1)
        startLockTimer();
    m_totalErrorCount = KZGespwdOperations::queryUnlockNum();
    if (KZRemoteScreen::isDeviceLocked())
        KZRemoteScreen::shareInstance()->remoteLockScreen();
    if (wait == 0)
        showTip(kEnterPattern);
}

void KZLockScreenViewController::showTip(const QString &text)
{
    m_tipLab->setText(text);
    m_tipLab->show();
}

void KZLockScreenViewController::unlockedFailed(quint64 errorCount)
{
    m_totalErrorCount = KZGespwdOperations::queryUnlockNum();
    // Within a series the tip shows the drawings left; for example, after the first miss it shows
    // 3 - 1 = 2.
    if (errorCount != kDrawingsPerSeries) {
        showTip(kAttemptsLeft.arg(kDrawingsPerSeries - errorCount));
        return;
    }
    m_tipLab->hide();
    // A full series of three misses adds one to the stored series count and sets the wait flag.
    // The first two series start a 300-second lock-out. The third series (2 + 1 = 3, which is not
    // below 3) puts up the remote lock instead.
    KZGespwdOperations::updateUnlockNum(qint64(m_totalErrorCount + 1));
    KZGespwdOperations::updateLockWait(1);
    if (KZGespwdOperations::queryUnlockNum() < kSeriesBeforeRemoteLock) {
        storeLockoutStart(KZGestureLock::now());
        startLockTimer();
    } else {
        KZRemoteScreen::shareInstance()->remoteLockScreen();
    }
}

void KZLockScreenViewController::unlockedSuccess()
{
    m_lockScreenView->setErrorCount(0);
    KZGestureLock::shareInstance()->hideGestureLock();
}

void KZLockScreenViewController::passwordConfirmSetting()
{
    KZGestureLock::shareInstance()->hideGestureLock();
}

void KZLockScreenViewController::confirmKeySuccess()
{
    KZGestureLock::shareInstance()->hideGestureLock();
}

void KZLockScreenViewController::storeLockoutStart(const QDateTime &now)
{
    // The start is stored twice: as local-time text in the table and, in UserDefaults, as that
    // same text together with the instant in epoch seconds, which setDifferTime pairs up.
    const QString text = now.toLocalTime().toString(QLatin1String(kStartTimeFormat));
    KZGespwdOperations::updateStartTime(text);
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(text, QLatin1String(kLockoutStartTextKey));
    defaults.setInteger(now.toSecsSinceEpoch(), QLatin1String(kLockoutStartEpochKey));
}

qint64 KZLockScreenViewController::setDifferTime()
{
    const QDateTime now = KZGestureLock::now();
    QString start = KZGespwdOperations::queryStartTime().value_or(QString());
    QDateTime startTime;
    if (!start.isEmpty()) {
        const UserDefaults &defaults = UserDefaults::standardUserDefaults();
        // The epoch value is used only while its text copy equals the table's, so a start written
        // to the table elsewhere falls back to parsing the text.
        if (defaults.stringForKey(QLatin1String(kLockoutStartTextKey)) == start &&
            defaults.objectForKey(QLatin1String(kLockoutStartEpochKey)).isValid())
            startTime = QDateTime::fromSecsSinceEpoch(defaults.integerForKey(QLatin1String(kLockoutStartEpochKey)));
        else
            startTime = QDateTime::fromString(start, QLatin1String(kStartTimeFormat));
    }
    // A missing or unreadable start would never run out: count from now.
    if (!startTime.isValid()) {
        storeLockoutStart(now);
        startTime = now;
    }
    // For example, a start 100 seconds ago leaves 300 - 100 = 200. Once 300 or more seconds have
    // passed, the result is zero or negative.
    return kLockoutSeconds - startTime.secsTo(now);
}

void KZLockScreenViewController::timerChange()
{
    const qint64 remaining = setDifferTime();
    m_limitSeconds = remaining;
    if (remaining > 0) {
        // The time left is shown as two-digit minutes and seconds, so 125 seconds left reads
        // 02:05.
        showTip(
            kLockedCountdown.arg(remaining / 60, 2, 10, QLatin1Char('0')).arg(remaining % 60, 2, 10, QLatin1Char('0')));
        return;
    }
    // When time is up, the pad returns to unlock mode with no misses and the wait flag is cleared.
    // The stored series count is kept.
    showTip(kEnterPattern);
    stopLockTimer();
    m_lockScreenView->setErrorCount(0);
    m_lockScreenView->setPasswdStyle(KZLockScreenView::Unlock);
    KZGespwdOperations::updateLockWait(0);
}

void KZLockScreenViewController::startLockTimer()
{
    stopLockTimer();
    m_lockTimer = new QTimer(this);
    m_lockTimer->setInterval(kTickMilliseconds);
    connect(m_lockTimer, &QTimer::timeout, this, &KZLockScreenViewController::timerChange);
    m_lockTimer->start();
}

void KZLockScreenViewController::stopLockTimer()
{
    if (m_lockTimer) {
        m_lockTimer->stop();
        // deleteLater is used because this can run inside the timer's own timeout, through
        // timerChange.
        m_lockTimer->deleteLater();
        m_lockTimer = nullptr;
    }
}

// --- KZGestureLock ---

KZGestureLock *KZGestureLock::shareInstance()
{
    static KZGestureLock *instance = new KZGestureLock;
    return instance;
}

void KZGestureLock::setClock(Clock clock)
{
    QMutexLocker locker(&clockLock);
    lockClock = std::move(clock);
}

QDateTime KZGestureLock::now()
{
    QMutexLocker locker(&clockLock);
    return lockClock ? lockClock() : QDateTime::currentDateTime();
}

void KZGestureLock::showGestureLock()
{
    GlobalData &global = GlobalData::shareInstance();
    // If the lock is already shown, a second call does nothing, so the recorded earlier window
    // stays the one from the first call.
    if (global.isLockScreen) {
        KZLOG_INFO("____ -----  showGestureLock isLocked !!!");
        return;
    }
    // The earlier window is recorded only once, so showing again before the window is torn down
    // cannot record the lock window itself.
    if (!m_preWindow)
        m_preWindow = Window::keyWindow();
    if (!m_lockWindow) {
        m_lockWindow = new Window;
        m_lockWindow->setObjectName(QStringLiteral("gestureLockWindow"));
        m_lockWindow->setWindowLevel(WindowLevel::StatusBar);
    }
    if (!m_lockViewController) {
        m_lockViewController = new KZLockScreenViewController;
        m_lockWindow->setRootViewController(m_lockViewController);
        fadeIn(m_lockViewController);
    }
    // Key first: a remote lock that the page puts up while loading stays key.
    m_lockWindow->makeKey();
    m_lockWindow->show();
    global.isLockScreen = true;
}

void KZGestureLock::hideGestureLock()
{
    // The page goes at once. The window stays for the fade time, and hideGestureWindow removes it
    // 300 ms later.
    if (m_lockWindow && m_lockViewController)
        m_lockWindow->setRootViewController(nullptr);
    m_lockViewController = nullptr;
    QTimer::singleShot(kAnimationDelayMs + kAnimationDurationMs, this, &KZGestureLock::hideGestureWindow);
    // Clearing the flag before the delay lets a showGestureLock in that gap show the lock again,
    // which hideGestureWindow then respects.
    GlobalData::shareInstance().isLockScreen = false;
    KZGespwdOperations::updateLockWait(0);
    KZGespwdOperations::updateUnlockNum(0);
}

void KZGestureLock::hideGestureWindow()
{
    // Shown again while the hiding ran: the window stays.
    if (GlobalData::shareInstance().isLockScreen)
        return;
    handBackKey(m_preWindow, KZRemoteScreen::shareInstance()->lockWindow());
    m_preWindow = nullptr;
    if (m_lockWindow) {
        m_lockWindow->hide();
        m_lockWindow->deleteLater();
        m_lockWindow = nullptr;
    }
}
