// The quick-launch strip: its cells, the desktop request and its answer,
// the refresh events and what a tap opens.

#include "NetNotifications.h"
#include "PortalFixture.h"
#include "PushNotifications.h"
#include "StoreNotifications.h"

#include "ExpressCollectionViewCell.h"
#include "KZAppDetailViewController.h"

namespace {

// One StripCells row: rows is how many table rows the user owns, cells how many cells the strip
// must show.
struct CellCase {
    const char *name;
    int rows;
    int cells;
};

void PrintTo(const CellCase &c, std::ostream *out)
{
    *out << c.name;
}

class StripCells : public PortalTest, public ::testing::WithParamInterface<CellCase> {};

TEST_P(StripCells, CountMoreCellAndHeightFollowTheRows)
{
    const CellCase &c = GetParam();
    GlobalData::shareInstance().nameCode = kDemoUser;
    // No desktop answer: the rows stay those of the table.
    refuseDesktop();
    // Rows are inserted in this order and the name labels are checked against it by index.
    const QString ids[] = {kBill, kNotice, kService, kDevice, kMap};
    for (int i = 0; i < c.rows; ++i)
        ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(row(kDemoUser, ids[i])));
    KZPortalViewController *portal = showPortal();
    KZExpressStripView *strip = portal->expressCollectionView();
    // Cells are the rows plus one "更多" cell, rounded up to whole lines of four: 0 rows give 1, so
    // 4; 3 give 4; 4 give 5, so 8; 5 give 6, so 8.
    ASSERT_EQ(strip->numberOfItems(), c.cells);
    // Each line of four is a quarter of the window width high; 8 cells make 2 lines, so 2 * kWidth
    // / 4.
    EXPECT_EQ(strip->height(), c.cells / 4 * MainWindow::kWidth / 4);
    for (int i = 0; i < c.cells; ++i) {
        auto *cell = qobject_cast<ExpressCollectionViewCell *>(strip->cellAt(i));
        ASSERT_TRUE(cell);
        // Cell i sits in column i % 4 and line i / 4 of an 80-point grid; cell 5 is at (80, 80).
        EXPECT_EQ(cell->geometry(), QRect(i % 4 * 80, i / 4 * 80, 80, 80));
        // Cells before "更多" show the part of the app id after its last dot; cells after it stay
        // blank.
        const QString expected = i < c.rows    ? ids[i].section(QLatin1Char('.'), -1)
                                 : i == c.rows ? QStringLiteral("更多")
                                               : QString();
        EXPECT_EQ(cell->nameLabel()->text(), expected) << i;
    }
    // A tap on a blank cell opens nothing.
    if (c.cells > c.rows + 1) {
        // A blank cell exists only when the count rounds up past "更多": None (4 > 1), Four (8 > 5)
        // and Five (8 > 6), but not Three (4 = 4).
        KitTesting::tap(strip->cellAt(c.cells - 1));
        // One view controller means the portal is still alone on the stack.
        EXPECT_EQ(portalStack->viewControllers().size(), 1);
        EXPECT_TRUE(opened.isEmpty());
    }
    // The tiles follow the strip; after a reload they are 266 high and the
    // content 5 points shorter.
    const int stripBottom = strip->geometry().bottom() + 1;
    // bottom() + 1 is the first pixel row under the strip; the banner starts 10 points below it.
    EXPECT_EQ(portal->bannerView()->y(), stripBottom + 10);
    // Every tile whole, as built (no desktop answer, as when the platform
    // is unreachable at the start) and after a reload: a widget clips its
    // children, so the area and the page must hold each tile.
    const auto tilesWhole = [&](const char *when) {
        // The page widget is looked up on each call because the check runs again after the reload.
        QWidget *content = portal->allScrollView()->widget();
        for (const char *name : {"tileA", "tileB", "tileC"}) {
            QWidget *tile = portal->bannerView()->findChild<QWidget *>(QLatin1String(name));
            ASSERT_TRUE(tile) << name;
            EXPECT_TRUE(portal->bannerView()->rect().contains(tile->geometry()))
                << when << ": " << name << " cut by its area";
            // The tile's corner is mapped into page coordinates first, since its geometry is
            // relative to the banner.
            EXPECT_TRUE(content->rect().contains(QRect(tile->mapTo(content, QPoint()), tile->size())))
                << when << ": " << name << " cut by the page";
        }
    };
    tilesWhole("built");
    // Kept so the page height after the reload can be compared with it.
    const int builtHeight = portal->allScrollView()->widget()->height();
    portal->reloadFrame();
    EXPECT_EQ(portal->bannerView()->height(), 266);
    EXPECT_EQ(portal->allScrollView()->widget()->height(), builtHeight - 5);
    tilesWhole("reloaded");
}

// The rows cover each side of the rounding: no rows, a full first line, a spill into a second
// line, and one row more.
INSTANTIATE_TEST_SUITE_P(Rows, StripCells,
                         ::testing::Values(CellCase{.name = "None", .rows = 0, .cells = 4},
                                           CellCase{.name = "Three", .rows = 3, .cells = 4},
                                           CellCase{.name = "Four", .rows = 4, .cells = 8},
                                           CellCase{.name = "Five", .rows = 5, .cells = 8}),
                         TestKit::RowName());

TEST_F(PortalTest, GuestAsksForTheDesktopOncePerInstallation)
{
    KZPortalViewController *portal = showPortal();
    ASSERT_TRUE(platform.waitForRequests(servicePath(kDesktopPath)));
    const QJsonObject body = desktopRequests().first().jsonBody();
    // A guest's request carries an empty name code and userType "1".
    EXPECT_EQ(body.value(QStringLiteral("namecode")), QJsonValue(QString()));
    EXPECT_EQ(body.value(QStringLiteral("userType")), QJsonValue(QStringLiteral("1")));
    // The first desktop request sets NotFirstUseFlag, which keeps later guest portals from asking
    // again.
    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("NotFirstUseFlag")));
    ASSERT_TRUE(TestKit::waitUntil([&] { return rowIds(portal) == QStringList{kBill, kNotice}; }));
    // The answer is stored in the table under the owner name "guest".
    EXPECT_EQ(storedIds(QStringLiteral("guest")), (QStringList{kBill, kNotice}));
    // Two rows, so "更多" is the third cell, at index 2.
    EXPECT_EQ(
        qobject_cast<ExpressCollectionViewCell *>(portal->expressCollectionView()->cellAt(2))->nameLabel()->text(),
        QStringLiteral("更多"));

    // The next portal for a guest shows the stored rows and asks nothing.
    platform.clearRequests();
    KZPortalViewController *next = showPortal();
    // The second portal takes its rows from the table as it is built, with no request.
    EXPECT_EQ(rowIds(next), (QStringList{kBill, kNotice}));
    TestKit::processEvents();
    EXPECT_TRUE(desktopRequests().isEmpty());
}

TEST_F(PortalTest, DesktopAnswerReplacesTheOwnersRowsAndAFailureKeepsThem)
{
    GlobalData::shareInstance().nameCode = kDemoUser;
    // One row for the owner and one for the guest; only the owner's shows.
    ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(row(kDemoUser, kMap)));
    ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(row(QStringLiteral("guest"), kNotice)));
    KZPortalViewController *portal = showPortal();
    EXPECT_EQ(rowIds(portal), QStringList{kMap});
    ASSERT_TRUE(platform.waitForRequests(servicePath(kDesktopPath)));
    EXPECT_EQ(desktopRequests().first().jsonBody().value(QStringLiteral("namecode")).toString(), kDemoUser);
    const QStringList demo{kBill, kDevice, kService, kMap, kNotice};
    ASSERT_TRUE(TestKit::waitUntil([&] { return rowIds(portal) == demo; }));
    // The answer replaces only the owner's stored rows; the guest's kNotice row stays.
    EXPECT_EQ(storedIds(kDemoUser), demo);
    EXPECT_EQ(storedIds(QStringLiteral("guest")), QStringList{kNotice});
    // Five rows plus "更多" make six cells, rounded up to eight.
    EXPECT_EQ(portal->expressCollectionView()->numberOfItems(), 8);

    // A failure changes nothing.
    platform.queueAnswer(servicePath(kDesktopPath), Answer::failure(QStringLiteral("100001"), QStringLiteral("失败")));
    // The failure was queued first, so this request is the one that gets it.
    portal->getDesktopInfoRequest();
    ASSERT_TRUE(platform.waitForRequests(servicePath(kDesktopPath), 2));
    // The failure's handling is let through before the rows are compared.
    TestKit::processEvents();
    EXPECT_EQ(rowIds(portal), demo);

    // An empty answer empties the strip.
    platform.queueAnswer(servicePath(kDesktopPath),
                         Answer::envelope(QJsonObject{{QStringLiteral("desktopInfo"), QJsonArray()}}));
    portal->getDesktopInfoRequest();
    // An empty desktopInfo array clears both the strip and the owner's stored rows.
    ASSERT_TRUE(TestKit::waitUntil([&] { return rowIds(portal).isEmpty(); }));
    EXPECT_TRUE(storedIds(kDemoUser).isEmpty());
    // With no rows, only "更多" and three blank cells remain.
    EXPECT_EQ(portal->expressCollectionView()->numberOfItems(), 4);
}

TEST_F(PortalTest, RefreshEventsReloadFromTheTable)
{
    GlobalData::shareInstance().nameCode = kDemoUser;
    refuseDesktop();
    KZPortalViewController *portal = showPortal();
    // With the desktop refused and no table row yet, the strip starts empty.
    EXPECT_TRUE(rowIds(portal).isEmpty());
    struct Case {
        const char *name;
        const char *notification;
        bool queued;
    };
    const QString ids[] = {kBill, kNotice, kService, kDevice, kMap};
    int added = 0;
    // Each row inserts one more table row and posts its notification; the queued ones reload only
    // once the event loop runs, the update notice reloads at once.
    for (const Case &c :
         {Case{.name = "app centre closed", .notification = StoreNotifications::kUpdateAppsList, .queued = true},
          Case{.name = "app off line", .notification = PushNotifications::kAppOffline, .queued = true},
          Case{.name = "installed", .notification = NetNotifications::kUpdateAppSuccess, .queued = true},
          Case{.name = "update notice", .notification = PushNotifications::kAppUpdate, .queued = false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(row(kDemoUser, ids[added++])));
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(c.notification), QStringLiteral("any"));
        // For a queued notification the strip still lacks this row's insert here, so it holds
        // added - 1.
        EXPECT_EQ(rowIds(portal).size(), c.queued ? added - 1 : added);
        TestKit::processEvents();
        EXPECT_EQ(rowIds(portal).size(), added);
    }
}

TEST_F(PortalTest, TapsOpenByKindAndState)
{
    GlobalData::shareInstance().nameCode = kDemoUser;
    refuseDesktop();
    // Three rows in strip order: a native map app with a download URL, then the bill row and the
    // notice row built with different arguments to row.
    ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(
        row(kDemoUser, kMap, 0, true, QStringLiteral("https://example.com/map"))));
    ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(row(kDemoUser, kBill, 2)));
    ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(row(kDemoUser, kNotice, 0)));
    KZPortalViewController *portal = showPortal();
    KZExpressStripView *strip = portal->expressCollectionView();

    // Native: the scheme, and its download page only when the scheme fails.
    KitTesting::tap(strip->cellAt(0));
    // While URLs open, only the scheme is tried.
    EXPECT_EQ(urls, QList<QUrl>{QUrl(QStringLiteral("demomap://"))});
    urls.clear();
    // From here every URL fails to open, so the tap tries the scheme and then the download page.
    openURLs = false;
    KitTesting::tap(strip->cellAt(0));
    // The tapped row is kept as the selected model.
    EXPECT_EQ(portal->selectedModle()->appId, kMap);
    // Neither opened: the user is told.
    ASSERT_TRUE(TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); }));
    EXPECT_EQ(urls, (QList<QUrl>{QUrl(QStringLiteral("demomap://")), QUrl(QStringLiteral("https://example.com/map"))}));
    const auto told = KitTesting::visibleAlert();
    ASSERT_TRUE(told);
    EXPECT_EQ(told->message, QStringLiteral("无法打开该应用"));
    ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));

    // Installed web app: into the container.
    KitTesting::tap(strip->cellAt(1));
    // opened records the app ids handed to the container.
    EXPECT_EQ(opened, QStringList{kBill});

    // Not installed: the details page, tab bar hidden.
    KitTesting::tap(strip->cellAt(2));
    ASSERT_TRUE(TestKit::waitUntil(
        [&] { return qobject_cast<KZAppDetailViewController *>(portalStack->topViewController()) != nullptr; }));
    EXPECT_TRUE(portalStack->topViewController()->hidesBottomBarWhenPushed());
    // Back to the portal alone, so the next push is counted from one.
    portalStack->popToRootViewController(false);

    // "更多": nothing without an app centre, the app centre once there is one.
    KitTesting::tap(strip->cellAt(3));
    // With no app centre factory the tap pushes nothing.
    EXPECT_EQ(portalStack->viewControllers().size(), 1);
    // The factory builds a page named appCentre so the pushed page can be recognised.
    overrides = TestKit::overrideAppCentreFactory([] {
        auto *page = new KZBaseViewController;
        page->setObjectName(QStringLiteral("appCentre"));
        return page;
    });
    KitTesting::tap(strip->cellAt(3));
    // Two controllers: the portal and the pushed app centre.
    ASSERT_TRUE(TestKit::waitUntil([&] { return portalStack->viewControllers().size() == 2; }));
    EXPECT_EQ(portalStack->topViewController()->objectName(), QStringLiteral("appCentre"));
    EXPECT_TRUE(portalStack->topViewController()->hidesBottomBarWhenPushed());
}

TEST_F(PortalTest, UpdateQuestionWaitsForTheDetailsBeforeOpening)
{
    GlobalData::shareInstance().nameCode = kDemoUser;
    refuseDesktop();
    // An installed bill app at 1.0.0 with an update mark of 1, shown in the strip through its row.
    KZAppModel bill;
    bill.appId = kBill;
    bill.appName = QStringLiteral("电费账单");
    bill.version = QStringLiteral("1.0.0");
    bill.state = KZAppStateInstalled;
    ASSERT_TRUE(KZAppOperations::insertAppModel(bill));
    ASSERT_TRUE(KZAppOperations::updateAPPUpdateMsg(kBill, 1));
    ASSERT_TRUE(KZExpressAppOperation::insertExpressAppInfo(row(kDemoUser, kBill, 2)));
    // A native app with an update mark still opens without the question.
    KZPortalViewController *portal = showPortal();
    const QString detailPath = servicePath(QStringLiteral("category/detailV2.do"));

    struct Case {
        const char *name;
        const char *button;
        bool detailFails;
    };
    // asked counts requests to the details path; the "now" row adds two, its own and the details
    // page's.
    int asked = 0;
    for (const Case &c : {Case{.name = "later", .button = "下次再说", .detailFails = false},
                          Case{.name = "now", .button = "立即更新", .detailFails = false},
                          Case{.name = "no details", .button = "下次再说", .detailFails = true}}) {
        SCOPED_TRACE(c.name);
        // Each row starts from the portal alone with nothing opened.
        opened.clear();
        portalStack->popToRootViewController(false);
        // Queued before the tap, so this row's first detail request gets the failure.
        if (c.detailFails)
            platform.queueAnswer(detailPath, Answer::failure(QStringLiteral("100002"), QStringLiteral("应用不存在")));
        KitTesting::tap(portal->expressCollectionView()->cellAt(0));
        const auto alert = KitTesting::visibleAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, QStringLiteral("发现新版本"));
        EXPECT_EQ(alert->buttons, (QStringList{QStringLiteral("下次再说"), QStringLiteral("立即更新")}));
        // The question is the alert with tag 12 and its two buttons; nothing opens while it is
        // shown.
        EXPECT_EQ(alert->tag, 12);
        EXPECT_TRUE(opened.isEmpty());
        ASSERT_TRUE(KitTesting::tapAlertButton(QString::fromUtf8(c.button)));
        // Nothing opens before the detail answer.
        EXPECT_TRUE(opened.isEmpty());
        ASSERT_TRUE(platform.waitForRequests(detailPath, ++asked));
        // The detail request asks for the tapped app by its id.
        EXPECT_EQ(platform.requests(detailPath).last().jsonBody().value(QStringLiteral("appid")).toString(), kBill);
        if (c.detailFails) {
            ASSERT_TRUE(TestKit::waitUntil([&] {
                const auto huds = KitTesting::visibleHuds(portalStack);
                return !huds.isEmpty() && huds.last()->labelText() == QStringLiteral("获取'bill'信息失败");
            }));
            EXPECT_TRUE(opened.isEmpty());
        } else if (QString::fromUtf8(c.button) == QStringLiteral("下次再说")) {
            // Choosing later opens the installed app, but only once the details have arrived.
            ASSERT_TRUE(TestKit::waitUntil([&] { return opened == QStringList{kBill}; }));
        } else {
            ASSERT_TRUE(TestKit::waitUntil([&] {
                return qobject_cast<KZAppDetailViewController *>(portalStack->topViewController()) != nullptr;
            }));
            // The installed record with the catalogue's package.
            auto *details = qobject_cast<KZAppDetailViewController *>(portalStack->topViewController());
            // The details page gets the installed record carrying the catalogue's newer version,
            // 1.0.1.
            EXPECT_EQ(details->currentAppModel().version, QStringLiteral("1.0.1"));
            // The details page asks for the details itself; its request must
            // not take the answer queued for the next case.
            ASSERT_TRUE(platform.waitForRequests(detailPath, ++asked));
            // The name stays the installed record's own.
            EXPECT_EQ(details->currentAppModel().appName, QStringLiteral("电费账单"));
        }
    }
    // The table keeps its own version.
    EXPECT_EQ(KZAppOperations::queryApp(kBill)->version, QStringLiteral("1.0.0"));
}

} // namespace
