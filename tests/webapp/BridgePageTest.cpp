// The bridge through a real headless page: a fixture web app whose script
// calls plug-ins and keeps what comes back in window.results.

#include "WebAppFixture.h"

#include "HybridBridge.h"
#include "HybridContainerPage.h"
#include "KZWebOrigin.h"

#include "KZWebView.h"
#include <QSignalSpy>

#include <memory>
#include <optional>

namespace {

// Folder and app id of the fixture app; the sibling folder of the origin test adds "-other" to it.
const QString kBridgeAppId = QStringLiteral("bridge.fixture");

// Calls made while the page is still loading: the channel is not up yet.
const QByteArray kBridgeIndex = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="hybrid.js"></script>
<script>
window.results = [];
function record(name) { return function (message) { results.push({ name: name, message: message }); }; }
hybrid.exec(record('early'), record('early-fail'), 'Echo', 'echo', ['before the channel']);
hybrid.exec(record('ok'), record('ok-fail'), 'Echo', 'echo', [{ a: 1, b: [true, null, 'x'] }]);
hybrid.exec(record('error-ok'), record('error'), 'Echo', 'fail', []);
hybrid.exec(record('progress'), record('progress-fail'), 'Echo', 'progress', [3]);
hybrid.exec(record('unknown-ok'), record('unknown-service'), 'Nobody', 'anything', []);
hybrid.exec(record('class-ok'), record('unknown-class'), 'Broken', 'anything', []);
hybrid.exec(record('action-ok'), record('unknown-action'), 'Echo', 'nothing', []);
hybrid.exec(record('args-ok'), record('bad-args'), 'Echo', 'echo', 'not an array');
hybrid.exec(record('service-ok'), record('bad-service'), 'Echo"; drop', 'echo', []);
hybrid.exec(record('device'), record('device-fail'), 'Device', 'getDeviceInfo', []);
hybrid.exec(record('done'), record('done-fail'), 'Echo', 'echo', ['last']);
</script></head><body><h1>fixture</h1></body></html>)";

// The same calls from a page outside the folder and from a frame inside it.
const QByteArray kCaller = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="hybrid.js"></script>
<script>
window.results = [];
function record(name) { return function (message) { results.push({ name: name, message: message }); }; }
hybrid.exec(record('ok'), record('refused'), 'Echo', 'echo', ['from outside']);
</script></head><body>caller</body></html>)";

// Fixture with shortcuts for opening a container on the echo plug-in and for reaching that plug-in
// afterwards.
class BridgePage : public WebAppTest {
protected:
    // Opens the container that serves the given folder and start page.
    HybridContainerPage *open(const QString &folder, const QString &page) { return openEchoContainer(folder, page); }

    // Asks the page's bridge for the plug-in serving "Echo" and casts it to EchoPlugin; a null
    // result means no call created one, which the origin tests use to show no call got through.
    static EchoPlugin *echo(HybridContainerPage *page)
    {
        return static_cast<EchoPlugin *>(page->bridge()->pluginForService(QStringLiteral("Echo")));
    }
};

TEST_F(BridgePage, AnswersCallsMadeBeforeAndAfterTheChannelIsUp)
{
    // Writes the fixture page into a fresh app folder and returns that folder.
    const QString folder = writeApp(kBridgeAppId, {{QStringLiteral("index.html"), kBridgeIndex}});
    HybridContainerPage *page = open(folder, QStringLiteral("/index.html"));
    KZWebView *web = page->webView();
    // Eleven calls give 13 results: "progress" with 3 answers three times, and every other call
    // answers once.
    const QJsonArray got = results(web, 13);
    // "done" is the last call, so exactly one "done" shows that every earlier call got its answer;
    // on failure the whole list is printed.
    ASSERT_EQ(named(got, QStringLiteral("done")).size(), 1) << QJsonDocument(got).toJson().toStdString();

    EXPECT_EQ(named(got, QStringLiteral("early")), QJsonArray{QStringLiteral("before the channel")});
    EXPECT_EQ(named(got, QStringLiteral("ok")),
              (QJsonArray{QJsonObject{{"a", 1}, {"b", QJsonArray{true, QJsonValue::Null, "x"}}}}));
    // The "fail" action answers through the failure callback with "nope".
    EXPECT_EQ(named(got, QStringLiteral("error")), QJsonArray{QStringLiteral("nope")});
    // Kept callback: every step arrives, nothing after the last.
    EXPECT_EQ(named(got, QStringLiteral("progress")), (QJsonArray{1, 2, 3}));
    // Both an unknown service and a service name that cannot be created answer "unknown service".
    EXPECT_EQ(named(got, QStringLiteral("unknown-service")), QJsonArray{QStringLiteral("unknown service: Nobody")});
    EXPECT_EQ(named(got, QStringLiteral("unknown-class")), QJsonArray{QStringLiteral("unknown service: Broken")});
    EXPECT_EQ(named(got, QStringLiteral("unknown-action")), QJsonArray{QStringLiteral("unknown action: nothing")});
    // A non-array argument list and a service name holding a quote are refused before any plug-in
    // runs.
    EXPECT_EQ(named(got, QStringLiteral("bad-args")), QJsonArray{QStringLiteral("arguments are not an array")});
    EXPECT_EQ(named(got, QStringLiteral("bad-service")), QJsonArray{QStringLiteral("bad service name")});
    const QJsonArray device = named(got, QStringLiteral("device"));
    ASSERT_EQ(device.size(), 1);
    // Device info carries the web device id, the platform name and the bridge version.
    EXPECT_EQ(device[0][QLatin1String("uuid")].toString(), kWebDeviceId);
    EXPECT_EQ(device[0][QLatin1String("platform")].toString(), QStringLiteral("iOS"));
    EXPECT_EQ(device[0][QLatin1String("hybrid")].toString(), QStringLiteral("1.0.0"));
    // Each call reaches exactly one of its two callbacks; none of these may have fired.
    for (const char *never : {"early-fail", "ok-fail", "error-ok", "progress-fail", "unknown-ok", "class-ok",
                              "action-ok", "args-ok", "service-ok", "device-fail", "done-fail"})
        EXPECT_TRUE(named(got, QLatin1String(never)).isEmpty()) << never;

    // The calls reached one instance, in the page's order.
    ASSERT_TRUE(echo(page));
    // Only calls that passed validation reach the plug-in, in page order: the unknown action, bad
    // arguments and bad service name are missing, leaving five entries from one instance.
    EXPECT_EQ(echo(page)->calls, (QStringList{"echo", "echo", "fail", "progress", "echo"}));

    // A later call, once the channel is up.
    web->runJavaScript(QStringLiteral("hybrid.exec(record('later'), record('later-fail'), 'Echo', 'echo', [7]);"));
    // Waits for 14 results, one more than before, and checks the new one.
    EXPECT_EQ(named(results(web, got.size() + 1), QStringLiteral("later")), QJsonArray{7});
}

// An app installed with an older copy of the bridge script, which takes its
// answers as objects: its calls post no "answersAsText".
TEST_F(BridgePage, AnOlderBridgeScriptGetsItsAnswersAsObjects)
{
    // The page posts a raw exec message without "answersAsText"; its listener names each answer
    // "text" if it came as a string, or by its JavaScript type otherwise.
    const QString folder = writeApp(kBridgeAppId, {{QStringLiteral("index.html"), R"(<html><body><script>
window.results = [];
window.addEventListener('message', function (event) {
    var data = event.data;
    if (data && data.hybrid === 'result') {
        results.push({ name: typeof data.resultText === 'string' ? 'text' : typeof data.result,
                       message: data.result && data.result.message });
    }
});
window.postMessage({ hybrid: 'exec', callbackId: 'old1', service: 'Echo', action: 'echo',
                     args: [{ a: 1, b: 'x"y' }] }, '*');
</script></body></html>)"}});
    HybridContainerPage *page = open(folder, QStringLiteral("/index.html"));
    // One answer arrives, as an object holding the argument with its quote intact.
    const QJsonArray got = results(page->webView(), 1);
    EXPECT_EQ(named(got, QStringLiteral("object")), (QJsonArray{QJsonObject{{"a", 1}, {"b", "x\"y"}}}))
        << QJsonDocument(got).toJson().toStdString();
    // Nothing came as text.
    EXPECT_TRUE(named(got, QStringLiteral("text")).isEmpty());
}

TEST_F(BridgePage, PagesOfOtherOriginsAndFramesGetNoBridge)
{
    // frame.html holds two frames: index.html, which calls through the bridge script, and
    // sneak.html, which posts an exec message straight to its parent window.
    const QString folder = writeApp(kBridgeAppId, {{QStringLiteral("index.html"), kCaller},
                                                   {QStringLiteral("frame.html"),
                                                    R"(<html><body><script>window.results = [];</script>
                                                 <iframe src="index.html"></iframe>
                                                 <iframe src="sneak.html"></iframe></body></html>)"},
                                                   // A frame posting a call straight to the page's window.
                                                   {QStringLiteral("sneak.html"),
                                                    R"(<html><body><script>
                                                 parent.postMessage({ hybrid: 'exec', callbackId: 'sneak1',
                                                     service: 'Echo', action: 'echo', args: ['x'] }, '*');
                                                 </script></body></html>)"}});
    // A sibling folder whose name starts like the app's.
    const QString outside =
        writeApp(kBridgeAppId + QStringLiteral("-other"), {{QStringLiteral("index.html"), kCaller}});

    // loads is false when the container refuses the page and shows its failure page.
    struct Case {
        const char *name;
        QString page;
        bool loads; // else refused with the failure page
    };
    // Another app's origin and a file outside the folder load but get no bridge; a start page
    // climbing out of the folder with "/../" is refused.
    const Case cases[] = {
        {.name = "another app's page",
         .page = KZWebOrigin::originFor(kBridgeAppId + QStringLiteral("-other")) + "/index.html",
         .loads = true},
        {.name = "a file outside the folder",
         .page = QUrl::fromLocalFile(outside + "/index.html").toString(),
         .loads = true},
        {.name = "start page escaping the folder",
         .page = QStringLiteral("/../") + kBridgeAppId + "-other/index.html",
         .loads = false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own container, popped at the end of the loop.
        HybridContainerPage *page = open(folder, c.page);
        // loadedUrl has a value only for pages the container agreed to load.
        EXPECT_EQ(page->loadedUrl().has_value(), c.loads);
        // Neither is served in this app's container: the caller never runs.
        if (c.loads) {
            // A late answer lands in state of its own, never in this frame.
            const auto answer = std::make_shared<std::optional<QVariant>>();
            // The page's script never ran in this container, so window.results must be undefined.
            page->webView()->runJavaScript(QStringLiteral("typeof window.results"),
                                           [answer](const QVariant &value) { *answer = value; });
            TestKit::waitUntil([&] { return answer->has_value(); });
            // The value stays empty if the wait runs out, so a timeout fails this check.
            EXPECT_EQ(answer->value_or(QVariant()).toString(), QStringLiteral("undefined"));
        }
        // No echo plug-in was created, so no call got through.
        EXPECT_FALSE(echo(page));
        // Popped and drained so the next case opens on a clean stack.
        navigation->popViewController(false);
        TestKit::processEvents();
    }

    // A frame inside the app's own page: the frame's call fails, the plug-in
    // hears nothing.
    HybridContainerPage *page = open(folder, QStringLiteral("/frame.html"));
    // Holds the last JSON read from the first frame's results.
    QString frameResult;
    // Polls for up to 10 seconds, re-reading the frame each time, until its results mention
    // "refused".
    TestKit::waitUntil(
        [&] {
            // Fresh storage each round, so an answer arriving late never fills the variable of a
            // later round.
            const auto answer = std::make_shared<std::optional<QVariant>>();
            page->webView()->runJavaScript(
                QStringLiteral(
                    "(function(){var f=document.querySelector('iframe');"
                    "return f && f.contentWindow.results ? JSON.stringify(f.contentWindow.results) : '';})()"),
                [answer](const QVariant &value) { *answer = value; });
            TestKit::waitUntil([&] { return answer->has_value(); });
            if (answer->has_value())
                frameResult = answer->value().toString();
            // The frame's exec came back through its failure callback, recorded as "refused".
            return frameResult.contains(QLatin1String("refused"));
        },
        std::chrono::seconds(10));
    // The failure text says the bridge is not available in a frame.
    EXPECT_TRUE(frameResult.contains(QLatin1String("bridge not available"))) << frameResult.toStdString();
    // Neither the frame's bridge call nor the sneak frame's posted message reached the plug-in.
    EXPECT_FALSE(echo(page));
}

// isBridgeAllowed is checked on a bare page with a config, a folder and a whitelist, without
// loading anything.
TEST_F(BridgePage, TheBridgeTakesOnlyPagesOfTheAppsOriginOrTheWhitelist)
{
    HybridContainerPage page;
    // One full origin, which opens exactly that scheme, host and port, and a "*" entry, which
    // opens nothing.
    page.setContainerConfig(ContainerConfig::fromData(
        R"(<container><access origin="https://config.example:8443"/><access origin="*"/></container>)"));
    page.setAppFolder(QStringLiteral("/data/app"));
    // One full origin and one bare host; only the full origin opens anything.
    page.setWhitelist({QStringLiteral("https://list.example"), QStringLiteral("list-host.example")});
    struct Case {
        const char *name;
        QString url;
        bool allowed;
    };
    // The app's own origin matches on host alone, case-insensitively, and at any path or query; a
    // port, another host, a file address even inside the folder, data: and about:blank are all
    // refused.
    const Case cases[] = {
        {.name = "page of the app's origin", .url = "kzapp://app/index.html", .allowed = true},
        {.name = "deeper page of the app's origin", .url = "kzapp://app/a/b.html?x=1", .allowed = true},
        {.name = "host in capitals", .url = "kzapp://APP/index.html", .allowed = true},
        {.name = "another app's origin", .url = "kzapp://app2/index.html", .allowed = false},
        {.name = "a port on the app's host", .url = "kzapp://app:8080/index.html", .allowed = false},
        {.name = "file in the folder", .url = "file:///data/app/index.html", .allowed = false},
        {.name = "file deeper in the folder", .url = "file:///data/app/a/b.html?x=1", .allowed = false},
        {.name = "configured origin", .url = "https://config.example:8443/page", .allowed = true},
        {.name = "configured host, other port", .url = "https://config.example/page", .allowed = false},
        {.name = "whitelisted origin", .url = "https://list.example/x", .allowed = true},
        {.name = "whitelisted origin over http", .url = "http://list.example/x", .allowed = false},
        {.name = "bare host entry opens nothing", .url = "https://list-host.example/", .allowed = false},
        {.name = "star opens nothing", .url = "https://else.example/", .allowed = false},
        {.name = "data address", .url = "data:text/html,hi", .allowed = false},
        {.name = "blank", .url = "about:blank", .allowed = false},
    };
    // The case name is printed with each failure, so a single loop covers the whole table.
    for (const Case &c : cases)
        EXPECT_EQ(page.isBridgeAllowed(QUrl(c.url)), c.allowed) << c.name;
}

} // namespace
