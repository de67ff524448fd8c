#pragma once

#include "KZLockScreenView.h"
#include "ViewController.h"
#include "Window.h"

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <functional>

// The unlock page of the gesture lock: the pattern pad in unlock mode, the
// failed series and the lock-out countdown. The counters live in the gesture
// table, so a lock-out survives a restart.
class KZLockScreenViewController : public ViewController, public LockScreenDelegate {
    Q_OBJECT
public:
    static constexpr quint64 kDrawingsPerSeries = 3;
    static constexpr quint64 kSeriesBeforeRemoteLock = 3;
    static constexpr qint64 kLockoutSeconds = 300;
    static constexpr int kTickMilliseconds = 100;

    explicit KZLockScreenViewController(QWidget *parent = nullptr);
    ~KZLockScreenViewController() override;

    QLabel *tipLab() const { return m_tipLab; }
    KZLockScreenView *lockScreenView() const { return m_lockScreenView; }
    bool isCountingDown() const { return m_lockTimer != nullptr; }
    quint64 totalErrorCount() const { return m_totalErrorCount; }
    qint64 limitSeconds() const { return m_limitSeconds; }

    // One tick of the countdown (the timer calls it every 0.1 s).
    void timerChange();
    // Seconds left of the running lock-out, from its stored start.
    qint64 setDifferTime();

    // LockScreenDelegate
    void passwordLimit() override {}
    void passwordSetting() override {}
    void passwordConfirmSetting() override;
    void unlockedSuccess() override;
    void unlockedFailed(quint64 errorCount) override;
    void confirmKeyFailed() override {}
    void confirmKeySuccess() override;

protected:
    void viewDidLoad() override;

private:
    void startLockTimer();
    void stopLockTimer();
    void storeLockoutStart(const QDateTime &now);
    void showTip(const QString &text);

    QPointer<QLabel> m_tipLab;
    QPointer<KZLockScreenView> m_lockScreenView;
    QPointer<QTimer> m_lockTimer;
    quint64 m_totalErrorCount = 0;
    qint64 m_limitSeconds = 0;
};

// Puts the unlock page into a window of its own, at the status-bar level,
// and takes it away again.
class KZGestureLock : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    static KZGestureLock *shareInstance();

    void showGestureLock();
    // Takes the page away and clears the wait flag and the failed series.
    void hideGestureLock();
    // The last step of hiding, run when the hiding animation ends.
    void hideGestureWindow();

    Window *lockWindow() const { return m_lockWindow; }
    KZLockScreenViewController *lockViewController() const { return m_lockViewController; }

    // The lock-out's clock; tests set their own. An empty clock restores the
    // system clock.
    static void setClock(Clock clock);
    static QDateTime now();

private:
    KZGestureLock() = default;

    QPointer<Window> m_preWindow;
    QPointer<Window> m_lockWindow;
    QPointer<KZLockScreenViewController> m_lockViewController;
};
