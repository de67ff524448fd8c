/*
 * Holds pages inside a content widget above a TabBar, shows only the selected page, and rebuilds
 * the bar's items and titles from the pages. A selection change is wrapped in appearance
 * transitions when this controller is on screen or going there, and then emits
 * selectedIndexChanged(). A tap passes through the optional shouldSelect check before
 * setSelectedIndex(). The bar hides when asked, or when any page in a selected stack hides the
 * bottom bar.
 */
#include "TabBarController.h"

#include "NavigationController.h"
#include "TabBar.h"
#include "TabBarItem.h"
#include "TapGuard.h"

namespace {

// The page going away hears first, as the phone kit does.
void beginSwitch(ViewController *from, ViewController *to)
{
    if (from)
        from->beginAppearanceTransition(false, false);
    if (to)
        to->beginAppearanceTransition(true, false);
}

void endSwitch(ViewController *from, ViewController *to)
{
    if (from)
        from->endAppearanceTransition();
    if (to)
        to->endAppearanceTransition();
}

} // namespace

TabBarController::TabBarController(QWidget *parent)
    : ViewController(parent), m_content(new QWidget(this)), m_tabBar(new TabBar(this))
{
    TapGuard::shared(); // taps are judged from the first stack on
    setObjectName(QStringLiteral("tabBarController"));
    m_content->setObjectName(QStringLiteral("tabContent"));
    connect(m_tabBar, &TabBar::tapped, this, &TabBarController::tabTapped);
}

void TabBarController::setViewControllers(const QList<ViewController *> &viewControllers)
{
    QList<ViewController *> pages;
    // Null and repeated pages are dropped, so each page is held once.
    for (ViewController *page : viewControllers) {
        if (page && !pages.contains(page))
            pages.append(page);
    }
    ViewController *oldSelected = selectedViewController();
    // The old selection is kept if it is still in the list; otherwise the first page is chosen, or
    // none when the list is empty.
    ViewController *newSelected =
        pages.isEmpty() ? nullptr : (pages.contains(oldSelected) ? oldSelected : pages.first());
    // Appearance calls happen only when the selection really changes while on screen or going
    // there.
    const bool appearanceCalls = isOnScreenOrGoing() && oldSelected != newSelected;

    // The old list is taken before m_pages is cleared, so pages no longer listed can be released
    // at the end.
    const QList<ViewController *> oldPages = this->viewControllers();
    m_pages.clear();
    for (ViewController *page : pages) {
        // Newly added pages arrive hidden; the loop below then shows only the selected page.
        if (page->parentWidget() != m_content) {
            page->setParent(m_content);
            page->hide();
        }
        setParentViewController(page, this);
        // UniqueConnection keeps a page that is passed in again from being connected twice.
        connect(page, &ViewController::titleChanged, this, &TabBarController::refreshTabBar, Qt::UniqueConnection);
        connect(page->tabBarItem(), &TabBarItem::changed, this, &TabBarController::refreshTabBar, Qt::UniqueConnection);
        m_pages.append(page);
    }
    m_selectedIndex = newSelected ? pages.indexOf(newSelected) : -1;

    if (appearanceCalls)
        beginSwitch(oldSelected, newSelected);
    // The selected page's view is loaded only once this controller's own view is loaded.
    if (newSelected && isViewLoaded())
        newSelected->loadViewIfNeeded();
    for (ViewController *page : pages)
        page->setVisible(page == newSelected);
    if (oldSelected && oldSelected != newSelected)
        oldSelected->hide();
    refreshTabBar();
    layoutChildren();
    if (appearanceCalls)
        endSwitch(oldSelected, newSelected);
    // Dropped pages are cut off from this controller, unparented as child controllers, hidden and
    // deleted later.
    for (ViewController *page : oldPages) {
        if (!pages.contains(page)) {
            page->disconnect(this);
            setParentViewController(page, nullptr);
            page->hide();
            page->deleteLater();
        }
    }
    // The signal comes only when the selected page changes; the index is -1 when no pages are
    // left.
    if (oldSelected != newSelected)
        emit selectedIndexChanged(m_selectedIndex);
}

QList<ViewController *> TabBarController::viewControllers() const
{
    QList<ViewController *> pages;
    for (const QPointer<ViewController> &page : m_pages) {
        if (page)
            pages.append(page);
    }
    return pages;
}

void TabBarController::setSelectedIndex(int index)
{
    const QList<ViewController *> pages = viewControllers();
    // An out-of-range index or the current index is ignored and emits nothing.
    if (index < 0 || index >= pages.size() || index == m_selectedIndex)
        return;
    ViewController *oldSelected = selectedViewController();
    ViewController *newSelected = pages.at(index);
    const bool appearanceCalls = isOnScreenOrGoing();
    if (appearanceCalls)
        beginSwitch(oldSelected, newSelected);
    m_selectedIndex = index;
    if (isViewLoaded())
        newSelected->loadViewIfNeeded();
    newSelected->show();
    if (oldSelected)
        oldSelected->hide();
    refreshTabBar();
    layoutChildren();
    if (appearanceCalls)
        endSwitch(oldSelected, newSelected);
    // The tap guard hears of the change only while this controller is visible.
    if (isVisible())
        TapGuard::shared().pagesChanged();
    emit selectedIndexChanged(index);
}

ViewController *TabBarController::selectedViewController() const
{
    if (m_selectedIndex < 0 || m_selectedIndex >= m_pages.size())
        return nullptr;
    return m_pages.at(m_selectedIndex);
}

void TabBarController::setSelectedViewController(ViewController *viewController)
{
    // A page not held gives -1, which setSelectedIndex() ignores.
    setSelectedIndex(viewControllers().indexOf(viewController));
}

void TabBarController::setShouldSelect(std::function<bool(ViewController *)> shouldSelect)
{
    m_shouldSelect = std::move(shouldSelect);
}

void TabBarController::setTabBarHidden(bool hidden)
{
    m_tabBarHidden = hidden;
    layoutChildren();
}

void TabBarController::updateTabBarVisibility()
{
    refreshTabBar();
    layoutChildren();
}

QList<ViewController *> TabBarController::visibleChildViewControllers() const
{
    if (ViewController *selected = selectedViewController())
        return {selected};
    return {};
}

void TabBarController::loadVisibleChildren()
{
    if (ViewController *selected = selectedViewController())
        selected->loadViewIfNeeded();
}

void TabBarController::resizeEvent(QResizeEvent *)
{
    layoutChildren();
}

void TabBarController::tabTapped(int index)
{
    const QList<ViewController *> pages = viewControllers();
    if (index < 0 || index >= pages.size())
        return;
    // The check receives the tapped page; false leaves the selection as it is.
    if (m_shouldSelect && !m_shouldSelect(pages.at(index)))
        return;
    setSelectedIndex(index);
}

void TabBarController::refreshTabBar()
{
    QList<TabBarItem *> items;
    QStringList titles;
    for (ViewController *page : viewControllers()) {
        items.append(page->tabBarItem());
        QString title = page->title();
        // A stack's tab shows its root page's title unless it has its own.
        if (title.isEmpty()) {
            if (auto *navigation = qobject_cast<NavigationController *>(page)) {
                const QList<ViewController *> stack = navigation->viewControllers();
                if (!stack.isEmpty())
                    title = stack.first()->title();
            }
        }
        titles.append(title);
    }
    m_tabBar->setItems(items, titles);
    m_tabBar->setSelectedIndex(m_selectedIndex);
}

void TabBarController::layoutChildren()
{
    const bool shown = tabBarShown();
    m_tabBar->setVisible(shown);
    const int barHeight = shown ? TabBar::kHeight : 0;
    // The bar stays at the bottom even when hidden; only the content height changes, so 480 high
    // with the bar shown gives content 431 high.
    m_tabBar->setGeometry(0, height() - TabBar::kHeight, width(), TabBar::kHeight);
    m_content->setGeometry(0, 0, width(), height() - barHeight);
    for (ViewController *page : viewControllers())
        page->setGeometry(m_content->rect());
}

bool TabBarController::tabBarShown() const
{
    if (m_tabBarHidden)
        return false;
    if (auto *navigation = qobject_cast<NavigationController *>(selectedViewController())) {
        for (ViewController *page : navigation->viewControllers()) {
            // Any page in the stack counts, not just the top one.
            if (page->hidesBottomBarWhenPushed())
                return false;
        }
    }
    return true;
}
