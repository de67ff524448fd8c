#pragma once

#include "ViewController.h"

#include <QList>
#include <QPointer>

#include <optional>

class NavigationBar;
class QToolButton;
class QVariantAnimation;

// A stack of pages under a navigation bar. The stack owns its pages; a page
// that leaves it is deleted once its disappearance has run (deleteLater), so
// a popped page's pointer is good only until control returns to the event
// loop.
//
// Appearance order of a change of the top page, as the phone kit has it:
// old viewWillDisappear, new viewWillAppear, (slide), old viewDidDisappear,
// new viewDidAppear. The calls are made only while the stack itself is on
// screen. A new change first completes a slide still running.
class NavigationController : public ViewController {
    Q_OBJECT
public:
    static constexpr int kSlideMilliseconds = 300;

    explicit NavigationController(ViewController *rootViewController = nullptr, QWidget *parent = nullptr);
    ~NavigationController() override;

    virtual void pushViewController(ViewController *viewController, bool animated);
    // Null when the stack holds only its root.
    ViewController *popViewController(bool animated);
    // The pages taken off, bottom first.
    QList<ViewController *> popToRootViewController(bool animated);
    // Pages left out of the new list are deleted; pages kept keep their state.
    void setViewControllers(const QList<ViewController *> &viewControllers, bool animated = false);

    QList<ViewController *> viewControllers() const;
    ViewController *topViewController() const;

    NavigationBar *navigationBar() const { return m_bar; }
    bool isNavigationBarHidden() const { return m_navigationBarHidden; }
    void setNavigationBarHidden(bool hidden, bool animated = false);

    // True while a slide runs.
    bool isTransitioning() const;

signals:
    void pushed(ViewController *viewController);
    void popped(ViewController *viewController);

protected:
    QList<ViewController *> visibleChildViewControllers() const override;
    void loadVisibleChildren() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Transition {
        QPointer<ViewController> from;
        QPointer<ViewController> to;
        QList<QPointer<ViewController>> removed;
        bool forward = true;
        bool appearanceCalls = false;
    };

    void changeStack(const QList<ViewController *> &newStack, bool forward, bool animated);
    void adopt(ViewController *page);
    void completeTransition();
    void finishRunningTransition();
    void layoutChildren();
    void placeSlide(qreal progress);
    void refreshNavigationBar();
    void updateTabBar();
    QRect contentRect() const;

    QList<QPointer<ViewController>> m_stack;
    NavigationBar *m_bar;
    QWidget *m_content;
    QToolButton *m_backButton;
    bool m_navigationBarHidden = false;
    std::optional<Transition> m_transition;
    QVariantAnimation *m_slide = nullptr;
};
