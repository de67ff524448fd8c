#pragma once

#include "ViewController.h"

#include <QList>
#include <QPointer>

#include <functional>

class TabBar;

// Pages side by side behind a tab bar; one is on screen at a time. Owns its
// pages. Switching tabs, while the interface is on screen, gives old
// viewWillDisappear, new viewWillAppear, old viewDidDisappear, new
// viewDidAppear.
//
// The tab bar is hidden when setTabBarHidden(true) asked for it, or while the
// selected tab is a navigation stack holding a page that hides the bottom bar.
class TabBarController : public ViewController {
    Q_OBJECT
public:
    explicit TabBarController(QWidget *parent = nullptr);

    // Pages left out of the new list are deleted. The selection stays where it
    // was when it still exists, else goes to the first tab.
    void setViewControllers(const QList<ViewController *> &viewControllers);
    QList<ViewController *> viewControllers() const;

    int selectedIndex() const { return m_selectedIndex; }
    // An index out of range is ignored.
    void setSelectedIndex(int index);
    ViewController *selectedViewController() const;
    void setSelectedViewController(ViewController *viewController);

    // Asked before a tap on the tab bar selects a page; not asked when the app
    // selects one itself.
    void setShouldSelect(std::function<bool(ViewController *)> shouldSelect);

    TabBar *tabBar() const { return m_tabBar; }
    // The app's own wish; the bar may still be hidden by a pushed page.
    bool isTabBarHidden() const { return m_tabBarHidden; }
    void setTabBarHidden(bool hidden);
    // Reads the titles and the bar's visibility again after a tab's stack or
    // its root page's title changed.
    void updateTabBarVisibility();

signals:
    void selectedIndexChanged(int index);

protected:
    QList<ViewController *> visibleChildViewControllers() const override;
    void loadVisibleChildren() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void tabTapped(int index);
    void refreshTabBar();
    void layoutChildren();
    bool tabBarShown() const;

    QList<QPointer<ViewController>> m_pages;
    int m_selectedIndex = -1;
    bool m_tabBarHidden = false;
    QWidget *m_content;
    TabBar *m_tabBar;
    std::function<bool(ViewController *)> m_shouldSelect;
};
