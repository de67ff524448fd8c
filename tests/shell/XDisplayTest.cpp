// The real program on an X display of the test's own (Xvfb), with the
// display's OpenGL and without it (QT_XCB_GL_INTEGRATION=none, as on a
// display without GLX or EGL), started as a user starts it: the first time
// through the guide, later through the advertisement, each time to the
// portal and its news tab, whose page opens in the painted window. The app
// stays up and the page's pixels reach the screen. Its user's home is a
// fresh folder whose session names its folders of each kind inside it
// (config, data, cache, state, runtime): nothing new lands there, not the
// shaders Mesa and Qt cache with OpenGL, not the sound system's folder.

#include "AppConfig.h"
#include "KZAreaOperations.h"
#include "KZDBManager.h"
#include "KZHttpRequest.h"
#include "KZServerCodeOperations.h"
#include "TestKit.h"
#include "TestPlatform.h"
#include "UserDefaults.h"
#include "XvfbDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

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
        ASSERT_TRUE(display.start()) << display.failure().toStdString();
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
        if (!usersFolders.isEmpty()) {
            EXPECT_EQ(TestKit::entriesUnder(usersHome.path()), usersFolders);
        }
    }

    void launch()
    {
        QProcessEnvironment environment = display.environment(GetParam().openGL);
        environment.insert(QStringLiteral("HOME"), usersHome.path());
        for (const auto &[name, folder] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
                                           std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_STATE_HOME", "state"},
                                           std::pair{"XDG_RUNTIME_DIR", "runtime"}}) {
            const QString path = usersHome.filePath(QLatin1String(folder));
            QDir().mkpath(path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            environment.insert(QLatin1String(name), path);
        }
        usersFolders = TestKit::entriesUnder(usersHome.path());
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

    TestKit::XvfbDisplay display;
    testplatform::TestPlatform platform;
    // The user's home the program starts with, and what it held then.
    QTemporaryDir usersHome;
    QStringList usersFolders;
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
