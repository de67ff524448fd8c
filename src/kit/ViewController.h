#pragma once

#include "NavigationItem.h"
#include "TabBarItem.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class NavigationController;
class TabBarController;

// A page: a widget with the phone kit's life cycle.
//
// Loading is lazy: loadView() then viewDidLoad() run once, when the page is
// first shown or its view() is first asked for; containers load a page when
// it becomes their visible one, after they have adopted it, so a page knows
// its navigationController() in viewDidLoad().
//
// Appearance: containers (windows, navigation and tab controllers) call
// beginAppearanceTransition()/endAppearanceTransition(), which call
// viewWillAppear/viewDidAppear or viewWillDisappear/viewDidDisappear once per
// change and pass the change on to the visible child pages. A page standing
// in no container gets no appearance calls.
class ViewController : public QWidget {
    Q_OBJECT
public:
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

    explicit ViewController(QWidget *parent = nullptr);
    ~ViewController() override;

    // The page's view: the page itself, loaded first if need be.
    QWidget *view();
    bool isViewLoaded() const { return m_viewLoaded; }
    void loadViewIfNeeded();

    QString title() const { return m_title; }
    void setTitle(const QString &title);

    NavigationItem *navigationItem();
    TabBarItem *tabBarItem();

    // While such a page is in a tab's navigation stack the tab bar is hidden.
    bool hidesBottomBarWhenPushed() const { return m_hidesBottomBarWhenPushed; }
    void setHidesBottomBarWhenPushed(bool hides) { m_hidesBottomBarWhenPushed = hides; }

    // The container that holds this page, and the nearest navigation stack and
    // tab interface above it.
    ViewController *parentViewController() const { return m_parentViewController; }
    NavigationController *navigationController() const;
    TabBarController *tabBarController() const;

    Appearance appearance() const { return m_appearance; }
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();

    void setVisible(bool visible) override;

signals:
    void titleChanged(const QString &title);

protected:
    // Builds the view's content; the default leaves the page's widget as it is.
    virtual void loadView();
    virtual void viewDidLoad();
    virtual void viewWillAppear(bool animated);
    virtual void viewDidAppear(bool animated);
    virtual void viewWillDisappear(bool animated);
    virtual void viewDidDisappear(bool animated);

    // Containers: the children that are on screen while this page is, which
    // get this page's appearance changes; and the loading of those children
    // once this page has loaded.
    virtual QList<ViewController *> visibleChildViewControllers() const;
    virtual void loadVisibleChildren();

    // Containers adopt and release their pages through this.
    static void setParentViewController(ViewController *child, ViewController *parent);
    bool isOnScreenOrGoing() const;

private:
    QString m_title;
    NavigationItem *m_navigationItem = nullptr;
    TabBarItem *m_tabBarItem = nullptr;
    QPointer<ViewController> m_parentViewController;
    Appearance m_appearance = Appearance::Disappeared;
    bool m_viewLoaded = false;
    bool m_animatedTransition = false;
    bool m_hidesBottomBarWhenPushed = false;
};

// The page that owns a widget: the widget itself when it is a page, else the
// nearest page among its parents; null when there is none.
ViewController *viewController(const QWidget *view);
