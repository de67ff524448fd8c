/*
 * Runs the stack of pages. Push, pop, popToRoot and setViewControllers each build a new list and
 * hand it to changeStack. changeStack completes any running slide, adopts the pages into the
 * content widget, makes the begin-appearance calls and refreshes the bar, then either starts a
 * slide or completes at once. completeTransition hides the old top, lays the pages out, makes the
 * end calls and deletes the pages that left. m_transition holds the change in flight and m_slide
 * its animation; placeSlide moves both pages on each frame.
 */
#include "NavigationController.h"

#include "BarButtonItem.h"
#include "NavigationBar.h"
#include "NavigationItem.h"
#include "TabBarController.h"
#include "TapGuard.h"

#include "Logging.h"

#include <QToolButton>
#include <QVariantAnimation>

NavigationController::NavigationController(ViewController *rootViewController, QWidget *parent)
    : ViewController(parent), m_bar(new NavigationBar(this)), m_content(new QWidget(this)),
      m_backButton(new BarToolButton(m_bar))
{
    TapGuard::shared(); // taps are judged from the first stack on
    setObjectName(QStringLiteral("navigationController"));
    m_content->setObjectName(QStringLiteral("navigationContent"));
    m_backButton->setObjectName(QStringLiteral("navigationBack"));
    m_backButton->setText(QStringLiteral("返回"));
    m_backButton->setAutoRaise(true);
    m_backButton->adjustSize();
    m_backButton->hide();
    connect(m_backButton, &QToolButton::clicked, this, [this] { popViewController(true); });
    // The root comes in as a forward, unanimated change.
    if (rootViewController)
        setViewControllers({rootViewController});
}

NavigationController::~NavigationController()
{
    if (m_slide)
        m_slide->stop();
}

void NavigationController::pushViewController(ViewController *viewController, bool animated)
{
    // A null page, or one already in the stack, is refused with a warning.
    if (!viewController || viewControllers().contains(viewController)) {
        KZLOG_WARN("push of a page that is null or already in the stack");
        return;
    }
    QList<ViewController *> stack = viewControllers();
    stack.append(viewController);
    changeStack(stack, true, animated);
    // When animated, this is emitted while the slide is still running.
    emit pushed(viewController);
}

ViewController *NavigationController::popViewController(bool animated)
{
    QList<ViewController *> stack = viewControllers();
    // The root is never popped.
    if (stack.size() < 2)
        return nullptr;
    ViewController *top = stack.takeLast();
    // The popped page is deleted only once its transition completes.
    changeStack(stack, false, animated);
    emit popped(top);
    return top;
}

QList<ViewController *> NavigationController::popToRootViewController(bool animated)
{
    QList<ViewController *> stack = viewControllers();
    if (stack.size() < 2)
        return {};
    const QList<ViewController *> removed = stack.mid(1);
    changeStack({stack.first()}, false, animated);
    // One signal per removed page, from the bottom up.
    for (ViewController *page : removed)
        emit popped(page);
    return removed;
}

void NavigationController::setViewControllers(const QList<ViewController *> &viewControllers, bool animated)
{
    QList<ViewController *> stack;
    for (ViewController *page : viewControllers) {
        // Nulls and repeats are dropped and the first occurrence is kept, so [A, B, A] becomes [A,
        // B].
        if (page && !stack.contains(page))
            stack.append(page);
    }
    // A new top that was not in the stack comes in as a push would.
    const bool forward = stack.isEmpty() || !this->viewControllers().contains(stack.last());
    changeStack(stack, forward, animated);
}

QList<ViewController *> NavigationController::viewControllers() const
{
    QList<ViewController *> pages;
    // Pages deleted from elsewhere drop out of the list through their QPointer.
    for (const QPointer<ViewController> &page : m_stack) {
        if (page)
            pages.append(page);
    }
    return pages;
}

ViewController *NavigationController::topViewController() const
{
    const QList<ViewController *> pages = viewControllers();
    return pages.isEmpty() ? nullptr : pages.last();
}

void NavigationController::setNavigationBarHidden(bool hidden, bool)
{
    if (hidden == m_navigationBarHidden)
        return;
    // The animated flag is ignored; the bar shows or hides at once.
    m_navigationBarHidden = hidden;
    layoutChildren();
}

bool NavigationController::isTransitioning() const
{
    return m_transition.has_value();
}

QList<ViewController *> NavigationController::visibleChildViewControllers() const
{
    // Only the top page counts as visible, and only its view is loaded.
    if (ViewController *top = topViewController())
        return {top};
    return {};
}

void NavigationController::loadVisibleChildren()
{
    if (ViewController *top = topViewController())
        top->loadViewIfNeeded();
}

void NavigationController::resizeEvent(QResizeEvent *)
{
    layoutChildren();
}

void NavigationController::changeStack(const QList<ViewController *> &newStack, bool forward, bool animated)
{
    // Only one transition may be in flight, so an earlier slide jumps to its end first.
    finishRunningTransition();

    const QList<ViewController *> oldStack = viewControllers();
    ViewController *from = oldStack.isEmpty() ? nullptr : oldStack.last();
    ViewController *to = newStack.isEmpty() ? nullptr : newStack.last();

    Transition transition;
    transition.from = from;
    transition.to = to;
    transition.forward = forward;
    // Appearance calls are made only when the top page really changes and the stack is on screen.
    transition.appearanceCalls = isOnScreenOrGoing() && from != to;
    for (ViewController *page : oldStack) {
        if (!newStack.contains(page))
            transition.removed.append(page);
    }

    m_stack.clear();
    for (ViewController *page : newStack) {
        // Every kept page is adopted again; adopt makes this harmless.
        adopt(page);
        m_stack.append(page);
    }
    // The new top's view is loaded only when the stack's own view is loaded.
    if (to && isViewLoaded())
        to->loadViewIfNeeded();

    if (transition.appearanceCalls) {
        if (from)
            from->beginAppearanceTransition(false, animated);
        if (to)
            to->beginAppearanceTransition(true, animated);
    }
    if (to) {
        to->show();
        // Going forward, the incoming page slides over the old top. Going back, the old top stays
        // above and slides off.
        if (forward)
            to->raise();
        else if (from)
            from->raise();
    }
    refreshNavigationBar();
    // The tap guard hears of the change only if the top page changed and the stack is visible.
    if (from != to && isVisible())
        TapGuard::shared().pagesChanged();

    m_transition = transition;
    if (animated && from && to && from != to && isVisible()) {
        m_slide = new QVariantAnimation(this);
        m_slide->setStartValue(0.0);
        m_slide->setEndValue(1.0);
        m_slide->setDuration(kSlideMilliseconds);
        m_slide->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_slide, &QVariantAnimation::valueChanged, this,
                [this](const QVariant &value) { placeSlide(value.toReal()); });
        connect(m_slide, &QVariantAnimation::finished, this, &NavigationController::completeTransition);
        // Places the incoming page off-screen before the first frame.
        placeSlide(0.0);
        // Neither page takes taps until it stands still.
        TapGuard::shared().beginSlide(m_slide, this);
        m_slide->start();
        // Completion comes later, through the animation's finished signal.
        return;
    }
    // Any case without a slide (no animation, a missing end, the same page, or the stack hidden)
    // completes at once.
    completeTransition();
}

void NavigationController::adopt(ViewController *page)
{
    // Only pages new to the content widget are reparented and hidden.
    if (page->parentWidget() != m_content) {
        page->setParent(m_content);
        page->hide();
    }
    setParentViewController(page, this);
    // UniqueConnection keeps repeated adoption from connecting the page twice.
    connect(page, &ViewController::titleChanged, this, &NavigationController::refreshNavigationBar,
            Qt::UniqueConnection);
    connect(page->navigationItem(), &NavigationItem::changed, this, &NavigationController::refreshNavigationBar,
            Qt::UniqueConnection);
}

void NavigationController::completeTransition()
{
    // Both the finished signal and finishRunningTransition can reach this, so it runs once per
    // transition.
    if (!m_transition)
        return;
    const Transition transition = *m_transition;
    // Reset before layoutChildren, which would otherwise leave page geometry to the slide.
    m_transition.reset();
    if (m_slide) {
        TapGuard::shared().endSlide(m_slide);
        // Disconnecting keeps the animation from calling back into the controller while it awaits
        // deletion.
        m_slide->disconnect(this);
        m_slide->deleteLater();
        m_slide = nullptr;
    }
    if (transition.from && transition.from != transition.to)
        transition.from->hide();
    layoutChildren();
    if (transition.appearanceCalls) {
        if (transition.from)
            transition.from->endAppearanceTransition();
        if (transition.to)
            transition.to->endAppearanceTransition();
    }
    for (const QPointer<ViewController> &page : transition.removed) {
        // A removed page that is back in the stack, or already gone, is left alone.
        if (!page || m_stack.contains(page))
            continue;
        // Each remaining page is cut off from the controller and deleted once control returns to
        // the event loop.
        page->disconnect(this);
        setParentViewController(page, nullptr);
        page->hide();
        page->deleteLater();
    }
}

void NavigationController::finishRunningTransition()
{
    if (m_slide)
        m_slide->stop();
    // The pages jump to their final places, and the end calls and deletions run now.
    completeTransition();
}

void NavigationController::layoutChildren()
{
    m_bar->setVisible(!m_navigationBarHidden);
    const int barHeight = m_navigationBarHidden ? 0 : NavigationBar::kHeight;
    // The bar keeps its full height even when hidden; the content begins below the bar when it
    // shows. Example: a height of 568 gives content 524 high from y 44.
    m_bar->setGeometry(0, 0, width(), NavigationBar::kHeight);
    m_content->setGeometry(0, barHeight, width(), height() - barHeight);
    // While a slide runs, placeSlide owns the pages' geometry.
    if (m_transition && m_slide)
        return;
    for (ViewController *page : viewControllers())
        page->setGeometry(contentRect());
}

void NavigationController::placeSlide(qreal progress)
{
    if (!m_transition || !m_transition->from || !m_transition->to)
        return;
    // Example with a width of 320 at progress 0.5: going forward, the incoming page is at x 160
    // and the outgoing one at x -53. Going back, the outgoing page is at x 160 and the incoming
    // one at x -53.
    const int w = m_content->width();
    const QRect rect = contentRect();
    // The incoming page slides over the outgoing one, which moves a third.
    if (m_transition->forward) {
        m_transition->to->setGeometry(rect.translated(qRound(w * (1.0 - progress)), 0));
        m_transition->from->setGeometry(rect.translated(-qRound(w * progress / 3.0), 0));
    } else {
        m_transition->from->setGeometry(rect.translated(qRound(w * progress), 0));
        m_transition->to->setGeometry(rect.translated(-qRound(w * (1.0 - progress) / 3.0), 0));
    }
}

void NavigationController::refreshNavigationBar()
{
    ViewController *top = topViewController();
    // The back button is offered only when a page lies under the top.
    const bool back = top && viewControllers().size() > 1;
    m_bar->setContent(top ? top->navigationItem() : nullptr, top ? top->title() : QString(),
                      back ? m_backButton : nullptr);
    // This keeps the back button hidden whenever the stack is down to one page, whatever slot held
    // it before.
    if (!back)
        m_backButton->hide();
    updateTabBar();
}

void NavigationController::updateTabBar()
{
    if (TabBarController *tabs = tabBarController())
        tabs->updateTabBarVisibility();
}

QRect NavigationController::contentRect() const
{
    // The pages are children of the content widget, so their rectangle starts at 0, 0.
    return m_content->rect();
}
