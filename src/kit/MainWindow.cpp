#include "MainWindow.h"

#include <QApplication>
#include <QChildEvent>
#include <QFocusEvent>

#include <algorithm>

namespace {
QList<QPointer<MainWindow>> &mainWindows()
{
    static QList<QPointer<MainWindow>> windows;
    return windows;
}

// While a layer of the window holds the input: a shortcut whose owner lies
// under it does nothing (the owner may be the window itself).
class HeldShortcuts : public QObject {
public:
    explicit HeldShortcuts(MainWindow *window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Shortcut)
            return false;
        QWidget *holder = m_window->inputHolder();
        QObject *owner = watched->parent();
        while (owner && !owner->isWidgetType())
            owner = owner->parent();
        auto *widget = static_cast<QWidget *>(owner);
        return holder && widget && widget->window() == m_window && widget != holder && !holder->isAncestorOf(widget);
    }

private:
    MainWindow *m_window;
};
} // namespace

MainWindow::MainWindow() : Window(TopLevel{})
{
    setObjectName(QStringLiteral("mainWindow"));
    setFixedSize(kWidth, kHeight);
    const QString name = QGuiApplication::applicationDisplayName();
    setWindowTitle(name.isEmpty() ? QStringLiteral("portal") : name);
    mainWindows().append(this);
    // Made once here: a child made or deleted while the window hides its
    // children (a layer's hide lands in holdInput) would break Qt's walk.
    m_heldShortcuts = new HeldShortcuts(this);
}

MainWindow::~MainWindow()
{
    mainWindows().removeAll(this);
    // Its covers hide after this part of it is gone, as QWidget's own
    // destructor closes them: they no longer ask it to hold the input.
    for (const QPointer<Window> &cover : std::as_const(m_covers)) {
        if (cover)
            cover->m_mainWindow = nullptr;
    }
}

MainWindow *MainWindow::current()
{
    QList<QPointer<MainWindow>> &windows = mainWindows();
    windows.removeAll(nullptr);
    return windows.isEmpty() ? nullptr : windows.last().data();
}

QList<Window *> MainWindow::coverWindows() const
{
    QList<Window *> covers;
    for (const QPointer<Window> &cover : m_covers) {
        if (cover)
            covers.append(cover);
    }
    std::stable_sort(covers.begin(), covers.end(), [](const Window *a, const Window *b) {
        if (a->windowLevel() != b->windowLevel())
            return a->windowLevel() < b->windowLevel();
        return a->orderNumber() < b->orderNumber();
    });
    return covers;
}

void MainWindow::presentOverlay(QWidget *overlay, WindowLevel level)
{
    m_overlays.removeIf([overlay](const Overlay &o) { return !o.widget || o.widget == overlay; });
    overlay->setParent(this);
    overlay->setGeometry(rect());
    m_overlays.append({overlay, level});
    overlay->removeEventFilter(this);
    overlay->installEventFilter(this);
    overlay->show();
    restack();
    overlay->setFocus(Qt::OtherFocusReason);
}

QList<QWidget *> MainWindow::overlays() const
{
    QList<QWidget *> alive;
    for (const Overlay &overlay : m_overlays) {
        if (overlay.widget && overlay.widget->parentWidget() == this)
            alive.append(overlay.widget);
    }
    return alive;
}

QList<MainWindow::Layer> MainWindow::layers() const
{
    QList<Layer> stack;
    for (Window *cover : coverWindows())
        stack.append({cover, cover->windowLevel()});
    for (const Overlay &overlay : m_overlays) {
        if (overlay.widget && overlay.widget->parentWidget() == this)
            stack.append({overlay.widget, overlay.level});
    }
    // At one level the covers lie under the overlays.
    std::stable_sort(stack.begin(), stack.end(), [](const Layer &a, const Layer &b) { return a.level < b.level; });
    return stack;
}

void MainWindow::restack()
{
    m_covers.removeAll(nullptr);
    for (const Layer &layer : layers())
        layer.widget->raise();
    holdInput();
}

bool MainWindow::isInFront(const QObject *object) const
{
    const QWidget *holder = m_holder;
    for (; object; object = object->parent()) {
        if (object == holder)
            return true;
    }
    return false;
}

void MainWindow::holdInput()
{
    QWidget *holder = nullptr;
    const QList<Layer> stack = layers();
    for (auto layer = stack.crbegin(); layer != stack.crend(); ++layer) {
        if (layer->level > WindowLevel::Normal && !layer->widget->isHidden()) {
            holder = layer->widget;
            break;
        }
    }
    m_holder = holder;
    // Turned off, a layer passes no input to anything in it, and its focus
    // moves on (into the layer in front); a child turned off by its owner
    // stays so.
    for (QObject *child : children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (!widget || widget->isWindow())
            continue;
        const bool off = holder && widget != holder;
        const bool heldDown = m_heldDown.contains(widget);
        if (off && !heldDown && !widget->testAttribute(Qt::WA_ForceDisabled)) {
            m_heldDown.append(widget);
            widget->setEnabled(false);
        } else if (!off && heldDown) {
            m_heldDown.removeAll(widget);
            widget->setEnabled(true);
        }
    }
    // What left the window is its new owner's again.
    const QList<QPointer<QWidget>> heldDown = m_heldDown;
    for (const QPointer<QWidget> &widget : heldDown) {
        if (widget && widget->parentWidget() != this) {
            m_heldDown.removeAll(widget);
            widget->setEnabled(true);
        }
    }
    m_heldDown.removeAll(nullptr);

    if (holder) {
        if (!m_shortcutsHeld)
            qApp->installEventFilter(m_heldShortcuts);
        m_shortcutsHeld = true;
        if (!isInFront(focusWidget()))
            holder->setFocus(Qt::OtherFocusReason);
    } else if (m_shortcutsHeld) {
        qApp->removeEventFilter(m_heldShortcuts);
        m_shortcutsHeld = false;
    }
}

void MainWindow::childEvent(QChildEvent *event)
{
    Window::childEvent(event);
    // A layer added while another holds the input goes under the covers and
    // is turned off; a holder that went frees the rest.
    if (event->type() == QEvent::ChildPolished)
        restack();
    else if (event->type() == QEvent::ChildRemoved)
        holdInput();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && watched->parent() == this)
        holdInput();
    return Window::eventFilter(watched, event);
}

bool MainWindow::focusNextPrevChild(bool next)
{
    QWidget *holder = m_holder;
    if (!holder)
        return Window::focusNextPrevChild(next);
    // Round inside the layer in front, as Qt walks the window's chain.
    QWidget *from = isInFront(focusWidget()) ? focusWidget() : holder;
    for (QWidget *widget = from;;) {
        widget = next ? widget->nextInFocusChain() : widget->previousInFocusChain();
        if (!widget || widget == from)
            break;
        if ((widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy() && widget->isVisible() &&
            widget->isEnabled() && isInFront(widget)) {
            widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    from->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void MainWindow::focusInEvent(QFocusEvent *event)
{
    Window::focusInEvent(event);
    if (m_holder && focusWidget() == this)
        m_holder->setFocus(event->reason());
}

void MainWindow::addCover(Window *window)
{
    m_covers.append(window);
    restack();
}
