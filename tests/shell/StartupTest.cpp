// The launch of the real program against the test platform, from prepared
// app homes: the steps it takes (its launch trace) and the requests the
// platform receives.

#include "AlertView.h"
#include "AppConfig.h"
#include "AppPaths.h"
#include "CHKeychain.h"
#include "DemoPlatform.h"
#include "HTNetwork.h"
#include "KZAreaOperations.h"
#include "KZDBManager.h"
#include "KZHttpRequest.h"
#include "KZPushDispatch.h"
#include "KZPushSession.h"
#include "KZServerCodeOperations.h"
#include "KZThreeDESCrypt.h"
#include "KZWindow.h"
#include "KZXMPPManager.h"
#include "KitTesting.h"
#include "Log.h"
#include "TestKit.h"
#include "TestPlatform.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <QRegularExpression>
#include <csignal>
#include <cstdio>

#include <gtest/gtest.h>
#include <unistd.h>

using testplatform::Answer;
using testplatform::RecordedRequest;

namespace {

// The device id saved, encrypted, in the keychain of homes with stored nodes. The test expects it
// unchanged after the launch and expects it as the "deviceId" body of every lock check. It has the
// same lowercase 8-4-4-4-12 hex form that a fresh install's generated id is checked against.
const QString kStoredDeviceId = QStringLiteral("5d1c2a7e-93b4-4f0e-8a61-2b7c9d0e4f13");

// Bit flags combined with "|" and tested one bit at a time by prepareHome. FreshInstall is zero,
// so FreshInstall | RemoteLocked is 2 and means a lock flag with no stored nodes. StoredNodes |
// AutoLoginOn is 5.
enum Home : unsigned {
    FreshInstall = 0,
    StoredNodes = 1,  // nodes, the chosen node entry, "NotFirstUseFlag", a device id
    RemoteLocked = 2, // the keychain's lock flag "1"
    AutoLoginOn = 4,  // a phone login to repeat
};

// One parameter row of StartupTest: the home to prepare, plus the trace and requests the launch
// must produce from it. PrintTo and TestKit::RowName show the row by its name.
struct LaunchCase {
    const char *name;
    // A combination of Home flags.
    unsigned home;
    // Steps in order; "?step" only when the machine reports a network (the
    // version check asks reachability first).
    QStringList trace;
    // Service paths the platform gets, in any order; "?path" as above.
    QStringList requests;
    // Pairs (earlier, later) where the later request follows from the answer
    // to the earlier one.
    QList<QPair<QString, QString>> causal = {};
    // A step the first painted frame comes before, and one it follows, if any.
    QString paintedBefore = {};
    // An empty string skips the frame-order check on that side.
    QString paintedAfter = {};
};

// Cases print as their names.
void PrintTo(const LaunchCase &row, std::ostream *out)
{
    *out << row.name;
}

// Prefixes a node-directory file with kNodeRoot. The test picks this root for any expected path
// beginning "node/".
QString nodePath(const QString &file)
{
    return QLatin1String(testplatform::kNodeRoot) + file;
}

// Prefixes every other service file with kServiceRoot.
QString servicePath(const QString &file)
{
    return QLatin1String(testplatform::kServiceRoot) + file;
}

// The steps every launch traces first, with windowShown last. This is the order on the main
// branch; firstStart moves windowShown earlier for the guide.
QStringList commonStart()
{
    return {
        QStringLiteral("isFirstGoingApp"), QStringLiteral("window"),         QStringLiteral("thirdShareReg"),
        QStringLiteral("logOpen"),         QStringLiteral("initDBSettings"), QStringLiteral("getUserSettingMode"),
        QStringLiteral("initLocalFile"),   QStringLiteral("startListening"), QStringLiteral("setTheme"),
        QStringLiteral("getDeviceToken"),  QStringLiteral("setupStream"),    QStringLiteral("requestNetStatus"),
        QStringLiteral("netFlowQueue"),    QStringLiteral("windowShown"),    QStringLiteral("getProCodeListRequest")};
}

// The guide launch's steps, built from commonStart with the window shown and the guide put in
// before logOpen.
QStringList firstStart()
{
    QStringList steps = commonStart();
    steps.removeAll(QStringLiteral("windowShown"));
    // After the removal logOpen sits at index 3, so this gives isFirstGoingApp, window,
    // thirdShareReg, windowShown, logOpen. Looking up logOpen again on the next line finds it at
    // 4, which puts goGuideView between windowShown and logOpen.
    steps.insert(steps.indexOf(QStringLiteral("logOpen")), QStringLiteral("windowShown"));
    steps.insert(steps.indexOf(QStringLiteral("logOpen")), QStringLiteral("goGuideView"));
    // The guide path ends with the same four steps as the main branch. It has no version check,
    // advert, location, lock check or login step.
    return steps + QStringList{QStringLiteral("registerAPNS"), QStringLiteral("observeNetworkState"),
                               QStringLiteral("lockTheDevice"), QStringLiteral("badgeCleared")};
}

// The launch of a home that has been used before. Only the login step differs:
// getAccountListRequest without automatic login and autoLoginRequest with it. The "?" on
// checkCurrentVersion keeps that step only when the machine reports a network.
QStringList mainBranch(const QString &loginStep)
{
    return commonStart() + QStringList{QStringLiteral("goMainView"),
                                       QStringLiteral("?checkCurrentVersion"),
                                       QStringLiteral("goAdView"),
                                       QStringLiteral("getLocationInfo"),
                                       QStringLiteral("registerAPNS"),
                                       QStringLiteral("observeNetworkState"),
                                       QStringLiteral("lockTheDevice"),
                                       QStringLiteral("checkDeviceLocked"),
                                       loginStep,
                                       QStringLiteral("nodeTimerChanged"),
                                       QStringLiteral("badgeCleared")};
}

// Entries of the province list: one province with one node entry below it,
// or two provinces without entries.
QJsonArray provinceList(bool single)
{
    // areaId is the id with "00" appended, so "11" becomes "1100". roleCode is "0" for every
    // entry.
    auto entry = [](const char *id, const char *parent, const char *code, const char *name) {
        return QJsonObject{{QStringLiteral("id"), QLatin1String(id)},
                           {QStringLiteral("areaId"), QLatin1String(id) + QStringLiteral("00")},
                           {QStringLiteral("parentPro"), QLatin1String(parent)},
                           {QStringLiteral("proCode"), QLatin1String(code)},
                           {QStringLiteral("proName"), QString::fromUtf8(name)},
                           {QStringLiteral("roleCode"), QStringLiteral("0")}};
    };
    // The single form's second entry names province code "32" as its parent and has proCode
    // "3201". That code is the one the tests expect the app to request nodes for and to choose.
    if (single)
        return {entry("1", "0", "32", "江苏"), entry("11", "32", "3201", "江苏节点")};
    return {entry("1", "0", "32", "江苏"), entry("2", "0", "33", "浙江")};
}

// Both entries point their HTTPS URL at the test platform host and their push server at a fixed
// loopback address. Only the entry with comCode "000000" gets id "100"; any other gets "1101".
QJsonObject launchNodeEntry(const QString &host, const QString &comCode, const QString &proCode)
{
    return QJsonObject{
        {QStringLiteral("id"), comCode == QLatin1String("000000") ? QStringLiteral("100") : QStringLiteral("1101")},
        {QStringLiteral("comCode"), comCode},
        {QStringLiteral("comName"), QStringLiteral("节点")},
        {QStringLiteral("proCode"), proCode},
        {QStringLiteral("zurodirUrlHttps"), host},
        {QStringLiteral("pushserverUrl"), QStringLiteral("127.0.0.1:5222")}};
}

// Runs the real portal program once per LaunchCase against a TestPlatform. The home comes from
// FreshHomeTest. SetUp starts the platform, sets its answers and writes the config before
// prepareHome fills the home. TearDown kills the app if it is still running, then stops the
// platform.
class StartupTest : public FreshHomeTest, public ::testing::WithParamInterface<LaunchCase> {
protected:
    void SetUp() override
    {
        // A fatal failure here stops SetUp, and gtest then skips the test body.
        ASSERT_TRUE(platform.start());
        // Copied so the getCompany handler below can capture it by value.
        const QString host = platform.host();
        // Homes without stored nodes get the single-province list, so the app can pick its only
        // node entry. Stored-node homes get two provinces without entries.
        platform.setAnswer(nodePath(QStringLiteral("node/getPro.do")),
                           Answer::envelope(provinceList(!(GetParam().home & StoredNodes))));
        // The first entry is always the "000000" one with proCode "00". The second echoes the
        // proCode the app sent, so the node the app stores follows what it asked for.
        platform.setHandler(nodePath(QStringLiteral("node/getCompany.do")), [host](const RecordedRequest &request) {
            const QString proCode = request.jsonBody().value(QStringLiteral("proCode")).toString();
            return Answer::envelope(QJsonArray{launchNodeEntry(host, QStringLiteral("000000"), QStringLiteral("00")),
                                               launchNodeEntry(host, QStringLiteral("320101"), proCode)});
        });
        // An empty object for the lock check. In the locked case the test then expects the
        // keychain flag to go from "1" to "0".
        platform.setAnswer(servicePath(QStringLiteral("user/checkDeviceLocked.do")), Answer::envelope(QJsonObject()));
        platform.setAnswer(servicePath(QStringLiteral("extuser/getAccountList.do")), Answer::envelope(QJsonArray()));
        // A version answer with no version. With stored nodes and a network, the test expects
        // updateVersion "0.0" from it.
        platform.setAnswer(servicePath(QStringLiteral("app/getAppVersion.do")), Answer::envelope(QJsonObject()));
        // A login answer with a user id and token, so the automatic login succeeds. AutomaticLogin
        // then expects a login event and two desktop requests.
        platform.setAnswer(servicePath(QStringLiteral("extuser/userLoginV3.do")),
                           Answer::envelope(QJsonObject{{QStringLiteral("nameCode"), QStringLiteral("13800000000")},
                                                        {QStringLiteral("id"), QStringLiteral("u1")},
                                                        {QStringLiteral("tokenId"), QStringLiteral("t1")}}));
        // Answers every behaviour event; receivedPaths tells them apart by opt_type.
        platform.setAnswer(servicePath(QStringLiteral("category/uploadappinfo.do")),
                           Answer::envelope(QJsonObject{{QStringLiteral("state"), 1}}));

        // The two-argument arg fills both "%1" with the platform host and "%2" with the
        // certificate path. Both hosts therefore lead to the same test platform.
        const QString config = QStringLiteral("[platform]\nnodeDirectoryHost=%1\nserviceCodeHost=%1\n"
                                              "pinnedCertificates=%2\n")
                                   .arg(host, home.path() + QStringLiteral("/platform.pem"));
        // Writes the certificate named by pinnedCertificates into the home, where the config
        // points.
        ASSERT_TRUE(platform.writeCertificate(home.path() + QStringLiteral("/platform.pem")));
        ASSERT_TRUE(TestKit::writeFile(home.path() + QStringLiteral("/AppConfig.ini"), config.toUtf8()));
        // File logging on, so the log can be searched afterwards.
        ASSERT_TRUE(TestKit::writeFile(Log::markerPath(), ""));
        // Comes last because prepareHome needs platform.host(), which is only read here after
        // start().
        prepareHome(GetParam().home);
    }

    void TearDown() override
    {
        // The test body normally stops the app itself. After a failed assertion it can still be
        // running and would outlive the platform.
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
        platform.stop();
    }

    // Writes what an earlier launch would have left: node and area tables, the keychain item and
    // the defaults. A home without StoredNodes gets at most the keychain lock flag.
    void prepareHome(unsigned kind)
    {
        if (!(kind & StoredNodes)) {
            // A fresh install has nothing at all, or the lock flag alone.
            if (kind & RemoteLocked)
                CHKeychain::save(QStringLiteral("com.app.outside"),
                                 QVariantMap{{QStringLiteral("com.app.outside.locked"), QStringLiteral("1")}});
            return;
        }
        // Opens this home's database for the inserts. It is closed again once the rows are in.
        KZDBManager::initDBSettings();
        const QString host = platform.host();
        // Stores the "000000" entry under province code "3201", then the "320101" entry with
        // proCode "3201". These are the nodes a stored-node launch starts from.
        ASSERT_TRUE(KZServerCodeOperations::insertServerCodeQN(KZHttpRequest::nodeFromEntry(
            launchNodeEntry(host, QStringLiteral("000000"), QStringLiteral("00")), QStringLiteral("3201"))));
        ASSERT_TRUE(KZServerCodeOperations::insertServerCode(
            KZHttpRequest::nodeFromEntry(launchNodeEntry(host, QStringLiteral("320101"), QStringLiteral("3201")))));
        for (const QJsonValue &value : provinceList(true)) {
            const QJsonObject entry = value.toObject();
            KZAreaModel area;
            area.proId = entry.value(QStringLiteral("id")).toString();
            area.parentPro = entry.value(QStringLiteral("parentPro")).toString();
            area.proCode = entry.value(QStringLiteral("proCode")).toString();
            area.proName = entry.value(QStringLiteral("proName")).toString();
            // Of the single list's two rows, only proCode "3201" is marked selected; province "32"
            // gets 0.
            area.isSelected = area.proCode == QLatin1String("3201") ? 1 : 0;
            ASSERT_TRUE(KZAreaOperations::insertAreaData(area));
        }
        KZDBManager::closeDB();

        // Encrypted as the app stores it. The test later decrypts it with the same class and
        // compares it with kStoredDeviceId.
        QVariantMap item{{QStringLiteral("com.app.outside.devicetoken"), KZThreeDESCrypt::encrypt(kStoredDeviceId)}};
        // The lock flag goes into the same keychain item as the device token. A save without it
        // would leave no flag.
        if (kind & RemoteLocked)
            item.insert(QStringLiteral("com.app.outside.locked"), QStringLiteral("1"));
        CHKeychain::save(QStringLiteral("com.app.outside"), item);

        UserDefaults &defaults = UserDefaults::standardUserDefaults();
        // This flag sends the launch down mainBranch rather than the guide. These calls take the
        // value first and the key second.
        defaults.setBool(true, QStringLiteral("NotFirstUseFlag"));
        if (kind & AutoLoginOn) {
            // Here the key "ThirdLoginType" gets the value "PhoneLogin". The last user and
            // password are stored encrypted, the same way the app stores them.
            defaults.setBool(true, QStringLiteral("keyIsAutoLogin"));
            defaults.setObject(QStringLiteral("PhoneLogin"), QStringLiteral("ThirdLoginType"));
            defaults.setObject(KZThreeDESCrypt::encrypt(QStringLiteral("13800000000")),
                               QStringLiteral("keyLastUserId"));
            defaults.setObject(KZThreeDESCrypt::encrypt(QStringLiteral("secret-1")), QStringLiteral("keyLastPasswd"));
        }
        // The defaults must be on disk before the app process starts and reads them.
        ASSERT_TRUE(defaults.synchronize());
    }

    // PORTAL_EXECUTABLE wins when set. Otherwise the program is looked for two folders above this
    // test binary.
    static QString portalPath()
    {
        const QString given = qEnvironmentVariable("PORTAL_EXECUTABLE");
        if (!given.isEmpty())
            return given;
        // The test program lives in tests/shell of the build folder, the app at its top.
        return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../../portal")).absoluteFilePath();
    }

    // The steps in order, without the first painted frame, which comes
    // whenever the window system gets to it.
    QStringList traceLines() const
    {
        // SkipEmptyParts drops the empty piece after the final newline. firstFrame is removed
        // because its place varies; paintedBefore and paintedAfter check its place separately.
        QStringList lines =
            QString::fromUtf8(TestKit::readFile(tracePath())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.removeAll(QStringLiteral("firstFrame"));
        return lines;
    }
    // Handed to the app through PORTAL_LAUNCH_TRACE, so each case writes its trace inside its own
    // home.
    QString tracePath() const { return home.path() + QStringLiteral("/launch-trace.txt"); }

    // Expected lines with the network-dependent ones resolved.
    static QStringList resolve(const QStringList &lines, bool network)
    {
        // With network, {"a", "?b"} becomes {"a", "b"}; without network it becomes {"a"}.
        QStringList resolved;
        for (const QString &line : lines) {
            if (!line.startsWith(QLatin1Char('?')))
                resolved.append(line);
            else if (network)
                resolved.append(line.mid(1));
        }
        return resolved;
    }

    QStringList receivedPaths() const
    {
        QStringList paths;
        for (const RecordedRequest &request : platform.requests()) {
            // Keeps everything from the fourth '/'-separated field on, so "/x/y/node/getPro.do"
            // becomes "node/getPro.do". That is the form used by the expected lists.
            QString path = request.path.section(QLatin1Char('/'), 3);
            // Behaviour events are told apart by their operation code.
            if (path == QLatin1String("category/uploadappinfo.do"))
                path += QLatin1Char('#') + request.jsonBody().value(QStringLiteral("opt_type")).toString();
            paths.append(path);
        }
        return paths;
    }

    // Records every request in arrival order and answers it with what SetUp configured.
    testplatform::TestPlatform platform;
    // The launched portal process; TearDown kills it if the test left it running.
    QProcess app;
};

// Starts the app and waits for its trace and requests. It checks what the answers left in the home
// and the modules loaded, then stops the app with SIGTERM. After that it compares the trace, the
// request set and order, the request bodies, the device id and the log.
TEST_P(StartupTest, LaunchStepsAndRequests)
{
    const LaunchCase &c = GetParam();
    const QString portal = portalPath();
    ASSERT_TRUE(QFileInfo::exists(portal)) << "build the portal program first: " << portal.toStdString();
    // Read in the test process. It decides which "?" entries are expected for both the trace and
    // the requests.
    const bool network = HTNetwork::isNetworkAvailable();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the window be created without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
    environment.insert(QStringLiteral("PORTAL_LAUNCH_TRACE"), tracePath());
    // Removed so the --home argument is the only home the app is given.
    environment.remove(QStringLiteral("PORTAL_HOME"));
    app.setProcessEnvironment(environment);
    // Standard output goes straight to the test's output. Standard error stays buffered for
    // readAllStandardError after the stop.
    app.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    app.start(portal, {QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(app.waitForStarted());

    const QStringList expectedTrace = resolve(c.trace, network);
    // Waits only until enough lines exist. The exact comparison comes after the stop, so lines
    // still being written are not missed. A timeout prints what was traced.
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return traceLines().size() >= expectedTrace.size(); }, std::chrono::seconds(20)))
        << traceLines().join(QLatin1Char(' ')).toStdString();
    const QStringList expectedRequests = resolve(c.requests, network);
    QStringList expectedPaths;
    for (const QString &path : expectedRequests)
        expectedPaths.append(path.section(QLatin1Char('#'), 0, 0));
    for (const QString &path : expectedPaths) {
        // Duplicates count: AutomaticLogin lists kDesktop twice, so the wait is for two desktop
        // requests. The loop repeats that same wait on the second copy.
        const int count = int(expectedPaths.count(path));
        const QString full = (path.startsWith(QLatin1String("node/")) ? QLatin1String(testplatform::kNodeRoot)
                                                                      : QLatin1String(testplatform::kServiceRoot)) +
                             path;
        // Waits up to 15000 ms per path; a missing request is reported by name and the test goes
        // on.
        EXPECT_TRUE(platform.waitForRequests(full, count, 15000)) << path.toStdString();
    }

    // The answers that leave a mark in the app home have been taken in.
    auto keychainItem = [] { return CHKeychain::load(QStringLiteral("com.app.outside")).toMap(); };
    // Only a stored-node home sends the lock check. So only there can the platform's empty answer
    // turn the stored "1" into "0".
    if ((c.home & RemoteLocked) && (c.home & StoredNodes)) {
        EXPECT_TRUE(TestKit::waitUntil(
            [&] { return keychainItem().value(QStringLiteral("com.app.outside.locked")) == QStringLiteral("0"); },
            std::chrono::seconds(15)))
            << "the lock put up from the keychain flag is taken down when the platform says unlocked";
    }
    auto updateVersion = [] {
        // Resets the defaults so each poll reads the file the app wrote, not a copy cached in this
        // process.
        UserDefaults::resetStandardUserDefaults();
        return UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("updateVersion"));
    };
    // Needs a network because the version request is one of the "?" entries.
    if ((c.home & StoredNodes) && network) {
        // An answer without a version.
        EXPECT_TRUE(
            TestKit::waitUntil([&] { return updateVersion() == QStringLiteral("0.0"); }, std::chrono::seconds(15)));
    }

    // The heavy Qt modules load with their first use, which no launch makes.
    const QByteArray maps = TestKit::readFile(QStringLiteral("/proc/%1/maps").arg(app.processId()));
    // Read from /proc while the app still runs; an empty read would make the checks below pass
    // trivially.
    ASSERT_FALSE(maps.isEmpty());
    for (const char *module : {"libQt6WebEngineCore", "libQt6Multimedia", "libQt6Qml"})
        EXPECT_FALSE(maps.contains(module)) << module;

    // A clean stop: the app ends its event loop on SIGTERM.
    app.terminate();
    // On Unix, terminate sends SIGTERM. The checks below require a normal exit with code 0.
    ASSERT_TRUE(TestKit::waitUntil([&] { return app.state() == QProcess::NotRunning; }, std::chrono::seconds(15)));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // Kept for the database-error check below and copied to this process's stderr so it shows in
    // the test output.
    const QByteArray errors = app.readAllStandardError();
    std::fwrite(errors.constData(), 1, size_t(errors.size()), stderr);

    // Exact order and length, now that the app can write no more steps.
    EXPECT_EQ(traceLines(), expectedTrace);
    // Counted in the raw file, firstFrame included; this guarantees the index lookups below find
    // it.
    EXPECT_EQ(TestKit::readFile(tracePath()).count("firstFrame\n"), 1) << "the first frame is reported once";
    const QStringList steps =
        QString::fromUtf8(TestKit::readFile(tracePath())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!c.paintedBefore.isEmpty()) {
        // FirstStart uses this: the first frame must come before logOpen.
        EXPECT_LT(steps.indexOf(QStringLiteral("firstFrame")), steps.indexOf(c.paintedBefore))
            << steps.join(QLatin1Char(' ')).toStdString();
    }
    if (!c.paintedAfter.isEmpty()) {
        // FirstStartLocked uses this: nothing is painted until lockTheDevice.
        EXPECT_GT(steps.indexOf(QStringLiteral("firstFrame")), steps.indexOf(c.paintedAfter))
            << steps.join(QLatin1Char(' ')).toStdString();
    }
    QStringList received = receivedPaths();
    QStringList sortedReceived = received;
    // Sorting makes the comparison ignore order but keep duplicates. received keeps arrival order
    // for the causal pairs.
    QStringList sortedExpected = expectedRequests;
    sortedReceived.sort();
    sortedExpected.sort();
    EXPECT_EQ(sortedReceived, sortedExpected) << received.join(QLatin1Char(' ')).toStdString();
    // indexOf finds each path's first occurrence. A missing later request gives -1 and fails the
    // pair.
    for (const auto &[earlier, later] : c.causal)
        EXPECT_LT(received.indexOf(earlier), received.indexOf(later)) << earlier.toStdString();

    // What the requests carried.
    for (const RecordedRequest &request : platform.requests()) {
        const QJsonObject body = request.jsonBody();
        // The lock check names the stored device id.
        if (request.path.endsWith(QLatin1String("user/checkDeviceLocked.do"))) {
            EXPECT_EQ(body.value(QStringLiteral("deviceId")).toString(), kStoredDeviceId);
        }
        if (request.path.endsWith(QLatin1String("extuser/getAccountList.do"))) {
            EXPECT_EQ(body.value(QStringLiteral("userType")).toString(), QStringLiteral("1003"));
            // No user is known at this point, so the account list is asked for with an empty user
            // id.
            EXPECT_EQ(body.value(QStringLiteral("userId")).toString(), QString());
        }
        if (request.path.endsWith(QLatin1String("node/getCompany.do"))) {
            // Every case asks for the nodes of "3201": a fresh install from the single province's
            // entry, a stored home from its selected area row.
            EXPECT_EQ(body.value(QStringLiteral("proCode")).toString(), QStringLiteral("3201"));
        }
        // The repeated phone login is sent as a normal login, not flagged as automatic, with a
        // non-empty identiCode.
        if (request.path.endsWith(QLatin1String("extuser/userLoginV3.do"))) {
            EXPECT_EQ(body.value(QStringLiteral("autoLogin")).toString(), QStringLiteral("0"));
            EXPECT_EQ(body.value(QStringLiteral("userType")).toString(), QStringLiteral("1002"));
            EXPECT_FALSE(body.value(QStringLiteral("identiCode")).toString().isEmpty());
        }
    }

    // The device id: made once on a fresh install, kept otherwise.
    const QVariantMap item = keychainItem();
    // A failed decryption gives an empty id instead of a value.
    const QString deviceId =
        KZThreeDESCrypt::decrypt(item.value(QStringLiteral("com.app.outside.devicetoken")).toString())
            .value_or(QString());
    // The log file tells devices apart without naming them in full.
    QByteArray log;
    // Gathers every file in the log folder; SetUp's marker file turned file logging on.
    for (const QFileInfo &entry : QDir(Log::logFolder()).entryInfoList(QDir::Files))
        log += TestKit::readFile(entry.filePath());
    // The last four characters must be logged and the whole id never.
    EXPECT_TRUE(log.contains(deviceId.right(4).toUtf8()));
    EXPECT_FALSE(log.contains(deviceId.toUtf8()));

    if (c.home & StoredNodes) {
        // A stored id survives the launch.
        EXPECT_EQ(deviceId, kStoredDeviceId);
    } else {
        // Nothing reads the tables of a database the launch has not made yet.
        EXPECT_FALSE(errors.contains("the database cannot be read"));
        // A new id in lowercase 8-4-4-4-12 hex form.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                        .match(deviceId)
                        .hasMatch())
            << deviceId.toStdString();
        // The single province's entry had no selection: its first one is chosen.
        KZDBManager::reInitDBQueue(); // the app's database in this home
        // The single province has one node entry, "3201", and it becomes the current city.
        EXPECT_EQ(KZAreaOperations::queryCurrentCity().proCode, QStringLiteral("3201"));
        KZDBManager::closeDB();
    }
}

using DemoPlatform::kGetCompany;
using DemoPlatform::kGetPro;
// The leading "?" makes the version request expected only with a network, as in the traces.
const QString kVersion = QStringLiteral("?app/getAppVersion.do");
const QString kDeviceLocked = QStringLiteral("user/checkDeviceLocked.do");
using DemoPlatform::kAccountList;
const QString kLogin = QStringLiteral("extuser/userLoginV3.do");
const QString kAdvert = QStringLiteral("advertisement/indexAdvertisement.do");
// The platform opened (sent on becoming active with a known head-office node).
const QString kOpened = QStringLiteral("category/uploadappinfo.do#101");
// The event after a successful login; AutomaticLogin requires it to follow the login request.
const QString kLoggedIn = QStringLiteral("category/uploadappinfo.do#306");
// The quick-launch strip of the stored user, at once and after the login.
using DemoPlatform::kDesktop;

// Five launches. The two fresh-install cases differ in where the first frame falls. StoredNodes
// and RemoteLockFlagSet expect the same trace and requests; their difference shows in the keychain
// flag the test waits for. Only AutomaticLogin replaces the account list with a login, a login
// event and two desktop requests.
INSTANTIATE_TEST_SUITE_P(
    Launches, StartupTest,
    ::testing::Values(
        // The guide, no node known: only the province list, and the node of
        // its single province. The guide is painted first; the rest of the
        // launch follows in its order.
        LaunchCase{.name = "FirstStart",
                   .home = FreshInstall,
                   .trace = firstStart(),
                   .requests = {kGetPro, kGetCompany},
                   .causal = {{kGetPro, kGetCompany}},
                   .paintedBefore = QStringLiteral("logOpen")},
        // A remotely locked device puts its lock up before anything is
        // painted, the guide behind it.
        LaunchCase{.name = "FirstStartLocked",
                   .home = FreshInstall | RemoteLocked,
                   .trace = commonStart() + QStringList{QStringLiteral("goGuideView"), QStringLiteral("registerAPNS"),
                                                        QStringLiteral("observeNetworkState"),
                                                        QStringLiteral("lockTheDevice"),
                                                        QStringLiteral("badgeCleared")},
                   .requests = {kGetPro, kGetCompany},
                   .causal = {{kGetPro, kGetCompany}},
                   .paintedAfter = QStringLiteral("lockTheDevice")},
        LaunchCase{.name = "StoredNodes",
                   .home = StoredNodes,
                   .trace = mainBranch(QStringLiteral("getAccountListRequest")),
                   .requests = {kGetPro, kVersion, kAdvert, kDeviceLocked, kAccountList, kGetCompany, kOpened}},
        LaunchCase{.name = "RemoteLockFlagSet",
                   .home = StoredNodes | RemoteLocked,
                   .trace = mainBranch(QStringLiteral("getAccountListRequest")),
                   .requests = {kGetPro, kVersion, kAdvert, kDeviceLocked, kAccountList, kGetCompany, kOpened}},
        LaunchCase{.name = "AutomaticLogin",
                   .home = StoredNodes | AutoLoginOn,
                   .trace = mainBranch(QStringLiteral("autoLoginRequest")),
                   .requests = {kGetPro, kVersion, kAdvert, kDeviceLocked, kLogin, kGetCompany, kOpened, kLoggedIn,
                                kDesktop, kDesktop},
                   .causal = {{kLogin, kLoggedIn}}}),
    TestKit::RowName());

// ---- a wipe taken and not confirmed: the next start wipes and tells ----

// The session that takes the wipe: the push service's order, its alert in
// front of the window, then the window closed or the process killed before
// anyone taps 知道了.
TEST(WipeSessionChild, TakesTheWipeAndEndsWithoutTheButton)
{
    // Set only by WipeAtTheNextStart, which runs this binary again filtered to this test.
    const QString childHome = qEnvironmentVariable("WIPE_HOME");
    if (childHome.isEmpty())
        GTEST_SKIP() << "runs only as the child of WipeAtTheNextStart";
    // Points this process at the child home and rereads its defaults before the database and
    // window are made.
    ASSERT_TRUE(AppPaths::setHome(childHome));
    UserDefaults::resetStandardUserDefaults();
    KZDBManager::initDBSettings();
    KZWindow window;
    window.show();
    PushSettings settings;
    // TLS is switched off. The session source names the device "wipe-device", the same value the
    // message's namecode carries.
    settings.tls.required = false;
    KZXMPPManager manager(settings);
    manager.setSessionSource([] {
        PushSessionInfo session;
        session.deviceId = QStringLiteral("wipe-device");
        session.pushHost = QStringLiteral("localhost");
        return session;
    });
    manager.setStreamHost();
    PushDispatchHooks hooks;
    // The alert is the real one. Exiting through the hook fails the test, because only the button
    // may end the process here.
    hooks.showWipeAlert = &KZPushSession::showWipeAlert;
    hooks.exitProcess = [](int) { ADD_FAILURE() << "wiped without the button"; };
    KZPushDispatch dispatch(&manager, hooks);
    xmpp::Element message(QStringLiteral("message"), QLatin1String(xmpp::kClientNs));
    // Sent from the push service's own address with "/service" appended; namecode matches the
    // session's device id.
    message.setAttribute(QStringLiteral("from"), manager.pushServiceAddress() + QStringLiteral("/service"));
    message.addTextChild(QStringLiteral("subjecttype"), QStringLiteral("4"));
    message.addTextChild(QStringLiteral("type"), QStringLiteral("6"));
    message.addTextChild(QStringLiteral("namecode"), QStringLiteral("wipe-device"));
    message.addTextChild(QStringLiteral("pkid"), QStringLiteral("p-wipe"));
    dispatch.messageReceived(message);
    const auto alert = KitTesting::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, QStringLiteral("此设备电力应用数据已被清空，如有疑问请拨打90710。"));
    // The last visible alert holds the window's input, so it sits in front of the window.
    EXPECT_EQ(window.inputHolder(), AlertView::visibleAlerts().last());
    // SIGKILL ends the process at once. Nothing after this line runs, including the window close.
    if (qEnvironmentVariable("WIPE_END") == QLatin1String("kill"))
        ::kill(::getpid(), SIGKILL);
    // The close path: the window goes away with the alert still unanswered, and pending events are
    // handled.
    window.close();
    TestKit::processEvents();
}

TEST(WipeAtTheNextStart, AfterTheAlertWasClosedOrTheProcessKilled)
{
    // Taken from a compile-time definition, unlike portalPath, which reads the environment.
    const QString portal = QStringLiteral(PORTAL_PATH);
    // Each ending gets its own temporary home; SCOPED_TRACE labels failures with "close" or
    // "kill".
    for (const char *end : {"close", "kill"}) {
        SCOPED_TRACE(end);
        QTemporaryDir scratch;
        const QString childHome = scratch.path() + QStringLiteral("/home");
        // A downloaded app file, a download cache file and defaults with automatic login on. The
        // next start must remove all of them.
        const QString appFile = childHome + QStringLiteral("/Documents/demo.app/index.html");
        const QString defaultsFile = childHome + QStringLiteral("/Library/Preferences/UserDefaults.ini");
        ASSERT_TRUE(TestKit::writeFile(appFile, "x"));
        ASSERT_TRUE(TestKit::writeFile(
            childHome + QStringLiteral("/Library/Caches/DOWNLOAD_ROOT_DIRECTORY/demo.app/demo.app"), "z"));
        ASSERT_TRUE(TestKit::writeFile(defaultsFile, "[General]\nkeyIsAutoLogin=true\nNotFirstUseFlag=true\n"));
        // Nothing to reach: the start's requests fail at once.
        ASSERT_TRUE(TestKit::writeFile(childHome + QStringLiteral("/AppConfig.ini"),
                                       "[platform]\nnodeDirectoryHost=127.0.0.1:9\nserviceCodeHost=127.0.0.1:9\n"));

        QProcess session;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WIPE_HOME"), childHome);
        environment.insert(QStringLiteral("WIPE_END"), QLatin1String(end));
        session.setProcessEnvironment(environment);
        // Runs this same test binary again, restricted to the child test.
        session.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=WipeSessionChild.*")});
        ASSERT_TRUE(session.waitForFinished(60000));
        const QByteArray output = session.readAllStandardOutput();
        // The killed child ends as a crash. The closed child must exit with code 0.
        if (QLatin1String(end) == QLatin1String("kill"))
            EXPECT_EQ(session.exitStatus(), QProcess::CrashExit) << output.toStdString();
        else
            EXPECT_EQ(session.exitCode(), 0) << output.toStdString();
        // Catches failures such as the exitProcess hook's ADD_FAILURE, which do not always show in
        // the exit status.
        EXPECT_FALSE(output.contains("[  FAILED  ]")) << output.toStdString();

        // The next start.
        const QString trace = childHome + QStringLiteral("/launch-trace.txt");
        QProcess app;
        // Rebuilt from the system environment, so WIPE_HOME and WIPE_END do not reach the portal.
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
        environment.insert(QStringLiteral("PORTAL_LAUNCH_TRACE"), trace);
        environment.remove(QStringLiteral("PORTAL_HOME"));
        app.setProcessEnvironment(environment);
        app.start(portal, {QStringLiteral("--home"), childHome});
        ASSERT_TRUE(app.waitForStarted());
        // badgeCleared is the final step of every expected launch trace, so its line marks the end
        // of the start.
        EXPECT_TRUE(TestKit::waitUntil([&] { return TestKit::readFile(trace).contains("badgeCleared\n"); },
                                       std::chrono::seconds(30)))
            << TestKit::readFile(trace).toStdString();
        app.terminate();
        ASSERT_TRUE(TestKit::waitUntil([&] { return app.state() == QProcess::NotRunning; }, std::chrono::seconds(15)));

        // The start traced that it told of the wipe. The files, the download cache folder and the
        // auto-login key are gone.
        EXPECT_TRUE(TestKit::readFile(trace).contains("wipeTold\n")) << TestKit::readFile(trace).toStdString();
        EXPECT_FALSE(QFileInfo::exists(appFile));
        EXPECT_FALSE(QFileInfo::exists(childHome + QStringLiteral("/Library/Caches/DOWNLOAD_ROOT_DIRECTORY")));
        EXPECT_FALSE(TestKit::readFile(defaultsFile).contains("keyIsAutoLogin"));
    }
}

} // namespace
