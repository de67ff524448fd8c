/*
 * A gtest fixture for the portal tests, built on PlatformTest. SetUp loads the demo data, points
 * the global server URLs at the fake platform's host and clears the login state. It then replaces
 * the process-wide openers and factories with lambdas that record what the portal asks for, and
 * only after that creates the window. A test calls showPortal to get the tab interface, drives it,
 * and then checks the recorded lists and counters. The helper methods read the strip's rows, the
 * stored rows for a user, and the recorded desktop requests.
 */
#pragma once

#include "NetFixture.h"

#include "DemoData.h"
#include "GlobalData.h"
#include "KZAppOperations.h"
#include "KZBaseViewController.h"
#include "KZExpressAppOperation.h"
#include "KZExpressStripView.h"
#include "KZNavigationController.h"
#include "KZPortalServices.h"
#include "KZPortalViewController.h"
#include "KZStoreServices.h"
#include "KZURLOpener.h"
#include "KitOverrides.h"
#include "KitTesting.h"
#include "LeftLoginButton.h"
#include "MainWindow.h"
#include "NotificationCenter.h"
#include "PortalOverrides.h"
#include "StoreOverrides.h"
#include "TabBarController.h"
#include "ThemeManager.h"
#include "UserDefaults.h"

#include <QLabel>

#include <memory>

using testplatform::Answer;

inline const QString kBill = QStringLiteral("demo.webapp.bill");
inline const QString kNotice = QStringLiteral("demo.webapp.notice");
inline const QString kService = QStringLiteral("demo.webapp.service");
inline const QString kDevice = QStringLiteral("demo.webapp.device");
inline const QString kMap = QStringLiteral("demo.native.map");
// Relative path of the desktop request. servicePath turns it into the path that the platform both
// answers and records, so refuseDesktop and desktopRequests match the same requests.
inline const QString kDesktopPath = QStringLiteral("app/getDesktopInfo.do");
inline const QString kDemoUser = QStringLiteral("13800000000");

// The demo platform, a phone-sized window with the three tabs (the portal
// first), and recording doubles for everything the shell would open.
class PortalTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform.loadDemoData();
        // GlobalData is one process-wide object, so each test resets the server URLs and the login
        // fields here; otherwise state left by an earlier test would carry over.
        GlobalData &state = GlobalData::shareInstance();
        state.qnServerCode.downloadUrl = QStringLiteral("https://%1/zurodirform-web/").arg(platform.host());
        state.qnServerCode.ajaxUrl = QStringLiteral("https://%1").arg(platform.host());
        state.nameCode = QString();
        state.loginSucId = QString();
        state.token = QString();
        state.isLogin = false;
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
        // Each replacement is kept by overrides until TearDown puts it back. This one records the
        // app id in place of opening a web app.
        overrides =
            TestKit::overrideWebAppOpener([this](const QString &appId, NavigationController *) { opened << appId; });
        // The double records every URL, and its result follows openURLs at the moment of the call,
        // so a test that sets openURLs to false sees the open fail.
        overrides = TestKit::overrideURLOpener([this](const QUrl &url) {
            urls << url;
            return TestKit::openerOutcome(openURLs);
        });
        // Returns a plain page named after its key, so a test can find the pushed page by name:
        // key "x" gives a page named "banner-x".
        overrides = TestKit::overrideBannerPageFactory([this](const QString &key) -> ViewController * {
            banners << key;
            auto *page = new KZBaseViewController;
            page->setObjectName(QStringLiteral("banner-") + key);
            return page;
        });
        overrides = TestKit::overrideMessageCentreOpener([this](NavigationController *) { ++messageCentreOpened; });
        overrides = TestKit::overrideWeiboLogOut([this] { ++weiboLogOuts; });
        overrides = TestKit::overrideAppCentreFactory({});
        overrides = TestKit::overridePersonalPageFactory({});
        overrides = TestKit::overridePortalTimeScale(1.0);
        window = std::make_unique<MainWindow>();
    }

    void TearDown() override
    {
        // The window goes and its queued events are drained before the overrides are restored.
        // Deletions and events posted while it closes therefore still reach the recording doubles.
        window.reset();
        TestKit::processEvents();
        overrides.restore();
        PlatformTest::TearDown();
    }

    // The tab interface with a new portal, on screen.
    KZPortalViewController *showPortal()
    {
        // The portal sits in its own navigation stack as the first tab, beside two empty tabs.
        // tabs and portalStack are QPointers, so they become null once the window deletes them.
        auto *portal = new KZPortalViewController();
        portalStack = new KZNavigationController(portal);
        tabs = new TabBarController();
        tabs->setViewControllers({portalStack, new KZNavigationController(new KZBaseViewController),
                                  new KZNavigationController(new KZBaseViewController)});
        window->setRootViewController(tabs);
        window->show();
        // Shows the window and runs pending events so that layout and show events have happened
        // before the test inspects the portal.
        TestKit::processEvents();
        return portal;
    }

    // Desktop requests fail from now on: the strip keeps the table's rows.
    void refuseDesktop()
    {
        // Every later desktop request gets a failure answer with code "100001", whatever it
        // carries.
        platform.setHandler(servicePath(kDesktopPath), [](const testplatform::RecordedRequest &) {
            return Answer::failure(QStringLiteral("100001"), QStringLiteral("获取失败"));
        });
    }

    static QStringList rowIds(const KZPortalViewController *portal)
    {
        QStringList ids;
        for (const KZExpressAppModel &row : portal->expressAppData())
            ids << row.appId;
        return ids;
    }

    static QStringList storedIds(const QString &owner)
    {
        QStringList ids;
        for (const KZExpressAppModel &row : KZExpressAppOperation::queryAllExpressAppInfoByUser(owner))
            ids << row.appId;
        return ids;
    }

    QList<testplatform::RecordedRequest> desktopRequests() const
    {
        return platform.requests(servicePath(kDesktopPath));
    }

    // Builds a stored row whose name is the last dotted part of the id: "demo.webapp.bill" gives
    // "bill" and the icon "icons/demo.webapp.bill.png". A native row is also marked as a
    // third-party app and gets the code "DEMOMAP".
    static KZExpressAppModel row(const QString &owner, const QString &appId, qint32 state = 0, bool native = false,
                                 const QString &link = {})
    {
        return KZExpressAppModel{.userId = owner,
                                 .appId = appId,
                                 .appName = appId.section(QLatin1Char('.'), -1),
                                 .expressAppType = 1,
                                 .appIconUrl = QStringLiteral("icons/%1.png").arg(appId),
                                 .isThirdApp = native,
                                 .thirdAppLink = link,
                                 .appCode = native ? QStringLiteral("DEMOMAP") : QString(),
                                 .state = state};
    }

    // Reads the text of the user label in the portal's left navigation button.
    QString greeting(KZPortalViewController *portal) const { return portal->leftNavBtn()->userlabel()->text(); }

    // Every process-wide point the portal tests replace; put back at the end.
    TestKit::ScopedOverride overrides;
    std::unique_ptr<MainWindow> window;
    QPointer<TabBarController> tabs;
    QPointer<KZNavigationController> portalStack;
    QStringList opened;
    QList<QUrl> urls;
    // Passed to openerOutcome on each URL open; true makes the double report success.
    bool openURLs = true;
    QStringList banners;
    int messageCentreOpened = 0;
    int weiboLogOuts = 0;
};
