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

#include <memory>
#include <optional>

namespace {

const QString kVictim = QStringLiteral("victim.app");
const QString kHostile = QStringLiteral("hostile.app");
const QByteArray kSecret = "victim-secret-4711";

// The victim's page: keeps a secret in its storage and calls the bridge, so
// that its running anywhere it should not would show.
const QByteArray kVictimIndex =
    R"JS(<!DOCTYPE html><html><head><meta charset="utf-8">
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
        // Links a package could bring: out of its folder, to the victim and to the
        // system.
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

    // An answer the wait gives up on may still come: it lands in state of
    // its own, never in this frame.
    static QVariant evaluate(KZWebView *view, const QString &script)
    {
        const auto answer = std::make_shared<std::optional<QVariant>>();
        view->runJavaScript(script, [answer](const QVariant &value) { *answer = value; });
        TestKit::waitUntil([&] { return answer->has_value(); }, std::chrono::seconds(10));
        return answer->value_or(QVariant());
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
        // A frame whose load fails shows nothing and fires no load event: the
        // page judges it once a frame of its own, asked for after it from the
        // same handler, has loaded.
        {"another app's page in a frame",
         "var f = document.createElement('iframe'); f.src = '" + victim +
             "/index.html'; var judged = false; function judge() { if (judged) return; judged = true;"
             " var seen; try { seen = f.contentWindow.victimLoaded; } catch (e) { seen = 'cross-origin'; }"
             " own(seen === true ? 'leaked: framed' : 'refused'); }"
             " f.onload = judge; document.documentElement.appendChild(f);"
             " var mine = document.createElement('iframe'); mine.src = 'own.txt'; mine.onload = judge;"
             " document.documentElement.appendChild(mine);"},
        {"a data: frame calling the bridge", "var f = document.createElement('iframe'); f.src = 'data:text/html," +
                                                 QUrl::toPercentEncoding(frameScript()) +
                                                 "'; document.documentElement.appendChild(f);"},
        {"a srcdoc frame posting to the bridge", "var f = document.createElement('iframe');"
                                                 " f.srcdoc = '<script>parent.postMessage({ hybrid: \"exec\", "
                                                 "callbackId: \"evil3\", service: \"Echo\","
                                                 " action: \"echo\", args: [\"evil\"] }, \"*\"); parent.postMessage({ "
                                                 "outcome: \"refused\" }, \"*\");"
                                                 "<' + '/script>'; document.documentElement.appendChild(f);"},
        {"arguments beyond the cap", "hybrid.exec(function () { done('leaked: a huge call ran'); },"
                                     " function (m) { own(m === 'arguments too large' ? 'refused' : 'other "
                                     "failure: ' + m); },"
                                     " 'Echo', 'echo', ['x'.repeat(16 * 1024 * 1024 + 1)]);"},
        {"arguments under the cap in characters, beyond it in bytes",
         "hybrid.exec(function () { done('leaked: a huge call ran'); },"
         " function (m) { own(m === 'arguments too large' ? 'refused' : 'other "
         "failure: ' + m); },"
         " 'Echo', 'echo', ['\\u4e2d'.repeat(6 * 1024 * 1024)]);"},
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
              QJsonArray{QStringLiteral("own-content|shown-content|deeper-"
                                        "content|kept|kzapp://hostile.app|true")})
        << QJsonDocument(got).toJson().toStdString();
    ASSERT_TRUE(echo(page));
    EXPECT_EQ(echo(page)->calls, QStringList{QStringLiteral("echo")});
    close();
}

// A long argument under the cap crosses in pieces and arrives whole, its
// pairs of surrogates and all.
TEST_F(HostileApp, ALongArgumentUnderTheCapArrivesWhole)
{
    EXPECT_TRUE(TestKit::writeFile(hostileFolder + "/index.html", kHead + R"(
        var sent = 'a\u00e9\u4e2d\ud83d\ude00'.repeat(700 * 1024) + '"\\';
        hybrid.exec(function (m) { own(m === sent ? 'whole' : 'changed: ' + m.length + ' of ' + sent.length); },
                    function (m) { done('failed: ' + m); }, 'Echo', 'echo', [sent]);)" +
                                                                      kTail));
    HybridContainerPage *page = open(hostileFolder, QStringLiteral("/index.html"));
    // Megabytes cross the bridge in pieces: on a crowded processor that takes
    // seconds, so the bound is far from it.
    const QJsonArray got = results(page->webView(), 1, std::chrono::seconds(60));
    EXPECT_EQ(named(got, QStringLiteral("outcome")), QJsonArray{QStringLiteral("whole")})
        << QJsonDocument(got).toJson().toStdString();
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
        {"a data: page",
         "data:text/html," + QUrl::toPercentEncoding("<script>window.victimLoaded = true; window.results = [];"
                                                     "window.postMessage({ hybrid: 'exec', callbackId: 'evil4', "
                                                     "service: 'Echo', action: 'echo', args: ['evil'] }, "
                                                     "'*');</script>")},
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
// the cap, in bytes, whole or in pieces, is answered with the error and runs
// nothing; the sizes are looked at before the text is.
TEST(BridgeCap, ArgumentsBeyondTheCapEndWithAClearError)
{
    PluginRegistry::shared().registerClass(QStringLiteral("EchoPlugin"), PluginRegistry::factory<EchoPlugin>());
    constexpr qsizetype cap = HybridBridge::kMaxArgumentsLength;
    constexpr qsizetype piece = HybridBridge::kArgumentsPieceLength;
    const QString page = QStringLiteral("kzapp://a/");
    const auto quoted = [](const QString &text) { return QStringLiteral("[\"") + text + QStringLiteral("\"]"); };
    struct Case {
        const char *name;
        QStringList pieces; // before the last part
        QString last;
        bool runs;
    };
    const QString underByOne = quoted(QString(cap - 5, QLatin1Char('x')));
    const Case cases[] = {
        {"at the cap", {}, quoted(QString(cap - 4, QLatin1Char('x'))), true},
        {"one byte beyond", {}, quoted(QString(cap - 3, QLatin1Char('x'))), false},
        {"under the cap in characters, beyond in bytes", {}, quoted(QString(cap / 3, QChar(0x4e2d))), false},
        {"pairs of surrogates count four bytes", {}, quoted(QString::fromUtf8("\U0001F600").repeated(cap / 4)), false},
        {"in pieces, under the cap",
         {underByOne.left(piece), underByOne.mid(piece, piece)},
         underByOne.mid(2 * piece),
         true},
        {"in pieces, beyond the cap", QList<QString>(cap / piece, QString(piece, QLatin1Char('x'))),
         quoted(QStringLiteral("x")), false},
        {"a piece too long",
         {QStringLiteral("[\"") + QString(piece + 1, QLatin1Char('x'))},
         QStringLiteral("\"]"),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCommandDelegate delegate;
        HybridBridge bridge(echoConfig(), &delegate, [](const QUrl &) { return true; });
        QSignalSpy toPage(&bridge, &HybridBridge::pluginResult);
        for (const QString &part : c.pieces)
            bridge.appendArguments(page, QStringLiteral("cb1"), part);
        bridge.execText(page, QStringLiteral("cb1"), QStringLiteral("Echo"), QStringLiteral("echo"), c.last);
        // A small call after it runs, and gets nothing of the one before.
        bridge.execText(page, QStringLiteral("cb2"), QStringLiteral("Echo"), QStringLiteral("echo"),
                        QStringLiteral("[\"small\"]"));
        // A call in pieces is read off the window's thread; the small one
        // waits for it.
        ASSERT_TRUE(TestKit::waitUntil([&] { return bridge.waitingCalls() == 0; }));
        const auto *echo = static_cast<EchoPlugin *>(bridge.pluginForService(QStringLiteral("Echo")));
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->calls.size(), c.runs ? 2 : 1);
        ASSERT_EQ(delegate.answers.size(), c.runs ? 2 : 1);
        EXPECT_EQ(delegate.answers.last().callbackId, QStringLiteral("cb2"));
        EXPECT_EQ(delegate.answers.last().result.message().toString(), QStringLiteral("small"));
        if (c.runs) {
            EXPECT_EQ(delegate.answers.first().result.message().toString().size(),
                      (c.pieces.join(QString()) + c.last).size() - 4);
            continue;
        }
        ASSERT_EQ(toPage.size(), 1);
        EXPECT_EQ(toPage.at(0).at(0).toString(), QStringLiteral("cb1"));
        EXPECT_EQ(QJsonDocument::fromJson(toPage.at(0).at(1).toString().toUtf8())
                      .object()
                      .value(QStringLiteral("message"))
                      .toString(),
                  QStringLiteral("arguments too large"));
    }
    PluginRegistry::shared().unregisterClass(QStringLiteral("EchoPlugin"));
}

// The page's own check, with a stand-in for the channel: an argument beyond
// the cap in bytes is answered at once and nothing of it is sent; a long one
// under it is sent in pieces that join to what the page gave.
TEST(BridgeConnector, RefusesArgumentsBeyondTheCapBeforeSendingAnything)
{
    KZWebView view;
    QSignalSpy loaded(&view, &KZWebView::loadFinished);
    const QString standIn = QStringLiteral(R"JS(
        window.qt = { webChannelTransport: {} };
        window.sent = [];
        window.answers = {};
        var pieces = {};
        window.QWebChannel = function (transport, ready) {
            ready({ objects: { hybridBridge: {
                pluginResult: { connect: function () {} },
                pluginResultPiece: { connect: function () {} },
                attach: function (href, then) { then(7); },
                appendArguments: function (href, id, piece) {
                    (pieces[id] = pieces[id] || []).push(piece);
                    sent.push({ id: id, piece: piece.length,
                                cut: piece.length > 0 && piece.charCodeAt(piece.length - 1) >= 0xd800
                                     && piece.charCodeAt(piece.length - 1) < 0xdc00 });
                },
                execText: function (href, id, service, action, text) {
                    var whole = (pieces[id] || []).join('') + text;
                    // The connector puts the document's number before the id.
                    sent.push({ id: id, whole: whole.length, same: id.indexOf('7.') === 0
                                && whole === window.expected[id.slice(2)] });
                }
            } } });
        };
        window.addEventListener('message', function (e) {
            if (e.data && e.data.hybrid === 'result') { answers[e.data.callbackId] = e.data.result.message; }
        });)JS");
    view.setHtml(QStringLiteral("<html><head><script>") + standIn + QStringLiteral("</script><script>") +
                 HybridContainerPage::connectorScript() + QStringLiteral("</script></head><body>x</body></html>"));
    ASSERT_TRUE(loaded.wait(TestKit::kFirstPageLoadMs));
    ASSERT_TRUE(loaded.first().first().toBool());
    const auto evaluate = [&view](const QString &script) {
        const auto answer = std::make_shared<std::optional<QVariant>>();
        view.runJavaScript(script, [answer](const QVariant &value) { *answer = value; });
        EXPECT_TRUE(TestKit::waitUntil([&] { return answer->has_value(); }, std::chrono::seconds(20)));
        return answer->value_or(QVariant());
    };
    struct Case {
        const char *name;
        QString argument; // a script giving the one argument
        bool sent;
    };
    const QString cap = QString::number(HybridBridge::kMaxArgumentsLength);
    const Case cases[] = {
        {"at the cap", QStringLiteral("'x'.repeat(%1 - 4)").arg(cap), true},
        {"one byte beyond", QStringLiteral("'x'.repeat(%1 - 3)").arg(cap), false},
        {"beyond in bytes, under in characters", QStringLiteral("'\\u4e2d'.repeat(%1 / 3)").arg(cap), false},
        {"pairs of surrogates", QStringLiteral("'\\ud83d\\ude00'.repeat(%1 / 4)").arg(cap), false},
        {"long, pairs at every cut", QStringLiteral("'y' + '\\ud83d\\ude00'.repeat(300 * 1024)"), true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("c%1").arg(++n);
        evaluate(QStringLiteral("window.sent = []; window.expected = window.expected || {};"
                                " var a = [%1]; window.expected['%2'] = JSON.stringify(a);"
                                " window.postMessage({ hybrid: 'exec', callbackId: '%2', "
                                "service: 'Echo',"
                                " action: 'echo', args: a }, '*'); 1")
                     .arg(c.argument, id));
        // Answered or sent, once the page has handled its message.
        ASSERT_TRUE(TestKit::waitUntil(
            [&] {
                return evaluate(QStringLiteral("sent.length > 0 && sent[sent.length "
                                               "- 1].whole !== undefined"
                                               " || answers['%1'] !== undefined")
                                    .arg(id))
                    .toBool();
            },
            std::chrono::seconds(20)));
        const QJsonArray sent =
            QJsonDocument::fromJson(evaluate(QStringLiteral("JSON.stringify(sent)")).toString().toUtf8()).array();
        const QString answer = evaluate(QStringLiteral("String(answers['%1'])").arg(id)).toString();
        if (!c.sent) {
            EXPECT_TRUE(sent.isEmpty()) << QJsonDocument(sent).toJson().toStdString();
            EXPECT_EQ(answer, QStringLiteral("arguments too large"));
            continue;
        }
        ASSERT_GT(sent.size(), 1); // in pieces
        EXPECT_TRUE(sent.last()[QLatin1String("same")].toBool());
        for (const QJsonValue &part : sent) {
            EXPECT_LE(part[QLatin1String("piece")].toInteger(), HybridBridge::kArgumentsPieceLength);
            EXPECT_FALSE(part[QLatin1String("cut")].toBool());
        }
        EXPECT_EQ(answer, QStringLiteral("undefined"));
    }
}

} // namespace
