// Commands, results, the container configuration and the bridge's dispatch,
// with a recording stand-in for the page.

#include "WebAppFixture.h"
#include "WebAppNotifications.h"

#include "DevicePlugin.h"
#include "HybridBridge.h"
#include "KZCDVAppMenu.h"
#include "NotificationCenter.h"
#include "NotificationPlugin.h"
#include "ProgressHud.h"
#include "RecordingCommandDelegate.h"

#include <QJsonDocument>

#include <cstddef>

// The bytes this thread asks the allocator for while it counts: malloc(),
// calloc() and realloc() of the program, counted and handed on to the C
// library's own. Not in a sanitizer's build, whose allocator is its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PORTAL_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports its sanitizers through __has_feature rather than the __SANITIZE_* macros that GCC
// defines, so this second check covers a Clang build.
#define PORTAL_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef PORTAL_COUNTS_ALLOCATIONS
// No sanitizer was found, so the counting malloc, calloc and realloc below are compiled in.
#define PORTAL_COUNTS_ALLOCATIONS 1
#endif

namespace {
// Per thread, so allocations that other threads make while a test counts are not added. It is
// false outside allocatedBy.
thread_local bool t_counting = false;
// A sum of requested sizes, not of bytes in use. free() is not tracked, and realloc adds its whole
// new size.
thread_local std::size_t t_allocated = 0;
} // namespace

#if PORTAL_COUNTS_ALLOCATIONS
extern "C" {
// glibc's own allocator entry points. The replacements call these rather than malloc, so they do
// not call back into themselves.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);

// The request is counted before the block is handed out, whether or not the C library then
// succeeds.
void *malloc(std::size_t size) noexcept
{
    if (t_counting)
        t_allocated += size;
    return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size) noexcept
{
    // The count is the product asked for, e.g. calloc(4, 16) adds 64.
    if (t_counting)
        t_allocated += count * size;
    return __libc_calloc(count, size);
}
void *realloc(void *block, std::size_t size) noexcept
{
    // A realloc is counted at its full new size, so growing a block from 100 to 150 bytes adds
    // 150, not 50.
    if (t_counting)
        t_allocated += size;
    return __libc_realloc(block, size);
}
}
#endif

namespace {

// The bytes the thread asks for while `work` runs.
template <typename Work> std::size_t allocatedBy(Work work)
{
    // The total is reset before counting starts, so it holds only what work() asks for on this
    // thread.
    t_allocated = 0;
    t_counting = true;
    work();
    t_counting = false;
    return t_allocated;
}

// fromCall must accept or refuse each case and write back the exact reason. Then textAt and
// argumentAt are checked for their fallbacks on a wrong type and on out-of-range indexes.
TEST(PluginCommandTest, TakesOnlyPlainNamesAndArrayArguments)
{
    // Each case starts as a valid Device.getDeviceInfo call with array arguments and changes one
    // or two fields.
    struct Case {
        const char *name = "";
        QString callbackId{};
        QString service = QStringLiteral("Device");
        QString action = QStringLiteral("getDeviceInfo");
        QJsonValue arguments = QJsonArray{1, "two"};
        QString why{}; // empty: accepted
    };
    // Undefined and null arguments are accepted like an empty array. A callback id of 65
    // characters is already refused.
    const Case cases[] = {
        {.name = "plain call", .callbackId = "cb1"},
        {.name = "no arguments", .callbackId = "Device12", .arguments = QJsonValue(QJsonValue::Undefined)},
        {.name = "null arguments", .callbackId = "cb2", .arguments = QJsonValue::Null},
        {.name = "empty callback id", .callbackId = "", .why = "bad callback id"},
        {.name = "callback id with script", .callbackId = "cb1');alert(1", .why = "bad callback id"},
        {.name = "overlong callback id", .callbackId = QString(65, QLatin1Char('a')), .why = "bad callback id"},
        {.name = "service with a space", .callbackId = "cb3", .service = "De vice", .why = "bad service name"},
        {.name = "empty action", .callbackId = "cb4", .action = "", .why = "bad action name"},
        {.name = "object arguments",
         .callbackId = "cb5",
         .arguments = QJsonObject{{"a", 1}},
         .why = "arguments are not an array"},
        {.name = "text arguments", .callbackId = "cb6", .arguments = "x", .why = "arguments are not an array"},
    };
    for (const Case &c : cases) {
        QString why;
        const auto command = PluginCommand::fromCall(c.callbackId, c.service, c.action, c.arguments, &why);
        // A command comes back exactly when no reason is expected, and an accepted call leaves why
        // empty.
        EXPECT_EQ(command.has_value(), c.why.isEmpty()) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    const PluginCommand command(QStringLiteral("cb"), QStringLiteral("S"), QStringLiteral("a"),
                                QJsonArray{QStringLiteral("text"), 3});
    EXPECT_EQ(command.textAt(0), QStringLiteral("text"));
    // Index 1 holds the number 3, not text, so textAt gives the fallback instead of converting it.
    EXPECT_EQ(command.textAt(1, QStringLiteral("fallback")), QStringLiteral("fallback"));
    EXPECT_TRUE(command.argumentAt(2).isUndefined());
    // Past the end or negative, the index gives an undefined value rather than an element.
    EXPECT_TRUE(command.argumentAt(-1).isUndefined());
}

TEST(PluginResultTest, CarriesStatusMessageAndKeepCallback)
{
    // Status as the JSON carries it: ok is 1, error is 9 and IOException is 6. In these three
    // results message is left out when there is none, and keepCallback is written each time.
    PluginResult progress = PluginResult::ok(QJsonObject{{"step", 1}});
    progress.setKeepCallback(true);
    EXPECT_EQ(progress.toJson(),
              (QJsonObject{{"status", 1}, {"message", QJsonObject{{"step", 1}}}, {"keepCallback", true}}));
    EXPECT_EQ(PluginResult::error(QStringLiteral("x")).toJson(),
              (QJsonObject{{"status", 9}, {"message", "x"}, {"keepCallback", false}}));
    EXPECT_EQ(PluginResult(PluginResult::IOException).toJson(), (QJsonObject{{"status", 6}, {"keepCallback", false}}));
}

TEST(ContainerConfigTest, ReadsPluginsAccessSettingsAndStartPage)
{
    // The plug-in with an empty service is left out of the map, and only the one marked onload is
    // a start-up plug-in.
    const ContainerConfig config = ContainerConfig::fromData(R"(<?xml version="1.0"?>
        <container>
          <plugin service="Device" class="DevicePlugin" onload="true"/>
          <plugin service="Toast" class="NotificationPlugin"/>
          <plugin service="" class="Nothing"/>
          <access origin="https://a.example"/>
          <preference name="Fullscreen" value="true"/>
          <content src="start.html"/>
        </container>)");
    ASSERT_TRUE(config.isLoaded());
    EXPECT_EQ(config.pluginMap(),
              (QHash<QString, QString>{{"Device", "DevicePlugin"}, {"Toast", "NotificationPlugin"}}));
    EXPECT_EQ(config.startupPlugins(), QStringList{"Device"});
    EXPECT_EQ(config.accessOrigins(), QStringList{"https://a.example"});
    EXPECT_EQ(config.settings().value("Fullscreen"), QStringLiteral("true"));
    EXPECT_EQ(config.startPage(), QStringLiteral("start.html"));

    // Empty input, an unclosed element, a leading byte pair that does not parse, and a document
    // declaring an external entity must each leave the plugin map empty.
    for (const QByteArray &broken :
         {QByteArray(), QByteArray("<container>"), QByteArray("\xff\xfe<x/>"),
          QByteArray(R"(<!DOCTYPE x [<!ENTITY e SYSTEM "file:///etc/passwd">]><x>&e;</x>)")}) {
        const ContainerConfig bad = ContainerConfig::fromData(broken);
        EXPECT_TRUE(bad.pluginMap().isEmpty());
    }
    // A missing file reports not loaded.
    EXPECT_FALSE(ContainerConfig::fromFile(QStringLiteral("/nonexistent/config.xml")).isLoaded());
}

// Drives a bridge with a recording delegate in place of the page. Each answer the bridge emits is
// parsed and kept in sent, in the order it was emitted.
class BridgeDispatch : public WebAppTest {
protected:
    RecordingCommandDelegate delegate;
    // The last argument decides which page addresses may call. Here only local files pass, so the
    // file: href is served and the https one is not.
    HybridBridge bridge{echoConfig(), &delegate, [](const QUrl &url) { return url.isLocalFile(); }};
    const QString href = QStringLiteral("file:///app/index.html");
    QList<QPair<QString, QJsonObject>> sent;

    void SetUp() override
    {
        WebAppTest::SetUp();
        // Connected after the base setup, for the life of the test.
        QObject::connect(&bridge, &HybridBridge::pluginResult, [this](const QString &id, const QString &result) {
            sent.append({id, QJsonDocument::fromJson(result.toUtf8()).object()});
        });
    }
    // Plug-ins answer through the page, which hands the answer to the bridge.
    void relay()
    {
        // Answers go out in the order the plug-ins gave them. The list is then cleared, so a
        // second relay does not send them again.
        for (const auto &answer : std::as_const(delegate.answers))
            bridge.sendPluginResult(answer.result, answer.callbackId);
        delegate.answers.clear();
    }
};

TEST_F(BridgeDispatch, OneInstancePerClassAndErrorsForBadCalls)
{
    // Both echo calls reach one EchoPlugin, as its calls list below shows. Their answers reach
    // sent only on relay.
    bridge.exec(href, "cb1", "Echo", "echo", QJsonArray{"a"});
    bridge.exec(href, "cb2", "Echo", "echo", QJsonArray{"b"});
    relay();
    // The unknown service and the unknown action are answered at once with an error, status 9 and
    // the action named. The malformed id and the refused origin get no answer at all, which is why
    // sent holds four entries.
    bridge.exec(href, "cb3", "Nobody", "x", {});
    bridge.exec(href, "cb4", "Echo", "x", {});
    bridge.exec(href, "bad id!", "Echo", "echo", {});
    bridge.exec(QStringLiteral("https://elsewhere.example/"), "cb5", "Echo", "echo", {});
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[0].first, QStringLiteral("cb1"));
    EXPECT_EQ(sent[1].second.value("message"), QJsonValue("b"));
    EXPECT_EQ(sent[2].second.value("status"), QJsonValue(9));
    EXPECT_EQ(sent[3].second.value("message"), QJsonValue("unknown action: x"));
    EXPECT_EQ(static_cast<EchoPlugin *>(bridge.pluginForService("Echo"))->calls, (QStringList{"echo", "echo"}));

    // An answer on a spent id, or an id the page never used, is dropped.
    bridge.sendPluginResult(PluginResult::ok(), QStringLiteral("cb1"));
    bridge.sendPluginResult(PluginResult::ok(), QStringLiteral("never"));
    EXPECT_EQ(sent.size(), 4);
    // attach accepts a page only for an address the filter allows.
    EXPECT_FALSE(bridge.attach(QStringLiteral("https://elsewhere.example/")));
    EXPECT_TRUE(bridge.attach(href));
}

// The calls a page's plug-ins still hold are bounded in number: one past the
// bound is refused with the reason, and once they are let go of, calls run
// again.
TEST_F(BridgeDispatch, CallsStillHeldAreBoundedInNumber)
{
    // EchoPlugin keeps each later call in held without answering, which fills the bridge's count
    // of held calls up to its bound.
    for (qsizetype i = 0; i < HybridBridge::kMaxHeldCalls; ++i)
        bridge.execText(href, QStringLiteral("h%1").arg(i), "Echo", "later", "[]");
    auto *echo = static_cast<EchoPlugin *>(bridge.pluginForService("Echo"));
    ASSERT_TRUE(echo);
    ASSERT_EQ(echo->held.size(), HybridBridge::kMaxHeldCalls);
    EXPECT_EQ(bridge.heldCalls(), HybridBridge::kMaxHeldCalls);
    // One more call, even to the answering echo action, is refused before the plug-in sees it,
    // with the reason as its message.
    bridge.execText(href, "over", "Echo", "echo", "[1]");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].first, QStringLiteral("over"));
    EXPECT_EQ(sent[0].second.value("message"), QJsonValue("too many calls waiting"));
    // Clearing the plug-in's list alone brings both of the bridge's counts to zero, without any
    // answer being sent.
    echo->held.clear();
    EXPECT_EQ(bridge.heldCalls(), 0);
    EXPECT_EQ(bridge.heldBytes(), 0);
    bridge.execText(href, "again", "Echo", "echo", "[1]");
    relay();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].second.value("message"), QJsonValue(1));
}

// The calls a page's plug-ins still hold are bounded in bytes, three for each
// byte of their text as UTF-8 and kCallBytes more: as many calls are held as
// that count allows, not one more. A call in pieces is dropped with the piece
// that takes it past the bound, before it ends, and refused when it ends.
TEST_F(BridgeDispatch, CallsStillHeldAreBoundedInBytes)
{
    // Each call as long as one piece.
    const QString text =
        QStringLiteral("[\"%1\"]").arg(QString(HybridBridge::kArgumentsPieceLength - 4, QLatin1Char('x')));
    // The text is plain ASCII, so its UTF-16 length equals its UTF-8 byte count.
    const qsizetype textBytes = text.size();
    // e.g. were kCallBytes 100, a 1000-byte text would count 3100 per held call.
    const qsizetype perCall = 3 * textBytes + HybridBridge::kCallBytes;
    // Integer division gives the number of whole calls that fit, e.g. a bound of 10000 at 3100
    // each gives 3.
    const qsizetype fit = HybridBridge::kMaxHeldBytes / perCall;
    qsizetype held = 0;
    // The loop goes one past fit so that the refusal is seen, and heldBytes must grow by exactly
    // perCall with each call kept.
    while (held <= fit) {
        bridge.execText(href, QStringLiteral("h%1").arg(held), "Echo", "later", text);
        if (!sent.isEmpty())
            break;
        ++held;
        ASSERT_EQ(bridge.heldBytes(), held * perCall);
    }
    EXPECT_EQ(held, fit);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].second.value("message"), QJsonValue("calls waiting too large"));

    // What room is left takes one piece, not two.
    const qsizetype room = HybridBridge::kMaxHeldBytes - held * perCall;
    // The largest piece whose charge, three bytes per character plus kCallBytes, fits in the room
    // left, so a second such piece passes the bound.
    const QString piece((room - HybridBridge::kCallBytes) / 3, QLatin1Char('x'));
    ASSERT_GT(piece.size(), 0);
    ASSERT_LE(piece.size(), HybridBridge::kArgumentsPieceLength);
    bridge.appendArguments(href, "pieces", piece);
    EXPECT_EQ(bridge.gatheredBytes(), piece.size());
    // The second piece takes the gathered call past the bound, so all it had gathered is dropped.
    // The third piece is dropped as well rather than starting the call again.
    bridge.appendArguments(href, "pieces", piece);
    EXPECT_EQ(bridge.gatheredBytes(), 0);
    bridge.appendArguments(href, "pieces", piece);
    EXPECT_EQ(bridge.gatheredBytes(), 0);
    // Ending the dropped call refuses it with the same reason and leaves the held bytes as they
    // were.
    bridge.execText(href, "pieces", "Echo", "echo", QStringLiteral("[1]"));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].first, QStringLiteral("pieces"));
    EXPECT_EQ(sent[1].second.value("message"), QJsonValue("calls waiting too large"));
    EXPECT_EQ(bridge.heldBytes(), held * perCall);
}

// A long call's pieces are kept as they come and joined once, by the
// reader: the window's thread asks for what each piece's UTF-8 takes, and
// never for the text so far, which joined or copied at every piece would
// come to several times the call's length.
TEST_F(BridgeDispatch, ALongCallsPiecesAreJoinedOnce)
{
    // The counts rest on the malloc wrappers above, which a sanitizer's build leaves out.
    if (!PORTAL_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "a sanitizer's allocator";
    constexpr int kPieces = 32;
    const qsizetype length = HybridBridge::kArgumentsPieceLength;
    // The two opening characters plus length - 2 x's make the first piece exactly one piece long,
    // so the total gathered is kPieces * length.
    const QString first = QStringLiteral("[\"") + QString(length - 2, QLatin1Char('x'));
    const QString piece(length, QLatin1Char('x'));
    // What one piece alone takes, its UTF-8 with it.
    const std::size_t onePiece = allocatedBy([&] { bridge.appendArguments(href, "alone", piece); });
    // Drops the piece gathered for alone, so that only the long call counts in gatheredBytes
    // below.
    bridge.documentChanged();
    // At least the piece's UTF-8 bytes must have been requested, or the count is not seeing the
    // bridge's allocations.
    ASSERT_GE(onePiece, std::size_t(length));
    const std::size_t gathering = allocatedBy([&] {
        bridge.appendArguments(href, "long", first);
        for (int i = 1; i < kPieces; ++i)
            bridge.appendArguments(href, "long", piece);
    });
    EXPECT_EQ(bridge.gatheredBytes(), kPieces * length);
    // Room for the list of pieces growing, not for one more copy of the text.
    EXPECT_LT(gathering, kPieces * onePiece + std::size_t(kPieces * length) / 4);
    // The closing quote and bracket end the call, so the joined text parses as one string
    // argument.
    bridge.execText(href, "long", "Echo", "later", QStringLiteral("\"]"));
    EchoPlugin *echo = nullptr;
    // The joined call reaches the plug-in only later, so the test waits until the plug-in holds
    // it.
    ASSERT_TRUE(TestKit::waitUntil(
        [&] {
            echo = static_cast<EchoPlugin *>(bridge.pluginForService("Echo"));
            return echo && !echo->held.isEmpty();
        },
        std::chrono::seconds(20)));
    // The string is the total less the two opening characters; the two closing ones came in
    // execText's text.
    EXPECT_EQ(echo->held.first().textAt(0), QString(kPieces * length - 2, QLatin1Char('x')));
}

// Long answers leave in pieces, one a turn of the event loop, never between
// the halves of a pair; answers after one wait for it, so each callback id
// gets its answers whole and in order.
TEST_F(BridgeDispatch, LongAnswersGoInPiecesAndKeepTheirOrder)
{
    QList<std::tuple<QString, QString, bool>> wire; // id, text, last piece
    QObject::connect(&bridge, &HybridBridge::pluginResultPiece, [&](const QString &id, const QString &piece) {
        wire.append({id, piece, false});
    });
    QObject::connect(&bridge, &HybridBridge::pluginResult, [&](const QString &id, const QString &text) {
        wire.append({id, text, true});
    });
    bridge.exec(href, "cb1", "Echo", "echo", QJsonArray{"a"});
    bridge.exec(href, "cb2", "Echo", "echo", QJsonArray{"b"});
    const qsizetype piece = HybridBridge::kAnswerPieceLength;
    // A pair of surrogates across where the first piece would end.
    PluginResult head = PluginResult::ok(QStringLiteral("x"));
    head.setKeepCallback(true);
    // The offset at which a message's text starts inside a result's JSON, taken from a
    // one-character message with the same keepCallback.
    const qsizetype before = head.toJsonText().indexOf(u'x');
    // Sized so that before plus these x's fill piece - 1 units, which puts the emoji's high
    // surrogate at unit piece, the last unit of a full first piece.
    PluginResult first = PluginResult::ok(QString(piece - 1 - before, QLatin1Char('x')) +
                                          QString::fromUtf8("\U0001F600") + QString(2 * piece, QLatin1Char('y')));
    first.setKeepCallback(true);
    const PluginResult second = PluginResult::ok(QStringLiteral("short"));
    const PluginResult third = PluginResult::ok(QString(piece + 1, QLatin1Char('z')));
    bridge.sendPluginResult(first, "cb1");
    bridge.sendPluginResult(second, "cb2");
    // cb2's short answer and cb1's second answer wait behind the pieces still to go of the first
    // answer.
    bridge.sendPluginResult(third, "cb1");
    // Only the first piece has gone yet.
    ASSERT_EQ(wire.size(), 1);
    // Pieces leave one per turn of the event loop, so the rest go out while this waits.
    ASSERT_TRUE(TestKit::waitUntil([&] { return bridge.waitingAnswers() == 0; }));
    QList<QPair<QString, QString>> answers;
    QString joined;
    // Pieces are joined until one arrives through pluginResult, which ends an answer.
    for (const auto &[id, text, last] : std::as_const(wire)) {
        EXPECT_LE(text.size(), piece);
        // No piece ends on the first half of a surrogate pair.
        EXPECT_FALSE(text.back().isHighSurrogate());
        joined += text;
        if (last) {
            answers.append({id, joined});
            joined.clear();
        }
    }
    // Four pieces for first, one for second and two for third.
    ASSERT_EQ(wire.size(), 4 + 1 + 2);
    // The first piece stops one unit short to keep the surrogate pair together.
    EXPECT_EQ(std::get<1>(wire.first()).size(), piece - 1);
    const QList<QPair<QString, QString>> expected = {
        {"cb1", first.toJsonText()}, {"cb2", second.toJsonText()}, {"cb1", third.toJsonText()}};
    // Each answer, joined again, is exactly its result's JSON text, in the order it was sent.
    EXPECT_EQ(answers, expected);

    // A new document: what was still to go is dropped.
    bridge.exec(href, "cb3", "Echo", "echo", QJsonArray{"c"});
    // third takes two pieces, so a piece is still waiting when the document changes.
    bridge.sendPluginResult(third, "cb3");
    bridge.documentChanged();
    wire.clear();
    TestKit::processEvents();
    EXPECT_EQ(bridge.waitingAnswers(), 0);
    EXPECT_TRUE(wire.isEmpty());
}

TEST_F(BridgeDispatch, StartUpPluginsAreMadeWithThePageAndGoWithIt)
{
    // Static counters shared by every test, so only their change is checked.
    const int before = EchoPlugin::instances;
    const int destroyedBefore = EchoPlugin::destroyed;
    {
        HybridBridge own(ContainerConfig::fromData(R"(<c><plugin service="Echo" class="EchoPlugin" onload="1"/>
                                                    <plugin service="Echo2" class="EchoPlugin" onload="1"/></c>)"),
                         &delegate, {});
        // Two services name one class and share a single instance, which is destroyed with the
        // bridge when own leaves the scope.
        own.startPlugins();
        EXPECT_EQ(EchoPlugin::instances, before + 1);
        EXPECT_EQ(own.pluginForService("Echo"), own.pluginForService("Echo2"));
    }
    EXPECT_EQ(EchoPlugin::destroyed, destroyedBefore + 1);
}

TEST_F(WebAppTest, DeviceToastAndBackPlugins)
{
    auto *page = new KZBaseViewController;
    navigation->pushViewController(page, false);
    // The delegate records answers and the back-button choice in place of a web page, while toasts
    // appear on the pushed controller.
    RecordingCommandDelegate delegate(page);

    DevicePlugin device(&delegate);
    EXPECT_TRUE(device.handle(PluginCommand("cb1", "Device", "getDeviceInfo", {})));
    ASSERT_TRUE(delegate.onlyAnswer());
    EXPECT_EQ(delegate.onlyAnswer()->callbackId, QStringLiteral("cb1"));
    EXPECT_EQ(delegate.onlyAnswer()->result.status(), PluginResult::OK);
    const QJsonObject info = delegate.onlyAnswer()->result.message().toObject();
    EXPECT_EQ(info.value("uuid").toString(), kWebDeviceId);
    for (const char *key : {"model", "platform", "version", "uuid", "name", "hybrid"})
        EXPECT_TRUE(info.contains(QLatin1String(key))) << key;
    // An unknown action returns false.
    EXPECT_FALSE(device.handle(PluginCommand("cb2", "Device", "nothing", {})));

    delegate.answers.clear();
    NotificationPlugin notification(&delegate);
    // A toast with no text shows no progress HUD. With text it shows that text as the label, and
    // no answer is sent either way.
    EXPECT_TRUE(notification.handle(PluginCommand("cb3", "Notification", "toast", {})));
    EXPECT_FALSE(page->whileProgresHUD());
    EXPECT_TRUE(notification.handle(PluginCommand("cb4", "Notification", "toast", {QStringLiteral("已保存")})));
    ASSERT_TRUE(page->whileProgresHUD());
    EXPECT_EQ(page->whileProgresHUD()->labelText(), QStringLiteral("已保存"));
    EXPECT_TRUE(delegate.answers.isEmpty());

    KZCDVAppMenu menu(&delegate);
    struct Case {
        const char *name;
        QJsonArray arguments;
        std::optional<bool> handles;
    };
    // Text counts by its leading integer after blanks and a sign, and a number by its whole part.
    // Non-zero means the page handles back, zero or letters first mean it does not, and a value
    // past the int range still counts as handling it.
    const Case cases[] = {
        {.name = "no argument changes nothing", .arguments = {}, .handles = std::nullopt},
        {.name = "one", .arguments = {1}, .handles = true},
        {.name = "zero", .arguments = {0}, .handles = false},
        {.name = "text one", .arguments = {"1"}, .handles = true},
        {.name = "text zero", .arguments = {"0"}, .handles = false},
        {.name = "leading digits before letters", .arguments = {"1abc"}, .handles = true},
        {.name = "leading digits before a fraction", .arguments = {"1.5"}, .handles = true},
        {.name = "leading digits before a letter", .arguments = {"2x"}, .handles = true},
        {.name = "blanks and a sign first", .arguments = {" -3"}, .handles = true},
        {.name = "fraction below one", .arguments = {"0.9"}, .handles = false},
        {.name = "letters first", .arguments = {"x1"}, .handles = false},
        {.name = "beyond the int range", .arguments = {"99999999999999999999"}, .handles = true},
        {.name = "number with a fraction", .arguments = {1.5}, .handles = true},
    };
    for (const Case &c : cases) {
        // Reset each time, so the case without an argument shows that it leaves the setting unset.
        delegate.pageHandlesBack.reset();
        // Every setBackButton call is reported handled, whatever its argument.
        EXPECT_TRUE(menu.handle(PluginCommand("cb5", "AppMenu", "setBackButton", c.arguments)));
        EXPECT_EQ(delegate.pageHandlesBack, c.handles) << c.name;
    }
    int quits = 0;
    QObject observer;
    // exitApp posts the quit notification once through the shared centre and sends no answer.
    NotificationCenter::defaultCenter().addObserver(&observer, QLatin1String(WebAppNotifications::kQuitApp),
                                                    [&](const Notification &) { ++quits; });
    EXPECT_TRUE(menu.handle(PluginCommand("cb6", "AppMenu", "exitApp", {})));
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(delegate.answers.isEmpty());
}

} // namespace
