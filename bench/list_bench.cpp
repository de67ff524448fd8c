// The list pages with N stored messages or installed apps (N = 1,000 and
// 10,000) beside the same page with N = 100: the message centre (the web page
// through its plug-ins: the app list, one app's items, one tap on an item),
// one app's native message list (open, one tap on a row) and the app centre
// (open, reloadGridView()) and the store's first page, whose request names
// every installed app (the test platform, a process of its own, answers it). Each N has its own SQLite home, seeded
// once; every round runs a fresh child process per side (offscreen, phone-sized window; the native message list and the
// app centre on a fresh copy of the home), which times the page's first open, a user's first after launch, and then
// times it again warm, each to laid out and painted (the message centre's
// items list on both opens too). The sides alternate round by round.

#include "AppConfig.h"
#include "AppPaths.h"
#include "GlobalData.h"
#include "HybridBridge.h"
#include "HybridContainerPage.h"
#include "KZAppMsgOperation.h"
#include "KZAppMsgViewController.h"
#include "KZAppNoUrlMsgOperations.h"
#include "KZAppOperations.h"
#include "KZAppWebViewController.h"
#include "KZBaseHttpRequest.h"
#include "KZBaseViewController.h"
#include "KZDBManager.h"
#include "KZFileManager.h"
#include "KZLocalAppViewController.h"
#include "KZNavigationController.h"
#include "KZReachabilitySource.h"
#include "KZStoreViewController.h"
#include "KZWebAppManipulator.h"
#include "KZWebView.h"
#include "MainWindow.h"
#include "TableView.h"
#include "TestPlatform.h"
#include "ThemeManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "BenchPlatform.h"
#include "BenchWait.h"
#include "SideBySide.h"

#include <cstdio>
#include <functional>
#include <map>

namespace {

const QString kMsgApp = QStringLiteral("bench.msg.app");
constexpr int kSizes[] = {100, 1000, 10000};

// ---- seeding (parent)

KZAppModel messageApp()
{
    KZAppModel app;
    app.appId = kMsgApp;
    app.appName = QStringLiteral("电费查询");
    app.state = KZAppStateInstalled;
    app.lastNotify = QStringLiteral("本月电费账单已出");
    app.lastNotifyTime = QStringLiteral("2026-03-01 10:00:00");
    return app;
}

// The text of the newest of n items that seedMessages() stores.
QString newestItemText(int n)
{
    return QStringLiteral("缴费成功 %1 元，感谢使用。").arg(80 + (n - 1) % 50);
}

bool seedMessages(int n)
{
    if (!KZAppOperations::insertAppModel(messageApp()))
        return false;
    const QString folder = *KZFileManager::appPathWithAppId(kMsgApp);
    QFile file(folder + QStringLiteral("/index.html"));
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write("<html></html>") <= 0)
        return false;
    return KZDBManager::transaction([n](SqliteDatabase &) {
        for (int i = 0; i < n; ++i) {
            KZAppMsgModel m;
            m.userId = QStringLiteral(""); // for everybody, as the push dispatch stores them
            m.timeStamp = QStringLiteral("2026-03-01 10:%1:00").arg(i % 60, 2, 10, QLatin1Char('0'));
            m.type = 1;
            m.title = QStringLiteral("账单");
            m.content = QStringLiteral("本月电费 %1 元，请按时缴纳。").arg(80 + i % 50);
            m.address = QStringLiteral("bill.html");
            m.subtitle = QStringLiteral("查看账单");
            if (!KZAppMsgOperation::insetAppMsg(kMsgApp, m))
                return false;
            m.address = QString();
            m.subtitle = QString();
            m.content = newestItemText(i + 1);
            if (!KZAppNoUrlMsgOperations::insetAppMsg(kMsgApp, m))
                return false;
        }
        return true;
    });
}

bool seedApps(int n)
{
    return KZDBManager::transaction([n](SqliteDatabase &) {
        for (int i = 0; i < n; ++i) {
            KZAppModel app;
            app.appId = QStringLiteral("bench.app.%1").arg(i);
            app.appName = QStringLiteral("应用%1").arg(i);
            app.appDescription = QStringLiteral("查询每月电费账单与缴费记录");
            app.version = QStringLiteral("1.0");
            app.state = KZAppStateInstalled;
            app.isDefaultApp = 0;
            if (!KZAppOperations::insertAppModel(app))
                return false;
        }
        return true;
    });
}

bool makeHome(const QString &path, const std::function<bool()> &seed)
{
    if (!AppPaths::setHome(path))
        return false;
    KZDBManager::initDBSettings();
    const bool ok = seed();
    KZDBManager::closeDB();
    return ok;
}

// ---- the pages (child)

MainWindow *g_window = nullptr;
KZNavigationController *g_navigation = nullptr;

bool runUntil(const std::function<bool()> &done, int timeoutMs = 120000)
{
    return bench::waitUntil(done, timeoutMs);
}

// Laid out and painted: pending events run, then the window is drawn.
bool painted()
{
    QCoreApplication::processEvents();
    return !g_window->grab().isNull();
}

void pop()
{
    g_navigation->popToRootViewController(false);
    runUntil([] { return !g_navigation->isTransitioning(); });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

double seconds(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

using Figures = std::map<std::string, double>;

std::optional<Figures> messageList(int n)
{
    KZAppModel app = messageApp();
    Figures figures;
    for (int round = 0; round < 2; ++round) { // the first warms up
        QElapsedTimer clock;
        clock.start();
        auto *page = new KZAppMsgViewController;
        page->setAppModel(app);
        g_navigation->pushViewController(page, false);
        if (!runUntil([] { return !g_navigation->isTransitioning(); }) || !painted() || page->numberOfRows() != n)
            return std::nullopt;
        figures[round == 0 ? "first_open" : "open"] = seconds(clock);
        // The warm-up taps the second row, so that the timed tap opens an
        // unread message and stores it read, as a user's first tap does.
        const int tapped = round == 0 ? 1 : 0;
        AppMsgListCell *row = page->cellForRow(tapped);
        if (!row)
            return std::nullopt;
        clock.restart();
        emit row->tapped();
        if (!painted() || !page->isOpen() || page->selectedIndex() != tapped)
            return std::nullopt;
        figures["tap"] = seconds(clock);
        if (KZAppMsgOperation::countUnreadAppMsg(kMsgApp, QString()) != n - 1 - round)
            return std::nullopt;
        pop();
    }
    return figures;
}

std::optional<Figures> appCentre(int n)
{
    Figures figures;
    for (int round = 0; round < 2; ++round) {
        QElapsedTimer clock;
        clock.start();
        auto *page = new KZLocalAppViewController;
        g_navigation->pushViewController(page, false);
        // The grid's items: the N apps and the add tile.
        if (!runUntil([] { return !g_navigation->isTransitioning(); }) || !painted() ||
            page->gridView()->items().size() != n + 1)
            return std::nullopt;
        figures[round == 0 ? "first_open" : "open"] = seconds(clock);
        clock.restart();
        page->reloadGridView();
        if (!painted() || page->gridView()->items().size() != n + 1)
            return std::nullopt;
        figures["reload"] = seconds(clock);
        pop();
    }
    return figures;
}

// Sets the page's title to a new mark once `ready` holds and the next frame
// is drawn; waitPainted() waits for that mark.
int g_mark = 0;

void markWhen(KZWebView *view, const QString &ready)
{
    ++g_mark;
    view->runJavaScript(QStringLiteral("(function poll() { if (%1) { requestAnimationFrame(function () { "
                                       "requestAnimationFrame(function () { document.title = 'painted %2'; }); }); "
                                       "} else { setTimeout(poll, 1); } })();")
                            .arg(ready)
                            .arg(g_mark));
}

bool waitPainted(KZWebView *view)
{
    const QString mark = QStringLiteral("painted %1").arg(g_mark);
    return runUntil([view, mark] { return view->title() == mark; });
}

std::optional<Figures> messageCentre(int n)
{
    Figures figures;
    for (int round = 0; round < 2; ++round) {
        QElapsedTimer clock;
        clock.start();
        // As the portal's entry ends: the starter with the page's bundle folder.
        GlobalData::shareInstance().openAppId = QLatin1String(KZAppWebViewController::kMsgCenterAppId);
        KZWebAppManipulator::defaultCommand()->startWebAppIn(
            AppPaths::bundleFile(QLatin1String(KZAppWebViewController::kMsgCenterAppId)), g_navigation, QString());
        auto *page = qobject_cast<KZAppWebViewController *>(g_navigation->topViewController());
        if (!page)
            return std::nullopt;
        bool loaded = false;
        QObject::connect(page, &HybridContainerPage::startPageLoaded, [&loaded](bool) { loaded = true; });
        page->loadViewIfNeeded();
        if (!runUntil([&] { return loaded; }))
            return std::nullopt;
        KZWebView *view = page->webView();
        markWhen(view, QStringLiteral("window.msgCenter && msgCenter.apps && document.querySelector('#apps .app')"));
        if (!waitPainted(view))
            return std::nullopt;
        figures[round == 0 ? "first_open" : "open"] = seconds(clock);

        // The app's side of one app's items: until the last answer before the
        // list is painted is handed to the web channel.
        qint64 answered = 0;
        const QMetaObject::Connection answers = QObject::connect(page->bridge(), &HybridBridge::pluginResult, page,
                                                                 [&] { answered = clock.nsecsElapsed(); });
        clock.restart();
        view->runJavaScript(QStringLiteral("document.querySelector('#apps .app').click();"));
        // The first screen: the newest item on top (the list comes newest
        // first; the rest as it scrolls).
        markWhen(view, QStringLiteral("(document.querySelector('#itemList .item .text') || {}).textContent === '%1'")
                           .arg(newestItemText(n)));
        if (!waitPainted(view))
            return std::nullopt;
        // A user's first look at the messages is this list on the page's
        // first open.
        figures[round == 0 ? "first_items" : "items"] = seconds(clock);
        figures["answered"] = double(answered) / 1e9;
        QObject::disconnect(answers);

        clock.restart();
        view->runJavaScript(QStringLiteral("document.querySelector('#itemList .item').click();"));
        markWhen(view, QStringLiteral("document.querySelector('#itemList .item').className === 'row item'"));
        if (!waitPainted(view))
            return std::nullopt;
        figures["tap"] = seconds(clock);
        pop();
    }
    return figures;
}

// The network is up: the platform is on loopback, which the platform's own
// reachability does not count.
class LoopbackUp : public KZReachabilitySource {
public:
    int internetStatus() override { return 2; }
    int localWiFiStatus() override { return 2; }
};

// The store page's platform is started once, by the parent.
using bench::PlatformProcess;

// The app pointed at the platform and pinned to its certificate, as the store
// tests set it up.
void usePlatform(const QString &host, const QString &certificate)
{
    AppConfig &config = AppConfig::shared();
    config.setValue(QLatin1String(AppConfig::kPinnedCertificates), certificate);
    config.setValue(QLatin1String(AppConfig::kNodeDirectoryHost), host);
    config.setValue(QLatin1String(AppConfig::kServiceCodeHost), host);
    const QString service = QStringLiteral("https://%1%2").arg(host, QLatin1String(testplatform::kServiceRoot));
    GlobalData &state = GlobalData::shareInstance();
    state.currentNode.zurOdirUrl = service;
    state.currentNode.proCode = QStringLiteral("32");
    state.qnServerCode.zurOdirUrl = service;
    state.qnServerCode.downloadUrl = QStringLiteral("https://%1/zurodirform-web/").arg(host);
    state.timeOut = KZBaseHttpRequest::kServerCodeInterval;
    KZReachabilitySource::setShared(std::make_shared<LoopbackUp>());
}

// The store's first page: the request names every installed app's version.
std::optional<Figures> store(const QString &host, const QString &certificate)
{
    if (host.isEmpty() || certificate.isEmpty())
        return std::nullopt;
    usePlatform(host, certificate);
    Figures figures;
    for (int round = 0; round < 2; ++round) {
        QElapsedTimer clock;
        clock.start();
        auto *page = new KZStoreViewController;
        g_navigation->pushViewController(page, false);
        if (!runUntil([page] { return !g_navigation->isTransitioning() && !page->saleAppArray().isEmpty(); }) ||
            !painted() || page->saleTableView()->visibleCells().isEmpty())
            return std::nullopt;
        figures[round == 0 ? "first_open" : "open"] = seconds(clock);
        pop();
    }
    return figures;
}

int child(const QString &page, const QString &home, int n, const QString &host, const QString &certificate)
{
    if (!AppPaths::setHome(home))
        return 1;
    KZDBManager::initDBSettings();
    ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
    GlobalData::shareInstance().deviceUUID = QStringLiteral("bench-device");
    GlobalData::shareInstance().isStartApp = false;
    MainWindow window;
    g_window = &window;
    g_navigation = new KZNavigationController(new KZBaseViewController);
    window.setRootViewController(g_navigation);
    window.show();
    std::optional<Figures> figures;
    if (page == QLatin1String("msglist"))
        figures = messageList(n);
    else if (page == QLatin1String("appcentre"))
        figures = appCentre(n);
    else if (page == QLatin1String("msgcentre"))
        figures = messageCentre(n);
    else if (page == QLatin1String("store"))
        figures = store(host, certificate);
    if (!figures)
        return 1;
    for (const auto &[name, value] : *figures)
        std::printf("FIGURE %s %.9f\n", name.c_str(), value);
    std::fflush(stdout);
    KZDBManager::closeDB();
    return 0;
}

// ---- the comparison (parent)

// One figure of a page: the child's name for it, the row's name and what it
// times.
struct Figure {
    std::string key;
    std::string label;
    std::string method;
};

struct Page {
    const char *name;            // the child's argument
    const char *home;            // "messages" or "apps"
    const char *what;            // the row's path
    std::vector<Figure> figures; // the first is the one the rounds alternate on
    bool freshHome = false;      // each child gets its own copy of the seeded home
};

bool copyFolder(const QString &from, const QString &to)
{
    const QDir source(from);
    if (!QDir().mkpath(to))
        return false;
    for (const QFileInfo &entry : source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() ? !copyFolder(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

std::optional<Figures> runChild(const QString &self, const Page &page, const QString &seeded, int n,
                                const PlatformProcess &platform)
{
    // A tap stores its row read (and grows the write-ahead log): on one home
    // shared by every round, later rounds would start from another state.
    QTemporaryDir copy;
    QString home = seeded;
    if (page.freshHome) {
        home = copy.filePath(QStringLiteral("home"));
        if (!copy.isValid() || !copyFolder(seeded, home))
            return std::nullopt;
    }
    QProcess process;
    process.start(self,
                  {QStringLiteral("--child=%1").arg(QLatin1String(page.name)), QStringLiteral("--home=%1").arg(home),
                   QStringLiteral("--n=%1").arg(n), QStringLiteral("--platform=%1").arg(platform.host),
                   QStringLiteral("--certificate=%1").arg(platform.certificate())});
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s\n", process.readAllStandardError().constData());
        return std::nullopt;
    }
    Figures figures;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && parts[0] == "FIGURE")
            figures[parts[1].toStdString()] = parts[2].toDouble();
    }
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QString childPage, home, only, homesFolder, platformHost, certificate;
    bool seedOnly = false;
    int n = 0;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument.startsWith(QLatin1String("--child=")))
            childPage = argument.mid(8);
        else if (argument.startsWith(QLatin1String("--home=")))
            home = argument.mid(7);
        else if (argument.startsWith(QLatin1String("--n=")))
            n = argument.mid(4).toInt();
        else if (argument.startsWith(QLatin1String("--platform=")))
            platformHost = argument.mid(11);
        else if (argument.startsWith(QLatin1String("--certificate=")))
            certificate = argument.mid(14);
        else if (argument.startsWith(QLatin1String("--homes=")))
            homesFolder = argument.mid(8);
        else if (argument == QLatin1String("--seed-only"))
            seedOnly = true;
        else if (argument.startsWith(QLatin1String("--pages=")))
            only = QLatin1Char(',') + argument.mid(8) + QLatin1Char(',');
    }
    QApplication app(argc, argv);
    if (!childPage.isEmpty())
        return child(childPage, home, n, platformHost, certificate);

    const int rounds = bench::roundsArgument(argc, argv, 5);
    // --homes=DIR keeps the seeded homes there for later runs (or a child
    // run by hand); by default they go with the program.
    QTemporaryDir dir;
    if (!dir.isValid())
        bench::fail("list pages", "no temporary folder");
    const QDir folder(homesFolder.isEmpty() ? dir.path() : homesFolder);
    // Each home also has an untouched copy ("…-seeded") that the pages on
    // fresh copies start from, whatever the other pages wrote to the home.
    std::map<std::pair<std::string, int>, QString> homes, snapshots;
    for (const int size : kSizes) {
        for (const char *kind : {"messages", "apps"}) {
            const QString path = folder.filePath(QStringLiteral("%1-%2").arg(QLatin1String(kind)).arg(size));
            const QString snapshot = path + QStringLiteral("-seeded");
            homes[{kind, size}] = path;
            snapshots[{kind, size}] = snapshot;
            if (QFileInfo::exists(path + QStringLiteral("/seeded")) &&
                QFileInfo::exists(snapshot + QStringLiteral("/seeded")))
                continue;
            QDir(path).removeRecursively();
            QDir(snapshot).removeRecursively();
            const bool ok = makeHome(
                path, [kind, size] { return qstrcmp(kind, "messages") == 0 ? seedMessages(size) : seedApps(size); });
            QFile mark(path + QStringLiteral("/seeded"));
            if (!ok || !mark.open(QIODevice::WriteOnly))
                bench::fail("list pages", "cannot seed a home");
            mark.close();
            if (!copyFolder(path, snapshot))
                bench::fail("list pages", "cannot copy a seeded home");
        }
    }
    if (seedOnly)
        return 0;

    // The message centre's first page lists the apps with messages, one here
    // whatever N is; the user's case is one app's list of its N items.
    const std::vector<Page> pages = {
        {"msgcentre",
         "messages",
         "message centre",
         {{"first_items", "items list, first open",
           "the message centre web page opened through the web-app starter in a fresh process (the web engine "
           "starting with it), then one app's list of its N items: from the tap on the app to its first screen "
           "of items (the newest on top) painted, the list's first open in the process"},
          {"first_open", "app list (one app at any N), first open",
           "the message centre web page opened through the web-app starter to its list of apps painted, the first "
           "open in the process (the web engine starting with it); the list does not grow with N"},
          {"items", "items list, open",
           "in that page, one app's list of its N items to its first screen of items (the newest on top) painted"},
          {"answered", "items list, the app's answer",
           "of that, the app's side: from the tap to its answer handed to the web channel"},
          {"tap", "items list, tap", "in that list, one tap on an item (marked read) painted"},
          {"open", "app list (one app at any N), open",
           "the message centre web page opened through the web-app starter to its list of apps painted; the list "
           "does not grow with N"}}},
        {"msglist",
         "messages",
         "app message list",
         {{"open", "open", "one app's native message list pushed, laid out and painted"},
          {"first_open", "first open", "the same, the first open in the process"},
          {"tap", "tap", "in that list, one tap on an unread row (opened, read, stored) painted"}},
         true},
        {"appcentre",
         "apps",
         "app centre",
         {{"open", "open", "the app centre with N installed apps pushed, laid out and painted"},
          {"first_open", "first open", "the same, the first open in the process"},
          {"reload", "reload", "in that page, reloadGridView() and the page painted"}},
         true},
        {"store",
         "apps",
         "store",
         {{"open", "open",
           "the store with N installed apps pushed until its first page from the test platform (on loopback "
           "HTTPS, a process of its own) is laid out and painted"},
          {"first_open", "first open",
           "the same, the first open in the process (its first connection to the platform included)"}}},
    };
    const QString self = QCoreApplication::applicationFilePath();
    PlatformProcess platform;
    if ((only.isEmpty() || only.contains(QStringLiteral(",store,"))) && !platform.start())
        bench::fail("list pages", "the test platform does not start");
    for (const Page &page : pages) {
        if (!only.isEmpty() && !only.contains(QLatin1Char(',') + QLatin1String(page.name) + QLatin1Char(',')))
            continue;
        for (const int size : {1000, 10000}) {
            std::map<std::string, bench::Rounds> kept;
            auto side = [&](int count, bool ours) -> std::optional<double> {
                const std::pair<std::string, int> key{page.home, count};
                const std::optional<Figures> figures =
                    runChild(self, page, page.freshHome ? snapshots[key] : homes[key], count, platform);
                if (!figures || figures->size() != page.figures.size())
                    return std::nullopt;
                for (const auto &[name, value] : *figures)
                    (ours ? kept[name].ours : kept[name].reference).push_back(value);
                return figures->at(page.figures.front().key);
            };
            const std::string path = std::string(page.what) + " N=" + std::to_string(size);
            bench::alternate(
                path, rounds, [&] { return side(size, true); }, [&] { return side(100, false); }, 0);
            for (const Figure &figure : page.figures) {
                const bool first = figure.key.rfind("first_", 0) == 0;
                char label[200];
                std::snprintf(label, sizeof label, "%s, %s, N=%d / N=100", page.what, figure.label.c_str(), size);
                bench::report(label, "N=100", kept[figure.key], {"ms", 1000}, bench::Ratio::OursOverReference, 2.0,
                              figure.method + "; a fresh process per side and round" +
                                  (page.freshHome ? " on a fresh copy of the seeded home" : "") +
                                  (first ? "" : ", timed on its second open (the first warms up)") +
                                  ", the same page at N=100 as reference");
            }
        }
    }
    return 0;
}
