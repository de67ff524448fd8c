#pragma once

#include "KZMainPageViewController.h"
#include "KZNavigationController.h"
#include "KZPortalViewController.h"
#include "TabBarBadageView.h"
#include "TabBarController.h"

#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

// The main interface: the tabs "门户", "资讯" and "我的", each a navigation
// stack. It colours the bars by theme, goes back to the portal tab for a user
// who is not logged in, puts up the gesture lock after start-up, marks the
// portal tab while a quick-launch app has an update waiting and opens the app
// linked with shaking.
class KZTabBarController : public TabBarController {
    Q_OBJECT
public:
    static constexpr const char *kNoShakeAppMessage = "请去设置页面绑定摇一摇相关联的应用";

    explicit KZTabBarController(QWidget *parent = nullptr);

    KZPortalViewController *portalVc() const { return m_portalVc; }
    KZNavigationController *navPortal() const { return m_navPortal; }
    KZNavigationController *navNews() const { return m_navNews; }
    KZNavigationController *navMyself() const { return m_navMyself; }
    QLabel *badgeView() const { return m_badgeView; }
    // The web-app home page, in the news tab of a node that has one.
    KZMainPageViewController *tabMainPage() const { return m_tabMainPage; }
    // Declared for a message stack that nothing assigns.
    KZNavigationController *navMsg() const { return m_navMsg; }
    KZNavigationController *navMainPage() const { return m_navMainPage; }

    void themeDidChanged(const QString &theme);
    void setUIColorForTheme(const QString &theme);
    void ShakeResponse();
    void openApp(const QString &appId);
    void updateapp();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    void cofigUI();

    QPointer<KZPortalViewController> m_portalVc;
    QPointer<KZNavigationController> m_navPortal;
    QPointer<KZNavigationController> m_navNews;
    QPointer<KZNavigationController> m_navMyself;
    QPointer<QLabel> m_badgeView;
    QPointer<KZMainPageViewController> m_tabMainPage;
    QPointer<KZNavigationController> m_navMsg;
    QPointer<KZNavigationController> m_navMainPage;
};
