// The platform's device-lock check against the test platform, and the secure
// tunnel's connection through a scripted tunnel client.

#include "DemoData.h"
#include "NetFixture.h"
#include "ScriptedResolver.h"
#include "ScriptedVeskClient.h"
#include "ShellOverrides.h"

#include "AppDelegate.h"
#include "CHKeychain.h"
#include "KZDeviceLockState.h"
#include "KZDeviceWipe.h"
#include "KZRemoteScreen.h"
#include "KZWindow.h"
#include "VeskClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using testplatform::Answer;

namespace {

// Relative service path of the lock check; `servicePath()` turns it into the path the test
// platform answers on and records requests under.
const QString kLockPath = QStringLiteral("user/checkDeviceLocked.do");

// Each test starts with both lock flags cleared, tunnel ports at zero, the device id in the
// keychain item the lock also writes its flag to, a scripted tunnel-client factory and a shown
// window. `TearDown` lifts any remote lock so the next test starts unlocked.
class DeviceLockTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // `GlobalData` is a singleton that outlives each test, so a lock flag or tunnel port left
        // by an earlier test would otherwise leak in here.
        GlobalData &state = GlobalData::shareInstance();
        state.isLockAccout = false;
        state.isLockScreen = false;
        state.currentSafePort = 0;
        state.qnSafePort = 0;
        // The device id's item, which holds the lock flag too.
        CHKeychain::save(QLatin1String(KZRemoteScreen::kKeychainItem),
                         QVariantMap{{QStringLiteral("com.app.outside.devicetoken"), QStringLiteral("id")}});
        // One script is shared with every scripted client the factory makes: tests set its answers
        // (`ports`, `starts`) and read what the client saw (`connects`, `lookups`, `disconnects`)
        // through it.
        script = std::make_shared<TunnelScript>();
        // The override stays in force until `tunnels.restore()` in `TearDown`. The lambda stores
        // each client it makes in `client`, a raw pointer whose object is owned by whoever takes
        // the returned `unique_ptr`.
        tunnels = TestKit::overrideVeskFactory(
            [this](std::weak_ptr<VeskClientDelegate> delegate, VeskClient::DelegateQueue queue) {
                auto made = std::make_unique<ScriptedVeskClient>(std::move(delegate), std::move(queue), script);
                client = made.get();
                return made;
            });
        // Made after the factory override, so any tunnel client the delegate asks for comes from
        // the script.
        delegate = std::make_unique<AppDelegate>();
        delegate->makeWindow();
        delegate->window()->makeKeyAndVisible();
    }

    void TearDown() override
    {
        // The lock window goes asynchronously, so the teardown waits for it before the delegate is
        // destroyed.
        if (GlobalData::shareInstance().isLockAccout) {
            KZRemoteScreen::shareInstance()->remoteUnlockScreen();
            TestKit::waitUntil([] { return KZRemoteScreen::shareInstance()->lockWindow() == nullptr; });
        }
        // The delegate goes and pending events run while the scripted factory is still installed.
        // Only then is the real factory put back.
        delegate.reset();
        TestKit::processEvents();
        tunnels.restore();
        // Cleared even when no unlock ran above, so the next test never sees a stale remote-lock
        // flag.
        GlobalData::shareInstance().isLockAccout = false;
        PlatformTest::TearDown();
    }

    // Marks a node as needing the tunnel. The gateway address and port are where the tunnel
    // connects. The app address and port form the "address:port" key the script's `ports` map
    // grants a local port for.
    static void needTunnel(KZNodeDirectoryModel &node, const QString &gateway, const QString &gatewayPort,
                           const QString &app, const QString &appPort)
    {
        node.needSafeConnect = true;
        node.safeConnectAddress = gateway;
        node.safeConnectPort = gatewayPort;
        node.appConnectAddress = app;
        node.appConnectPort = appPort;
    }

    std::shared_ptr<TunnelScript> script;
    // Last client the factory made; stays null when no node needs the tunnel (see
    // `NoNodeNeedsTheTunnel`).
    ScriptedVeskClient *client = nullptr;
    TestKit::ScopedOverride tunnels;
    std::unique_ptr<AppDelegate> delegate;
};

// Table of lock states and platform answers. Only a failure with code 1000004 puts the lock up. An
// empty envelope takes it down. Any other code, or an HTTP 500, leaves the state as it was: "other
// refusal while locked" stays locked, "other refusal" stays unlocked.
TEST_F(DeviceLockTest, AnswerPutsUpOrTakesDownTheRemoteLock)
{
    const struct {
        const char *name;
        bool lockedBefore;
        Answer answer;
        bool lockedAfter;
    } cases[] = {
        {.name = "locked by the platform",
         .lockedBefore = false,
         .answer = Answer::failure(QStringLiteral("1000004"), QStringLiteral("locked")),
         .lockedAfter = true},
        {.name = "unlocked by the platform",
         .lockedBefore = true,
         .answer = Answer::envelope(QJsonObject()),
         .lockedAfter = false},
        {.name = "unlocked stays unlocked",
         .lockedBefore = false,
         .answer = Answer::envelope(QJsonObject()),
         .lockedAfter = false},
        {.name = "other refusal",
         .lockedBefore = false,
         .answer = Answer::failure(QStringLiteral("1000007"), QStringLiteral("no")),
         .lockedAfter = false},
        {.name = "other refusal while locked",
         .lockedBefore = true,
         .answer = Answer::failure(QStringLiteral("999999"), QStringLiteral("no")),
         .lockedAfter = true},
        {.name = "transport failure", .lockedBefore = true, .answer = Answer::raw(500, "down"), .lockedAfter = true},
        {.name = "locked again",
         .lockedBefore = true,
         .answer = Answer::failure(QStringLiteral("1000004"), QStringLiteral("locked")),
         .lockedAfter = true},
    };
    // All cases share one delegate and run in order, so each brings the lock from the previous
    // case's end state to `lockedBefore`. It locks only when not already locked, and it unlocks
    // only when locked, waiting for the window to go.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KZRemoteScreen *remote = KZRemoteScreen::shareInstance();
        if (c.lockedBefore && !GlobalData::shareInstance().isLockAccout)
            remote->remoteLockScreen();
        if (!c.lockedBefore && GlobalData::shareInstance().isLockAccout) {
            remote->remoteUnlockScreen();
            ASSERT_TRUE(TestKit::waitUntil([&] { return remote->lockWindow() == nullptr; }));
        }
        // Confirms the starting state, so a wrong result comes from the answer and not from
        // leftovers.
        ASSERT_EQ(KZRemoteScreen::isDeviceLocked(), c.lockedBefore);
        platform.setAnswer(servicePath(kLockPath), c.answer);
        // Clears what earlier cases recorded, so the count below sees only this check's request.
        platform.clearRequests();
        // The spy is made before the call, so a signal emitted during the call is not missed.
        QSignalSpy checked(delegate.get(), &AppDelegate::deviceLockChecked);

        delegate->checkDeviceLocked();
        ASSERT_TRUE(checked.wait(10000));

        const QList<testplatform::RecordedRequest> requests = platform.requests(servicePath(kLockPath));
        ASSERT_EQ(requests.size(), 1);
        // The body must hold exactly one field, the device id, and the platform must have found
        // the request's signature valid.
        EXPECT_EQ(requests.first().jsonBody(), (QJsonObject{{QStringLiteral("deviceId"), kDeviceId}}));
        EXPECT_TRUE(requests.first().signatureValid);
        // The persisted lock (`isDeviceLocked`) and the in-memory flag must both follow the
        // answer.
        EXPECT_EQ(KZRemoteScreen::isDeviceLocked(), c.lockedAfter);
        EXPECT_EQ(GlobalData::shareInstance().isLockAccout, c.lockedAfter);
        if (c.lockedAfter) {
            EXPECT_NE(remote->lockWindow(), nullptr);
        } else {
            // The lock window is taken down asynchronously, so its absence is waited for rather
            // than read at once.
            EXPECT_TRUE(TestKit::waitUntil([&] { return remote->lockWindow() == nullptr; }));
        }
    }
}

// The platform's "not locked" speaks for the moment it was asked: a lock put
// up while the answer was on its way (the push service's lock command, a
// refused login) is newer and stays, whether or not the device was locked
// when it asked.
TEST_F(DeviceLockTest, ANotLockedAnswerLeavesALockPutUpWhileItWasOnItsWay)
{
    KZRemoteScreen *remote = KZRemoteScreen::shareInstance();
    // Runs once from unlocked and once from locked; the late lock must survive the "not locked"
    // answer either way.
    for (const bool lockedBefore : {false, true}) {
        SCOPED_TRACE(lockedBefore ? "locked when asked" : "not locked when asked");
        if (lockedBefore)
            remote->remoteLockScreen();
        ASSERT_EQ(KZRemoteScreen::isDeviceLocked(), lockedBefore);
        // The lock comes between the question and its answer.
        platform.setHandler(servicePath(kLockPath), [remote](const testplatform::RecordedRequest &) {
            remote->remoteLockScreen();
            return Answer::envelope(QJsonObject());
        });
        QSignalSpy checked(delegate.get(), &AppDelegate::deviceLockChecked);
        delegate->checkDeviceLocked();
        ASSERT_TRUE(checked.wait(10000));
        EXPECT_TRUE(KZRemoteScreen::isDeviceLocked());
        EXPECT_TRUE(GlobalData::shareInstance().isLockAccout);

        // Unlocking at the end of each pass lets the next pass lock afresh at the top of the loop.
        remote->remoteUnlockScreen();
        ASSERT_TRUE(TestKit::waitUntil([&] { return remote->lockWindow() == nullptr; }));
    }
}

// A lock keeps the nodes the device asks about it beside its flag; a locked
// device whose stored nodes went takes them (the check then reaches the
// platform), unless what was kept names no head office.
TEST_F(DeviceLockTest, ALockedDeviceWithoutStoredNodesAsksTheNodesItWasLockedUnder)
{
    GlobalData &state = GlobalData::shareInstance();
    // Gives the current node a push address and port, so the kept nodes carry values that an empty
    // node lacks.
    state.currentNode.pushServerUrl = QStringLiteral("127.0.0.1");
    state.currentNode.serverHostPort = 5222;
    // Copies taken before any clearing, for later comparison with what is restored.
    const KZNodeDirectoryModel headOffice = state.qnServerCode;
    const KZNodeDirectoryModel current = state.currentNode;
    const QString item = QLatin1String(KZDeviceWipe::kDeviceNodesItem);
    KZRemoteScreen *remote = KZRemoteScreen::shareInstance();
    // Locking writes the node item; it must not be empty for the rest of the test to mean
    // anything.
    remote->remoteLockScreen();
    const QVariantMap kept = CHKeychain::load(item).toMap();
    ASSERT_FALSE(kept.isEmpty());

    // A start whose nodes went: it knows no node of its own, and a lock put
    // up again then keeps what was kept.
    const auto nodesGone = [&] {
        state.qnServerCode = KZNodeDirectoryModel();
        state.currentNode = KZNodeDirectoryModel();
    };
    nodesGone();
    // Locking again with empty nodes must leave the kept map as it was, not overwrite it with
    // empty nodes.
    remote->remoteLockScreen();
    EXPECT_EQ(CHKeychain::load(item).toMap(), kept);

    // Returns a copy of `kept` with one key of its `headOffice` map replaced, used to blank the
    // head-office address.
    const auto withHeadOffice = [&](const char *key, const QVariant &value) {
        QVariantMap nodes = kept;
        QVariantMap node = nodes.value(QStringLiteral("headOffice")).toMap();
        node.insert(QLatin1String(key), value);
        nodes.insert(QStringLiteral("headOffice"), node);
        return nodes;
    };
    // Only a map whose head office has an address is taken. A blank `zurOdirUrl`, or an item that
    // is a plain string rather than a map, makes `useKeptLockNodes` return false and leaves the
    // nodes empty.
    const struct {
        const char *name;
        QVariant item;
        bool used;
    } cases[] = {
        {"kept nodes", kept, true},
        {"no head-office address", withHeadOffice("zurOdirUrl", QString()), false},
        {"no map", QStringLiteral("nodes"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nodesGone();
        ASSERT_TRUE(CHKeychain::save(item, c.item));
        // On success the call fills both `qnServerCode` and `currentNode` from the item, which the
        // branch below checks field by field.
        EXPECT_EQ(KZDeviceLockState::useKeptLockNodes(), c.used);
        if (c.used) {
            EXPECT_EQ(state.qnServerCode.zurOdirUrl, headOffice.zurOdirUrl);
            EXPECT_EQ(state.currentNode.pushServerUrl, current.pushServerUrl);
            EXPECT_EQ(state.currentNode.serverHostPort, current.serverHostPort);
        } else {
            EXPECT_TRUE(state.qnServerCode.zurOdirUrl.isEmpty());
        }
    }

    // Taken, they reach the platform, whose word lifts the lock; the device
    // gives them back, to go on as after a first start, and keeps the item
    // for a lock before it chooses a node; an unlocked device takes none.
    nodesGone();
    ASSERT_TRUE(CHKeychain::save(item, kept));
    ASSERT_TRUE(KZDeviceLockState::useKeptLockNodes());
    AppHttpClient::destoryAllInstance();
    platform.setAnswer(servicePath(kLockPath), Answer::envelope(QJsonObject()));
    QSignalSpy checked(delegate.get(), &AppDelegate::deviceLockChecked);
    delegate->checkDeviceLocked();
    ASSERT_TRUE(checked.wait(10000));
    EXPECT_FALSE(KZRemoteScreen::isDeviceLocked());
    // After the platform lifts the lock, the taken nodes are given back: both node models are
    // empty again.
    EXPECT_TRUE(state.qnServerCode.zurOdirUrl.isEmpty());
    EXPECT_TRUE(state.currentNode.comId.isEmpty());
    // The item itself stays, ready for a lock that comes before the device picks a node.
    EXPECT_EQ(CHKeychain::load(item).toMap(), kept);
    // With the device unlocked, the same item is refused even though it is intact.
    EXPECT_FALSE(KZDeviceLockState::useKeptLockNodes());

    // A device with nodes of its own drops them at the unlock.
    state.qnServerCode = headOffice;
    // With nodes of its own restored, a lock and unlock removes the item entirely.
    state.currentNode = current;
    remote->remoteLockScreen();
    remote->remoteUnlockScreen();
    EXPECT_FALSE(CHKeychain::load(item).isValid());
    EXPECT_EQ(state.qnServerCode.zurOdirUrl, headOffice.zurOdirUrl);
    EXPECT_TRUE(TestKit::waitUntil([&] { return remote->lockWindow() == nullptr; }));
}

// The demo platform of the run command answers the check: not locked, then
// locked and unlocked again through its control address.
TEST_F(DeviceLockTest, TheDemoPlatformAnswersTheCheckLockedAndNotLocked)
{
    // A temporary data folder keeps the demo's stored lock from outliving this test.
    QTemporaryDir data;
    platform.setDataFolder(data.path());
    platform.loadDemoData();
    QNetworkAccessManager network;
    // Sends the demo's control request over TLS, trusting only the platform's certificate, and
    // fails the test on any network error.
    const auto setLocked = [&](bool locked) {
        QNetworkRequest request(QUrl(QStringLiteral("https://%1%2?deviceId=%3&locked=%4")
                                         .arg(platform.host(), QLatin1String(testplatform::DemoData::kDeviceLockPath),
                                              kDeviceId, locked ? QStringLiteral("1") : QStringLiteral("0"))));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates({platform.certificate()});
        request.setSslConfiguration(tls);
        // `get()` returns at once; the reply is owned here and polled until it finishes.
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        ASSERT_TRUE(TestKit::waitUntil([&] { return reply->isFinished(); }));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    };
    KZRemoteScreen *remote = KZRemoteScreen::shareInstance();
    // A lock kept in the data folder outlasts the platform's run (the demo
    // loaded again).
    enum Step { Unlock, Lock, Reload };
    // Order matters: after Lock, Reload reloads the demo without a control request, and `locked`
    // stays true because `step != Unlock`. This shows that the lock kept in the folder survives
    // the reload. The final Unlock clears it.
    for (const Step step : {Unlock, Lock, Reload, Unlock}) {
        SCOPED_TRACE(int(step));
        const bool locked = step != Unlock;
        if (step == Reload)
            platform.loadDemoData();
        else
            setLocked(locked);
        QSignalSpy checked(delegate.get(), &AppDelegate::deviceLockChecked);
        delegate->checkDeviceLocked();
        ASSERT_TRUE(checked.wait(10000));
        EXPECT_EQ(GlobalData::shareInstance().isLockAccout, locked);
        if (!locked) {
            EXPECT_TRUE(TestKit::waitUntil([&] { return remote->lockWindow() == nullptr; }));
        }
    }
}

TEST_F(DeviceLockTest, TunnelOpensForTheNodesThatNeedItAndRecordsTheirPorts)
{
    const struct {
        const char *name;
        bool current;
        bool headOffice;
        QString address;
        QString port;
        int currentPort = {};
        int headOfficePort = {};
    } cases[] = {
        {.name = "head office only",
         .current = false,
         .headOffice = true,
         .address = QStringLiteral("127.0.0.3"),
         .port = QStringLiteral("4433"),
         .headOfficePort = 20002},
        {.name = "current node only",
         .current = true,
         .headOffice = false,
         .address = QStringLiteral("127.0.0.1"),
         .port = QStringLiteral("443"),
         .currentPort = 20001},
        {.name = "both",
         .current = true,
         .headOffice = true,
         .address = QStringLiteral("127.0.0.1;127.0.0.3"),
         .port = QStringLiteral("443;4433"),
         .currentPort = 20001,
         .headOfficePort = 20002},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GlobalData &state = GlobalData::shareInstance();
        // Shared state carries over from the previous case, so ports and tunnel needs are reset
        // first.
        state.currentSafePort = 0;
        state.qnSafePort = 0;
        state.currentNode.needSafeConnect = false;
        state.qnServerCode.needSafeConnect = false;
        if (c.current)
            needTunnel(state.currentNode, QStringLiteral("localhost"), QStringLiteral("443"),
                       QStringLiteral("10.1.0.1"), QStringLiteral("8080"));
        if (c.headOffice)
            needTunnel(state.qnServerCode, QStringLiteral("127.0.0.3"), QStringLiteral("4433"),
                       QStringLiteral("10.2.0.1"), QStringLiteral("8443"));
        // Clears the script's record and stops any running tunnel it reports, so this case's
        // counts start at zero.
        script->connects.clear();
        script->ports.clear();
        script->lookups = 0;
        script->running = false;
        // Held to show that the platform client is replaced only once the ports are granted.
        const std::shared_ptr<AppHttpClient> oldClient = AppHttpClient::shardQNClient();

        delegate->veskClientConnect();
        // A host name ("localhost") is looked up off the main thread first.
        // Each node has a tunnel of its own.
        const QStringList addresses = c.address.split(QLatin1Char(';'));
        const QStringList ports = c.port.split(QLatin1Char(';'));
        // Tunnels may connect in either order, so each expected address and port pair is looked
        // for rather than compared by position.
        ASSERT_TRUE(TestKit::waitUntil([&] { return script->connects.size() == addresses.size(); }));
        for (qsizetype i = 0; i < addresses.size(); ++i)
            EXPECT_TRUE(script->connects.contains(qMakePair(addresses[i], ports[i]))) << addresses[i].toStdString();
        EXPECT_EQ(delegate->safeConnectAddress(), c.address);
        EXPECT_EQ(delegate->safeConnectPort(), c.port);
        EXPECT_TRUE(delegate->kzSSLResult());

        // Not granted yet: looked up again.
        EXPECT_TRUE(delegate->fireVESKPortTimer());
        EXPECT_EQ(script->lookups, (c.current ? 1 : 0) + (c.headOffice ? 1 : 0));
        EXPECT_EQ(AppHttpClient::shardQNClient(), oldClient);
        // Grants ports under the "app address:port" keys that `needTunnel` set up for each node.
        script->ports.insert(QStringLiteral("10.1.0.1:8080"), 20001);
        script->ports.insert(QStringLiteral("10.2.0.1:8443"), 20002);
        EXPECT_TRUE(delegate->fireVESKPortTimer());

        // A node that does not need the tunnel keeps port 0.
        EXPECT_EQ(state.currentSafePort, c.currentPort);
        EXPECT_EQ(state.qnSafePort, c.headOfficePort);
        // With every needed port known, the timer reports that it has stopped.
        EXPECT_FALSE(delegate->fireVESKPortTimer());
        // The platform clients are made again.
        EXPECT_NE(AppHttpClient::shardQNClient(), oldClient);
    }
    // One client for the life of the delegate.
    EXPECT_EQ(delegate->kzVESKClient(), client);
}

TEST_F(DeviceLockTest, NoNodeNeedsTheTunnel)
{
    // No node needs the tunnel: no client is made, nothing connects, the port timer is idle, and a
    // disconnect has nothing to stop.
    delegate->veskClientConnect();
    EXPECT_EQ(delegate->kzVESKClient(), nullptr);
    EXPECT_TRUE(script->connects.isEmpty());
    EXPECT_FALSE(delegate->fireVESKPortTimer());
    delegate->disconnectVESKServer();
    EXPECT_EQ(script->disconnects, 0);
}

TEST_F(DeviceLockTest, PortLookupGivesUpAfterItsLimitUntilTheNextConnect)
{
    needTunnel(GlobalData::shareInstance().currentNode, QStringLiteral("127.0.0.2"), QStringLiteral("443"),
               QStringLiteral("10.1.0.1"), QStringLiteral("8080"));
    delegate->veskClientConnect();
    const int limit = KZTunnelSupervisor::portLookupLimit();
    int fired = 0;
    // The `fired <= limit` bound ends the loop even if the timer never stops. Counting only the
    // fires that return true, a limit of L gives exactly L fires.
    while (delegate->fireVESKPortTimer() && fired <= limit)
        ++fired;
    EXPECT_EQ(fired, limit);
    EXPECT_EQ(script->lookups, limit);
    // After giving up, the port is set to -1 rather than left at 0.
    EXPECT_EQ(GlobalData::shareInstance().currentSafePort, -1);

    // A new connect restarts the count, so one more fire does one more lookup.
    delegate->veskClientConnect();
    EXPECT_TRUE(delegate->fireVESKPortTimer());
    EXPECT_EQ(script->lookups, limit + 1);
}

TEST_F(DeviceLockTest, AnotherNodesGatewayStopsTheTunnelAndItsDropConnectsToTheNewOne)
{
    KZNodeDirectoryModel &node = GlobalData::shareInstance().currentNode;
    needTunnel(node, QStringLiteral("127.0.0.2"), QStringLiteral("443"), QStringLiteral("10.1.0.1"),
               QStringLiteral("8080"));
    delegate->veskClientConnect();
    ASSERT_NE(client, nullptr);
    // The same node loaded again: the running tunnel stays.
    delegate->veskClientConnect();
    EXPECT_EQ(script->disconnects, 0);

    needTunnel(node, QStringLiteral("127.0.0.4"), QStringLiteral("4443"), QStringLiteral("10.1.0.1"),
               QStringLiteral("8080"));
    // A new gateway stops the old tunnel (one disconnect) and connects to the new one (second
    // connect).
    delegate->veskClientConnect();
    EXPECT_EQ(script->disconnects, 1);
    EXPECT_EQ(script->connects.size(), 2);
    client->drop(10000);
    // The drop is reported off the main thread, so the test waits until the reconnect timer is
    // pending and fires it.
    ASSERT_TRUE(TestKit::waitUntil([&] { return delegate->fireVESKReconnectTimer(); }));
    ASSERT_EQ(script->connects.size(), 3);
    EXPECT_EQ(script->connects.last(), qMakePair(QStringLiteral("127.0.0.4"), QStringLiteral("4443")));
}

TEST_F(DeviceLockTest, DropReconnectsTwoSecondsLaterOnTheMainThread)
{
    needTunnel(GlobalData::shareInstance().qnServerCode, QStringLiteral("127.0.0.3"), QStringLiteral("4433"),
               QStringLiteral("10.2.0.1"), QStringLiteral("8443"));
    script->ports.insert(QStringLiteral("10.2.0.1:8443"), 20002);
    delegate->veskClientConnect();
    ASSERT_NE(client, nullptr);
    // The port is granted at the first fire, because the script already holds it.
    EXPECT_TRUE(delegate->fireVESKPortTimer());

    client->drop(-3);
    ASSERT_TRUE(TestKit::waitUntil([&] { return delegate->fireVESKReconnectTimer(); }));
    ASSERT_EQ(script->connects.size(), 2);
    EXPECT_EQ(script->connects.last(), qMakePair(QStringLiteral("127.0.0.3"), QStringLiteral("4433")));
    // The reconnect succeeded, so the port lookup starts over and finds the same port.
    EXPECT_TRUE(delegate->kzSSLResult());
    EXPECT_TRUE(delegate->fireVESKPortTimer());
    EXPECT_EQ(GlobalData::shareInstance().qnSafePort, 20002);

    // A tunnel that does not start is tried again like a drop.
    script->starts = false;
    client->drop(-3);
    ASSERT_TRUE(TestKit::waitUntil([&] { return delegate->fireVESKReconnectTimer(); }));
    EXPECT_EQ(script->connects.size(), 3);
    EXPECT_FALSE(delegate->kzSSLResult());
    EXPECT_FALSE(delegate->fireVESKPortTimer());
    EXPECT_TRUE(delegate->fireVESKReconnectTimer());
    EXPECT_EQ(script->connects.size(), 4);

    // A report still on its way when the delegate goes is dropped.
    script->starts = true;
    delegate->veskClientConnect();
    client->drop(-3);
    // The delegate is destroyed while the drop report is still queued; the pending events then run
    // without it.
    delegate.reset();
    TestKit::processEvents();
}

TEST_F(DeviceLockTest, HostNamesAreLookedUpWhileTheEventLoopRuns)
{
    // A slow resolver: each name waits until the test lets it answer.
    TestKit::ScriptedResolver resolver;
    // Answers are set before the holds, so each name resolves only when the test releases it.
    resolver.answer("gateway.test", {"127.0.0.9"});
    resolver.answer("app.test", {"10.1.0.1"});
    resolver.hold("gateway.test");
    resolver.hold("app.test");
    needTunnel(GlobalData::shareInstance().currentNode, QStringLiteral("gateway.test"), QStringLiteral("443"),
               QStringLiteral("app.test"), QStringLiteral("8080"));
    script->ports.insert(QStringLiteral("10.1.0.1:8080"), 20001);

    delegate->veskClientConnect();
    ASSERT_TRUE(resolver.waitForCalls("gateway.test", 1));
    // The lookup hangs, and the event loop still turns.
    bool timerRan = false;
    // A zero-delay timer can only run if the event loop turns while the lookup is held.
    QTimer::singleShot(0, [&] { timerRan = true; });
    EXPECT_TRUE(TestKit::waitUntil([&] { return timerRan; }));
    // Nothing connects before the gateway name resolves.
    EXPECT_TRUE(script->connects.isEmpty());
    resolver.release();
    ASSERT_TRUE(TestKit::waitUntil([&] { return script->connects.size() == 1; }));
    EXPECT_EQ(script->connects.first(), qMakePair(QStringLiteral("127.0.0.9"), QStringLiteral("443")));

    // The granted application address is looked up the same way.
    resolver.hold("app.test");
    EXPECT_TRUE(delegate->fireVESKPortTimer());
    ASSERT_TRUE(resolver.waitForCalls("app.test", 1));
    // The script's own port lookup has not run: it waits for the application name to resolve
    // first.
    EXPECT_EQ(script->lookups, 0);
    resolver.release();
    ASSERT_TRUE(TestKit::waitUntil([&] { return GlobalData::shareInstance().currentSafePort == 20001; }));
    // Once the port is known, the timer reports that it has stopped.
    EXPECT_FALSE(delegate->fireVESKPortTimer());
}

TEST_F(DeviceLockTest, DisconnectStopsARunningTunnelOnce)
{
    needTunnel(GlobalData::shareInstance().currentNode, QStringLiteral("127.0.0.2"), QStringLiteral("443"),
               QStringLiteral("10.1.0.1"), QStringLiteral("8080"));
    // Before any connect there is nothing to stop.
    delegate->disconnectVESKServer();
    EXPECT_EQ(script->disconnects, 0);
    delegate->veskClientConnect();
    delegate->disconnectVESKServer();
    EXPECT_EQ(script->disconnects, 1);
    EXPECT_FALSE(delegate->kzSSLResult());
    // A second disconnect after the first finds nothing running and does not count.
    delegate->disconnectVESKServer();
    EXPECT_EQ(script->disconnects, 1);
}

} // namespace
