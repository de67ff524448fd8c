#pragma once

#include "NavigationController.h"

#include <QPointer>
#include <QWidget>

class KZImageButton;

class QLabel;

// The sheet with which a logged-in user leaves the account: a dimmed view
// with a panel at the bottom ("退出当前账号", "取消"). Logging off gives the
// local session up first and then tells the platform, so it works offline.
// Main thread.
class KZLogOffView : public QWidget {
    Q_OBJECT
public:
    // A zero frame: the same content, for a log-off that is never shown.
    explicit KZLogOffView(QWidget *parent = nullptr);
    explicit KZLogOffView(const QRect &frame, QWidget *parent = nullptr);
    ~KZLogOffView() override;

    // Makes a sheet just below the main window, lays it over everything and
    // slides it up; `superNavigation` is popped to its root at log-off.
    static KZLogOffView *showFrom(NavigationController *superNavigation);
    static constexpr int kSlideMilliseconds = 500;

    void setSuperNavigation(NavigationController *navigation) { m_superNavigation = navigation; }
    NavigationController *superNavigation() const { return m_superNavigation; }

    void initUI();
    void setUIColorForTheme(const QString &themeKey);
    // "退出当前账号".
    void logoffBtnClip();
    // "取消": slides the sheet away.
    void cancelBtnClip();
    // The log-off itself.
    void logoffRequest();

    QWidget *bgView() const { return m_bgView; }
    QLabel *describeLab() const { return m_describeLab; }
    KZImageButton *logoffBtn() const { return m_logoffBtn; }
    KZImageButton *cancelBtn() const { return m_cancelBtn; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void removeFromSuperview();

    QPointer<NavigationController> m_superNavigation;
    QWidget *m_bgView = nullptr;
    QLabel *m_describeLab = nullptr;
    KZImageButton *m_logoffBtn = nullptr;
    KZImageButton *m_cancelBtn = nullptr;
    QColor m_dimming;
};
