#pragma once

// An Xvfb server of the test's own, no window manager: the real program's
// windows found, read and tapped through the X protocol. Header only: the
// test programs that use it link the X protocol library (xcb).

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace TestKit {

class XvfbDisplay {
public:
    ~XvfbDisplay()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
        m_server.kill();
        m_server.waitForFinished();
    }

    // The server says its display number on its output once it takes
    // connections.
    bool start()
    {
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("800x700x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
        if (!m_server.waitForStarted())
            return false;
        QByteArray said;
        while (!said.contains('\n') && m_server.waitForReadyRead(30000))
            said += m_server.readAllStandardOutput();
        if (said.trimmed().isEmpty())
            return false;
        m_name = QLatin1Char(':') + QString::fromLatin1(said.trimmed());
        m_connection = xcb_connect(qPrintable(m_name), nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        return true;
    }

    QString name() const { return m_name; }

    // The shown top-level window of process `pid`.
    xcb_window_t windowOf(qint64 pid)
    {
        const auto tree = owned(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
        if (!tree)
            return XCB_NONE;
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const auto attributes = owned(xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr));
            const auto property = owned(xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                nullptr));
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && property &&
                xcb_get_property_value_length(property.get()) == 4 &&
                *static_cast<const uint32_t *>(xcb_get_property_value(property.get())) == uint32_t(pid))
                return children[i];
        }
        return XCB_NONE;
    }

    // The window's place on the screen.
    QRect placeOf(xcb_window_t window)
    {
        const auto geometry =
            owned(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
        const auto translated = owned(xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
        if (!geometry || !translated)
            return {};
        return QRect(translated->dst_x, translated->dst_y, geometry->width, geometry->height);
    }

    // What the screen shows there.
    QImage grab(const QRect &area)
    {
        const auto image = owned(
            xcb_get_image_reply(m_connection,
                                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(area.x()),
                                              int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), ~0u),
                                nullptr));
        if (!image || xcb_get_image_data_length(image.get()) < area.width() * area.height() * 4)
            return {};
        QImage picture(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y)
            std::memcpy(picture.scanLine(y), xcb_get_image_data(image.get()) + y * area.width() * 4,
                        size_t(area.width()) * 4);
        return picture;
    }

    // A tap at `point` of the window, as the pointer's press and release.
    void tap(xcb_window_t window, const QPoint &point) { drag(window, point, point); }

    // The pointer pressed at `from`, moved to `to` in `steps` (each
    // `pauseMs` after the one before) and released there.
    void drag(xcb_window_t window, const QPoint &from, const QPoint &to, int steps = 8, int pauseMs = 0)
    {
        const QRect place = placeOf(window);
        auto send = [&](uint8_t type, const QPoint &point, uint16_t state) {
            // Press, release and motion events share one layout.
            xcb_button_press_event_t event{};
            event.response_type = type;
            event.detail = type == XCB_MOTION_NOTIFY ? 0 : 1;
            event.time = XCB_CURRENT_TIME;
            event.root = m_root;
            event.event = window;
            event.child = XCB_NONE;
            event.root_x = int16_t(place.x() + point.x());
            event.root_y = int16_t(place.y() + point.y());
            event.event_x = int16_t(point.x());
            event.event_y = int16_t(point.y());
            event.state = state;
            event.same_screen = 1;
            xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
            xcb_flush(m_connection);
        };
        send(XCB_BUTTON_PRESS, from, 0);
        if (from != to) {
            for (int step = 1; step <= steps; ++step) {
                if (pauseMs > 0)
                    QTest::qWait(pauseMs);
                send(XCB_MOTION_NOTIFY, from + (to - from) * step / steps, XCB_BUTTON_MASK_1);
            }
        }
        send(XCB_BUTTON_RELEASE, to, XCB_BUTTON_MASK_1);
    }

private:
    template <typename Reply> using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

    template <typename Reply> static Owned<Reply> owned(Reply *reply) { return Owned<Reply>(reply, &std::free); }

    xcb_atom_t atom(const char *name)
    {
        const auto reply = owned(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 1, uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    QProcess m_server;
    QString m_name;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
};

} // namespace TestKit
