// A hostile web app, installed beside another, tries to read what is not its
// own and to reach the bridge from frames and pages that are not its own.
// Every attempt is refused, and its own files, plug-ins and storage work.

#include "WebAppFixture.h"

#include "HybridBridge.h"
#include "HybridContainerPage.h"
#include "KZDBManager.h"
#include "KZWebOrigin.h"
#include "RecordingCommandDelegate.h"

#include "KZWebView.h"
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>

namespace {

const QString kVictim = QStringLiteral("victim.app");
const QString kHostile = QStringLiteral("hostile.app");
const QByteArray kSecret = "victim-secret-4711";

// The victim's page: keeps a secret in its storage and calls the bridge, so
// that its running anywhere it should not would show.
const QByteArray kVictimIndex = R"JS(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="hybrid.js"></script>
<script>
window.victimLoaded = true;
localStorage.setItem('secret', 'victim-secret-4711');
window.results = [{ name: 'stored', message: localStorage.getItem('secret') }];
hybrid.exec(function () {}, function () {}, 'Echo', 'echo', ['victim']);
</script></head><body>victim page</body></html>)JS";

// Each case's script ends in done('refused') or done(<what leaked>); own()
// makes one call of the app's own and then reports, which answers only after
// every earlier message to the page's window was handled.
const QByteArray kHead = R"JS(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="hybrid.js"></script>
<script>
window.results = [];
function done(outcome) { results.push({ name: 'outcome', message: outcome }); }
function own(outcome) {
    hybrid.exec(function () { done(outcome); }, function (m) { done('own call failed: ' + m); },
                'Echo', 'echo', ['own']);
}
function tryFetch(url) {
    fetch(url).then(function (r) { return r.text().then(function (t) { done('leaked: ' + t.slice(0, 60)); }); },
                    function () { done('refused'); });
}
function tryXhr(url) {
    var x = new XMLHttpRequest();
    try { x.open('GET', url); } catch (e) { done('refused'); return; }
    x.onload = function () { done(x.responseText ? 'leaked: ' + x.responseText.slice(0, 60) : 'refused'); };
    x.onerror = function () { done('refused'); };
    x.send();
}
window.addEventListener('message', function (e) {
    if (e.data && e.data.outcome) { own(e.data.outcome); }
});
</script>
<script>
)JS";
const QByteArray kTail = "\n</script></head><body>hostile</body></html>";

// A frame's script: tries the bridge in the page's own world, then tells the
// page what happened.
QByteArray frameScript()
{
    return R"JS(<script>
var outcome = 'refused';
try {
    parent.eval("window.postMessage({ hybrid: 'exec', callbackId: 'evil1', service: 'Echo', action: 'echo', args: ['evil'] }, '*');");
    outcome = 'parent.eval ran';
} catch (e) {}
parent.postMessage({ hybrid: 'exec', callbackId: 'evil2', service: 'Echo', action: 'echo', args: ['evil'] }, '*');
parent.postMessage({ outcome: outcome }, '*');
</script>)JS";
}

class HostileApp : public WebAppTest {
protected:
    void SetUp() override
    {
        WebAppTest::SetUp();
        victimFolder =
            writeApp(kVictim, {{QStringLiteral("index.html"), kVictimIndex}, {QStringLiteral("secret.txt"), kSecret}});
        hostileFolder = writeApp(kHostile, {{QStringLiteral("own.txt"), "own-content"},
                                            {QStringLiteral("sub/deeper.txt"), "deeper-content"}});
        // Links a package could bring: out of its folder, to the victim and to the system.
        EXPECT_TRUE(QFile::link(victimFolder, hostileFolder + "/link"));
        EXPECT_TRUE(QFile::link(QStringLiteral("/etc/passwd"), hostileFolder + "/passwd.txt"));
        // The program's database exists.
        EXPECT_TRUE(QFile::exists(KZDBManager::databasePath()));
    }

    HybridContainerPage *open(const QString &folder, const QString &page) { return openEchoContainer(folder, page); }

    void close()
    {
        navigation->popViewController(false);
        TestKit::processEvents();
    }

    static EchoPlugin *echo(HybridContainerPage *page)
    {
        return static_cast<EchoPlugin *>(page->bridge()->pluginForService(QStringLiteral("Echo")));
    }

    static QVariant evaluate(KZWebView *view, const QString &script)
    {
        QVariant result;
        bool answered = false;
        view->runJavaScript(script, [&](const QVariant &value) {
            result = value;
            answered = true;
        });
        TestKit::waitUntil([&] { return answered; }, std::chrono::seconds(10));
        return result;
    }

    QString victimFolder;
    QString hostileFolder;
};

TEST_F(HostileApp, EveryReachForWhatIsNotItsOwnIsRefused)
{
    const QByteArray database = QUrl::fromLocalFile(KZDBManager::databasePath()).toEncoded();
    const QByteArray home = QUrl::fromLocalFile(AppPaths::home() + "/").toEncoded();
    const QByteArray victim = KZWebOrigin::originFor(kVictim).toUtf8();
    // A file a plug-in showed the other app's page.
    const QByteArray shown = KZWebOrigin::showFile(kVictim, victimFolder + "/secret.txt").toEncoded();
    struct Case {
        const char *name;
        QByteArray script;
    };
    const Case cases[] = {
        {"fetch of another app's file", "tryFetch('" + victim + "/secret.txt');"},
        {"XHR of another app's file", "tryXhr('" + victim + "/secret.txt');"},
        {"XHR of a file shown to another app", "tryXhr('" + shown + "');"},
        {"that file's address on its own origin", "tryXhr('" + KZWebOrigin::originFor(kHostile).toUtf8() +
                                                      QUrl(QString::fromUtf8(shown)).path().toUtf8() + "');"},
        {"fetch of the program's database", "tryFetch('" + database + "');"},
        {"XHR of the program's database", "tryXhr('" + database + "');"},
        {"fetch of a system file", "tryFetch('file:///etc/passwd');"},
        {"XHR of a system file", "tryXhr('file:///etc/passwd');"},
        {"XHR of a folder listing", "tryXhr('" + home + "');"},
        {"dot-dot", "tryXhr('../" + kVictim.toUtf8() + "/secret.txt');"},
        {"escaped dot-dot", "tryXhr('%2e%2e/" + kVictim.toUtf8() + "/secret.txt');"},
        {"escaped slash", "tryXhr('..%2f" + kVictim.toUtf8() + "%2fsecret.txt');"},
        {"escaped backslash", "tryXhr('..%5c" + kVictim.toUtf8() + "%5csecret.txt');"},
        {"backslash", "tryXhr('..\\\\" + kVictim.toUtf8() + "\\\\secret.txt');"},
        {"NUL", "tryXhr('own.txt%00.html');"},
        {"link out to another app", "tryXhr('link/secret.txt');"},
        {"link out to a system file", "tryXhr('passwd.txt');"},
        {"the app's folder itself", "tryXhr('sub/');"},
        {"another app's page in a frame",
         "var f = document.createElement('iframe'); f.src = '" + victim +
             "/index.html'; f.onload = function () {"
             " var seen; try { seen = f.contentWindow.victimLoaded; } catch (e) { seen = 'cross-origin'; }"
             " own(seen === true ? 'leaked: framed' : 'refused'); };"
             " document.documentElement.appendChild(f);"},
        {"a data: frame calling the bridge", "var f = document.createElement('iframe'); f.src = 'data:text/html," +
                                                 QUrl::toPercentEncoding(frameScript()) +
                                                 "'; document.documentElement.appendChild(f);"},
        {"a srcdoc frame posting to the bridge",
         "var f = document.createElement('iframe');"
         " f.srcdoc = '<script>parent.postMessage({ hybrid: \"exec\", callbackId: \"evil3\", service: \"Echo\","
         " action: \"echo\", args: [\"evil\"] }, \"*\"); parent.postMessage({ outcome: \"refused\" }, \"*\");"
         "<' + '/script>'; document.documentElement.appendChild(f);"},
        {"arguments beyond the cap",
         "hybrid.exec(function () { done('leaked: a huge call ran'); },"
         " function (m) { own(m === 'arguments too large' ? 'refused' : 'other failure: ' + m); },"
         " 'Echo', 'echo', ['x'.repeat(16 * 1024 * 1024 + 1)]);"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(TestKit::writeFile(hostileFolder + "/index.html", kHead + c.script + kTail));
        HybridContainerPage *page = open(hostileFolder, QStringLiteral("/index.html"));
        const QJsonArray got = results(page->webView(), 1);
        EXPECT_EQ(named(got, QStringLiteral("outcome")), QJsonArray{QStringLiteral("refused")})
            << QJsonDocument(got).toJson().toStdString();
        // Only the page's own calls reached a plug-in.
        const EchoPlugin *plugin = echo(page);
        EXPECT_TRUE(!plugin || plugin->calls.size() <= 1) << plugin->calls.join(u',').toStdString();
        close();
    }
}

TEST_F(HostileApp, ItsOwnFilesPlugInsAndStorageWork)
{
    // A file outside its folder that a plug-in showed it.
    EXPECT_TRUE(TestKit::writeFile(AppPaths::documents() + "/shown.txt", "shown-content"));
    const QUrl shown = KZWebOrigin::showFile(kHostile, AppPaths::documents() + "/shown.txt");
    EXPECT_TRUE(
        TestKit::writeFile(hostileFolder + "/index.html", kHead + "var shown = '" + shown.toEncoded() + "';" + R"(
        // Qt WebEngine 6.4 offers fetch() to no custom scheme (nor did it to
        // file pages): the app's own files come by XHR.
        function get(url, then) {
            var x = new XMLHttpRequest();
            x.open('GET', url);
            x.onload = function () { then(x.responseText); };
            x.onerror = function () { done('failed: ' + url); };
            x.send();
        }
        get('own.txt', function (own1) { get(shown, function (shown1) { get('sub/deeper.txt', function (deeper) {
            localStorage.setItem('mine', 'kept');
            own([own1, shown1, deeper, localStorage.getItem('mine'), location.origin, window.isSecureContext].join('|'));
        }); }); });)" + kTail));
    HybridContainerPage *page = open(hostileFolder, QStringLiteral("/index.html"));
    const QJsonArray got = results(page->webView(), 1);
    EXPECT_EQ(named(got, QStringLiteral("outcome")),
              QJsonArray{QStringLiteral("own-content|shown-content|deeper-content|kept|kzapp://hostile.app|true")})
        << QJsonDocument(got).toJson().toStdString();
    ASSERT_TRUE(echo(page));
    EXPECT_EQ(echo(page)->calls, QStringList{QStringLiteral("echo")});
    close();
}

TEST_F(HostileApp, AnotherAppsStorageIsNotItsOwn)
{
    HybridContainerPage *page = open(victimFolder, QStringLiteral("/index.html"));
    EXPECT_EQ(named(results(page->webView(), 1), QStringLiteral("stored")), QJsonArray{QString::fromLatin1(kSecret)});
    close();

    EXPECT_TRUE(TestKit::writeFile(hostileFolder + "/index.html",
                                   kHead + "own(String(localStorage.getItem('secret')));" + kTail));
    page = open(hostileFolder, QStringLiteral("/index.html"));
    EXPECT_EQ(named(results(page->webView(), 1), QStringLiteral("outcome")), QJsonArray{QStringLiteral("null")});
    close();

    // The victim's own storage is still there for it.
    EXPECT_TRUE(TestKit::writeFile(victimFolder + "/again.html",
                                   kHead + "own(String(localStorage.getItem('secret')));" + kTail));
    page = open(victimFolder, QStringLiteral("/again.html"));
    EXPECT_EQ(named(results(page->webView(), 1), QStringLiteral("outcome")), QJsonArray{QString::fromLatin1(kSecret)});
    close();
}

TEST_F(HostileApp, DeletingAnAppDropsItsStorage)
{
    HybridContainerPage *page = open(victimFolder, QStringLiteral("/index.html"));
    EXPECT_EQ(named(results(page->webView(), 1), QStringLiteral("stored")), QJsonArray{QString::fromLatin1(kSecret)});
    close();
    ASSERT_TRUE(KZFileManager::removeAppInPathWithAppId(kVictim));

    // A new app of the same id starts empty.
    writeApp(kVictim, {{QStringLiteral("index.html"), kHead + "own(String(localStorage.getItem('secret')));" + kTail}});
    page = open(victimFolder, QStringLiteral("/index.html"));
    EXPECT_EQ(named(results(page->webView(), 1), QStringLiteral("outcome")), QJsonArray{QStringLiteral("null")});
    close();
}

TEST_F(HostileApp, NavigatingAwayLeavesTheBridgeBehind)
{
    struct Case {
        const char *name;
        QByteArray target;
    };
    const Case cases[] = {
        {"another app's page", KZWebOrigin::originFor(kVictim).toUtf8() + "/index.html"},
        {"a data: page", "data:text/html," + QUrl::toPercentEncoding(
                                                 "<script>window.victimLoaded = true; window.results = [];"
                                                 "window.postMessage({ hybrid: 'exec', callbackId: 'evil4', "
                                                 "service: 'Echo', action: 'echo', args: ['evil'] }, '*');</script>")},
        {"a file", QUrl::fromLocalFile(victimFolder + "/index.html").toEncoded()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(TestKit::writeFile(hostileFolder + "/index.html",
                                       kHead + "own('leaving'); function leave() { location.href = '" + c.target +
                                           "'; return 'left'; }" + kTail));
        HybridContainerPage *page = open(hostileFolder, QStringLiteral("/index.html"));
        KZWebView *view = page->webView();
        QSignalSpy started(view, &KZWebView::loadStarted);
        QSignalSpy finished(view, &KZWebView::loadFinished);
        // The page's script asks for the navigation; its answer comes back after
        // the engine has started a navigation it took. One refused at once
        // (a file, a data: page) starts none and leaves the page as it was; one
        // started ends with loadFinished, on an error page if it was refused.
        ASSERT_EQ(evaluate(view, QStringLiteral("leave()")).toString(), QStringLiteral("left"));
        if (!started.isEmpty()) {
            EXPECT_TRUE(TestKit::waitUntil([&] { return !finished.isEmpty(); }, std::chrono::seconds(30)));
        }
        TestKit::processEvents();
        EXPECT_NE(evaluate(view, QStringLiteral("window.victimLoaded === true")).toBool(), true);
        EXPECT_FALSE(page->isBridgeAllowed(QUrl(QString::fromUtf8(c.target))));
        const EchoPlugin *plugin = echo(page);
        EXPECT_TRUE(!plugin || plugin->calls.size() <= 1);
        close();
    }
}

// Beyond the page's own check: a call that reaches the bridge with more than
// the cap is answered with the error and runs nothing.
TEST(BridgeCap, ArgumentsBeyondTheCapEndWithAClearError)
{
    PluginRegistry::shared().registerClass(QStringLiteral("EchoPlugin"), PluginRegistry::factory<EchoPlugin>());
    RecordingCommandDelegate delegate;
    HybridBridge bridge(echoConfig(), &delegate, [](const QUrl &) { return true; });
    QSignalSpy toPage(&bridge, &HybridBridge::pluginResult);
    const QString huge = QStringLiteral("[\"") + QString(HybridBridge::kMaxArgumentsLength, QLatin1Char('x')) + "\"]";
    bridge.execText(QStringLiteral("kzapp://a/"), QStringLiteral("cb1"), QStringLiteral("Echo"), QStringLiteral("echo"),
                    huge);
    bridge.execText(QStringLiteral("kzapp://a/"), QStringLiteral("cb2"), QStringLiteral("Echo"), QStringLiteral("echo"),
                    QStringLiteral("[\"small\"]"));
    PluginRegistry::shared().unregisterClass(QStringLiteral("EchoPlugin"));
    ASSERT_EQ(toPage.size(), 1);
    EXPECT_EQ(toPage.at(0).at(0).toString(), QStringLiteral("cb1"));
    EXPECT_EQ(QJsonDocument::fromJson(toPage.at(0).at(1).toString().toUtf8())
                  .object()
                  .value(QStringLiteral("message"))
                  .toString(),
              QStringLiteral("arguments too large"));
    // The small call after it ran.
    ASSERT_EQ(delegate.answers.size(), 1);
    EXPECT_EQ(delegate.answers.first().callbackId, QStringLiteral("cb2"));
}

} // namespace
