/*
 * Shared setup for the store tests. It supplies the demo platform from PlatformTest loaded with
 * its demo data, the ids and service paths of the demo catalogue, and the StoreTest fixture.
 * StoreTest points the download address at the platform and replaces reachability, the web-app
 * opener and the URL opener for the length of a test. It then shows a main window whose root is a
 * navigation controller. Its helpers push the store and wait for its list, find built rows, read
 * stored app state and behaviour events, and store apps directly as installed.
 */
#pragma once

#include "NetFixture.h"

#include "AppPaths.h"
#include "DemoData.h"
#include "GlobalData.h"
#include "KZAppDetailViewController.h"
#include "KZAppIconCache.h"
#include "KZAppIconView.h"
#include "KZAppOperations.h"
#include "KZBaseViewController.h"
#include "KZButton.h"
#include "KZCircleView.h"
#include "KZDownLoadManager.h"
#include "KZElidedLabel.h"
#include "KZFileManager.h"
#include "KZNativeApp.h"
#include "KZNavigationController.h"
#include "KZReachabilitySource.h"
#include "KZStoreCell.h"
#include "KZStoreSearchBar.h"
#include "KZStoreServices.h"
#include "KZStoreViewController.h"
#include "KZURLOpener.h"
#include "KitImage.h"
#include "KitOverrides.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "NetOverrides.h"
#include "NotificationCenter.h"
#include "StoreOverrides.h"
#include "TableView.h"
#include "ThemeManager.h"

#include <QDir>
#include <QJsonArray>
#include <QPushButton>

#include <memory>

using testplatform::Answer;

// Ids of apps in the demo catalogue. The path constants below are passed through servicePath
// before they are matched against recorded requests.
inline const QString kBill = QStringLiteral("demo.webapp.bill");
inline const QString kNotice = QStringLiteral("demo.webapp.notice");
inline const QString kService = QStringLiteral("demo.webapp.service");
inline const QString kMap = QStringLiteral("demo.native.map");
inline const QString kDevice = QStringLiteral("demo.webapp.device");
inline const QString kEventPath = QStringLiteral("category/uploadappinfo.do");
inline const QString kListPath = QStringLiteral("category/appnameV3.do");
inline const QString kSearchPath = QStringLiteral("category/appsearch.do");
inline const QString kDetailPath = QStringLiteral("category/detailV2.do");

// Reachability the test switches through up: both statuses are 2 while up and 0 while down.
class ScriptedNetwork : public KZReachabilitySource {
public:
    int internetStatus() override { return up ? 2 : 0; }
    int localWiFiStatus() override { return up ? 2 : 0; }
    bool up = true;
};

// The demo platform, a phone-sized window with a navigation stack, the
// network up and a recording web-app opener and URL opener.
class StoreTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform.loadDemoData();
        GlobalData &state = GlobalData::shareInstance();
        // Apps and icons are fetched from this test's platform.
        state.qnServerCode.downloadUrl = downloadRoot();
        state.nameCode = QStringLiteral("13800000000");
        // Cleared so a test can see the list answer set it from the home-page entry.
        state.dynamicMainPageId = QString();
        overrides = TestKit::overrideReachability(network);
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
        overrides =
            TestKit::overrideWebAppOpener([this](const QString &appId, NavigationController *) { opened << appId; });
        // Records each URL and answers with the outcome built from openURLs, so a test decides
        // whether opening succeeds.
        overrides = TestKit::overrideURLOpener([this](const QUrl &url) {
            urls << url;
            return TestKit::openerOutcome(openURLs);
        });
        window = std::make_unique<MainWindow>();
        navigation = new KZNavigationController(new KZBaseViewController);
        window->setRootViewController(navigation);
        window->show();
    }

    // Running downloads are cancelled and the window is destroyed. Pending events then run before
    // the overrides are restored and the platform is torn down.
    void TearDown() override
    {
        KZDownLoadManager::sharedDownloadManager().cancelAllDownloadsAndRemoveFiles(false);
        window.reset();
        TestKit::processEvents();
        overrides.restore();
        PlatformTest::TearDown();
    }

    QString downloadRoot() const { return QStringLiteral("https://%1/zurodirform-web/").arg(platform.host()); }

    // Pushes the store and waits for its first list answer.
    KZStoreViewController *openStore(int answers = 1)
    {
        // answers is the number of list requests to wait for. The store counts as ready when its
        // list holds apps or its empty label shows, which covers a catalogue as well as an empty
        // or failed answer. The final event pass lets the rows lay out.
        auto *store = new KZStoreViewController();
        navigation->pushViewController(store, false);
        EXPECT_TRUE(platform.waitForRequests(servicePath(kListPath), answers));
        EXPECT_TRUE(TestKit::waitUntil(
            [store] { return !store->saleAppArray().isEmpty() || store->noSaleDataLab()->isVisible(); }));
        TestKit::processEvents();
        return store;
    }

    // Searches only rows the table has built, so a row that is not on screen gives nullptr.
    static KZStoreCell *cellOf(KZStoreViewController *store, const QString &appId)
    {
        for (QWidget *widget : store->saleTableView()->visibleCells()) {
            auto *cell = qobject_cast<KZStoreCell *>(widget);
            if (cell && cell->appId() == appId)
                return cell;
        }
        return nullptr;
    }

    // The ids in the store's list order, duplicates included.
    static QStringList listedIds(KZStoreViewController *store)
    {
        QStringList ids;
        for (const auto &model : store->saleAppArray())
            ids << model->appId;
        return ids;
    }

    // nullopt when the app is not in the local table, otherwise its stored state.
    static std::optional<qint32> storedState(const QString &appId)
    {
        const std::optional<KZAppModel> app = KZAppOperations::queryApp(appId);
        return app ? std::optional<qint32>(app->state) : std::nullopt;
    }

    // The behaviour events the platform received, by operation code.
    QStringList events()
    {
        QStringList codes;
        // The opt_type of each event request body, in the order the platform received them.
        for (const auto &request : platform.requests(servicePath(kEventPath)))
            codes << request.jsonBody().value(QLatin1String("opt_type")).toString();
        return codes;
    }

    // Stores the app as installed at the version.
    static void install(const QString &appId, const QString &version, bool update = false)
    {
        KZAppModel app;
        app.appId = appId;
        app.appName = appId;
        app.version = version;
        app.state = update ? KZAppStateUpdatable : KZAppStateInstalled;
        app.isHasUpdateMsg = update;
        ASSERT_TRUE(KZAppOperations::insertAppModel(app));
    }

    // A screenshot path inside PORTAL_SHOT_DIR; the folder is created if it is missing.
    QString shot(const QString &name) const
    {
        const QString folder = QStringLiteral(PORTAL_SHOT_DIR);
        QDir().mkpath(folder);
        return folder + QLatin1Char('/') + name;
    }

    // The reachability override is given this same object, so setting network->up during a test
    // changes what the store sees at once.
    std::shared_ptr<ScriptedNetwork> network = std::make_shared<ScriptedNetwork>();
    // Every process-wide point the store tests replace; put back at the end.
    TestKit::ScopedOverride overrides;
    std::unique_ptr<MainWindow> window;
    NavigationController *navigation = nullptr;
    QStringList opened;
    QList<QUrl> urls;
    bool openURLs = false;
};
