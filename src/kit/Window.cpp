/*
 * A layer that holds one root page. With a main window, it lies over the main window's whole area
 * as a cover and keeps a level and a show counter for the main window's restack(); without one, it
 * is a window of its own. A static weak pointer tracks the key window, falling back to the current
 * main window. Shows and hides made by code, not by the window system, drive the root page's
 * appearance calls once per change. setRootViewController() wraps a swap in the same calls.
 */
#include "Window.h"

#include "MainWindow.h"
#include "ViewController.h"

#include <QShowEvent>

namespace {
QPointer<Window> s_keyWindow;
quint64 s_nextOrder = 1;
} // namespace

Window::Window(MainWindow *mainWindow) : m_mainWindow(mainWindow ? mainWindow : MainWindow::current())
{
    setObjectName(QStringLiteral("window"));
    setFocusPolicy(Qt::StrongFocus);
    // Starts hidden so a new cover does not appear over the pages until shown.
    if (m_mainWindow) {
        setParent(m_mainWindow);
        setGeometry(m_mainWindow->rect());
        hide();
        m_mainWindow->addCover(this);
    } else {
        // No main window to lie in: a screen-sized window of its own.
        resize(MainWindow::kWidth, MainWindow::kHeight);
    }
}

Window::Window(TopLevel)
{
    setFocusPolicy(Qt::StrongFocus);
}

Window::~Window() = default;

void Window::setWindowLevel(WindowLevel level)
{
    m_level = level;
    // Covers are restacked at once so the new level takes effect without a new show.
    if (m_mainWindow)
        m_mainWindow->restack();
}

void Window::makeKeyAndVisible()
{
    show();
    makeKey();
}

void Window::makeKey()
{
    s_keyWindow = this;
    // Only a true top-level window is activated in the window system; a cover just takes the
    // keyboard focus.
    if (isWindow())
        activateWindow();
    setFocus(Qt::OtherFocusReason);
}

bool Window::isKeyWindow() const
{
    return keyWindow() == this;
}

Window *Window::keyWindow()
{
    // The weak pointer empties when the key window is deleted, and the main window becomes key
    // again.
    if (s_keyWindow)
        return s_keyWindow;
    return MainWindow::current();
}

Window *Window::contentWindow()
{
    Window *key = keyWindow();
    // A key window of any level other than Normal is not where content goes; the main window it
    // lies in, else the current one, is returned.
    if (!key || key->windowLevel() == WindowLevel::Normal)
        return key;
    if (key->m_mainWindow)
        return key->m_mainWindow;
    return MainWindow::current();
}

void Window::setRootViewController(ViewController *viewController)
{
    // Setting the current root again returns early; otherwise the old root would be deleted below.
    if (viewController == m_root)
        return;
    ViewController *old = m_root;
    m_root = viewController;
    // Appearance calls run only while the window has appeared; the will-hooks come before the new
    // page is shown and the old one hidden, the did-hooks after.
    if (m_appeared) {
        if (old)
            old->beginAppearanceTransition(false, false);
        if (viewController)
            viewController->beginAppearanceTransition(true, false);
    }
    if (viewController) {
        viewController->setParent(this);
        viewController->setGeometry(rect());
        // Lowered so the root stays beneath any other child widget of the window.
        viewController->lower();
        // A hidden window leaves loading to its own show.
        if (isVisible())
            viewController->loadViewIfNeeded();
        viewController->show();
    }
    if (old)
        old->hide();
    if (m_appeared) {
        if (old)
            old->endAppearanceTransition();
        if (viewController)
            viewController->endAppearanceTransition();
    }
    // The window owns its root: a replaced root is deleted once control returns to the event loop.
    if (old)
        old->deleteLater();
}

void Window::setVisible(bool visible)
{
    if (visible) {
        if (m_root)
            m_root->loadViewIfNeeded();
        // Only a change from hidden to shown takes a new order, so showing a visible window again
        // does not raise it.
        if (!isVisible())
            bringToFrontOfLevel();
    }
    QWidget::setVisible(visible);
}

void Window::resizeEvent(QResizeEvent *)
{
    if (m_root)
        m_root->setGeometry(rect());
    // A window of fixed size (the main window: the phone's screen) that the
    // window system resizes anyway, as one without a window manager does,
    // gets its size back: its pages are laid out for that size, and another
    // leaves blank space beside them or cuts them.
    if (isWindow() && minimumSize() == maximumSize() && size() != minimumSize())
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Checked again when the queued call runs, since the size or the limits may have
                // changed meanwhile.
                if (isWindow() && minimumSize() == maximumSize() && size() != minimumSize())
                    resize(minimumSize());
            },
            Qt::QueuedConnection);
}

void Window::showEvent(QShowEvent *event)
{
    if (!event->spontaneous() && m_mainWindow && !isWindow())
        m_mainWindow->holdInput();
    // Shows from the window system, such as restoring a minimised window, are not appearance
    // changes; m_appeared stops a second call.
    if (event->spontaneous() || m_appeared)
        return;
    m_appeared = true;
    if (m_root) {
        m_root->beginAppearanceTransition(true, false);
        m_root->endAppearanceTransition();
    }
}

void Window::hideEvent(QHideEvent *event)
{
    if (!event->spontaneous() && m_mainWindow && !isWindow())
        m_mainWindow->holdInput();
    if (event->spontaneous() || !m_appeared)
        return;
    m_appeared = false;
    if (m_root) {
        m_root->beginAppearanceTransition(false, false);
        m_root->endAppearanceTransition();
    }
}

void Window::bringToFrontOfLevel()
{
    // Each show draws the next number from a counter shared by all windows, so a later show has a
    // higher order.
    m_order = s_nextOrder++;
    if (m_mainWindow)
        m_mainWindow->restack();
}
