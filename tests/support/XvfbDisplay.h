#pragma once

// An Xvfb server of the test's own, no window manager: the real program's
// windows found, read and tapped through the X protocol. Header only: the
// test programs that use it link the X protocol library (xcb).

#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QTest>

#include "UserEnvironment.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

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

    // The server takes a free display and, once it takes connections, writes
    // its number to a pipe of our own (-displayfd): the wait is on that pipe,
    // which also ends when the server does. It starts in about a second, and
    // in a few beside busy loops; a server that neither starts nor ends
    // within `deadline` is killed and another started, `attempts` in all.
    bool start(std::chrono::milliseconds deadline = std::chrono::seconds(30), int attempts = 3)
    {
        QStringList failures;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            if (startOnce(deadline))
                return true;
            failures << m_failure;
            m_server.kill();
            m_server.waitForFinished();
        }
        m_failure = failures.join(QStringLiteral("; then "));
        return false;
    }

    // Why start() failed.
    QString failure() const { return m_failure; }

    QString name() const { return m_name; }

    // The environment this program was started with, for a program on this
    // display (no Wayland, Qt's default rendering), with the display's
    // OpenGL or without it.
    QProcessEnvironment environment(bool openGL) const
    {
        QProcessEnvironment environment = UserEnvironment::environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_WIDGETS_RHI"));
        environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
        if (openGL)
            environment.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
        else
            environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        return environment;
    }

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
    bool startOnce(std::chrono::milliseconds deadline)
    {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            m_failure = QStringLiteral("no pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        const int readEnd = pipe[0];
        const int writeEnd = pipe[1];
        // Its output is not read: the log file keeps what it says.
        m_log.setAutoRemove(true);
        m_server.setStandardOutputFile(QProcess::nullDevice());
        if (m_log.isOpen() || m_log.open())
            m_server.setStandardErrorFile(m_log.fileName());
        else
            m_server.setStandardErrorFile(QProcess::nullDevice());
        // Only the server holds the pipe's write end, and the server ends
        // with the test program, even one that fails without destructors.
        m_server.setChildProcessModifier([writeEnd] {
            ::fcntl(writeEnd, F_SETFD, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QString::number(writeEnd), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("800x700x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
        ::close(writeEnd);
        const QDeadlineTimer until(deadline);
        const QByteArray number = readLine(readEnd, until);
        ::close(readEnd);
        if (number.isEmpty() || number.front() < '0' || number.front() > '9') {
            m_failure = until.hasExpired()
                            ? QStringLiteral("Xvfb took no display within %1 s").arg(deadline.count() / 1000)
                            : QStringLiteral("Xvfb ended without taking a display");
            m_failure += QStringLiteral("; it said: ") + QString::fromLocal8Bit(said());
            return false;
        }
        m_name = QLatin1Char(':') + QString::fromLatin1(number);
        m_connection = xcb_connect(qPrintable(m_name), nullptr);
        if (xcb_connection_has_error(m_connection)) {
            m_failure = QStringLiteral("cannot connect to the display %1").arg(m_name);
            xcb_disconnect(m_connection);
            m_connection = nullptr;
            return false;
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        return true;
    }

    // The line up to its end, without it; what came when the pipe ended or
    // the deadline passed.
    static QByteArray readLine(int fd, const QDeadlineTimer &deadline)
    {
        QByteArray line;
        for (;;) {
            pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
            const int waited = ::poll(&ready, 1, int(std::min<qint64>(deadline.remainingTime(), INT_MAX)));
            if (waited < 0 && errno == EINTR)
                continue;
            if (waited <= 0)
                return line;
            char bytes[32];
            const ssize_t got = ::read(fd, bytes, sizeof bytes);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return line;
            line.append(bytes, got);
            if (const qsizetype end = line.indexOf('\n'); end >= 0)
                return line.left(end);
        }
    }

    QByteArray said()
    {
        QFile log(m_log.fileName());
        return log.open(QIODevice::ReadOnly) ? log.readAll().right(2000).trimmed() : QByteArray();
    }

    template <typename Reply> using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

    template <typename Reply> static Owned<Reply> owned(Reply *reply) { return Owned<Reply>(reply, &std::free); }

    xcb_atom_t atom(const char *name)
    {
        const auto reply = owned(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 1, uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    QProcess m_server;
    QTemporaryFile m_log;
    QString m_name;
    QString m_failure;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
};

} // namespace TestKit
