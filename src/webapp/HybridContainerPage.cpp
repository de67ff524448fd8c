/*
 * Hosts a web app in a web view. It composes the start address from the app's folder and page,
 * tags it with the current theme, and decides which page addresses may use the plug-in bridge.
 * Folder, page, configuration and whitelist must be set before viewDidLoad, which makes the view
 * and the HybridBridge, starts the plug-ins and only then loads. Page script reaches the bridge
 * through the connector script, which relays window messages over the web channel, splits long
 * arguments into pieces and joins pieced answers.
 */
#include "HybridContainerPage.h"

#include "HybridBridge.h"
#include "KZFileManager.h"
#include "KZWebOrigin.h"
#include "Logging.h"
#include "ThemeManager.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// The name the bridge is published under on the web channel; the connector script reads it as
// channel.objects.hybridBridge, so the two must stay the same.
const QString kChannelObject = QStringLiteral("hybridBridge");

// Runs in an isolated world of the main frame only, so neither the page's
// own scripts nor any subframe can reach the channel. The page's bridge
// script posts its calls to its window; this side checks they come from this
// very window, queues them until the channel is up and posts the answers back.
const char kConnectorScript[] = R"JS(
(function () {
    'use strict';
    if (window !== window.top) { return; }
    var MAX_ARGUMENTS = %MAX%;
    var PIECE = %PIECE%;
    var queue = [];
    var bridge = null;
    var refused = false;
    // This document's number before the ids of its calls: the answers it
    // takes. Each document numbers its callbacks from the start again.
    var prefix = '';
    // Set once the page's bridge script says it reads answers as text: a
    // long answer then crosses into the page as one string, not as a copy of
    // every object in it. Older copies of the script get objects.
    var answersAsText = false;
    function reply(callbackId, result) {
        window.postMessage({ hybrid: 'result', callbackId: callbackId, result: result }, '*');
    }
    function refuse(call) {
        reply(call.callbackId, { status: 9, message: 'bridge not available', keepCallback: false });
    }
    // Whether the text takes more than MAX_ARGUMENTS bytes as UTF-8: every
    // unit takes one to three bytes (a surrogate pair four), so only a text
    // near the cap is counted, and only as far as the cap.
    function tooLarge(text) {
        if (text.length > MAX_ARGUMENTS) { return true; }
        if (text.length * 3 <= MAX_ARGUMENTS) { return false; }
        var bytes = 0;
        for (var i = 0; i < text.length; i++) {
            var c = text.charCodeAt(i);
            bytes += c < 0x80 ? 1 : (c < 0x800 || (c >= 0xd800 && c < 0xe000)) ? 2 : 3;
            if (bytes > MAX_ARGUMENTS) { return true; }
        }
        return false;
    }
    function send(call) {
        var args;
        try {
            args = call.args === undefined ? 'null' : JSON.stringify(call.args);
        } catch (e) {
            reply(call.callbackId, { status: 9, message: 'arguments cannot be sent', keepCallback: false });
            return;
        }
        if (args === undefined) { args = 'null'; }
        // Refused here, before any of it crosses to the program.
        if (tooLarge(args)) {
            reply(call.callbackId, { status: 9, message: 'arguments too large', keepCallback: false });
            return;
        }
        var callbackId = prefix + String(call.callbackId);
        // A long text crosses in pieces, each a short task for the program,
        // never cut inside a surrogate pair.
        var at = 0;
        while (args.length - at > PIECE) {
            var end = at + PIECE;
            var last = args.charCodeAt(end - 1);
            if (last >= 0xd800 && last < 0xdc00) { end -= 1; }
            bridge.appendArguments(location.href, callbackId, args.slice(at, end));
            at = end;
        }
        // As text, so that the order of an object's members survives.
        bridge.execText(location.href, callbackId, String(call.service), String(call.action),
                        at === 0 ? args : args.slice(at));
    }
    window.addEventListener('message', function (event) {
        if (event.source !== window) { return; }
        var call = event.data;
        if (!call || typeof call !== 'object' || call.hybrid !== 'exec') { return; }
        if (call.answersAsText === true) { answersAsText = true; }
        if (refused) { refuse(call); return; }
        if (!bridge) { queue.push(call); return; }
        send(call);
    });
    if (typeof qt === 'undefined' || !qt.webChannelTransport) {
        refused = true;
        return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
        var object = channel.objects.hybridBridge;
        // A long answer comes in pieces, in order, ended by its last one.
        var pieces = Object.create(null);
        function ours(callbackId) {
            return bridge !== null && callbackId.lastIndexOf(prefix, 0) === 0;
        }
        object.pluginResultPiece.connect(function (callbackId, piece) {
            if (!ours(callbackId)) { return; }
            (pieces[callbackId] = pieces[callbackId] || []).push(piece);
        });
        object.pluginResult.connect(function (callbackId, resultJson) {
            if (!ours(callbackId)) { return; }
            var before = pieces[callbackId];
            if (before) {
                delete pieces[callbackId];
                before.push(resultJson);
                resultJson = before.join('');
            }
            callbackId = callbackId.slice(prefix.length);
            if (answersAsText) {
                window.postMessage({ hybrid: 'result', callbackId: callbackId, resultText: resultJson }, '*');
            } else {
                reply(callbackId, JSON.parse(resultJson));
            }
        });
        object.attach(location.href, function (document) {
            var waiting = queue;
            queue = [];
            if (!document) {
                refused = true;
                waiting.forEach(refuse);
                return;
            }
            prefix = document + '.';
            bridge = object;
            waiting.forEach(send);
        });
    });
})();
)JS";

bool hasUrlScheme(const QString &text)
{
    return text.contains(QLatin1String("://"));
}

QString originOf(const QUrl &url)
{
    return KZWebOrigin::originOf(url);
}

bool isLocalFolder(const QString &folder)
{
    return !folder.isEmpty() && !hasUrlScheme(folder) && QDir::isAbsolutePath(folder);
}

} // namespace

// The cap and piece size come from HybridBridge's constants, so the script refuses and splits
// arguments by the same numbers the bridge is built with.
QString HybridContainerPage::connectorScript()
{
    return QString::fromUtf8(kConnectorScript)
        .replace(QLatin1String("%MAX%"), QString::number(HybridBridge::kMaxArgumentsLength))
        .replace(QLatin1String("%PIECE%"), QString::number(HybridBridge::kArgumentsPieceLength));
}

HybridContainerPage::HybridContainerPage(QWidget *parent) : KZBaseViewController(parent)
{
    // The configuration's settings are copied into the page's own hash, which settings() hands out
    // for changing without touching m_config.
    m_config = ContainerConfig::fromBundle();
    for (auto it = m_config.settings().cbegin(); it != m_config.settings().cend(); ++it)
        m_settings.insert(it.key(), it.value());
    // The starter sets folder and page; its page replaces the configuration's.
    m_startPage = m_config.startPage();
}

HybridContainerPage::~HybridContainerPage()
{
    // Plug-ins go before the page they answer through.
    delete m_bridge;
}

// Three cases in order: a page with "://" is used as it stands; a folder with "://" gets "/" and
// the page; otherwise the folder must be an absolute path and the page is served from the app's
// own origin. There folder and page are joined with no separator, so one of them must carry the
// slash. Every refusal returns kNotFoundText filled with folder and page.
HybridContainerPage::StartUrl HybridContainerPage::startUrl(const QString &folder, const QString &page)
{
    const QString failure = QString::fromLatin1(kNotFoundText).arg(folder, page);
    if (hasUrlScheme(page)) {
        const QUrl url(page);
        if (!url.isValid())
            return {std::nullopt, failure};
        return {url, {}};
    }
    if (hasUrlScheme(folder)) {
        const QUrl url(folder + QLatin1Char('/') + page);
        if (!url.isValid())
            return {std::nullopt, failure};
        return {url, {}};
    }
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return {std::nullopt, failure};
    const QString path = folder + page;
    // The cut after the last ".html": the head is the file, the rest a query
    // or fragment; a path without one is all file. Only the part before a
    // query or fragment is searched, so a ".html" inside a query stays there.
    const qsizetype query = path.indexOf(QRegularExpression(QStringLiteral("[?#]")), folder.size());
    const qsizetype at = path.left(query < 0 ? path.size() : query).lastIndexOf(QLatin1String(".html"));
    // Example: folder "/apps/demo/" and page "index.html?x=1#top" put query at the "?" and at at
    // ".html", so the cut falls just after it: head "/apps/demo/index.html", tail "?x=1#top". Page
    // "start?x" has no ".html", so it is cut at the "?" and the head ends in "start".
    const qsizetype cut = at < 0 ? (query < 0 ? path.size() : query) : at + 5;
    const QString head = path.left(cut);
    const QString tail = path.mid(cut);
    // The start page may not lead out of the app's folder.
    if (!KZFileManager::isPathInside(head, folder)) {
        KZLOG_ERROR("start page outside the web app's folder refused");
        return {std::nullopt, failure};
    }
    // The tail keeps its delimiters and any "%" as they stand, so "?", "#", "&" and "=" still
    // separate query and fragment and escapes already there are not escaped twice; spaces and
    // other text become %XX.
    const QByteArray escapedTail = QUrl::toPercentEncoding(tail, "!#$%&'()*+,/:;=?@[]~");
    // The file's path below the folder, under the app's own origin.
    const QString below = QDir::cleanPath(head).mid(QDir::cleanPath(folder).size());
    const QByteArray text = KZWebOrigin::originFor(KZWebOrigin::hostForFolder(folder)).toUtf8() +
                            QUrl::toPercentEncoding(below, "/!$&'()*+,;=:@~") + escapedTail;
    const QUrl url = QUrl::fromEncoded(text);
    if (!url.isValid())
        return {std::nullopt, failure};
    return {url, {}};
}

QString HybridContainerPage::themeWord(const QString &themeKey)
{
    if (themeKey == QLatin1String(ThemeManager::kNetGreen))
        return QStringLiteral("default");
    if (themeKey == QLatin1String(ThemeManager::kWhiteGreen))
        return QStringLiteral("green");
    return QStringLiteral("blue");
}

QUrl HybridContainerPage::setHtmlColorForTheme(const QString &, const QUrl &url)
{
    const QString word = themeWord(ThemeManager::sharedInstance().theme());
    return QUrl::fromEncoded(url.toEncoded() + "?c=" + word.toLatin1());
}

bool HybridContainerPage::isBridgeAllowed(const QUrl &url) const
{
    // Checks run from strict to broad and stop at the first answer: invalid, local-file or
    // origin-less addresses fail; the app's own scheme is judged apart; then a remote folder's
    // origin; then the configuration's origins and the whitelist.
    if (!url.isValid())
        return false;
    // A web app's pages are never files.
    if (url.isLocalFile())
        return false;
    const QString origin = originOf(url);
    if (origin.isEmpty())
        return false;
    // An address of the app's scheme returns here whatever the lists say, so it passes only when
    // it is this folder's own host.
    if (url.scheme() == QLatin1String(KZWebOrigin::kScheme))
        return isLocalFolder(m_appFolder) && origin == KZWebOrigin::originFor(KZWebOrigin::hostForFolder(m_appFolder));
    if (hasUrlScheme(m_appFolder) && originOf(QUrl(m_appFolder)) == origin)
        return true;
    // Built anew on each call, so a whitelist set later counts from the next check on; each entry
    // is reduced by originOf just as the address is.
    const QStringList allowed = m_config.accessOrigins() + m_whitelist;
    for (const QString &entry : allowed) {
        // Whole origins only: "*" or a bare host opens nothing.
        if (originOf(QUrl(entry.trimmed())) == origin)
            return true;
    }
    return false;
}

QString HybridContainerPage::webAppId()
{
    // The folder's last name after cleaning, e.g. "/apps/demo/" gives "demo"; a remote or unset
    // folder gives an empty id.
    return isLocalFolder(m_appFolder) ? QFileInfo(QDir::cleanPath(m_appFolder)).fileName() : QString();
}

void HybridContainerPage::evaluate(const QString &script)
{
    // Does nothing before setUpWebView has made the view, or once the QPointer has been cleared.
    if (m_webView)
        m_webView->runJavaScript(script);
}

void HybridContainerPage::sendPluginResult(const PluginResult &result, const QString &callbackId)
{
    if (m_bridge)
        m_bridge->sendPluginResult(result, callbackId);
}

void HybridContainerPage::viewDidLoad()
{
    // The address is worked out before the view exists. setUpWebView must run before startPlugins,
    // since it makes m_bridge, and the plug-ins start before any load begins.
    KZBaseViewController::viewDidLoad();
    const StartUrl start = startUrl(m_appFolder, m_startPage);
    setUpWebView();
    m_bridge->startPlugins();
    if (start.url) {
        m_loadedUrl = setHtmlColorForTheme(ThemeManager::sharedInstance().theme(), *start.url);
        KZLOG_INFO("web app start page {}", m_loadedUrl->toString());
        m_webView->load(*m_loadedUrl);
    } else {
        KZLOG_ERROR("{}", start.failure);
        // The failure text holds the starter's folder and page, so it is escaped before going into
        // the markup; m_loadedUrl stays empty.
        m_webView->setHtml(QStringLiteral("<html><body> %1 </body></html>").arg(start.failure.toHtmlEscaped()));
    }
}

void HybridContainerPage::setUpWebView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_webView = new KZWebView(this);
    m_webView->setObjectName(QStringLiteral("hybridWebView"));
    layout->addWidget(m_webView);
    // Only a folder on disk is served under the app's own origin; a remote folder is loaded from
    // its own server.
    if (isLocalFolder(m_appFolder))
        m_webView->useWebApp(KZWebOrigin::hostForFolder(m_appFolder), m_appFolder);

    // The bridge asks this for each call: the address the call names and the view's current
    // address must both pass, and once the view is gone every call is refused.
    m_bridge = new HybridBridge(m_config, this, [this](const QUrl &url) {
        // Both the caller's own address and the page's current one must pass.
        return isBridgeAllowed(url) && m_webView && isBridgeAllowed(m_webView->url());
    });
    m_webView->attachChannel(m_bridge, kChannelObject, connectorScript());
    // Pages of the app may not open windows of their own.
    m_webView->refuseNewWindows();
    // What the app asked of the back button holds for all its documents, until
    // it asks otherwise; each app's page starts with the button its own.
    connect(m_webView, &KZWebView::loadStarted, this, [this] {
        // m_bridge is a QPointer that the destructor's delete clears, so a load signal arriving
        // after it finds null.
        if (m_bridge)
            m_bridge->documentChanged();
    });
    connect(m_webView, &KZWebView::loadFinished, this, [this](bool ok) {
        // Only the first finished load is reported, start page or failure page alike; later
        // navigations emit nothing.
        if (m_startReported)
            return;
        m_startReported = true;
        emit startPageLoaded(ok);
    });
}
