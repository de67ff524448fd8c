// The wipe the push service ordered and nobody confirmed (the window closed
// or the process killed at its alert): the real program's next start on an X
// display of the test's own shows the notice above the guide, takes the tap
// on 知道了 and then looks and behaves as a first start; the start after that
// neither wipes nor tells again.

#include "AppPaths.h"
#include "CHKeychain.h"
#include "KZAreaOperations.h"
#include "KZDBManager.h"
#include "KZDeviceWipe.h"
#include "KZHttpRequest.h"
#include "KZLockScreenView.h"
#include "KZPushDispatch.h"
#include "KZRemoteScreen.h"
#include "KZServerCodeOperations.h"
#include "KitTesting.h"
#include "ProsodyServer.h"
#include "PushSender.h"
#include "ScopedOverride.h"
#include "TestKit.h"
#include "TestPlatform.h"
#include "UserDefaults.h"
#include "UserEnvironment.h"
#include "XvfbDisplay.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <tuple>

#include <gtest/gtest.h>

// Named: the file may be compiled in one batch with other tests of the real
// program on a display.
namespace wipeatstart {

bool nearlyWhite(QRgb pixel)
{
    return qRed(pixel) > 245 && qGreen(pixel) > 245 && qBlue(pixel) > 245;
}

// The program started in a home on the display, with its launch trace.
class Start {
public:
    Start(TestKit::XvfbDisplay &display, const QString &home) : m_display(display), m_home(home) {}
    ~Start() { stop(); }

    // Runs until its launch is over and its window shows.
    void launch()
    {
        QFile::remove(trace());
        QProcessEnvironment environment = UserEnvironment::environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), m_display.name());
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
        environment.insert(QStringLiteral("PORTAL_LAUNCH_TRACE"), trace());
        environment.remove(QStringLiteral("PORTAL_HOME"));
        m_app.setProcessEnvironment(environment);
        m_app.start(QStringLiteral(PORTAL_PATH), {QStringLiteral("--home"), m_home});
        ASSERT_TRUE(m_app.waitForStarted());
        ASSERT_TRUE(TestKit::waitUntil([&] { return reached("badgeCleared") || !running(); }, std::chrono::seconds(30)))
            << TestKit::readFile(trace()).toStdString();
        ASSERT_TRUE(running());
        ASSERT_TRUE(TestKit::waitUntil([&] { return (m_window = m_display.windowOf(m_app.processId())) != XCB_NONE; }));
        m_place = m_display.placeOf(m_window);
        ASSERT_EQ(m_place.size(), QSize(320, 568));
    }

    void stop()
    {
        if (m_app.state() == QProcess::NotRunning)
            return;
        m_app.terminate();
        if (!m_app.waitForFinished(15000)) {
            m_app.kill();
            m_app.waitForFinished();
        }
    }

    bool running() const { return m_app.state() == QProcess::Running; }
    // Whether it ended by itself, with status 0.
    bool endedWell()
    {
        return (m_app.state() == QProcess::NotRunning || m_app.waitForFinished(30000)) &&
               m_app.exitStatus() == QProcess::NormalExit && m_app.exitCode() == 0;
    }
    // What it logged at error level so far.
    QByteArray errors()
    {
        m_errors += m_app.readAllStandardError();
        return m_errors;
    }
    bool reached(const char *step) const { return TestKit::readFile(trace()).contains(QByteArray(step) + '\n'); }
    QString trace() const { return m_home + QStringLiteral("/launch-trace.txt"); }
    xcb_window_t window() const { return m_window; }

    QImage shot() { return m_display.grab(m_place); }
    // The window once it has drawn the same picture twice, 300 ms apart.
    QImage settled()
    {
        QImage last = shot();
        TestKit::waitUntil(
            [&] {
                QTest::qWait(300);
                QImage now = shot();
                const bool same = now == last;
                last = now;
                return same;
            },
            std::chrono::seconds(10));
        return last;
    }

private:
    TestKit::XvfbDisplay &m_display;
    QString m_home;
    QProcess m_app;
    QByteArray m_errors;
    xcb_window_t m_window = XCB_NONE;
    QRect m_place;
};

// A home whose start requests fail at once: nothing to reach.
bool writeUnreachableConfig(const QString &home)
{
    return TestKit::writeFile(home + QStringLiteral("/AppConfig.ini"),
                              "[platform]\nnodeDirectoryHost=127.0.0.1:9\nserviceCodeHost=127.0.0.1:9\n");
}

QString pendingItemIn(const QString &home)
{
    const TestKit::ScopedOverride used = TestKit::overrideHome(home);
    return CHKeychain::itemPath(QLatin1String(KZDeviceWipe::kPendingItem));
}

class WipeAtStartTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            GTEST_SKIP() << "needs Xvfb";
        ASSERT_TRUE(display.start()) << display.failure().toStdString();
    }

    TestKit::XvfbDisplay display;
    QTemporaryDir scratch;
};

TEST_P(WipeAtStartTest, TheNoticeIsOnTopAndTakesTheTapThenTheAppGoesOnAsAfterAFirstStart)
{
    // What a first start shows, in a home of its own.
    const QString firstHome = scratch.path() + QStringLiteral("/first");
    ASSERT_TRUE(writeUnreachableConfig(firstHome));
    QImage firstStart;
    {
        Start first(display, firstHome);
        first.launch();
        firstStart = first.settled();
    }
    ASSERT_FALSE(firstStart.isNull());

    // The session that takes the wipe and ends at its alert.
    const QString home = scratch.path() + QStringLiteral("/home");
    const QString appFile = home + QStringLiteral("/Documents/demo.app/index.html");
    ASSERT_TRUE(TestKit::writeFile(appFile, "x"));
    ASSERT_TRUE(TestKit::writeFile(home + QStringLiteral("/Library/Preferences/UserDefaults.ini"),
                                   "[General]\nkeyIsAutoLogin=true\nNotFirstUseFlag=true\n"));
    ASSERT_TRUE(writeUnreachableConfig(home));
    QString pattern;
    {
        const TestKit::ScopedOverride used = TestKit::overrideHome(home);
        KZLockScreenView::storePattern(QStringLiteral("1236"), KZLockScreenView::kPatternKey);
        pattern = CHKeychain::itemPath(QLatin1String(KZLockScreenView::kPatternItem));
    }
    ASSERT_TRUE(QFileInfo::exists(pattern));
    QProcess session;
    QProcessEnvironment environment = UserEnvironment::environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("WIPE_HOME"), home);
    environment.insert(QStringLiteral("WIPE_END"), QLatin1String(GetParam()));
    session.setProcessEnvironment(environment);
    session.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=WipeSessionChild.*")});
    ASSERT_TRUE(session.waitForFinished(60000));
    const QByteArray output = session.readAllStandardOutput();
    ASSERT_FALSE(output.contains("[  FAILED  ]")) << output.toStdString();
    const QString pending = pendingItemIn(home);
    ASSERT_TRUE(QFileInfo::exists(pending));

    // The next start wipes and shows the notice over the guide.
    {
        Start next(display, home);
        next.launch();
        EXPECT_TRUE(next.reached("wipeTold"));
        EXPECT_FALSE(QFileInfo::exists(appFile));
        EXPECT_FALSE(QFileInfo::exists(pattern)) << "the gesture lock would still ask for its pattern";
        const QImage told = next.settled();
        told.save(KitTesting::screenshotPath(QStringLiteral("wipe_notice_%1").arg(QLatin1String(GetParam()))));
        ASSERT_TRUE(told != firstStart) << "no notice shows";
        // The notice's card is the one white box over the dimmed guide; its
        // button is the card's bottom 44 points.
        int bottom = told.height() - 1;
        while (bottom > told.height() / 2 && !nearlyWhite(told.pixel(60, bottom)))
            --bottom;
        ASSERT_GT(bottom, told.height() / 2) << "no card below the middle of the window";
        display.tap(next.window(), QPoint(160, bottom - 22));
        EXPECT_TRUE(TestKit::waitUntil([&] { return !QFileInfo::exists(pending); }))
            << "the tap on 知道了 did not reach it";
        // Then the screen of a first start, and the guide follows the finger.
        const QImage confirmed = next.settled();
        confirmed.save(KitTesting::screenshotPath(QStringLiteral("wipe_confirmed_%1").arg(QLatin1String(GetParam()))));
        EXPECT_TRUE(confirmed == firstStart);
        display.drag(next.window(), QPoint(280, 300), QPoint(40, 300), 12, 15);
        const QImage turned = next.settled();
        turned.save(KitTesting::screenshotPath(QStringLiteral("wipe_guide_turned_%1").arg(QLatin1String(GetParam()))));
        EXPECT_TRUE(turned != firstStart) << "the guide did not turn to its second picture";
        EXPECT_TRUE(next.running());
    }

    // The start after that: no wipe, no notice.
    const QString kept = home + QStringLiteral("/Documents/kept.txt");
    ASSERT_TRUE(TestKit::writeFile(kept, "k"));
    {
        Start after(display, home);
        after.launch();
        EXPECT_FALSE(after.reached("wipeTold")) << TestKit::readFile(after.trace()).toStdString();
        EXPECT_TRUE(after.settled() == firstStart);
    }
    EXPECT_TRUE(QFileInfo::exists(kept));
}

INSTANTIATE_TEST_SUITE_P(EndAtTheAlert, WipeAtStartTest, ::testing::Values("close", "kill"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param) == "close" ? "WindowClosed" : "ProcessKilled";
                         });

// The wipe's notice dims the whole window around its white card: nothing in
// the window's bottom rows is white then.
bool noticeShown(const QImage &screen)
{
    for (int y = screen.height() - 30; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (nearlyWhite(screen.pixel(x, y)))
                return false;
    return true;
}

// The running program, a guest on a node of the test platform, with the push
// service of a real push server.
class WipeByPushTest : public FreshHomeTest {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            GTEST_SKIP() << "needs Xvfb";
        if (!testplatform::ProsodyServer::isInstalled())
            GTEST_SKIP() << "needs Prosody";
        ASSERT_TRUE(display.start()) << display.failure().toStdString();
        const QString host = QStringLiteral("127.0.0.1");
        ASSERT_TRUE(prosody.start(scratch.path(), {.hosts = {host}, .ports = 1, .tls = true}))
            << prosody.errorString().toStdString();
        platform.loadDemoData();
        platform.setPushServer(QStringLiteral("%1:%2").arg(host).arg(prosody.port()));
        ASSERT_TRUE(platform.start());
        const QString certificate = home.path() + QStringLiteral("/platform.pem");
        ASSERT_TRUE(platform.writeCertificate(certificate));
        const QString pushCertificate = home.path() + QStringLiteral("/push.pem");
        ASSERT_TRUE(TestKit::writeFile(pushCertificate, prosody.certificate().toPem()));
        ASSERT_TRUE(TestKit::writeFile(home.path() + QStringLiteral("/AppConfig.ini"),
                                       QStringLiteral("[platform]\nnodeDirectoryHost=%1\nserviceCodeHost=%1\n"
                                                      "pinnedCertificates=%2\n[push]\ncaCertificates=%3\n"
                                                      "[support]\nhelpHost=%1\nwebHost=%1\n")
                                           .arg(platform.host(), certificate, pushCertificate)
                                           .toUtf8()));
        // Nodes and province chosen: the app goes straight to its tabs.
        KZDBManager::initDBSettings();
        auto node = [&](const char *comCode, const char *proCode) {
            return KZHttpRequest::nodeFromEntry(QJsonObject{{QStringLiteral("id"), QLatin1String(comCode)},
                                                            {QStringLiteral("comCode"), QLatin1String(comCode)},
                                                            {QStringLiteral("comName"), QStringLiteral("节点")},
                                                            {QStringLiteral("proCode"), QLatin1String(proCode)},
                                                            {QStringLiteral("zurodirUrlHttps"), platform.host()},
                                                            {QStringLiteral("pushserverUrl"), platform.pushServer()}},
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

        service = std::make_unique<testplatform::PushSender>(
            host, prosody.port(), xmpp::TlsOptions{.required = true, .caCertificates = {prosody.certificate()}});
        service->start();
        ASSERT_TRUE(service->waitUntilOnline());
    }

    void TearDown() override
    {
        app.reset();
        platform.stop();
    }

    // The device's push address, once it has registered with the service.
    QString deviceAddress()
    {
        QString device;
        TestKit::waitUntil(
            [&] {
                for (const xmpp::Element &iq : service->iqs())
                    if (!iq.childText(QStringLiteral("username")).isEmpty())
                        device = iq.childText(QStringLiteral("username"));
                return !device.isEmpty();
            },
            std::chrono::seconds(30));
        return device;
    }
    int receiptsOf(const QString &pkid) const
    {
        int n = 0;
        for (const xmpp::Element &iq : service->iqs())
            n += iq.childText(QStringLiteral("pkid")) == pkid;
        return n;
    }
    // Whether a duplicate filter of the app's lists the message.
    bool recorded(const QString &pkid) const
    {
        QDirIterator files(AppPaths::documents(), {QStringLiteral("pkid.plist")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext())
            if (TestKit::readFile(files.next()).contains(pkid.toUtf8()))
                return true;
        return false;
    }

    TestKit::XvfbDisplay display;
    QTemporaryDir scratch;
    testplatform::ProsodyServer prosody;
    testplatform::TestPlatform platform;
    std::unique_ptr<testplatform::PushSender> service;
    std::unique_ptr<Start> app;
};

// A wipe whose pending item cannot be written (something else stands in the
// keychain's place for it) gets no receipt, shows no notice and is not
// recorded as handled; the service's next delivery of it is acted on.
TEST_F(WipeByPushTest, AWipeThatCannotBeKeptIsNeitherAcknowledgedNorToldAndIsTakenAtTheNextDelivery)
{
    app = std::make_unique<Start>(display, home.path());
    app->launch();
    const QString device = deviceAddress();
    ASSERT_FALSE(device.isEmpty()) << "the device did not register with the push service";
    const QString address = device + QStringLiteral("@127.0.0.1");
    const QString item = CHKeychain::itemPath(QLatin1String(KZDeviceWipe::kPendingItem));
    auto wipe = [&](const QString &pkid) {
        return QList<QPair<QString, QString>>{{QStringLiteral("subjecttype"), QStringLiteral("4")},
                                              {QStringLiteral("type"), QStringLiteral("6")},
                                              {QStringLiteral("sendTarget"), QString()},
                                              {QStringLiteral("namecode"), device},
                                              {QStringLiteral("pkid"), pkid}};
    };
    auto notice = [&](const QString &pkid) {
        return QList<QPair<QString, QString>>{{QStringLiteral("subjecttype"), QStringLiteral("1")},
                                              {QStringLiteral("type"), QStringLiteral("1")},
                                              {QStringLiteral("title"), QStringLiteral("通知")},
                                              {QStringLiteral("body"), QStringLiteral("正文")},
                                              {QStringLiteral("sendTarget"), QString()},
                                              {QStringLiteral("namecode"), device},
                                              {QStringLiteral("pkid"), pkid}};
    };

    ASSERT_TRUE(QDir().mkpath(item));
    service->sendMessage(address, wipe(QStringLiteral("p-wipe")));
    // Messages are handled in order: once a later one is acknowledged, the
    // wipe has been handled.
    service->sendMessage(address, notice(QStringLiteral("p-after")));
    ASSERT_TRUE(TestKit::waitUntil([&] { return receiptsOf(QStringLiteral("p-after")) == 1; }));
    EXPECT_EQ(receiptsOf(QStringLiteral("p-wipe")), 0);
    EXPECT_FALSE(recorded(QStringLiteral("p-wipe")));
    EXPECT_TRUE(recorded(QStringLiteral("p-after")));
    const QImage untold = app->settled();
    untold.save(KitTesting::screenshotPath(QStringLiteral("wipe_not_kept")));
    EXPECT_FALSE(noticeShown(untold));
    EXPECT_TRUE(app->errors().contains("the wipe could not be kept on disk")) << app->errors().toStdString();

    // The service sends it again, the keychain writable again.
    ASSERT_TRUE(QDir(item).removeRecursively());
    service->sendMessage(address, wipe(QStringLiteral("p-wipe")));
    ASSERT_TRUE(TestKit::waitUntil([&] { return receiptsOf(QStringLiteral("p-wipe")) == 1; }));
    EXPECT_TRUE(QFileInfo(item).isFile());
    EXPECT_TRUE(recorded(QStringLiteral("p-wipe")));
    const QImage told = app->settled();
    told.save(KitTesting::screenshotPath(QStringLiteral("wipe_kept")));
    EXPECT_TRUE(noticeShown(told));
    EXPECT_TRUE(app->running());
}

// The device locked by the push service and then wiped, as a lost phone is:
// the wipe leaves the lock, and the platform lifts it later, by its answer
// at the next start (it holds no lock) or by a push unlock (it still holds
// one at that start); the guide of a first start follows, and its province
// picker.
class LockedThenWipedTest : public WipeByPushTest, public ::testing::WithParamInterface<const char *> {
protected:
    // A lock ("4") or unlock ("5") of the push service, sent again while the
    // device is not online to take it, until the device has taken one.
    bool command(const QString &to, const QString &type)
    {
        int sent = 0;
        QString id;
        const auto send = [&] {
            id = QStringLiteral("lock-%1-%2").arg(type).arg(++sent);
            xmpp::Element iq(QStringLiteral("iq"), QLatin1String(xmpp::kClientNs));
            iq.setAttribute(QStringLiteral("type"), QStringLiteral("set"))
                .setAttribute(QStringLiteral("id"), id)
                .setAttribute(QStringLiteral("to"), to);
            xmpp::Element query(QStringLiteral("query"), QLatin1String(KZPushDispatch::kLockNamespace));
            query.addTextChild(QStringLiteral("bodytype"), QStringLiteral("4"));
            query.addTextChild(QStringLiteral("type"), type);
            iq.addChild(query);
            service->stream()->send(iq);
        };
        send();
        return TestKit::waitUntil(
            [&] {
                for (const xmpp::Element &iq : service->iqs()) {
                    if (iq.attribute(QStringLiteral("id")) != id)
                        continue;
                    if (iq.attribute(QStringLiteral("type")) == QLatin1String("result"))
                        return true;
                    send();
                    return false;
                }
                return false;
            },
            std::chrono::seconds(60));
    }
};

TEST_P(LockedThenWipedTest, ThePlatformStillLiftsTheLockAndTheGuideFollows)
{
    const bool byPush = QLatin1String(GetParam()) == QLatin1String("push");
    const QString checkPath = QLatin1String(testplatform::kServiceRoot) + QStringLiteral("user/checkDeviceLocked.do");

    // What a first start against the same platform shows.
    QImage firstStart;
    {
        const QString firstHome = scratch.path() + QStringLiteral("/first");
        ASSERT_TRUE(QDir().mkpath(firstHome));
        ASSERT_TRUE(
            QFile::copy(home.path() + QStringLiteral("/AppConfig.ini"), firstHome + QStringLiteral("/AppConfig.ini")));
        Start first(display, firstHome);
        first.launch();
        firstStart = first.settled();
    }
    ASSERT_FALSE(firstStart.isNull());

    app = std::make_unique<Start>(display, home.path());
    app->launch();
    const QString device = deviceAddress();
    ASSERT_FALSE(device.isEmpty()) << "the device did not register with the push service";
    const QString address = device + QStringLiteral("@127.0.0.1");
    const QString full = address + QStringLiteral("/kzmp");
    ASSERT_TRUE(command(full, QStringLiteral("4")));
    ASSERT_TRUE(TestKit::waitUntil([] { return KZRemoteScreen::isDeviceLocked(); }));
    const QImage locked = app->settled();
    locked.save(KitTesting::screenshotPath(QStringLiteral("locked_then_wiped_locked")));
    ASSERT_TRUE(locked != firstStart);

    service->sendMessage(address, {{QStringLiteral("subjecttype"), QStringLiteral("4")},
                                   {QStringLiteral("type"), QStringLiteral("6")},
                                   {QStringLiteral("sendTarget"), QString()},
                                   {QStringLiteral("namecode"), device},
                                   {QStringLiteral("pkid"), QStringLiteral("p-wipe")}});
    ASSERT_TRUE(TestKit::waitUntil([&] { return noticeShown(app->shot()); }, std::chrono::seconds(30)));
    const QImage told = app->settled();
    told.save(KitTesting::screenshotPath(QStringLiteral("locked_then_wiped_notice")));
    int bottom = told.height() - 1;
    while (bottom > told.height() / 2 && !nearlyWhite(told.pixel(60, bottom)))
        --bottom;
    ASSERT_GT(bottom, told.height() / 2) << "no card below the middle of the window";
    display.tap(app->window(), QPoint(160, bottom - 22));
    ASSERT_TRUE(app->endedWell()) << "知道了 did not wipe and end";
    EXPECT_FALSE(QFileInfo::exists(KZDBManager::databasePath()));
    EXPECT_TRUE(KZRemoteScreen::isDeviceLocked()) << "the wipe lifted the lock";

    const qsizetype checks = platform.requests(checkPath).size();
    if (byPush)
        platform.queueAnswer(
            checkPath, testplatform::Answer::failure(QStringLiteral("1000004"), QStringLiteral("该设备已被锁定")));
    app = std::make_unique<Start>(display, home.path());
    app->launch();
    ASSERT_TRUE(platform.waitForRequests(checkPath, int(checks) + 1, 30000)) << "the start did not ask about the lock";
    if (byPush) {
        // The lock's screen once the start has drawn it: on a loaded machine
        // a frame on the way there can hold still for a settled() look.
        EXPECT_TRUE(TestKit::waitUntil([&] { return app->shot() == locked; }, std::chrono::seconds(30)));
        EXPECT_TRUE(KZRemoteScreen::isDeviceLocked());
        ASSERT_TRUE(command(full, QStringLiteral("5"))) << "the push unlock did not reach the device";
    }
    ASSERT_TRUE(TestKit::waitUntil([] { return !KZRemoteScreen::isDeviceLocked(); }, std::chrono::seconds(30)));
    // Then the screen of a first start, and the guide follows the finger.
    ASSERT_TRUE(TestKit::waitUntil([&] { return app->settled() == firstStart; }, std::chrono::seconds(30)));
    display.drag(app->window(), QPoint(280, 300), QPoint(40, 300), 12, 15);
    const QImage turned = app->settled();
    turned.save(
        KitTesting::screenshotPath(QStringLiteral("locked_then_wiped_guide_%1").arg(QLatin1String(GetParam()))));
    EXPECT_TRUE(turned != firstStart) << "the guide did not turn to its second picture";
    // Its button offers the provinces; the one picked asks for its nodes.
    const QString companyPath = QLatin1String(testplatform::kNodeRoot) + QStringLiteral("node/getCompany.do");
    const qsizetype asked = platform.requests(companyPath).size();
    display.tap(app->window(), QPoint(160, 497));
    app->settled();
    display.tap(app->window(), QPoint(286, 330));
    ASSERT_TRUE(platform.waitForRequests(companyPath, int(asked) + 1, 30000)) << "no province was picked";
    EXPECT_FALSE(
        platform.requests(companyPath).constLast().jsonBody().value(QStringLiteral("proCode")).toString().isEmpty())
        << "the picker offered no city";
    EXPECT_TRUE(app->running());

    // The lift done and a node picked, the nodes kept for the lock go; a
    // wipe without a lock then leaves none of them either.
    const QString nodesItem = QLatin1String(KZDeviceWipe::kDeviceNodesItem);
    EXPECT_TRUE(TestKit::waitUntil([&] { return !CHKeychain::load(nodesItem).isValid(); }, std::chrono::seconds(30)))
        << "the kept nodes outlived the pick";
    service->sendMessage(address, {{QStringLiteral("subjecttype"), QStringLiteral("4")},
                                   {QStringLiteral("type"), QStringLiteral("6")},
                                   {QStringLiteral("sendTarget"), QString()},
                                   {QStringLiteral("namecode"), device},
                                   {QStringLiteral("pkid"), QStringLiteral("p-wipe-again")}});
    ASSERT_TRUE(TestKit::waitUntil([&] { return noticeShown(app->shot()); }, std::chrono::seconds(30)));
    const QImage toldAgain = app->settled();
    bottom = toldAgain.height() - 1;
    while (bottom > toldAgain.height() / 2 && !nearlyWhite(toldAgain.pixel(60, bottom)))
        --bottom;
    ASSERT_GT(bottom, toldAgain.height() / 2) << "no card below the middle of the window";
    display.tap(app->window(), QPoint(160, bottom - 22));
    ASSERT_TRUE(app->endedWell()) << "知道了 did not wipe and end";
    EXPECT_FALSE(KZRemoteScreen::isDeviceLocked());
    EXPECT_FALSE(CHKeychain::load(nodesItem).isValid()) << "the wipe kept the nodes without a lock";
}

INSTANTIATE_TEST_SUITE_P(Unlocked, LockedThenWipedTest, ::testing::Values("answer", "push"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param) == "push" ? "ByPush" : "ByTheStartsAnswer";
                         });

} // namespace wipeatstart
