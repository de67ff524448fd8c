// The real program on an X display of the test's own (Xvfb), with the
// display's OpenGL and without it (QT_XCB_GL_INTEGRATION=none, as on a
// display without GLX or EGL), started as a user starts it: the first time
// through the guide, later through the advertisement, each time to the
// portal and its news tab, whose page opens in the painted window. The app
// stays up and the page's pixels reach the screen.

#include "AppConfig.h"
#include "KZAreaOperations.h"
#include "KZDBManager.h"
#include "KZHttpRequest.h"
#include "KZServerCodeOperations.h"
#include "TestKit.h"
#include "TestPlatform.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace {

template <typename Reply> using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> Owned<Reply> owned(Reply *reply)
{
    return Owned<Reply>(reply, &std::free);
}

// An Xvfb server; it says its display number on its output once it takes
// connections.
class Display {
public:
    ~Display()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
        m_server.kill();
        m_server.waitForFinished();
    }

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

    // The pointer pressed at `from`, moved to `to` in steps and released there.
    void drag(xcb_window_t window, const QPoint &from, const QPoint &to)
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
        };
        send(XCB_BUTTON_PRESS, from, 0);
        if (from != to) {
            constexpr int kSteps = 8;
            for (int step = 1; step <= kSteps; ++step)
                send(XCB_MOTION_NOTIFY, from + (to - from) * step / kSteps, XCB_BUTTON_MASK_1);
        }
        send(XCB_BUTTON_RELEASE, to, XCB_BUTTON_MASK_1);
        xcb_flush(m_connection);
    }

private:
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

// Pixels of `colour` in `picture`, each channel within 24.
int pixelsOf(const QImage &picture, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            count += qAbs(qRed(pixel) - qRed(colour)) < 24 && qAbs(qGreen(pixel) - qGreen(colour)) < 24 &&
                     qAbs(qBlue(pixel) - qBlue(colour)) < 24;
        }
    return count;
}

struct DisplayCase {
    const char *name;
    bool openGL;
};

void PrintTo(const DisplayCase &row, std::ostream *out)
{
    *out << row.name;
}

class XDisplayTest : public FreshHomeTest, public ::testing::WithParamInterface<DisplayCase> {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            GTEST_SKIP() << "needs Xvfb";
        ASSERT_TRUE(display.start());
        platform.loadDemoData();
        ASSERT_TRUE(platform.start());
        const QString host = platform.host();
        const QString certificate = home.path() + QStringLiteral("/platform.pem");
        ASSERT_TRUE(platform.writeCertificate(certificate));
        ASSERT_TRUE(TestKit::writeFile(home.path() + QStringLiteral("/AppConfig.ini"),
                                       QStringLiteral("[platform]\nnodeDirectoryHost=%1\nserviceCodeHost=%1\n"
                                                      "pinnedCertificates=%2\n[support]\nhelpHost=%1\nwebHost=%1\n")
                                           .arg(host, certificate)
                                           .toUtf8()));
    }

    // Nodes and province chosen: the app goes straight to its tabs.
    void skipTheGuide()
    {
        const QString host = platform.host();
        KZDBManager::initDBSettings();
        auto node = [&host](const char *comCode, const char *proCode) {
            return KZHttpRequest::nodeFromEntry(QJsonObject{{QStringLiteral("id"), QLatin1String(comCode)},
                                                            {QStringLiteral("comCode"), QLatin1String(comCode)},
                                                            {QStringLiteral("comName"), QStringLiteral("节点")},
                                                            {QStringLiteral("proCode"), QLatin1String(proCode)},
                                                            {QStringLiteral("zurodirUrlHttps"), host}},
                                                QStringLiteral("3201"));
        };
        ASSERT_TRUE(KZServerCodeOperations::insertServerCodeQN(node("000000", "00")));
        ASSERT_TRUE(KZServerCodeOperations::insertServerCode(node("320101", "3201")));
        for (const auto &[id, parent, code] : {std::tuple{"1", "0", "32"}, std::tuple{"11", "32", "3201"}}) {
            KZAreaModel area;
            area.proId = QLatin1String(id);
            area.parentPro = QLatin1String(parent);
            area.proCode = QLatin1String(code);
            area.proName = QStringLiteral("江苏");
            area.isSelected = area.proCode == QLatin1String("3201") ? 1 : 0;
            ASSERT_TRUE(KZAreaOperations::insertAreaData(area));
        }
        KZDBManager::closeDB();
        UserDefaults &defaults = UserDefaults::standardUserDefaults();
        defaults.setBool(true, QStringLiteral("NotFirstUseFlag"));
        ASSERT_TRUE(defaults.synchronize());
    }

    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
        platform.stop();
    }

    void launch()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_WIDGETS_RHI"));
        environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
        if (GetParam().openGL)
            environment.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
        else
            environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
        environment.remove(QStringLiteral("PORTAL_HOME"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        app.setStandardErrorFile(errorsPath());
        app.start(portalPath(), {QStringLiteral("--home"), home.path()});
    }

    static QString portalPath()
    {
        const QString given = qEnvironmentVariable("PORTAL_EXECUTABLE");
        if (!given.isEmpty())
            return given;
        return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../../portal")).absoluteFilePath();
    }
    // The program's shown window and its place.
    bool findWindow()
    {
        if (!app.waitForStarted())
            return false;
        if (!TestKit::waitUntil([&] { return (window = display.windowOf(app.processId())) != XCB_NONE || !running(); },
                                std::chrono::seconds(30)) ||
            !running())
            return false;
        place = display.placeOf(window);
        return place.size() == QSize(320, 568);
    }

    // Whether the window shows at least `count` pixels of `colour` in `area`
    // (in the window's coordinates); waitFor waits up to 30 s for it. Both
    // are false as soon as the app has ended.
    bool shows(const QRect &area, QRgb colour, int count)
    {
        return running() && pixelsOf(display.grab(area.translated(place.topLeft())), colour) >= count;
    }
    bool waitFor(const QRect &area, QRgb colour, int count)
    {
        return TestKit::waitUntil([&] { return !running() || shows(area, colour, count); }, std::chrono::seconds(30)) &&
               running();
    }

    // The news tab tapped on the portal: the tab is chosen, its page's
    // heading shows on its white page where the portal's banner was, and
    // the app stays up. The engine found Qt's shared OpenGL context when it
    // started (Qt warns otherwise), with or without OpenGL on the display.
    void openTheNewsTab()
    {
        display.tap(window, QPoint(160, 568 - 25));
        const QRect heading(0, 64, 320, 100);
        const QRect blank(260, 80, 60, 60);
        auto newsShows = [&] {
            return shows(kNewsTab, kChosenTab, 40) && shows(blank, qRgb(0xff, 0xff, 0xff), 3000) &&
                   shows(heading, kBlue, 20);
        };
        EXPECT_TRUE(TestKit::waitUntil([&] { return !running() || newsShows(); }, std::chrono::seconds(30)));
        // The app still up through the frames after the page's first.
        EXPECT_FALSE(TestKit::waitUntil([&] { return !running(); }, std::chrono::seconds(2)));
        ASSERT_TRUE(running()) << "the app ended as the page opened";
        EXPECT_TRUE(newsShows());
        EXPECT_EQ(display.placeOf(display.windowOf(app.processId())).topLeft(), place.topLeft());
        const QByteArray errors = TestKit::readFile(errorsPath());
        EXPECT_FALSE(errors.contains("AA_ShareOpenGLContexts")) << errors.toStdString();
    }

    QString errorsPath() const { return home.path() + QStringLiteral("/stderr.txt"); }
    bool running() const { return app.state() == QProcess::Running; }
    // The blue of the news page's heading and the guide's first picture.
    static constexpr QRgb kBlue = qRgb(0x1e, 0x7c, 0xe8);
    // The tab bar's icons of 门户 and 资讯, in this blue when chosen.
    static constexpr QRgb kChosenTab = qRgb(0x00, 0x74, 0xe1);
    static inline const QRect kPortalTab{36, 524, 34, 28};
    static inline const QRect kNewsTab{144, 524, 32, 28};

    Display display;
    testplatform::TestPlatform platform;
    QProcess app;
    xcb_window_t window = XCB_NONE;
    QRect place;
};

// A later start: the advertisement, then the portal; the news tab tapped
// once the portal shows, as a user sees and taps it.
TEST_P(XDisplayTest, TheNewsPageOpensAndShows)
{
    skipTheGuide();
    launch();
    ASSERT_TRUE(findWindow());
    ASSERT_TRUE(waitFor(kPortalTab, kChosenTab, 120)) << "the portal did not show";
    openTheNewsTab();
}

// A first start as a user goes through it: the guide, its second picture,
// "立即体验", a province and "确定", then the news tab.
TEST_P(XDisplayTest, TheFirstStartGoesThroughTheGuideToTheNewsPage)
{
    launch();
    ASSERT_TRUE(findWindow());
    // The guide's pictures: a blue circle on the first, a green one on the second.
    const QRect circle(100, 130, 120, 120);
    ASSERT_TRUE(waitFor(circle, kBlue, 10000)) << "the guide did not show";
    display.drag(window, QPoint(260, 300), QPoint(40, 300));
    ASSERT_TRUE(waitFor(circle, qRgb(0x2f, 0xb3, 0x6a), 10000)) << "the guide's second picture did not show";
    display.tap(window, QPoint(160, 488)); // 立即体验
    ASSERT_TRUE(waitFor(QRect(240, 312, 80, 38), qRgb(0x00, 0x7a, 0xff), 20)) << "the province picker did not show";
    display.tap(window, QPoint(290, 330)); // 确定
    // Once the guide has slid off the tab bar.
    ASSERT_TRUE(waitFor(kPortalTab, kChosenTab, 120)) << "the portal did not show";
    openTheNewsTab();
}

INSTANTIATE_TEST_SUITE_P(OpenGL, XDisplayTest,
                         ::testing::Values(DisplayCase{"WithOpenGL", true}, DisplayCase{"WithoutOpenGL", false}),
                         [](const ::testing::TestParamInfo<DisplayCase> &info) { return info.param.name; });

} // namespace
