#pragma once

#include "KZBaseViewController.h"
#include "KZLockScreenView.h"

#include <QLabel>
#include <QList>
#include <QPointer>

// The page "设置手势密码": the new pattern is drawn twice and stored once both
// drawings agree, which switches the gesture lock on. A small preview above
// the pad shows the pattern last drawn.
class KZSettingLockViewController : public KZBaseViewController, public LockScreenDelegate {
    Q_OBJECT
public:
    static constexpr int kPreviewSize = 85;
    static constexpr int kSmallDotSize = 20;

    explicit KZSettingLockViewController(QWidget *parent = nullptr);
    ~KZSettingLockViewController() override;

    QWidget *tipView() const { return m_tipView; }
    QLabel *tipLab() const { return m_tipLab; }
    KZLockScreenView *lockScreenView() const { return m_lockScreenView; }
    // The numbers of the preview dots now switched on.
    QList<int> previewDots() const;

    void back();
    // Shows the pad's current pattern in the preview.
    void drawLockLine();

    // LockScreenDelegate
    void passwordLimit() override;
    void passwordSetting() override;
    void passwordConfirmSetting() override;
    void unlockedSuccess() override;
    void unlockedFailed(quint64 errorCount) override;
    void confirmKeyFailed() override;
    void confirmKeySuccess() override;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    QPointer<QWidget> m_tipView;
    QPointer<QLabel> m_tipLab;
    QPointer<KZLockScreenView> m_lockScreenView;
    QList<KZGestureDot *> m_smallDots;
};
