// The receiving half of the push client: stanzas sent by the push service
// (and by an intruder) through a real Prosody on loopback, and what each left
// behind in the tables, files, notifications, receipts and hooks.

#include "AppPaths.h"
#include "CHKeychain.h"
#include "KZAppMsgOperation.h"
#include "KZAppNoUrlMsgOperations.h"
#include "KZAppOperations.h"
#include "KZDBManager.h"
#include "KZDeviceWipe.h"
#include "KZExpressAppOperation.h"
#include "KZFileManager.h"
#include "KZPushDispatch.h"
#include "KZStoredText.h"
#include "KZXMPPManager.h"
#include "NotificationCenter.h"
#include "ProsodyServer.h"
#include "PushNotifications.h"
#include "PushSender.h"
#include "ScopedOverride.h"
#include "SessionNotifications.h"
#include "TestKit.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

using namespace std::chrono_literals;
using testplatform::ProsodyServer;
using testplatform::PushSender;

namespace {

// The push server's domain; the device's address is its id at this domain, and the local tests
// send from a service address on it.
const QString kHost = QStringLiteral("localhost");
// The app every notice built by base() names; SetUp stores it as installed, so notices, updates
// and offline orders for it find a row.
const QString kApp = QStringLiteral("demo.app.power");
const QString kHomeApp = QStringLiteral("webview");
// The recorder observes each of these names; a notification posted under any other name is not
// recorded, so expected lists can only hold these.
const QString kNoticeNames[] = {
    QLatin1String(PushNotifications::kMessage),       QLatin1String(PushNotifications::kMsgCenterNew),
    QLatin1String(PushNotifications::kAppUpdate),     QLatin1String(PushNotifications::kDynamicMainUpdate),
    QLatin1String(PushNotifications::kAppMessage),    QLatin1String(PushNotifications::kAppOffline),
    QLatin1String(PushNotifications::kAppOfflineNot), QLatin1String(SessionNotifications::kLogoffSuccess),
};

using Fields = QList<QPair<QString, QString>>;

// What the hooks and the notification centre saw.
struct Recorder : QObject {
    // Names of observed notifications in posting order; tests clear it before a delivery to
    // compare one stanza's effects alone.
    QStringList notes;
    // The object of each observed notification, kept at the same index as its name in notes.
    QList<QVariant> objects;
    QStringList alerts;
    // The press callback of each alert, at the same index as its title, so a test can press a
    // button later by index.
    QList<std::function<void(int)>> pressed;
    int sounds = 0;
    int vibrations = 0;
    int locks = 0;
    int unlocks = 0;
    int firstTabs = 0;
    // What the dispatcher's now hook returns; tests move it by hand, for example one second per
    // stanza, to drive the sound gate.
    QDateTime clock = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0));
    // The platform's answer to an update-details request; after reset() the hook answers with no
    // details.
    std::optional<PushUpdateDetails> details = PushUpdateDetails{
        .downloadUrl = QStringLiteral("https://platform.test/pkg/demo.zip"), .hash = QStringLiteral("ABCDEF0123")};
    // App ids the dispatcher asked the platform about, in order.
    QStringList detailAsks;

    // Registers one observer per name in kNoticeNames on the default centre, with this recorder as
    // the observer.
    Recorder()
    {
        for (const QString &name : kNoticeNames)
            NotificationCenter::defaultCenter().addObserver(this, name, [this](const Notification &n) {
                notes << n.name;
                objects << n.object;
            });
    }

    // Builds hooks that only count and record, so no alert is shown and no device is locked.
    // fetchUpdateDetails answers at once, inside the call, with whatever details holds at that
    // moment.
    PushDispatchHooks hooks()
    {
        PushDispatchHooks h;
        h.showAlert = [this](const QString &title, const QString &, std::function<void(int)> press) {
            alerts << title;
            pressed << press;
        };
        h.lockDevice = [this] { ++locks; };
        h.unlockDevice = [this] { ++unlocks; };
        h.playSound = [this] { ++sounds; };
        h.vibrate = [this] { ++vibrations; };
        h.selectFirstTab = [this] { ++firstTabs; };
        // Ending the process is reported as a failure here; PushWipeChild leaves this hook unset,
        // where the process is expected to end.
        h.exitProcess = [](int) { ADD_FAILURE() << "the process would have ended"; };
        h.fetchUpdateDetails = [this](const QString &appId, auto answer) {
            detailAsks << appId;
            answer(details);
        };
        h.now = [this] { return clock; };
        return h;
    }
};

// Settings for a plain-text stream to the loopback server; the kzmp resource is the one the lock
// IQs are addressed to.
PushSettings plainSettings()
{
    PushSettings s;
    s.password = QStringLiteral("480372");
    s.sea = QStringLiteral("QUILLMARSH-PUSH-DEVICE-ID");
    s.resource = QStringLiteral("kzmp");
    s.tls.required = false;
    return s;
}

// Gives -1 when the query returns no row, so a failed query fails the comparison instead of
// reading as zero. The argument is pasted into the SQL as it stands, which lets callers append a
// WHERE clause.
qint64 count(const QString &table)
{
    const auto rows = KZDBManager::query(QStringLiteral("SELECT count(*) AS n FROM %1").arg(table));
    return rows.isEmpty() ? -1 : rows.first().integer(QStringLiteral("n"));
}

// An installed default app with an old package URL and hash; the update test checks that both are
// replaced by the platform's values.
KZAppModel storedApp(const QString &appId, const QString &name)
{
    KZAppModel app;
    app.appId = appId;
    app.appName = name;
    app.state = KZAppStateInstalled;
    app.downloadUrl = QStringLiteral("https://platform.test/pkg/old.zip");
    app.apphash = QStringLiteral("0000");
    app.isDefaultApp = 1;
    return app;
}

// A fresh home with its database and two stored apps, the sound on.
class DispatchHome : public FreshHomeTest {
protected:
    // Opens the database, makes a new device id per test and turns sound and vibration on with
    // quiet hours off, so every accepted notice sounds unless the once-per-second gate holds it.
    void SetUp() override
    {
        KZDBManager::initDBSettings();
        session = PushSessionInfo();
        session.deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        session.settings.soundFlag = 1;
        session.settings.shakeFlag = 1;
        session.settings.slientModeFlag = 0;
        // Both apps are stored before any stanza, since notices for kApp update its row rather
        // than create one.
        ASSERT_TRUE(KZAppOperations::insertAppModel(storedApp(kApp, QStringLiteral("电费查询"))));
        ASSERT_TRUE(KZAppOperations::insertAppModel(storedApp(kHomeApp, kHomeApp)));
        // Pins the application version at 2.9, the value the version-notice rows are compared
        // with.
        version = TestKit::overrideApplicationVersion(QStringLiteral("2.9"));
    }
    void TearDown() override
    {
        KZDBManager::closeDB();
        version.restore();
    }
    // Holds the pinned version for the length of the test; TearDown restores it.
    TestKit::ScopedOverride version;

    // What the shell would hand the push side.
    PushSessionInfo session;
    // The source reads the fixture's session each time it is called, so changes a test makes after
    // setup, such as logging in or turning the sound off, apply to the next message.
    void useSession(KZXMPPManager *manager)
    {
        manager->setSessionSource([this] { return session; });
    }

    // A notice of the given kind (subjecttype), inner type and pkid for kApp, addressed by
    // namecode to this device's id with an empty sendTarget. Tests change single fields of it with
    // with() and without().
    Fields base(const QString &kind, const QString &type, const QString &pkid) const
    {
        return {{"subjecttype", kind},
                {"type", type},
                {"appid", kApp},
                {"title", QStringLiteral("停电通知")},
                {"body", QStringLiteral("明日 9:00 起检修")},
                {"pushtime", QStringLiteral("1772337600000")},
                {"sendTarget", QString()},
                {"namecode", session.deviceId},
                {"pkid", pkid}};
    }
};

} // namespace

// ---- through a real push server ----

class PushDispatchServerTest : public DispatchHome {
protected:
    // One server, one service sender and one intruder serve the whole suite; each test only brings
    // up a new device. The intruder logs in on the same server as another account, so its stanzas
    // arrive with a sender the dispatcher must not obey.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ProsodyServer::isInstalled());
        folder = new QTemporaryDir();
        server = new ProsodyServer();
        // Serves only kHost on one port; on failure the server's own error text is printed.
        ASSERT_TRUE(server->start(folder->path(), {.hosts = {kHost}, .ports = 1}))
            << server->errorString().toStdString();
        service = new PushSender(kHost, server->port(), {.required = false, .caCertificates = {}});
        service->start();
        ASSERT_TRUE(service->waitUntilOnline());
        intruder = new PushSender(kHost, server->port(), {.required = false, .caCertificates = {}});
        // The intruder gets its own address and, below, its own password before it logs in.
        intruder->stream()->setMyJid(*xmpp::Jid::make(QStringLiteral("intruder"), kHost, QStringLiteral("x")));
        intruder->start(QStringLiteral("intruder-pass"));
        ASSERT_TRUE(intruder->waitUntilOnline());
    }
    // Deletes both senders before the server they are connected to, then the folder the server ran
    // in.
    static void TearDownTestSuite()
    {
        delete service;
        delete intruder;
        delete server;
        delete folder;
        service = intruder = nullptr;
        server = nullptr;
        folder = nullptr;
    }

    // Brings a fresh device online: the manager reads host and port from session, the dispatch and
    // the counters are attached, and only then is the stream host set.
    void SetUp() override
    {
        DispatchHome::SetUp();
        session.pushHost = kHost;
        session.pushPort = server->port();
        manager = std::make_unique<KZXMPPManager>(plainSettings());
        useSession(manager.get());
        manager->setupStream();
        dispatch = std::make_unique<KZPushDispatch>(manager.get(), recorder.hooks());
        QObject::connect(manager.get(), &KZXMPPManager::messageReceived, manager.get(), [this] { ++arrived; });
        QObject::connect(manager.get(), &KZXMPPManager::iqReceived, manager.get(), [this] { ++iqs; });
        QObject::connect(manager.get(), &KZXMPPManager::online, manager.get(), [this] { online = true; });
        // Every connection above is made before this call, so the wait for online that follows
        // cannot miss the signal.
        manager->setStreamHost();
        ASSERT_TRUE(TestKit::waitUntil([&] { return online; }));
        // The device-registration IQ reaches the service first.
        ASSERT_TRUE(TestKit::waitUntil([&] { return !receipts().isEmpty() || deviceIqSeen(); }));
    }
    void TearDown() override
    {
        // The dispatch goes before the manager it was handed, and the database is closed last.
        dispatch.reset();
        manager.reset();
        DispatchHome::TearDown();
    }

    // The bare address of this device on the server, its id at kHost with no resource.
    QString device() const { return session.deviceId + QLatin1Char('@') + kHost; }
    // True once the service has received an IQ whose username child is this device's id.
    bool deviceIqSeen() const
    {
        for (const xmpp::Element &iq : service->iqs())
            if (iq.childText(QStringLiteral("username")) == session.deviceId)
                return true;
        return false;
    }
    // Receipts this device sent to the service.
    QList<xmpp::Element> receipts() const
    {
        // An IQ counts as a receipt when it has a pkid child and its sender starts with this
        // device's id; receipts from earlier tests' devices fall out because each test makes a new
        // id.
        QList<xmpp::Element> found;
        const QString me = session.deviceId;
        for (const xmpp::Element &iq : service->iqs())
            if (iq.child(QStringLiteral("pkid")) && iq.attribute(QStringLiteral("from")).startsWith(me))
                found << iq;
        return found;
    }
    // Sends and waits until the device has handled it.
    void deliver(PushSender *from, const Fields &fields, const QString &id = QString())
    {
        // Compares with the count before sending, so an earlier stanza cannot end the wait. A
        // stanza the dispatcher drops still arrives at the manager, so the wait ends for forged
        // ones too.
        const int before = arrived;
        from->sendMessage(device(), fields, id);
        ASSERT_TRUE(TestKit::waitUntil([&] { return arrived > before; }));
    }

    // Shared by every test of the suite, created in SetUpTestSuite and null outside it.
    static inline QTemporaryDir *folder = nullptr;
    static inline ProsodyServer *server = nullptr;
    static inline PushSender *service = nullptr;
    static inline PushSender *intruder = nullptr;
    Recorder recorder;
    std::unique_ptr<KZXMPPManager> manager;
    std::unique_ptr<KZPushDispatch> dispatch;
    // Messages the manager reported, the counter deliver() waits on.
    int arrived = 0;
    int iqs = 0;
    bool online = false;
};

namespace {

// One stanza and what it must leave behind (totals after it).
struct StanzaRow {
    // Printed by SCOPED_TRACE to tell which row failed.
    const char *name = "";
    std::function<Fields(const Fields &)> edit{}; // applied to a kind-1 type-1 notice
    // Sent by the intruder instead of the service.
    bool forged = false;
    // This and the three table counts are totals since the test began, not increments; a row that
    // leaves nothing repeats the previous row's numbers.
    int receipts = 0;
    qint64 notices = 0;     // rows of T_DB_MESSAGE
    qint64 centreItems = 0; // rows of T_DB_NOURL_MSG
    qint64 linkItems = 0;   // rows of T_DB_APP_MESSAGE
    // Notifications posted for this stanza alone, since the loop clears notes before each
    // delivery.
    QStringList notes{};
    // A running total like receipts; the loop also requires vibrations to equal it.
    int sounds = 0;
};

// Replaces the first field with the key, or appends one when none has it. The list is taken by
// value, so calls nest: with(with(f, "type", "2"), "pkid", "p") sets two fields on a copy of f.
Fields with(Fields fields, const QString &key, const QString &value)
{
    for (auto &field : fields)
        if (field.first == key) {
            field.second = value;
            return fields;
        }
    fields.append({key, value});
    return fields;
}

// Removes every field with the key; a key that is absent leaves the list unchanged.
Fields without(Fields fields, const QString &key)
{
    fields.removeIf([&](const auto &field) { return field.first == key; });
    return fields;
}

} // namespace

TEST_F(PushDispatchServerTest, EachStanzaLeavesItsRowsNoticesAndReceipts)
{
    const QString me = session.deviceId;
    // The rows run in order on one device, so each depends on those before it: the second resends
    // pkid p-first, the third is the only forged one, and every count grows across rows.
    const StanzaRow rows[] = {
        {.name = "system notice",
         .edit = [](Fields f) { return f; },
         .receipts = 1,
         .notices = 1,
         .notes = {"kMessageNotification"},
         .sounds = 1},
        {.name = "repeated pkid: acknowledged, not handled",
         .edit = [](Fields f) { return f; },
         .receipts = 2,
         .notices = 1,
         .sounds = 1},
        {.name = "forged sender",
         .edit = [](Fields f) { return with(f, "pkid", "p-forged"); },
         .forged = true,
         .receipts = 2,
         .notices = 1,
         .sounds = 1},
        {.name = "another device's message",
         .edit = [](Fields f) { return with(with(f, "namecode", "someone-else"), "pkid", "p-other"); },
         .receipts = 2,
         .notices = 1,
         .sounds = 1},
        {.name = "broadcast to all",
         .edit =
             [](Fields f) {
                 // Addressed to someone else but sent to ALL as kind 2, so unlike the row before
                 // it is acknowledged and stored in the message-centre table.
                 return with(with(with(with(f, "namecode", "someone-else"), "sendTarget", "ALL"), "subjecttype", "2"),
                             "pkid", "p-centre");
             },
         .receipts = 3,
         .notices = 1,
         .centreItems = 1,
         .notes = {"kMsgCenterNewNotification", "kAPPMessageNotification"},
         .sounds = 2},
        {.name = "app message with a page",
         .edit =
             [](Fields f) { return with(with(with(f, "subjecttype", "2"), "suburl", "bill.html"), "pkid", "p-link"); },
         .receipts = 4,
         .notices = 1,
         .centreItems = 1,
         .linkItems = 1,
         .notes = {"kAPPMessageNotification"},
         .sounds = 3},
        {.name = "app message of an unknown inner type",
         .edit = [](Fields f) { return with(with(with(f, "subjecttype", "2"), "type", "3"), "pkid", "p-type3"); },
         .receipts = 5,
         .notices = 1,
         .centreItems = 1,
         .linkItems = 1,
         .sounds = 3},
        {.name = "link message of any type",
         .edit =
             [](Fields f) {
                 // The address arrives percent-encoded; links[1] below expects it stored decoded.
                 return with(
                     with(with(with(f, "subjecttype", "3"), "type", "7"), "address", "https%3A%2F%2Fa.test%2Fp"),
                     "pkid", "p-kind3");
             },
         .receipts = 6,
         .notices = 1,
         .centreItems = 1,
         .linkItems = 2,
         .notes = {"kAPPMessageNotification"},
         .sounds = 4},
        {.name = "version notice, older than ours by text, newer by number",
         .edit = [](Fields f) { return with(with(with(f, "type", "2"), "version", "2.10"), "pkid", "p-version"); },
         .receipts = 7,
         .notices = 2,
         .centreItems = 1,
         .linkItems = 2,
         .notes = {"kMessageNotification"},
         .sounds = 5},
        {.name = "version notice of our own version",
         .edit = [](Fields f) { return with(with(with(f, "type", "2"), "version", "2.9"), "pkid", "p-same"); },
         .receipts = 8,
         .notices = 2,
         .centreItems = 1,
         .linkItems = 2,
         .sounds = 6},
        {.name = "no kind",
         .edit = [](Fields f) { return with(without(f, "subjecttype"), "pkid", "p-nokind"); },
         .receipts = 9,
         .notices = 2,
         .centreItems = 1,
         .linkItems = 2,
         .sounds = 6},
        {.name = "signed in elsewhere while logged out",
         .edit = [](Fields f) { return with(with(f, "subjecttype", "5"), "pkid", "p-elsewhere"); },
         .receipts = 10,
         .notices = 2,
         .centreItems = 1,
         .linkItems = 2,
         .sounds = 6},
    };
    // Numbers the stanza ids m1, m2 and so on; the first receipt is checked to carry m1.
    int sent = 0;
    for (const StanzaRow &row : rows) {
        SCOPED_TRACE(row.name);
        recorder.notes.clear();
        // The clock moves a second with every stanza, so that the gate lets each sound.
        recorder.clock = recorder.clock.addSecs(1);
        // Every row starts from the same kind-1 type-1 notice with pkid p-first, so a row that
        // sets no pkid of its own repeats the first message.
        deliver(row.forged ? intruder : service, row.edit(base("1", "1", "p-first")),
                QStringLiteral("m%1").arg(++sent));
        // Receipts travel through the server: wait for the expected count.
        ASSERT_TRUE(TestKit::waitUntil([&] { return receipts().size() >= row.receipts; }, 2s));
        // Equality after waiting for at least the count, so a receipt beyond the total that has
        // already arrived fails here.
        EXPECT_EQ(receipts().size(), row.receipts);
        EXPECT_EQ(count(QStringLiteral("T_DB_MESSAGE")), row.notices);
        EXPECT_EQ(count(QStringLiteral("T_DB_NOURL_MSG")), row.centreItems);
        EXPECT_EQ(count(QStringLiteral("T_DB_APP_MESSAGE")), row.linkItems);
        EXPECT_EQ(recorder.notes, row.notes);
        EXPECT_EQ(recorder.sounds, row.sounds);
        // Sound and vibration are both on in this fixture, so each sound the gate lets through
        // comes with a vibration.
        EXPECT_EQ(recorder.sounds, recorder.vibrations);
    }
    // Only the intruder's row counts as forged; the repeat and the other device's message are
    // dropped for other reasons.
    EXPECT_EQ(dispatch->forgedDropped(), 1);
    // None of these kinds raises an alert.
    EXPECT_TRUE(recorder.alerts.isEmpty());

    // The receipt of the first message, as the service reads it.
    const xmpp::Element receipt = receipts().first();
    // The receipt answers the message: its id is the stanza's id, and pkid, bodytype and type are
    // sent back, bodytype and type both 1 as the first message's kind and type were.
    EXPECT_EQ(receipt.attribute(QStringLiteral("id")), QStringLiteral("m1"));
    EXPECT_EQ(receipt.attribute(QStringLiteral("type")), QStringLiteral("set"));
    EXPECT_EQ(receipt.childText(QStringLiteral("pkid")), QStringLiteral("p-first"));
    EXPECT_EQ(receipt.childText(QStringLiteral("bodytype")), QStringLiteral("1"));
    EXPECT_EQ(receipt.childText(QStringLiteral("type")), QStringLiteral("1"));

    // The stored rows as the pages read them.
    const std::optional<KZAppModel> app = KZAppOperations::queryApp(kApp);
    ASSERT_TRUE(app);
    // Two, the same as the rows left in T_DB_MESSAGE.
    EXPECT_EQ(app->unreadMsgNum, 2);
    EXPECT_EQ(app->lastNotify, QStringLiteral("明日 9:00 起检修"));
    EXPECT_FALSE(app->lastNotifyTime.isEmpty());
    const QList<KZAppMsgModel> links = KZAppMsgOperation::queryAllAppMsg(kApp, QString());
    ASSERT_EQ(links.size(), 2);
    // In arrival order: the kind-2 page first, then the kind-3 address decoded from its
    // percent-encoded form.
    EXPECT_EQ(links[0].address, QStringLiteral("bill.html"));
    EXPECT_EQ(links[1].address, QStringLiteral("https://a.test/p"));
    // The filter file holds every pkid handled, the repeat once.
    const QStringList ids =
        KZPkidFilter::parse(TestKit::readFile(KZFileManager::userFilePath() + QStringLiteral("/pkid.plist")));
    // Nine, one per acknowledged pkid: p-first appears once although it was acknowledged twice,
    // and p-forged and p-other, never acknowledged, are absent.
    EXPECT_EQ(ids.size(), 9);
    EXPECT_EQ(ids.count(QStringLiteral("p-first")), 1);
    EXPECT_FALSE(ids.contains(QStringLiteral("p-forged")));
}

TEST_F(PushDispatchServerTest, UpdateNoticeTakesThePackageFromThePlatform)
{
    // Set before delivery, since the session is read when the message is handled.
    session.nodeHasWebHome = true;
    // The message carries its own hash in suburl and another package in address; both are ignored,
    // as the stored URL and hash below come from the platform's details.
    Fields f = with(with(base("2", "2", "p-update"), "subtitle", "1"), "suburl", "FEEDFACE");
    f = with(f, "address", "https%3A%2F%2Fevil.test%2Fother.zip");
    deliver(service, f);
    // One request, for the app the notice names.
    EXPECT_EQ(recorder.detailAsks, QStringList{kApp});
    const std::optional<KZAppModel> app = KZAppOperations::queryApp(kApp);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->state, KZAppStateUpdatable);
    EXPECT_TRUE(app->isHasUpdateMsg);
    EXPECT_TRUE(app->isForceUpdate);
    EXPECT_EQ(app->downloadUrl, QStringLiteral("https://platform.test/pkg/demo.zip"));
    // The platform's hash, stored in lower case.
    EXPECT_EQ(app->apphash, QStringLiteral("abcdef0123"));
    EXPECT_EQ(recorder.notes,
              (QStringList{"kAPPUPDATE_MSG_NOTIFY", "kDynamicMainUpdateNotification", "kAPPMessageNotification"}));
    // The first notification's object is the app id.
    EXPECT_EQ(recorder.objects.first().toString(), kApp);

    // Without the platform's answer nothing changes.
    recorder.notes.clear();
    // With details reset, the hook answers with nothing: the second app keeps its installed state
    // and no notification at all is posted, not even the app-message one.
    recorder.details.reset();
    // A second stored app with a new pkid, so neither the first update nor the filter affects it.
    ASSERT_TRUE(KZAppOperations::insertAppModel(storedApp(QStringLiteral("demo.app.two"), QStringLiteral("二"))));
    deliver(service, with(with(f, "appid", "demo.app.two"), "pkid", "p-update-2"));
    EXPECT_EQ(KZAppOperations::queryApp(QStringLiteral("demo.app.two"))->state, KZAppStateInstalled);
    EXPECT_TRUE(recorder.notes.isEmpty());
}

TEST_F(PushDispatchServerTest, OfflineNoticeRemovesTheAppEverywhere)
{
    // The app's folder; the test dereferences the optional, so it requires a path for the stored
    // app.
    const QString folder = *KZFileManager::appPathWithAppId(kApp);
    // Puts the app in every place the offline order must clear: a file in its folder, a strip
    // entry for the guest user, a centre message and an install record.
    ASSERT_TRUE(TestKit::writeFile(folder + QStringLiteral("/index.html"), "<html></html>"));
    KZExpressAppModel strip;
    strip.userId = QStringLiteral("guest");
    strip.appId = kApp;
    ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(strip));
    KZAppMsgModel item;
    item.content = QStringLiteral("old");
    ASSERT_TRUE(KZAppNoUrlMsgOperations::insetAppMsg(kApp, item));
    ASSERT_TRUE(KZAppOperations::recordInstall(kApp, QStringLiteral("1:2")));

    // Kind 1 type 4 is the offline order.
    deliver(service, base("1", "4", "p-offline"));
    EXPECT_FALSE(KZAppOperations::queryAppIsAlreadyExist(kApp));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(KZAppOperations::recordedInstall(kApp).isEmpty());
    EXPECT_TRUE(KZExpressAppOperation::queryAllExpressAppInfoByUser(QStringLiteral("guest")).isEmpty());
    EXPECT_TRUE(KZAppNoUrlMsgOperations::queryAppMsgWithoutUrl(kApp).isEmpty());
    // The order itself is stored as one notice row with noticeStyle 4.
    EXPECT_EQ(count(QStringLiteral("T_DB_MESSAGE WHERE noticeStyle = 4")), 1);
    // The offline notification is posted twice, after the message notification.
    EXPECT_EQ(recorder.notes, (QStringList{"kMessageNotification", "KAppOffline", "KAppOffline"}));

    // Again, now that it is gone: no notice, "KAppOfflineNot".
    recorder.notes.clear();
    // A new pkid, so the filter does not stop it; with the app gone, only KAppOfflineNot is posted
    // and no second notice row is stored.
    deliver(service, base("1", "4", "p-offline-again"));
    EXPECT_EQ(recorder.notes, QStringList{"KAppOfflineNot"});
    EXPECT_EQ(count(QStringLiteral("T_DB_MESSAGE")), 1);
}

TEST_F(PushDispatchServerTest, WipeWaitsForItsAlertAndLoginElsewhereLogsOff)
{
    // Kind 4 type 6 is the wipe order; its alert is shown and nothing is pressed.
    deliver(service, base("4", "6", "p-wipe"));
    ASSERT_EQ(recorder.alerts, QStringList{QStringLiteral("此设备电力应用数据已被清空，如有疑问请拨打90710。")});
    // The database is still there: nothing is removed before the alert's button is pressed, which
    // this test never does.
    EXPECT_TRUE(QFileInfo::exists(KZDBManager::databasePath()));
    // Taken (its id counted as handled), the wipe is kept on disk until its
    // button is tapped: a start before that wipes.
    EXPECT_TRUE(KZPkidFilter::parse(TestKit::readFile(KZFileManager::userFilePath() + QStringLiteral("/pkid.plist")))
                    .contains(QStringLiteral("p-wipe")));
    EXPECT_TRUE(KZDeviceWipe::isPending());
    // The intruder's wipe shows nothing.
    deliver(intruder, base("4", "6", "p-wipe-forged"));
    // Its pkid is new, so only the sender check keeps the intruder's wipe from raising a second
    // alert.
    EXPECT_EQ(recorder.alerts.size(), 1);

    // Logged in as U100, a kind-5 message for that namecode raises the second alert.
    session.isLogin = true;
    session.nameCode = QStringLiteral("U100");
    deliver(service, with(base("5", "1", "p-else"), "namecode", "U100"));
    ASSERT_EQ(recorder.alerts.size(), 2);
    EXPECT_EQ(recorder.alerts[1], QStringLiteral("账户已经在其他设备登录，请注意账号安全。"));
    // Pressing with 0 posts logoffSuccess and selects the first tab.
    recorder.pressed[1](0);
    EXPECT_EQ(recorder.notes, QStringList{"logoffSuccess"});
    EXPECT_EQ(recorder.firstTabs, 1);
}

// A wipe that cannot be kept on disk is neither acknowledged nor counted as
// handled nor announced, whether the whole disk is full or only the keychain
// cannot be written (where the message's id could still be recorded); the
// service's next delivery of the same message is acted on.
TEST_F(PushDispatchServerTest, AWipeThatCannotBeKeptIsNotAcknowledgedAndIsTakenAtTheNextDelivery)
{
    const QString filterFile = KZFileManager::userFilePath() + QStringLiteral("/pkid.plist");
    // Where the pending-wipe item lives; the keychain case puts a folder there so the item cannot
    // be written as a file.
    const QString item = CHKeychain::itemPath(QLatin1String(KZDeviceWipe::kPendingItem));
    // Counts receipts for one pkid among everything the service has received.
    auto receiptsOf = [&](const QString &pkid) {
        int n = 0;
        for (const xmpp::Element &receipt : receipts())
            n += receipt.childText(QStringLiteral("pkid")) == pkid;
        return n;
    };
    // Each pass has its own pkid, so the first pass's success is not in the filter when the second
    // begins.
    for (const bool wholeDisk : {true, false}) {
        SCOPED_TRACE(wholeDisk ? "the disk full" : "the keychain alone cannot be written");
        const QString pkid = wholeDisk ? QStringLiteral("p-wipe-full") : QStringLiteral("p-wipe-keychain");
        // Clears the order the previous pass left pending.
        KZDeviceWipe::clearPending();
        recorder.alerts.clear();
        {
            TestKit::LogCapture log;
            std::optional<TestKit::FileSizeLimit> fullDisk;
            if (wholeDisk) {
                // A file size limit of 64 stands for a full disk while the block runs; it and the
                // log capture end at the closing brace, before the second delivery.
                fullDisk.emplace(64);
            } else {
                ASSERT_TRUE(QDir().mkpath(item)); // a folder in the item's place
            }
            deliver(service, base("4", "6", pkid));
            // The log line is the only outward sign of the failure; the checks after the block
            // show it was neither announced, kept nor counted.
            EXPECT_NE(log.text().find("the wipe could not be kept on disk"), std::string::npos) << log.text();
        }
        EXPECT_TRUE(recorder.alerts.isEmpty());
        // No file at the item's path: in the keychain case only the folder the test made is there.
        EXPECT_FALSE(QFileInfo(item).isFile());
        EXPECT_FALSE(KZPkidFilter::parse(TestKit::readFile(filterFile)).contains(pkid));
        if (!wholeDisk) {
            // The folder is removed so the second delivery can write the item.
            ASSERT_TRUE(QDir(item).removeRecursively());
        }

        // The service sends it again: now it is kept, acknowledged once and told.
        deliver(service, base("4", "6", pkid));
        // Waiting for this receipt alone would not show a second one; the later message below
        // orders the check.
        ASSERT_TRUE(TestKit::waitUntil([&] { return receiptsOf(pkid) > 0; }));
        // A later message's receipt comes after any receipt of the first delivery.
        deliver(service, base("1", "1", pkid + QStringLiteral("-after")));
        ASSERT_TRUE(TestKit::waitUntil([&] { return receiptsOf(pkid + QStringLiteral("-after")) > 0; }));
        // Exactly one: the failed delivery was never acknowledged and the kept one once.
        EXPECT_EQ(receiptsOf(pkid), 1);
        // One alert, from the second delivery, with the wipe's notice text.
        EXPECT_EQ(recorder.alerts, QStringList{KZDeviceWipe::notice()});
        EXPECT_TRUE(KZDeviceWipe::isPending());
        EXPECT_TRUE(KZPkidFilter::parse(TestKit::readFile(filterFile)).contains(pkid));
    }
}

TEST_F(PushDispatchServerTest, LockCommandsOnlyFromTheServiceAreObeyedAndEveryIqIsAnswered)
{
    // The device's full address with the kzmp resource from plainSettings; the lock IQs go to it
    // directly.
    const QString full = device() + QStringLiteral("/kzmp");
    // An IQ set in the lock namespace whose bodytype and type children select the command; in this
    // test 4 and 4 lock, 4 and 5 unlock, and 5 and 4 do neither.
    auto lockIq = [&](const QString &id, const QString &bodyType, const QString &type) {
        xmpp::Element iq(QStringLiteral("iq"), QLatin1String(xmpp::kClientNs));
        iq.setAttribute(QStringLiteral("type"), QStringLiteral("set"))
            .setAttribute(QStringLiteral("id"), id)
            .setAttribute(QStringLiteral("to"), full);
        xmpp::Element query(QStringLiteral("query"), QLatin1String(KZPushDispatch::kLockNamespace));
        query.addTextChild(QStringLiteral("bodytype"), bodyType);
        query.addTextChild(QStringLiteral("type"), type);
        iq.addChild(query);
        return iq;
    };
    // Waits until the peer has an IQ with the id and returns the last one found; after a timeout
    // it returns nothing.
    auto answerTo = [](PushSender *peer, const QString &id) -> std::optional<xmpp::Element> {
        std::optional<xmpp::Element> found;
        TestKit::waitUntil([&] {
            for (const xmpp::Element &iq : peer->iqs())
                if (iq.attribute(QStringLiteral("id")) == id)
                    found = iq;
            return found.has_value();
        });
        return found;
    };

    service->stream()->send(lockIq(QStringLiteral("lock1"), QStringLiteral("4"), QStringLiteral("4")));
    auto answer = answerTo(service, QStringLiteral("lock1"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->attribute(QStringLiteral("type")), QStringLiteral("result"));
    // Locked once, and the IQ answered with a result.
    EXPECT_EQ(recorder.locks, 1);

    // The intruder's unlock is answered with a service-unavailable error and does not unlock.
    intruder->stream()->send(lockIq(QStringLiteral("lock2"), QStringLiteral("4"), QStringLiteral("5")));
    answer = answerTo(intruder, QStringLiteral("lock2"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->attribute(QStringLiteral("type")), QStringLiteral("error"));
    ASSERT_TRUE(answer->child(QStringLiteral("error")));
    EXPECT_TRUE(answer->child(QStringLiteral("error"))->child(QStringLiteral("service-unavailable")));
    EXPECT_EQ(recorder.unlocks, 0);

    service->stream()->send(lockIq(QStringLiteral("lock3"), QStringLiteral("4"), QStringLiteral("5")));
    ASSERT_TRUE(answerTo(service, QStringLiteral("lock3")));
    EXPECT_EQ(recorder.unlocks, 1);
    // A bodytype of 5 is not a lock command, so the lock count stays at one, yet the IQ is still
    // answered.
    service->stream()->send(lockIq(QStringLiteral("lock4"), QStringLiteral("5"), QStringLiteral("4")));
    ASSERT_TRUE(answerTo(service, QStringLiteral("lock4")));
    EXPECT_EQ(recorder.locks, 1);

    // Any other request is refused.
    xmpp::Element version(QStringLiteral("iq"), QLatin1String(xmpp::kClientNs));
    // An IQ get in another namespace is refused with an error.
    version.setAttribute(QStringLiteral("type"), QStringLiteral("get"))
        .setAttribute(QStringLiteral("id"), QStringLiteral("v1"))
        .setAttribute(QStringLiteral("to"), full);
    version.addChild(xmpp::Element(QStringLiteral("query"), QStringLiteral("jabber:iq:version")));
    service->stream()->send(version);
    answer = answerTo(service, QStringLiteral("v1"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->attribute(QStringLiteral("type")), QStringLiteral("error"));
}

// ---- without a server: the clock, the gate, the filter file, versions ----

class PushDispatchLocalTest : public DispatchHome {
protected:
    // Runs the dispatcher with no stream at all: receive() feeds messages straight into
    // messageReceived.
    void SetUp() override
    {
        DispatchHome::SetUp();
        session.pushHost = kHost;
        manager = std::make_unique<KZXMPPManager>(plainSettings());
        useSession(manager.get());
        manager->setStreamHost(); // no stream: only the service's address
        dispatch = std::make_unique<KZPushDispatch>(manager.get(), recorder.hooks());
    }

    // Builds a client-namespace message with id m and one text child per field, sent by default
    // from the service's full address.
    void receive(const Fields &fields, const QString &from = QStringLiteral("push@localhost/service"))
    {
        xmpp::Element message(QStringLiteral("message"), QLatin1String(xmpp::kClientNs));
        message.setAttribute(QStringLiteral("id"), QStringLiteral("m")).setAttribute(QStringLiteral("from"), from);
        for (const auto &[key, value] : fields)
            message.addTextChild(key, value);
        // Handled within the call, so its effects can be checked on the next line.
        dispatch->messageReceived(message);
    }

    Recorder recorder;
    std::unique_ptr<KZXMPPManager> manager;
    std::unique_ptr<KZPushDispatch> dispatch;
};

namespace {
// One row of the quiet-hours table: the send time, whether quiet hours are on and whether a sound
// is expected.
struct QuietRow {
    const char *name;
    QTime at;
    bool quietHours;
    bool sounds;
};
// Makes the test framework print a row by its name only.
void PrintTo(const QuietRow &row, std::ostream *out)
{
    *out << row.name;
}
} // namespace

class QuietHoursTest : public PushDispatchLocalTest, public ::testing::WithParamInterface<QuietRow> {};

TEST_P(QuietHoursTest, GoByTheSendTime)
{
    session.settings.slientModeFlag = GetParam().quietHours ? 1 : 0;
    // The device's clock says three in the morning; only the send time counts.
    recorder.clock = QDateTime(QDate(2026, 3, 1), QTime(3, 0));
    // The send time on the same day as the device's clock, in milliseconds since the epoch as
    // pushtime holds it.
    const qint64 sent = QDateTime(QDate(2026, 3, 1), GetParam().at).toMSecsSinceEpoch();
    // Only pushtime differs from base(); the pkid is left empty.
    receive(with(base("1", "1", QString()), "pushtime", QString::number(sent)));
    EXPECT_EQ(recorder.sounds, GetParam().sounds ? 1 : 0);
    EXPECT_EQ(recorder.vibrations, GetParam().sounds ? 1 : 0);
}

// With quiet hours on, 7:59 and 8:00 stay silent while 8:01 through 22:59 sound and 23:00 is
// silent again; with them off, 3:00 sounds.
INSTANTIATE_TEST_SUITE_P(
    SendTime, QuietHoursTest,
    ::testing::Values(QuietRow{.name = "quiet_0759", .at = QTime(7, 59), .quietHours = true, .sounds = false},
                      QuietRow{.name = "quiet_0800", .at = QTime(8, 0), .quietHours = true, .sounds = false},
                      QuietRow{.name = "quiet_0801", .at = QTime(8, 1), .quietHours = true, .sounds = true},
                      QuietRow{.name = "quiet_1200", .at = QTime(12, 0), .quietHours = true, .sounds = true},
                      QuietRow{.name = "quiet_2259", .at = QTime(22, 59), .quietHours = true, .sounds = true},
                      QuietRow{.name = "quiet_2300", .at = QTime(23, 0), .quietHours = true, .sounds = false},
                      QuietRow{.name = "off_0300", .at = QTime(3, 0), .quietHours = false, .sounds = true}),
    TestKit::RowName());

// The gate lets one sound per second of the hook's clock: b, 600 ms after a, gets neither sound
// nor vibration, while c, 1.6 s after a, gets both. With soundFlag off, d still vibrates but makes
// no sound, so the two counts part.
TEST_F(PushDispatchLocalTest, OneSoundPerSecondOfTheClock)
{
    receive(base("1", "1", QStringLiteral("a")));
    recorder.clock = recorder.clock.addMSecs(600); // same second
    receive(base("1", "1", QStringLiteral("b")));
    EXPECT_EQ(recorder.sounds, 1);
    // Now 1.6 s after a, in the next second of the clock.
    recorder.clock = recorder.clock.addMSecs(1000);
    receive(base("1", "1", QStringLiteral("c")));
    EXPECT_EQ(recorder.sounds, 2);
    EXPECT_EQ(recorder.vibrations, 2);
    // The session is read again on each message, so this applies to the next receive.
    session.settings.soundFlag = 0;
    recorder.clock = recorder.clock.addSecs(5);
    receive(base("1", "1", QStringLiteral("d")));
    EXPECT_EQ(recorder.sounds, 2);
    EXPECT_EQ(recorder.vibrations, 3);
}

TEST_F(PushDispatchLocalTest, AddressingFollowsTheSession)
{
    session.isLogin = true;
    session.nameCode = QStringLiteral("U7");
    // Each message says who it was for in its body.
    const auto named = [&](const char *who) { return with(base("1", "1", QLatin1String(who)), "body", who); };
    receive(named("to-device")); // the device id, not the user
    receive(with(with(named("to-user"), "namecode", "U7"), "sendTarget", "USER"));
    receive(with(with(named("to-other"), "namecode", "U8"), "sendTarget", "USER"));
    receive(with(with(named("to-all"), "namecode", "U8"), "sendTarget", "ALL"));
    // Three senders that are not the service: none, the bare domain and a domain that only begins
    // like it; all three are counted as forged.
    receive(named("no-sender"), QString());
    receive(named("server"), kHost);
    receive(named("look-alike"), QStringLiteral("push@localhost.evil/service"));
    // Logged in, only the user's own message and the broadcast are stored; the message for the
    // device id and the one for U8 are not.
    EXPECT_EQ(count(QStringLiteral("T_DB_MESSAGE")), 2);
    EXPECT_EQ(dispatch->forgedDropped(), 3);
    const auto kept = [] {
        QStringList bodies;
        for (const auto &row : KZDBManager::query(QStringLiteral("SELECT content FROM T_DB_MESSAGE ORDER BY rowid")))
            bodies << KZStoredText::decipher(row.text(QStringLiteral("content")));
        return bodies;
    };
    EXPECT_EQ(kept(), (QStringList{QStringLiteral("to-user"), QStringLiteral("to-all")}));

    // Logged out, the device id is the addressee.
    ASSERT_TRUE(KZDBManager::execute(QStringLiteral("DELETE FROM T_DB_MESSAGE")));
    session.isLogin = false;
    receive(named("device-again"));
    // Logged out, a message for U7 is not stored even with sendTarget USER.
    receive(with(with(named("user-again"), "namecode", "U7"), "sendTarget", "USER"));
    EXPECT_EQ(kept(), QStringList{QStringLiteral("device-again")});
}

TEST(PushVersions, CompareNumericallyPerComponent)
{
    // Components compare as numbers, so 2.10 is above 2.9 and 10.0 above 9.9; missing components
    // match zeros (2.9 equals 2.9.0, empty equals 0), and 1.2b compares equal to 1.2.
    struct Row {
        const char *a, *b;
        int order;
    } rows[] = {{"2.10", "2.9", 1}, {"2.9", "2.10", -1}, {"2.9", "2.9.0", 0}, {"3", "2.99.99", 1},
                {"", "0", 0},       {"1.2b", "1.2", 0},  {"10.0", "9.9", 1}};
    for (const Row &row : rows)
        EXPECT_EQ(KZPushDispatch::compareVersions(QLatin1String(row.a), QLatin1String(row.b)), row.order)
            << row.a << " vs " << row.b;
    // The resource after the slash is dropped; an address without one comes back unchanged.
    EXPECT_EQ(KZPushDispatch::jidWithNoResource(QStringLiteral("push@h/service")), QStringLiteral("push@h"));
    EXPECT_EQ(KZPushDispatch::jidWithNoResource(QStringLiteral("push@h")), QStringLiteral("push@h"));
}

TEST_F(PushDispatchLocalTest, FilterFileIsBoundedAtomicAndSurvivesDamage)
{
    // A file in a folder that does not exist yet; create() makes it.
    const QString path = home.path() + QStringLiteral("/filter/pkid.plist");
    {
        // Capacity 3, so the fourth insert drops the oldest id.
        KZPkidFilter filter(path, 3);
        filter.create();
        EXPECT_TRUE(QFileInfo::exists(path));
        for (const char *id : {"a", "b", "c", "d"})
            ASSERT_TRUE(filter.insert(QLatin1String(id)));
        EXPECT_FALSE(filter.contains(QStringLiteral("a"))); // the oldest went
        EXPECT_TRUE(filter.contains(QStringLiteral("d")));
    }
    // The file keeps insertion order, with a dropped.
    EXPECT_EQ(KZPkidFilter::parse(TestKit::readFile(path)), (QStringList{"b", "c", "d"}));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files), QStringList{"pkid.plist"});

    // A file cut off in the middle keeps what it held before the cut.
    QByteArray data = KZPkidFilter::serialise({"x1", "x2", "x3"});
    // Cuts the data 8 bytes before x3 begins, leaving x1 and x2 whole and x3's entry broken.
    data.truncate(data.indexOf("x3") - 8);
    ASSERT_TRUE(TestKit::writeFile(path, data));
    // Reads what it can: the entries before the cut survive.
    KZPkidFilter damaged(path, 10);
    EXPECT_TRUE(damaged.contains(QStringLiteral("x1")));
    EXPECT_TRUE(damaged.contains(QStringLiteral("x2")));
    EXPECT_FALSE(damaged.contains(QStringLiteral("x3")));
    // Read once: later changes to the file are not seen, the next write keeps both.
    ASSERT_TRUE(TestKit::writeFile(path, "garbage"));
    // The filter read the file once when it was built, so the garbage written over it goes unseen
    // and this insert writes back its own list plus x4.
    ASSERT_TRUE(damaged.insert(QStringLiteral("x4")));
    EXPECT_EQ(KZPkidFilter::parse(TestKit::readFile(path)), (QStringList{"x1", "x2", "x4"}));
    // Unparsable data gives an empty list, not an error.
    EXPECT_TRUE(KZPkidFilter::parse("not a plist").isEmpty());
}

// ---- the wipe, in a child process with its own home ----

TEST(PushWipeChild, WipesAndEnds)
{
    // Runs only when the parent test sets PUSH_WIPE_HOME; otherwise it is skipped, so an ordinary
    // run of the suite never wipes.
    const QString childHome = qEnvironmentVariable("PUSH_WIPE_HOME");
    if (childHome.isEmpty())
        GTEST_SKIP() << "runs only as the child of PushWipe.InAChildProcess";
    // Moves the app's home to the prepared folder, then reloads the defaults and the database from
    // it before the wipe.
    ASSERT_TRUE(AppPaths::setHome(childHome));
    UserDefaults::resetStandardUserDefaults();
    KZDBManager::initDBSettings();
    PushSessionInfo session;
    session.deviceId = QStringLiteral("wipe-device");
    session.pushHost = kHost;
    KZXMPPManager manager(plainSettings());
    manager.setSessionSource([session] { return session; });
    manager.setStreamHost();
    PushDispatchHooks hooks;
    // Presses the alert at once, so the wipe goes ahead without waiting.
    hooks.showAlert = [](const QString &, const QString &, std::function<void(int)> pressed) { pressed(0); };
    KZPushDispatch dispatch(&manager, hooks); // the real end of the process
    xmpp::Element message(QStringLiteral("message"), QLatin1String(xmpp::kClientNs));
    message.setAttribute(QStringLiteral("from"), QStringLiteral("push@localhost/service"));
    message.addTextChild(QStringLiteral("subjecttype"), QStringLiteral("4"));
    message.addTextChild(QStringLiteral("type"), QStringLiteral("6"));
    message.addTextChild(QStringLiteral("namecode"), QStringLiteral("wipe-device"));
    // The process is expected to end inside this call; the parent checks for a normal exit with
    // code 0.
    dispatch.messageReceived(message);
    ADD_FAILURE() << "the wipe returned";
}

namespace {

// The user's keychain items and the device's own, saved in the home.
const QString kUserItems[] = {QStringLiteral("com.app.gesture"), QStringLiteral("com.app.password"),
                              QStringLiteral("com.app.openid")};
// Device items; the parent expects the wipe to keep the first two always and the nodes item only
// while the lock flag is up.
const QString kDeviceItems[] = {QLatin1String(KZDeviceWipe::kDeviceItem), QLatin1String(KZDeviceWipe::kDeviceLockItem),
                                QLatin1String(KZDeviceWipe::kDeviceNodesItem)};

// A home with something in every place the wipe empties, and the keychain
// items; `wrapper` runs the child under another program.
struct WipedHome {
    // Removed with the object, together with the home inside it.
    QTemporaryDir scratch;
    // Members are set in declaration order, so home follows scratch and defaultsFile follows home.
    QString home = scratch.path() + QStringLiteral("/home");
    QString defaultsFile = home + QStringLiteral("/Library/Preferences/UserDefaults.ini");
    QProcess child;
    // The remote lock's flag is up.
    bool locked = true;

    // What the device's item holds: the lock's flag holds it up or not.
    QVariant saved(const QString &item) const
    {
        // Every item but the lock item holds its own name; the lock item holds a map from its name
        // to 1 or 0 according to locked.
        if (item != QLatin1String(KZDeviceWipe::kDeviceLockItem))
            return item;
        return QVariantMap{{item, locked ? QStringLiteral("1") : QStringLiteral("0")}};
    }

    // Writes a file in each place the wipe must empty, plus one under Caches/other that it must
    // keep, then saves the keychain items with the home overridden so they land in this home.
    void fill()
    {
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Documents/USER_ID")));
        ASSERT_TRUE(TestKit::writeFile(home + QStringLiteral("/Documents/demo.app/index.html"), "x"));
        ASSERT_TRUE(TestKit::writeFile(home + QStringLiteral("/Documents/USER_ID/pkid.plist"), "x"));
        ASSERT_TRUE(TestKit::writeFile(
            home + QStringLiteral("/Library/Caches/DOWNLOAD_ROOT_DIRECTORY/demo.app/demo.app"), "z"));
        ASSERT_TRUE(TestKit::writeFile(home + QStringLiteral("/Library/Caches/other/keep"), "k"));
        ASSERT_TRUE(TestKit::writeFile(defaultsFile, "[General]\nkeyIsAutoLogin=true\n"));
        // The override lasts until fill returns.
        const TestKit::ScopedOverride used = TestKit::overrideHome(home);
        for (const QString &item : kUserItems)
            ASSERT_TRUE(CHKeychain::save(item, item));
        for (const QString &item : kDeviceItems)
            ASSERT_TRUE(CHKeychain::save(item, saved(item)));
        // An item set aside as damaged holds the user's data too.
        ASSERT_TRUE(TestKit::writeFile(CHKeychain::itemPath(kUserItems[1]) + QStringLiteral(".damaged-1"), "old"));
    }

    // `wrapper`: a program that runs the child, with its arguments.
    void run(QStringList wrapper = {})
    {
        // The child gets the whole environment plus PUSH_WIPE_HOME, which is what lets
        // PushWipeChild run.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PUSH_WIPE_HOME"), home);
        child.setProcessEnvironment(environment);
        // The test binary itself, filtered to the child test; with a wrapper, its first entry
        // becomes the program and everything after it the arguments.
        wrapper << QCoreApplication::applicationFilePath() << QStringLiteral("--gtest_filter=PushWipeChild.*");
        child.start(wrapper.takeFirst(), wrapper);
        // Waits up to 30 s; the child's output is printed only when the exit code is not 0.
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    }
};

} // namespace

TEST(PushWipe, InAChildProcess)
{
    // Once with the lock flag up and once down, each in a fresh home.
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "not locked");
        WipedHome wiped;
        wiped.locked = locked;
        wiped.fill();
        wiped.run();
        const QString &childHome = wiped.home;
        EXPECT_FALSE(QFileInfo::exists(childHome + QStringLiteral("/Documents")));
        EXPECT_FALSE(QFileInfo::exists(childHome + QStringLiteral("/Library/Caches/DOWNLOAD_ROOT_DIRECTORY")));
        // Caches outside the download folder are kept.
        EXPECT_TRUE(QFileInfo::exists(childHome + QStringLiteral("/Library/Caches/other/keep")));
        // Every default is gone.
        EXPECT_FALSE(TestKit::readFile(wiped.defaultsFile).contains("keyIsAutoLogin"));
        const TestKit::ScopedOverride used = TestKit::overrideHome(childHome);
        // Every keychain item of the user's is gone (the gesture pattern, the
        // saved password...); the device keeps its id, its lock's flag and,
        // while the lock is up, the nodes it asks about the lock.
        for (const QString &item : kUserItems)
            EXPECT_FALSE(QFileInfo::exists(CHKeychain::itemPath(item))) << item.toStdString();
        QStringList left;
        // The expected keychain: the device items, without the nodes item when not locked; the
        // user items, the damaged copy and the pending order must all be gone.
        for (const QString &item : kDeviceItems)
            if (locked || item != QLatin1String(KZDeviceWipe::kDeviceNodesItem))
                left << QFileInfo(CHKeychain::itemPath(item)).fileName();
        // Hidden entries are listed too, so any leftover file in the keychain folder fails the
        // comparison.
        QStringList entries =
            QDir(AppPaths::keychain()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        entries.sort();
        left.sort();
        EXPECT_EQ(entries, left);
        for (const QString &item : kDeviceItems) {
            if (QFileInfo::exists(CHKeychain::itemPath(item))) {
                // Each kept item still holds what fill saved.
                EXPECT_EQ(CHKeychain::load(item), wiped.saved(item)) << item.toStdString();
            }
        }
        // Done and told: nothing left for the next start.
        EXPECT_FALSE(KZDeviceWipe::isPending());
    }
}

// What the wipe removed is on disk (the folders it removed from synced)
// before the order is cleared, and the clearing is synced too: a power cut
// at any point leaves the order pending or the data gone. Seen from outside,
// in the system calls of the process.
TEST(PushWipe, SyncsWhatItRemovedBeforeTheOrderIsCleared)
{
    // The test is skipped where the tracer is missing or cannot trace.
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "needs strace";
    QProcess probe; // a container may forbid tracing
    probe.start(strace,
                {QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true")});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "strace cannot trace here: " << probe.readAllStandardError().toStdString();
    WipedHome wiped;
    wiped.fill();
    const QString calls = wiped.scratch.path() + QStringLiteral("/calls");
    // Traces the child and its forks, shows the path behind each descriptor, and records only
    // fsync, unlink, unlinkat and rmdir.
    wiped.run({strace, QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-qq"), QStringLiteral("-o"), calls,
               QStringLiteral("-e"), QStringLiteral("trace=fsync,unlink,unlinkat,rmdir")});
    // Canonical, as the tracer prints resolved paths.
    const QString home = QFileInfo(wiped.home).canonicalFilePath();
    QString pendingItem;
    {
        const TestKit::ScopedOverride used = TestKit::overrideHome(wiped.home);
        // Only the item's file name is needed to find its removal in the trace.
        pendingItem = QFileInfo(CHKeychain::itemPath(QLatin1String(KZDeviceWipe::kPendingItem))).fileName();
    }
    const QStringList lines = QString::fromUtf8(TestKit::readFile(calls)).split(QLatin1Char('\n'));
    static const QRegularExpression removal(QStringLiteral("(^|\\s)(unlink|unlinkat|rmdir)\\("));
    static const QRegularExpression syncCall(QStringLiteral("(^|\\s)fsync\\("));
    const auto isRemoval = [](const QString &line) { return removal.match(line).hasMatch(); };
    qsizetype cleared = -1;
    // The last removal naming the pending item is taken as the clearing of the order.
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (isRemoval(lines[i]) && lines[i].contains(pendingItem))
            cleared = i;
    ASSERT_GE(cleared, 0) << TestKit::readFile(calls).toStdString();
    // The nearest removal before it is taken as the wipe's last one.
    qsizetype removed = cleared - 1;
    while (removed >= 0 && !isRemoval(lines[removed]))
        --removed;
    ASSERT_GE(removed, 0) << TestKit::readFile(calls).toStdString();
    // Looks for an fsync on a descriptor shown as the folder, written <folder>) in the trace,
    // between two line positions; the end is clamped to the number of lines.
    const auto synced = [&](const QString &folder, qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < qMin(to, lines.size()); ++i)
            if (syncCall.match(lines[i]).hasMatch() && lines[i].contains(QStringLiteral("<%1>)").arg(folder)))
                return true;
        return false;
    };
    // Between the wipe's last removal and the clearing of the order.
    for (const QString &folder : {home, home + QStringLiteral("/Library/Preferences"),
                                  home + QStringLiteral("/Library/Caches"), home + QStringLiteral("/Library/Keychain")})
        EXPECT_TRUE(synced(folder, removed, cleared))
            << folder.toStdString() << "\n"
            << lines.mid(removed, cleared - removed + 1).join(QLatin1Char('\n')).toStdString();
    // After the clearing the keychain folder must be synced once more, so the removal of the order
    // also reaches the disk.
    EXPECT_TRUE(synced(home + QStringLiteral("/Library/Keychain"), cleared, lines.size()))
        << lines.mid(cleared).join(QLatin1Char('\n')).toStdString();
}
