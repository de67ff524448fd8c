#include "WindowStill.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace {

// Long enough for a software OpenGL driver's first frame; a still that
// outlived a window which never draws again would only hide it.
constexpr int kLongestHoldMs = 1000;

xcb_connection_t *x11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

template <typename Reply> using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> ReplyPointer<Reply> owned(Reply *reply)
{
    return ReplyPointer<Reply>(reply, &std::free);
}

// The visual of `id` when its pixels are 32-bit words of 8-bit red, green
// and blue, in the byte order of a QImage::Format_RGB32 on this machine.
bool takesRgb32(xcb_connection_t *connection, xcb_window_t id, uint8_t depth)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || Q_BYTE_ORDER != Q_LITTLE_ENDIAN)
        return false;
    bool thirtyTwoBits = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        if (formats.data->depth == depth)
            thirtyTwoBits = formats.data->bits_per_pixel == 32;
    const auto attributes =
        owned(xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr));
    if (!thirtyTwoBits || !attributes)
        return false;
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem; xcb_screen_next(&screens))
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem; xcb_depth_next(&depths))
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
                if (visuals.data->visual_id == attributes->visual)
                    return visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && visuals.data->red_mask == 0xff0000 &&
                           visuals.data->green_mask == 0xff00 && visuals.data->blue_mask == 0xff;
    return false;
}

// Whether no window shown above `id` (or above the frame the window manager
// put it in) overlaps it: a still held over a window that others cover
// would show it over them for a moment.
// The child of the root that holds `id` (`id` itself, or the frame the
// window manager put it in), and the root; none where the display has no
// such window.
std::pair<xcb_window_t, xcb_window_t> topOf(xcb_connection_t *connection, xcb_window_t id)
{
    xcb_window_t top = id;
    for (;;) {
        const auto tree = owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, top), nullptr));
        if (!tree)
            return {XCB_NONE, XCB_NONE};
        if (tree->parent == tree->root || tree->parent == XCB_NONE)
            return {top, tree->root};
        top = tree->parent;
    }
}

bool nothingAbove(xcb_connection_t *connection, xcb_window_t id)
{
    const auto [top, root] = topOf(connection, id);
    if (top == XCB_NONE)
        return false;
    const auto place = owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, top), nullptr));
    const auto tree = owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    if (!place || !tree)
        return false;
    const QRect ours(place->x, place->y, place->width + 2 * place->border_width,
                     place->height + 2 * place->border_width);
    // From the bottom of the stack to its top.
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    int index = 0;
    while (index < count && children[index] != top)
        ++index;
    for (++index; index < count; ++index) {
        const auto attributes = owned(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, children[index]), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        const auto other =
            owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[index]), nullptr));
        if (other && ours.intersects(QRect(other->x, other->y, other->width + 2 * other->border_width,
                                           other->height + 2 * other->border_width)))
            return false;
    }
    return true;
}

// Input the display gives a window's old native window, the still over it
// or the stand-in below (see standIn), handed to the window's native window
// of the moment: the event's window is rewritten before Qt reads it. Each of
// them lies where the old one did, so positions stay as they are; keys go to
// the window's focus widget, as any key for the window does. Ends once the
// display has told of their ends: nothing comes for a window after that.
class RemadeInput : public QObject, public QAbstractNativeEventFilter {
public:
    explicit RemadeInput(QWidget *window)
        : QObject(window), m_window(window), m_old(xcb_window_t(window->winId())), m_wasActive(window->isActiveWindow())
    {
        xcb_connection_t *connection = x11Connection();
        const char name[] = "XInputExtension";
        const auto input = owned(xcb_query_extension_reply(
            connection, xcb_query_extension(connection, uint16_t(sizeof name - 1), name), nullptr));
        if (input && input->present)
            m_inputExtension = input->major_opcode;
        qApp->installNativeEventFilter(this);
        // Told before Qt takes the old native window off the display.
        if (QWindow *handle = window->windowHandle())
            handle->installEventFilter(this);
    }
    ~RemadeInput() override
    {
        qApp->removeNativeEventFilter(this);
        if (m_holding) {
            if (xcb_connection_t *connection = x11Connection()) {
                xcb_destroy_window(connection, m_standIn);
                xcb_flush(connection);
            }
        }
    }

    void addStill(xcb_window_t still) { m_still = still; }

    bool nativeEventFilter(const QByteArray &, void *message, qintptr *) override
    {
        auto *event = static_cast<xcb_generic_event_t *>(message);
        xcb_window_t *target = nullptr;
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE:
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
        case XCB_MOTION_NOTIFY: // the five share one layout
            target = &reinterpret_cast<xcb_button_press_event_t *>(event)->event;
            break;
        case XCB_GE_GENERIC: {
            auto *device = reinterpret_cast<xcb_input_button_press_event_t *>(event);
            if (m_inputExtension && device->extension == m_inputExtension && isDeviceInput(device->event_type))
                target = &device->event; // the same place in each of them
            break;
        }
        case XCB_MAP_NOTIFY: {
            // The new native window can take the input now.
            const xcb_window_t shown = reinterpret_cast<xcb_map_notify_event_t *>(event)->window;
            if (m_holding && m_window && shown != m_old && shown == xcb_window_t(m_window->internalWinId()))
                release();
            return false;
        }
        case XCB_DESTROY_NOTIFY: {
            const xcb_window_t gone = reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window;
            if (gone == m_old)
                m_old = XCB_NONE;
            if (gone == m_still)
                m_still = XCB_NONE;
            if (gone == m_standIn && !m_holding)
                m_standIn = XCB_NONE;
            if (m_old == XCB_NONE && m_still == XCB_NONE && m_standIn == XCB_NONE)
                end();
            return false;
        }
        default:
            break;
        }
        if (target && m_window && *target != XCB_NONE &&
            (*target == m_old || *target == m_still || *target == m_standIn)) {
            if (const auto now = xcb_window_t(m_window->internalWinId()); now != XCB_NONE) {
                *target = now;
                // The window was the active one when the user gave it the
                // input, which the display sent before it tells of the new
                // native window's focus: the window takes it as the active
                // one (a tap then focuses its widget as ever), and asks for
                // the keyboard again.
                if (m_wasActive && QApplication::activeWindow() != m_window) {
                    QApplication::setActiveWindow(m_window);
                    if (QWindow *handle = m_window->windowHandle())
                        handle->requestActivate();
                }
            }
        }
        return false;
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
            standIn();
        return false;
    }

private:
    static bool isDeviceInput(uint16_t type)
    {
        switch (type) {
        case XCB_INPUT_KEY_PRESS:
        case XCB_INPUT_KEY_RELEASE:
        case XCB_INPUT_BUTTON_PRESS:
        case XCB_INPUT_BUTTON_RELEASE:
        case XCB_INPUT_MOTION:
        case XCB_INPUT_TOUCH_BEGIN:
        case XCB_INPUT_TOUCH_UPDATE:
        case XCB_INPUT_TOUCH_END:
            return true;
        default:
            return false;
        }
    }

    // From the old native window's end until the new one is mapped, the
    // display gives a tap where the window was to what lies behind it, and
    // the keyboard's focus, where the old one had it, falls back to the
    // root: keys go to whatever lies under the pointer, or nowhere. A window
    // of our own that draws nothing, where the window is and just above it
    // (under the still, and under any window that covers ours), takes both
    // meanwhile; it is there before Qt's destroy reaches the display.
    void standIn()
    {
        xcb_connection_t *connection = x11Connection();
        if (!connection || !m_window || m_old == XCB_NONE || m_standIn != XCB_NONE)
            return;
        const auto [top, root] = topOf(connection, m_old);
        if (top == XCB_NONE)
            return;
        const auto sizeCookie = xcb_get_geometry(connection, m_old);
        const auto placeCookie = xcb_translate_coordinates(connection, m_old, root, 0, 0);
        const auto size = owned(xcb_get_geometry_reply(connection, sizeCookie, nullptr));
        const auto place = owned(xcb_translate_coordinates_reply(connection, placeCookie, nullptr));
        if (!size || !place)
            return;
        m_standIn = xcb_generate_id(connection);
        m_holding = true;
        const uint32_t attributes[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                              XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                              XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, m_standIn, root, place->dst_x, place->dst_y, size->width,
                          size->height, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, attributes);
        const uint32_t stacking[] = {top, XCB_STACK_MODE_ABOVE};
        xcb_configure_window(connection, m_standIn, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, stacking);
        xcb_map_window(connection, m_standIn);
        moveFocus(connection, m_old, m_standIn);
        // A window left without a native window shown takes the input no
        // more.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_holding && (!m_window || !m_window->isVisible() || m_window->internalWinId() == 0))
                    release();
            },
            Qt::QueuedConnection);
    }

    // The stand-in goes, and its focus to the window's native window where
    // that is shown.
    void release()
    {
        m_holding = false;
        xcb_connection_t *connection = x11Connection();
        if (!connection)
            return;
        const auto now = m_window ? xcb_window_t(m_window->internalWinId()) : xcb_window_t(XCB_NONE);
        if (now != XCB_NONE)
            moveFocus(connection, m_standIn, now);
        xcb_destroy_window(connection, m_standIn);
        xcb_flush(connection);
    }

    // The keyboard's focus to `to`, only while `from` has it: the display
    // runs no other program's requests meanwhile, so a focus the user gave
    // elsewhere stays there.
    static void moveFocus(xcb_connection_t *connection, xcb_window_t from, xcb_window_t to)
    {
        xcb_grab_server(connection);
        const auto focusCookie = xcb_get_input_focus(connection);
        const auto shownCookie = xcb_get_window_attributes(connection, to);
        const auto focus = owned(xcb_get_input_focus_reply(connection, focusCookie, nullptr));
        const auto shown = owned(xcb_get_window_attributes_reply(connection, shownCookie, nullptr));
        if (focus && focus->focus == from && shown && shown->map_state == XCB_MAP_STATE_VIEWABLE)
            xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, to, XCB_CURRENT_TIME);
        xcb_ungrab_server(connection);
        xcb_flush(connection);
    }

    void end()
    {
        qApp->removeNativeEventFilter(this);
        deleteLater();
    }

    QPointer<QWidget> m_window;
    xcb_window_t m_old;
    xcb_window_t m_still = XCB_NONE;
    // The stand-in, until the display has told of its end; it holds the
    // input while m_holding.
    xcb_window_t m_standIn = XCB_NONE;
    bool m_holding = false;
    bool m_wasActive = false;
    uint8_t m_inputExtension = 0;
};

} // namespace

void WindowStill::holdOver(QWidget *window)
{
    if (!window || !window->isVisible() || window->isMinimized() || !x11Connection())
        return;
    auto *input = new RemadeInput(window);
    if (!nothingAbove(x11Connection(), xcb_window_t(window->winId())) || !window->windowHandle()->isExposed())
        return;
    // What the display shows, read back from the server: rendering the
    // widgets instead would first send them their pending resizes, and the
    // run's first web view is made inside a page's constructor.
    const QImage picture =
        window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    if (!picture.isNull())
        input->addStill(xcb_window_t((new WindowStill(window, picture))->winId()));
}

bool WindowStill::isStill(const QWidget *widget)
{
    return dynamic_cast<const WindowStill *>(widget) != nullptr;
}

WindowStill::WindowStill(QWidget *window, const QImage &picture)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus),
      m_window(window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(window->geometry());
    setBackground(picture);
    // Drawn by us too, for an expose after the server's own fill.
    m_picture = QPixmap::fromImage(picture);
    qApp->installEventFilter(this);
    QTimer::singleShot(kLongestHoldMs, this, &QWidget::close);
    show();
}

bool WindowStill::setBackground(const QImage &picture)
{
    xcb_connection_t *connection = x11Connection();
    const auto id = xcb_window_t(winId());
    const auto geometry = owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
    if (!geometry || picture.width() != geometry->width || picture.height() != geometry->height ||
        !takesRgb32(connection, id, geometry->depth))
        return false;
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_create_pixmap(connection, geometry->depth, pixmap, id, geometry->width, geometry->height);
    const xcb_gcontext_t context = xcb_generate_id(connection);
    xcb_create_gc(connection, context, pixmap, 0, nullptr);
    // In strips that each fit one request.
    const qsizetype line = picture.bytesPerLine();
    const qsizetype longest = qsizetype(xcb_get_maximum_request_length(connection)) * 4 - 64;
    const int rows = int(qBound(qsizetype(1), longest / line, qsizetype(picture.height())));
    for (int y = 0; y < picture.height(); y += rows) {
        const int strip = qMin(rows, picture.height() - y);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, context, uint16_t(picture.width()),
                      uint16_t(strip), 0, int16_t(y), 0, geometry->depth, uint32_t(line * strip),
                      picture.constScanLine(y));
    }
    xcb_change_window_attributes(connection, id, XCB_CW_BACK_PIXMAP, &pixmap);
    // The window holds the pixmap as long as it needs it.
    xcb_free_gc(connection, context);
    xcb_free_pixmap(connection, pixmap);
    return true;
}

void WindowStill::paintEvent(QPaintEvent *)
{
    QPainter(this).drawPixmap(0, 0, m_picture);
}

bool WindowStill::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::WinIdChange) {
        m_remade = true;
        raise();
        return false;
    }
    // Gone once the new native window has drawn: queued, so after the
    // drawing has gone to the display.
    auto *widget = qobject_cast<QWidget *>(watched);
    if (m_remade && !m_leaving && event->type() == QEvent::Paint && widget && widget->window() == m_window) {
        m_leaving = true;
        qApp->removeEventFilter(this);
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
    return false;
}
