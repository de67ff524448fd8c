#include "MainWindow.h"

#include "WindowStill.h"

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

// Whether `window` is another top-level window of the app than `main` that
// would take input above a layer of it: a dialog, picker, menu or popup of
// its own or of no window, not one of the layer in front (`holder`), nor one
// that takes no input or a still of the window (whose input is the window's).
bool isWindowBeside(const QWidget *window, const MainWindow *main, const QWidget *holder)
{
    if (!window || !window->isWindow() || window == main || (window->windowFlags() & Qt::WindowTransparentForInput) ||
        WindowStill::isStill(window))
        return false;
    const QWidget *root = window;
    for (const QWidget *up = window->parentWidget(); up; up = up->parentWidget()) {
        if (up == holder)
            return false;
        root = up;
    }
    return root == main || !qobject_cast<const MainWindow *>(root);
}

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

// While a layer of the window holds the input: a shortcut whose owner lies
// under it does nothing (the owner may be the window itself), and no other
// window of the app takes input; one shown meanwhile is closed.
class HeldInput : public QObject {
public:
    explicit HeldInput(MainWindow *window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        QWidget *holder = m_window->inputHolder();
        if (!holder)
            return false;
        if (event->type() == QEvent::Shortcut) {
            QObject *owner = watched->parent();
            while (owner && !owner->isWidgetType())
                owner = owner->parent();
            auto *widget = static_cast<QWidget *>(owner);
            if (!widget)
                return false;
            if (isWindowBeside(widget->window(), m_window, holder))
                return true;
            return widget->window() == m_window && widget != holder && !holder->isAncestorOf(widget);
        }
        if (!watched->isWidgetType())
            return false;
        auto *target = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::Show && isWindowBeside(target, m_window, holder)) {
            // Not inside its own show: Qt maps the window after this.
            QMetaObject::invokeMethod(
                target,
                [target, window = QPointer<MainWindow>(m_window)] {
                    if (window && window->inputHolder() && target->isVisible() && !target->close())
                        target->hide();
                },
                Qt::QueuedConnection);
            return false;
        }
        return isInput(event->type()) && isWindowBeside(target->window(), m_window, holder);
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
    m_heldInput = new HeldInput(this);
    // A lock is made key before it shows: what the app had is kept apart.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && now != this && now->window() == this && !isInRaisedLayer(now))
            m_appFocus = now;
    });
}

MainWindow::~MainWindow()
{
    mainWindows().removeAll(this);
    // QWidget's own destructor moves the focus as it deletes the children.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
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

bool MainWindow::isInRaisedLayer(const QWidget *widget) const
{
    const QWidget *layer = widget;
    while (layer && layer->parentWidget() != this)
        layer = layer->parentWidget();
    if (!layer)
        return false;
    if (const auto *cover = qobject_cast<const Window *>(layer))
        return cover->windowLevel() > WindowLevel::Normal;
    return std::any_of(m_overlays.cbegin(), m_overlays.cend(), [layer](const Overlay &overlay) {
        return overlay.widget == layer && overlay.level > WindowLevel::Normal;
    });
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
    const bool released = m_inputHeld && !holder;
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
        if (!m_inputHeld)
            qApp->installEventFilter(m_heldInput);
        m_inputHeld = true;
        if (!isInFront(focusWidget()))
            holder->setFocus(Qt::OtherFocusReason);
        closeWindowsBeside();
    } else if (m_inputHeld) {
        qApp->removeEventFilter(m_heldInput);
        m_inputHeld = false;
    }
    // The focus the app had before goes back where it was.
    if (released && m_appFocus && m_appFocus->window() == this && m_appFocus->isVisible() && m_appFocus->isEnabled())
        m_appFocus->setFocus(Qt::OtherFocusReason);
}

void MainWindow::closeWindowsBeside()
{
    // Closed, a dialog or picker answers nothing chosen; a popup is gone.
    // One window's close may take another with it.
    const QWidgetList windows = QApplication::topLevelWidgets();
    const QList<QPointer<QWidget>> held(windows.cbegin(), windows.cend());
    for (const QPointer<QWidget> &window : held) {
        if (window && window->isVisible() && isWindowBeside(window, this, m_holder) && !window->close() && window)
            window->hide();
    }
}

void MainWindow::childEvent(QChildEvent *event)
{
    Window::childEvent(event);
    // A layer added while another holds the input goes under the covers and
    // is turned off; a holder that went frees the rest.
    if (event->type() == QEvent::ChildAdded && event->child()->isWidgetType()) {
        // Told when it raises itself, which Qt tells no parent.
        event->child()->removeEventFilter(this);
        event->child()->installEventFilter(this);
    } else if (event->type() == QEvent::ChildPolished) {
        restack();
    } else if (event->type() == QEvent::ChildRemoved) {
        holdInput();
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched->parent() == this) {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            holdInput();
        } else if (event->type() == QEvent::ZOrderChange) {
            // Something raised above the layers goes back under them.
            const QList<Layer> stack = layers();
            if (!std::any_of(stack.begin(), stack.end(),
                             [watched](const Layer &layer) { return layer.widget == watched; }))
                restack();
        }
    }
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
        // The bare layer, with no ring to show, only when nothing in it takes
        // the focus.
        if (widget != holder && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy() &&
            widget->isVisible() && widget->isEnabled() && isInFront(widget)) {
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
