// The demo web app opened from its installed folder to its first painted
// frame (load finished, then one animation frame) through the launcher and
// the container page, beside a bare QWebEngineView loading the same app in
// the same process through the same kind of scheme handler (the app's files
// by path, with their types); and one bridge round trip, page to plug-in to
// page.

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
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QTimer>

#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>

namespace {

const QString kAppId = QStringLiteral("demo.webapp.device");
// Marks the page's title once the frame after the load has been drawn.
const QString kFrameScript =
    QStringLiteral("requestAnimationFrame(function () { requestAnimationFrame(function () { document.title = "
                   "'painted'; }); });");

struct Totals {
    double seconds = 0;
    qint64 iterations = 0;
    double perIteration() const { return iterations ? seconds / double(iterations) : 0; }
};
Totals g_container;
Totals g_bare;
double g_roundTripMicroseconds = 0;
QString g_folder;
MainWindow *g_window = nullptr;
NavigationController *g_navigation = nullptr;

bool runUntil(const std::function<bool()> &done, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void runScript(QWebEngineView *view, const QString &script)
{
    view->page()->runJavaScript(script);
}

void runScript(KZWebView *view, const QString &script)
{
    view->runJavaScript(script);
}

// Load finished, then the next frame painted.
template <typename View> bool waitFirstFrame(View *view, bool *loaded)
{
    if (!runUntil([&] { return *loaded; }))
        return false;
    runScript(view, kFrameScript);
    return runUntil([&] { return view->title() == QLatin1String("painted"); });
}

void BM_Open_Container(benchmark::State &state)
{
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        GlobalData::shareInstance().openAppId = kAppId;
        KZWebAppManipulator::defaultCommand()->startWebAppIn(g_folder, g_navigation, QString());
        auto *page = qobject_cast<KZAppWebViewController *>(g_navigation->topViewController());
        if (!page) {
            state.SkipWithError("the container page was not pushed");
            return;
        }
        bool loaded = false;
        QObject::connect(page, &HybridContainerPage::startPageLoaded, [&loaded](bool) { loaded = true; });
        page->loadViewIfNeeded();
        if (!waitFirstFrame(page->webView(), &loaded)) {
            state.SkipWithError("the container page did not paint");
            return;
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        if (state.range(0) == 1) {
            g_container.seconds += seconds;
            ++g_container.iterations;
        }
        g_navigation->popViewController(false);
        runUntil([] { return !g_navigation->isTransitioning(); });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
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

void BM_Open_BareWebEngineView(benchmark::State &state)
{
    const QUrl url(KZWebOrigin::originFor(KZWebOrigin::hostFor(kAppId)) + QStringLiteral("/index.html"));
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto *view = new QWebEngineView(g_window);
        view->setPage(new QWebEnginePage(bareProfile(), view));
        view->setGeometry(0, 64, MainWindow::kWidth, MainWindow::kHeight - 64);
        bool loaded = false;
        QObject::connect(view, &QWebEngineView::loadFinished, [&loaded](bool) { loaded = true; });
        view->show();
        view->load(url);
        if (!waitFirstFrame(view, &loaded)) {
            state.SkipWithError("the bare view did not paint");
            return;
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        if (state.range(0) == 1) {
            g_bare.seconds += seconds;
            ++g_bare.iterations;
        }
        delete view;
        QCoreApplication::processEvents();
    }
}

// Sequential calls of the device plug-in from the page, timed in the page.
void BM_BridgeRoundTrip(benchmark::State &state)
{
    GlobalData::shareInstance().openAppId = kAppId;
    KZWebAppManipulator::defaultCommand()->startWebAppIn(g_folder, g_navigation, QString());
    auto *page = qobject_cast<KZAppWebViewController *>(g_navigation->topViewController());
    bool loaded = false;
    QObject::connect(page, &HybridContainerPage::startPageLoaded, [&loaded](bool) { loaded = true; });
    page->loadViewIfNeeded();
    if (!waitFirstFrame(page->webView(), &loaded)) {
        state.SkipWithError("the container page did not paint");
        return;
    }
    constexpr int kCalls = 200;
    for (auto _ : state) {
        page->webView()->runJavaScript(
            QStringLiteral("(function () { var n = 0, start = performance.now();"
                           "function next() { if (n++ === %1) { document.title = 'rt:' + "
                           "((performance.now() - start) * 1000 / %1); return; }"
                           "hybrid.exec(next, next, 'Device', 'getDeviceInfo', []); } next(); })();")
                .arg(kCalls));
        if (!runUntil([&] { return page->webView()->title().startsWith(QLatin1String("rt:")); })) {
            state.SkipWithError("the round trips did not finish");
            return;
        }
        const double micros = page->webView()->title().mid(3).toDouble();
        state.SetIterationTime(micros / 1e6);
        g_roundTripMicroseconds = micros;
        page->webView()->runJavaScript(QStringLiteral("document.title = '';"));
        runUntil([&] { return page->webView()->title().isEmpty(); });
    }
    g_navigation->popViewController(false);
    runUntil([] { return !g_navigation->isTransitioning(); });
}

// Argument 0 warms the web engine up and is not counted; 1 is measured.
BENCHMARK(BM_Open_BareWebEngineView)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Open_Container)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Open_Container)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_Open_BareWebEngineView)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_BridgeRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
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

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (g_container.iterations && g_bare.iterations) {
        std::printf("open to first frame: container %.1f ms, bare QWebEngineView %.1f ms, ratio %.2f "
                    "(target: at most 1.20); bridge round trip %.0f us\n",
                    g_container.perIteration() * 1000, g_bare.perIteration() * 1000,
                    g_container.perIteration() / g_bare.perIteration(), g_roundTripMicroseconds);
    }
    KZDBManager::closeDB();
    return 0;
}
