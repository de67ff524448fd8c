/*
 * Implements the window's two lock triggers, the shake notification and the idle timer. The
 * shortcut feeds shake, which checks GlobalData flags before posting. The timer calls
 * lockTheWindow, which shows the gesture lock only when a pattern is stored.
 */
#include "KZWindow.h"

#include "GlobalData.h"
#include "KZGestureLock.h"
#include "KZLockScreenView.h"
#include "KZRemoteScreen.h"
#include "Logging.h"
#include "NotificationCenter.h"
#include "ShellNotifications.h"

#include <QShortcut>
#include <QTimer>

KZWindow::KZWindow()
{
    // A desktop has no motion sensor; the shortcut stands in for a shake.
    m_shakeShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")), this);
    // WindowShortcut fires only while this window is active.
    m_shakeShortcut->setContext(Qt::WindowShortcut);
    connect(m_shakeShortcut, &QShortcut::activated, this, &KZWindow::shake);
}

KZWindow::~KZWindow() = default;

void KZWindow::lockTheWindow()
{
    if (!KZLockScreenView::storedPattern())
        return;
    KZLOG_INFO("lockTheWindow: gesture lock");
    KZGestureLock::shareInstance()->showGestureLock();
}

void KZWindow::lockTheDevice()
{
    if (KZRemoteScreen::isDeviceLocked())
        KZRemoteScreen::shareInstance()->remoteLockScreen();
}

void KZWindow::shake()
{
    const GlobalData &global = GlobalData::shareInstance();
    // A zero rockFlag switches shaking off; an open web app or a shown lock also swallows the
    // shake.
    if (global.settingModel.rockFlag == 0 || global.isStartApp || global.isLockScreen)
        return;
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(ShellNotifications::kDeviceShaked),
                                                             QVariant::fromValue<QObject *>(this));
}

void KZWindow::startGestrueTimer()
{
    GlobalData::shareInstance().isGoingApp = false;
    // Any earlier timer is scheduled for deletion before a new one replaces it; the QPointer turns
    // null once a timer is gone.
    if (m_gestureTimer)
        m_gestureTimer->deleteLater();
    m_gestureTimer = new QTimer(this);
    m_gestureTimer->setSingleShot(true);
    connect(m_gestureTimer, &QTimer::timeout, this, &KZWindow::lockTheWindow);
    // 60 seconds give a single-shot delay of 60000 ms.
    m_gestureTimer->start(kGestureIdleSeconds * 1000);
}
