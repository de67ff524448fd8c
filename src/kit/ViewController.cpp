/*
 * Drives a page's lazy load and its appearance state machine. Loading runs once through
 * loadViewIfNeeded(). beginAppearanceTransition() and endAppearanceTransition() step m_appearance
 * between its four states, firing each hook once, then pass the same step to
 * visibleChildViewControllers(). Parent links set by containers let a page find its nearest
 * navigation stack or tab interface, and viewController() finds the page that owns any widget.
 */
#include "ViewController.h"

#include "NavigationController.h"
#include "NavigationItem.h"
#include "TabBarController.h"
#include "TabBarItem.h"

ViewController::ViewController(QWidget *parent) : QWidget(parent)
{
    // Pages are white unless they say otherwise, as on the phone.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);
}

ViewController::~ViewController() = default;

QWidget *ViewController::view()
{
    loadViewIfNeeded();
    return this;
}

void ViewController::loadViewIfNeeded()
{
    if (m_viewLoaded)
        return;
    // Marked loaded before loadView() runs, so a view() call from inside loadView() or
    // viewDidLoad() returns instead of loading again.
    m_viewLoaded = true;
    loadView();
    viewDidLoad();
    // Children load last, after this page's own content and viewDidLoad().
    loadVisibleChildren();
}

void ViewController::setTitle(const QString &title)
{
    // An unchanged title emits nothing.
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged(title);
}

NavigationItem *ViewController::navigationItem()
{
    // Made on first use, with the page as its parent.
    if (!m_navigationItem)
        m_navigationItem = new NavigationItem(this);
    return m_navigationItem;
}

TabBarItem *ViewController::tabBarItem()
{
    if (!m_tabBarItem)
        m_tabBarItem = new TabBarItem(this);
    return m_tabBarItem;
}

NavigationController *ViewController::navigationController() const
{
    // Walks up the container chain; the first navigation stack wins, so a stack inside another
    // stack returns the inner one.
    for (ViewController *parent = m_parentViewController; parent; parent = parent->m_parentViewController) {
        if (auto *navigation = qobject_cast<NavigationController *>(parent))
            return navigation;
    }
    return nullptr;
}

TabBarController *ViewController::tabBarController() const
{
    for (ViewController *parent = m_parentViewController; parent; parent = parent->m_parentViewController) {
        if (auto *tabs = qobject_cast<TabBarController *>(parent))
            return tabs;
    }
    return nullptr;
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated)
{
    if (appearing) {
        // A second appear while appearing or appeared does nothing, so viewWillAppear fires once
        // per change.
        if (m_appearance == Appearance::Appearing || m_appearance == Appearance::Appeared)
            return;
        // The view is loaded before viewWillAppear, so the hook can use its content.
        loadViewIfNeeded();
        m_appearance = Appearance::Appearing;
        m_animatedTransition = animated;
        viewWillAppear(animated);
    } else {
        if (m_appearance == Appearance::Disappearing || m_appearance == Appearance::Disappeared)
            return;
        m_appearance = Appearance::Disappearing;
        m_animatedTransition = animated;
        viewWillDisappear(animated);
    }
    // Children start their transition after this page, so a parent's will-hook runs before its
    // children's.
    for (ViewController *child : visibleChildViewControllers())
        child->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition()
{
    // Only a page in the middle of a transition finishes it; the animated flag recorded at its
    // start goes to the did-hook.
    if (m_appearance == Appearance::Appearing) {
        m_appearance = Appearance::Appeared;
        viewDidAppear(m_animatedTransition);
    } else if (m_appearance == Appearance::Disappearing) {
        m_appearance = Appearance::Disappeared;
        viewDidDisappear(m_animatedTransition);
    } else {
        return;
    }
    for (ViewController *child : visibleChildViewControllers())
        child->endAppearanceTransition();
}

void ViewController::setVisible(bool visible)
{
    // Content must exist before the first show so that it is shown with us. A
    // page inside a hidden widget waits: its container loads it when it is
    // about to be seen.
    if (visible && (isWindow() || parentWidget()->isVisible()))
        loadViewIfNeeded();
    QWidget::setVisible(visible);
}

void ViewController::loadView() {}
void ViewController::viewDidLoad() {}
void ViewController::viewWillAppear(bool) {}
void ViewController::viewDidAppear(bool) {}
void ViewController::viewWillDisappear(bool) {}
void ViewController::viewDidDisappear(bool) {}

QList<ViewController *> ViewController::visibleChildViewControllers() const
{
    return {};
}

void ViewController::loadVisibleChildren() {}

void ViewController::setParentViewController(ViewController *child, ViewController *parent)
{
    child->m_parentViewController = parent;
}

bool ViewController::isOnScreenOrGoing() const
{
    // True from viewWillAppear until viewWillDisappear.
    return m_appearance == Appearance::Appearing || m_appearance == Appearance::Appeared;
}

ViewController *viewController(const QWidget *view)
{
    // Starts at the widget itself, so a page passed in returns itself.
    for (QWidget *widget = const_cast<QWidget *>(view); widget; widget = widget->parentWidget()) {
        if (auto *page = qobject_cast<ViewController *>(widget))
            return page;
    }
    return nullptr;
}
