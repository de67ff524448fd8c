// The demo web app opened from its installed folder to its first painted
// frame (the load finished and succeeded, the page's heading and last button
// there, then one animation frame) through the launcher and
// the container page, beside a bare QWebEngineView loading the same app in
// the same process through the same kind of scheme handler (the app's files
// by path, with their types), the two alternated round by round; and one
// bridge round trip, page to plug-in to page; and the longest wait of the
// window's thread while the page sends a flood of large calls.

#include "AppPaths.h"
#include "DemoData.h"
#include "GlobalData.h"
#include "KZAppWebViewController.h"
#include "KZBaseViewController.h"
#include "KZDBManager.h"
#include "KZDownLoadManager.h"
#include "KZFileManager.h"
#include "KZNavigationController.h"
#include "KZWebAppManipulator.h"
#include "KZWebOrigin.h"
#include "MainWindow.h"

#include "KZWebView.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <QMimeDatabase>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include "BenchWait.h"
#include "SideBySide.h"

#include <cstdio>
#include <functional>

namespace {

const QString kAppId = QStringLiteral("demo.webapp.device");
// Marks the page's title once the frame after the load has been drawn, or
// says that the page is not the demo app's (its heading and its last button
// are there when the whole body was parsed).
const QString kFrameScript =
    QStringLiteral("(function () { var h = document.querySelector('header h1');"
                   "if (!h || h.textContent !== '设备助手' || !document.getElementById('document')) {"
                   "document.title = 'not the app: ' + location.href; return; }"
                   "requestAnimationFrame(function () { requestAnimationFrame(function () { document.title = "
                   "'painted'; }); }); })();");

QString g_folder;
MainWindow *g_window = nullptr;
NavigationController *g_navigation = nullptr;

bool runUntil(const std::function<bool()> &done, int timeoutMs = 20000)
{
    return bench::waitUntil(done, timeoutMs);
}

void runScript(QWebEngineView *view, const QString &script)
{
    view->page()->runJavaScript(script);
}

void runScript(KZWebView *view, const QString &script)
{
    view->runJavaScript(script);
}

// Load finished and succeeded, the page the demo app's, then the next frame
// painted. Why it failed otherwise goes to `why`.
struct Load {
    bool finished = false;
    bool ok = false;
};

template <typename View> bool waitFirstFrame(View *view, const Load &load, QString *why)
{
    if (!runUntil([&] { return load.finished; })) {
        *why = QStringLiteral("the load did not finish");
        return false;
    }
    if (!load.ok) {
        *why = QStringLiteral("the load failed");
        return false;
    }
    runScript(view, kFrameScript);
    const bool done = runUntil([&] {
        return view->title() == QLatin1String("painted") || view->title().startsWith(QLatin1String("not the app"));
    });
    if (!done || view->title() != QLatin1String("painted")) {
        *why = done ? view->title() : QStringLiteral("no frame was painted");
        return false;
    }
    return true;
}

std::optional<double> openContainer()
{
    QElapsedTimer clock;
    clock.start();
    GlobalData::shareInstance().openAppId = kAppId;
    KZWebAppManipulator::defaultCommand()->startWebAppIn(g_folder, g_navigation, QString());
    auto *page = qobject_cast<KZAppWebViewController *>(g_navigation->topViewController());
    if (!page)
        bench::fail("web app open", "the container page was not pushed");
    Load load;
    QObject::connect(page, &HybridContainerPage::startPageLoaded, [&load](bool ok) { load = {true, ok}; });
    page->loadViewIfNeeded();
    QString why;
    if (!waitFirstFrame(page->webView(), load, &why))
        bench::fail("web app open", "the container page: " + why.toStdString());
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    g_navigation->popViewController(false);
    runUntil([] { return !g_navigation->isTransitioning(); });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return seconds;
}

// The bare view's side of the scheme: the app's files, nothing checked.
class FolderHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        static const QMimeDatabase types;
        const QString path = g_folder + job->requestUrl().path();
        auto *file = new QFile(path, job);
        if (!file->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        job->reply(types.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toLatin1(), file);
    }
};

QWebEngineProfile *bareProfile()
{
    static QWebEngineProfile *profile = [] {
        auto *made = new QWebEngineProfile;
        made->installUrlSchemeHandler(KZWebOrigin::kScheme, new FolderHandler(made));
        return made;
    }();
    return profile;
}

// Plain files, as the web apps ran before they had origins of their own.
QWebEngineProfile *fileProfile()
{
    static QWebEngineProfile *profile = new QWebEngineProfile;
    return profile;
}

std::optional<double> openBareWith(QWebEngineProfile *profile, const QUrl &url)
{
    QElapsedTimer clock;
    clock.start();
    auto *view = new QWebEngineView(g_window);
    view->setPage(new QWebEnginePage(profile, view));
    view->setGeometry(0, 64, MainWindow::kWidth, MainWindow::kHeight - 64);
    Load load;
    QObject::connect(view, &QWebEngineView::loadFinished, [&load](bool ok) { load = {true, ok}; });
    view->show();
    view->load(url);
    QString why;
    if (!waitFirstFrame(view, load, &why))
        bench::fail("web app open", "the bare view of " + url.toString().toStdString() + ": " + why.toStdString());
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    delete view;
    QCoreApplication::processEvents();
    return seconds;
}

std::optional<double> openBare()
{
    return openBareWith(bareProfile(),
                        QUrl(KZWebOrigin::originFor(KZWebOrigin::hostFor(kAppId)) + QStringLiteral("/index.html")));
}

std::optional<double> openBareFile()
{
    return openBareWith(fileProfile(), QUrl::fromLocalFile(g_folder + QStringLiteral("/index.html")));
}

// Sequential calls of the device plug-in from the page, timed in the page.
std::vector<double> bridgeRoundTrips(int rounds)
{
    GlobalData::shareInstance().openAppId = kAppId;
    KZWebAppManipulator::defaultCommand()->startWebAppIn(g_folder, g_navigation, QString());
    auto *page = qobject_cast<KZAppWebViewController *>(g_navigation->topViewController());
    if (!page)
        bench::fail("bridge round trip", "the container page was not pushed");
    Load load;
    QObject::connect(page, &HybridContainerPage::startPageLoaded, [&load](bool ok) { load = {true, ok}; });
    page->loadViewIfNeeded();
    QString why;
    if (!waitFirstFrame(page->webView(), load, &why))
        bench::fail("bridge round trip", "the container page: " + why.toStdString());
    constexpr int kCalls = 200;
    std::vector<double> micros;
    for (int round = 0; round < rounds; ++round) {
        page->webView()->runJavaScript(
            QStringLiteral("(function () { var n = 0, start = performance.now();"
                           "function next() { if (n++ === %1) { document.title = 'rt:' + "
                           "((performance.now() - start) * 1000 / %1); return; }"
                           "hybrid.exec(next, next, 'Device', 'getDeviceInfo', []); } next(); })();")
                .arg(kCalls));
        if (!runUntil([&] { return page->webView()->title().startsWith(QLatin1String("rt:")); }))
            bench::fail("bridge round trip", "the round trips did not finish");
        micros.push_back(page->webView()->title().mid(3).toDouble() / 1e6);
        page->webView()->runJavaScript(QStringLiteral("document.title = '';"));
        runUntil([&] { return page->webView()->title().isEmpty(); });
    }
    g_navigation->popViewController(false);
    runUntil([] { return !g_navigation->isTransitioning(); });
    return micros;
}

// The longest time the window's thread did not get to a 10 ms timer while
// the page sent `kFloodCalls` calls of 15 MiB, one every 20 ms, to the device
// plug-in (which reads no argument): every byte crosses the bridge and is
// read. The reference is the same page doing the same work on the same text
// (its JSON, as the bridge's page side makes it) and sending nothing: the
// engine's own share of the gap. Each side must see all its calls answered.
constexpr int kFloodCalls = 20;

std::optional<double> floodGap(KZAppWebViewController *page, bool send)
{
    static int round = 0;
    const QString expected = QStringLiteral("flood:%1").arg(++round);
    page->webView()->runJavaScript(
        QStringLiteral("(function () { var big = 'x'.repeat(15 * 1024 * 1024), calls = %1, sent = 0, done = 0;"
                       "function answered() { if (++done === calls) document.title = '%3'; }"
                       "var timer = setInterval(function () {"
                       "  if (sent === calls) { clearInterval(timer); return; }"
                       "  var args = [big, sent++];"
                       "  if (%2) hybrid.exec(answered, answered, 'Device', 'getDeviceInfo', args);"
                       "  else if (JSON.stringify(args).length > 0) setTimeout(answered, 0);"
                       "}, 20); })();")
            .arg(kFloodCalls)
            .arg(send ? QStringLiteral("true") : QStringLiteral("false"), expected));
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    probe.start();
    if (!runUntil([&] { return page->webView()->title() == expected; }, 120000))
        return std::nullopt;
    return double(std::max(longest, clock.elapsed() - last)) / 1000;
}

bench::Rounds floodGaps(int rounds)
{
    GlobalData::shareInstance().openAppId = kAppId;
    KZWebAppManipulator::defaultCommand()->startWebAppIn(g_folder, g_navigation, QString());
    auto *page = qobject_cast<KZAppWebViewController *>(g_navigation->topViewController());
    if (!page)
        bench::fail("window gap", "the container page was not pushed");
    Load load;
    QObject::connect(page, &HybridContainerPage::startPageLoaded, [&load](bool ok) { load = {true, ok}; });
    page->loadViewIfNeeded();
    QString why;
    if (!waitFirstFrame(page->webView(), load, &why))
        bench::fail("window gap", "the container page: " + why.toStdString());
    const bench::Rounds gaps = bench::alternate(
        "window gap", rounds, [page] { return floodGap(page, true); }, [page] { return floodGap(page, false); }, 1);
    g_navigation->popViewController(false);
    runUntil([] { return !g_navigation->isTransitioning(); });
    return gaps;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = bench::roundsArgument(argc, argv, 9);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !AppPaths::setHome(dir.filePath(QStringLiteral("home")))) {
        std::fprintf(stderr, "webapp_bench: cannot make an app home\n");
        return 1;
    }
    KZDBManager::initDBSettings();
    GlobalData::shareInstance().deviceUUID = QStringLiteral("bench-device");

    // The demo app installed as a user's store download installs it.
    const QString zip = dir.filePath(kAppId + QStringLiteral(".zip"));
    QFile file(zip);
    if (!file.open(QIODevice::WriteOnly) || file.write(testplatform::DemoData::packageBytes(kAppId)) <= 0) {
        std::fprintf(stderr, "webapp_bench: cannot write the demo package\n");
        return 1;
    }
    file.close();
    if (!KZDownLoadManager::installLocationFile(zip)) {
        std::fprintf(stderr, "webapp_bench: the demo package does not install\n");
        return 1;
    }
    g_folder = *KZFileManager::appPathWithAppId(kAppId);

    MainWindow window;
    g_window = &window;
    g_navigation = new KZNavigationController(new KZBaseViewController);
    window.setRootViewController(g_navigation);
    window.show();
    {
        // Loads the engine module, which makes the web apps' scheme known
        // to the engine before its first profile.
        KZWebView first;
    }

    // Two rounds warm the web engine up and are not counted.
    const bench::Rounds opens = bench::alternate("web app open", rounds, openContainer, openBare, 2);
    bench::report("web app open", "bare QWebEngineView", opens, {"ms", 1000}, bench::Ratio::OursOverReference, 1.2,
                  "the demo app from its installed folder through the launcher and container page to its first "
                  "painted frame, beside a bare QWebEngineView loading the same app through the same kind of scheme "
                  "handler in the same process; each side's load must succeed and show the app's heading");
    const bench::Rounds scheme = bench::alternate("scheme over files", rounds, openBare, openBareFile, 2);
    bench::report("web app scheme", "file URLs", scheme, {"ms", 1000}, bench::Ratio::OursOverReference, 0,
                  "a bare QWebEngineView loading the demo app through the web apps' scheme handler to its first "
                  "painted frame, beside the same view loading it from file URLs; each load must succeed and show the "
                  "app's heading");
    bench::report("window gap, flood of 15 MiB calls", "the same page sending nothing", floodGaps(rounds), {"ms", 1000},
                  bench::Ratio::OursOverReference, 0,
                  "the longest time a 10 ms timer on the window's thread waited while the demo app's page sent 20 "
                  "calls of 15 MiB, one every 20 ms, to the device plug-in, beside the same page making the same "
                  "calls' text and sending nothing; every call must be answered (goal: at most 250 ms)");
    bench::note("bridge round trip", bridgeRoundTrips(rounds), {"µs", 1e6},
                "200 sequential calls of the device plug-in from the page, timed in the page; no reference");
    KZDBManager::closeDB();
    return 0;
}
