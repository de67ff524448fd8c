/*
 * Tests for the app centre page: `KZLocalAppViewController` is driven with simulated mouse input,
 * and the results are checked in the stored app table, the per-user strip table and the strip
 * uploads recorded by `platform`. `SetUp` logs in and installs four apps. `openCentre` pushes the
 * page and lays out both grids so that tile views exist. The helpers turn a grid's content
 * coordinates into widget coordinates before clicking, pressing or dragging, so they stay correct
 * after the grid has been scrolled. `stripIds`, `listedIds` and `lastSync` read the stored state
 * back in the order it was stored or sent.
 */
#include "NetNotifications.h"
#include "PushNotifications.h"
#include "StoreFixture.h"
#include "StoreNotifications.h"

#include "ExpressCollectionViewCell.h"
#include "KZExpressAppOperation.h"
#include "KZLocalAppViewController.h"
#include "KZMainPageControl.h"
#include "KZScrollGridEditItemView.h"

#include <QJsonArray>
#include <QLabel>
#include <QTest>

namespace {

// Requests to `servicePath` of this path are the strip uploads that `lastSync` reads back.
const QString kSyncPath = QStringLiteral("app/synDesktopInfo.do");
// While logged in, this is the owner key expected for the strip and the "namecode" expected in the
// strip uploads.
const QString kUser = QStringLiteral("13800000000");
const QString kGuest = QStringLiteral("guest");

class AppCentreTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // `GlobalData` is shared between tests, so the login set here is undone in `TearDown`.
        GlobalData::shareInstance().isLogin = true;
        // Installs "centre.app.0" to "centre.app.3"; with the add tile, the centre shows five
        // tiles.
        for (int i = 0; i < 4; ++i)
            install(appId(i), QStringLiteral("1.0"));
    }

    void TearDown() override
    {
        GlobalData::shareInstance().isLogin = false;
        StoreTest::TearDown();
    }

    static QString appId(int i) { return QStringLiteral("centre.app.%1").arg(i); }

    KZLocalAppViewController *openCentre()
    {
        auto *centre = new KZLocalAppViewController();
        navigation->pushViewController(centre, false);
        TestKit::processEvents();
        // Both grids are laid out before returning, because `itemViewAt` and
        // `pointInGridWithIndex` are read straight after this call.
        centre->gridView()->layoutIfNeeded();
        centre->editView()->layoutIfNeeded();
        return centre;
    }

    static QPoint onScreen(KZScrollGridView *grid, const QPointF &content)
    {
        // Grid positions are in content coordinates; subtracting the scroll offset gives widget
        // coordinates, so content (400, 50) at offset (320, 0) is clicked at (80, 50).
        return (content - grid->contentOffset()).toPoint();
    }

    static KZScrollGridEditItemView *tile(KZScrollGridView *grid, int position)
    {
        return qobject_cast<KZScrollGridEditItemView *>(grid->itemViewAt(position));
    }

    static void tapTile(KZScrollGridView *grid, int position)
    {
        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, onScreen(grid, grid->pointInGridWithIndex(position)));
        TestKit::processEvents();
    }

    static void tapBadge(KZScrollGridView *grid, int position)
    {
        KZScrollGridEditItemView *t = tile(grid, position);
        // The badge's geometry is relative to its tile, so it is shifted by the tile's top-left
        // into content coordinates before its centre is taken.
        const QPointF badge = QRectF(t->buttonOfDelete()->geometry()).translated(t->geometry().topLeft()).center();
        // No events are processed here; callers wait for the outcome themselves.
        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, onScreen(grid, badge));
    }

    // Carries a tile over another and lets it go; waits for the reported move.
    static void carry(KZScrollGridEditView *grid, int from, int to)
    {
        const QPoint start = onScreen(grid, grid->pointInGridWithIndex(from));
        const QPoint end = onScreen(grid, grid->pointInGridWithIndex(to));
        // Six equal steps follow the press, so from x 10 to x 70 the pointer passes 20, 30, 40,
        // 50, 60 and 70, and the grid sees a drag rather than a jump.
        QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, start);
        for (int i = 1; i <= 6; ++i)
            QTest::mouseMove(grid, start + (end - start) * i / 6);
        QTest::qWait(KZScrollGridEditView::kMoveMilliseconds + 100); // the step's report comes after its slide
        QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, end);
        // The drag counts as finished only when no tile is selected any more.
        EXPECT_TRUE(TestKit::waitUntil([grid] { return !grid->selectedItemView(); }));
    }

    static QStringList stripIds(const QString &user)
    {
        QStringList ids;
        // Rows come back in stored order, so the list also checks the strip's order.
        for (const KZExpressAppModel &row : KZExpressAppOperation::queryAllExpressAppInfoByUser(user))
            ids << row.appId;
        return ids;
    }

    static QStringList listedIds()
    {
        QStringList ids;
        for (const KZAppModel &app : KZAppOperations::queryAllApps())
            ids << app.appId;
        return ids;
    }

    // The strip as the platform last received it, and for whom.
    std::pair<QString, QStringList> lastSync()
    {
        // With no upload yet, this returns an empty user and an empty list, which no test expects.
        const auto requests = platform.requests(servicePath(kSyncPath));
        if (requests.isEmpty())
            return {};
        const QJsonObject body = requests.last().jsonBody();
        QStringList ids;
        for (const QJsonValue &entry : body.value(QLatin1String("desktopInfo")).toArray()) {
            EXPECT_EQ(entry.toObject().value(QLatin1String("type")).toString(), QStringLiteral("1"));
            ids << entry.toObject().value(QLatin1String("appInfo")).toObject().value(QLatin1String("appId")).toString();
        }
        // Every entry is also checked to be of type "1", and the upload of user type "1"; the pair
        // returned holds only the owner and the ids.
        EXPECT_EQ(body.value(QLatin1String("userType")).toString(), QStringLiteral("1"));
        return {body.value(QLatin1String("namecode")).toString(), ids};
    }

    // Replaces the user's whole strip with "strip.0" up to "strip.<count-1>"; these ids match no
    // installed app.
    static void storeStrip(const QString &user, int count)
    {
        QList<KZExpressAppModel> rows;
        for (int i = 0; i < count; ++i) {
            KZExpressAppModel row;
            row.appId = QStringLiteral("strip.%1").arg(i);
            row.appName = row.appId;
            row.expressAppType = 1;
            rows << row;
        }
        // An `ASSERT` in a helper leaves only the helper, so a failed write here does not stop the
        // calling test.
        ASSERT_TRUE(KZExpressAppOperation::replaceAllExpressAppInfoByUser(user, rows));
    }
};

// One strip tile, and four apps plus the store's add tile at position 4; five tiles fit on one
// page, so the page control stays hidden.
TEST_F(AppCentreTest, ShowsTheStripAndTheAppsWithTheAddTile)
{
    storeStrip(kUser, 1);
    KZLocalAppViewController *centre = openCentre();
    EXPECT_EQ(centre->numberVertical(), 3u);
    EXPECT_EQ(centre->editView()->itemViews().size(), 1);
    // The strip row whose app is not on the device keeps its stored name.
    EXPECT_EQ(tile(centre->editView(), 0)->label()->text(), QStringLiteral("strip.0"));
    ASSERT_EQ(centre->gridView()->itemViews().size(), 5);
    EXPECT_EQ(tile(centre->gridView(), 4)->label()->text(), QStringLiteral("应用商店"));
    EXPECT_EQ(centre->countPage(), 1u);
    EXPECT_TRUE(centre->pageControl()->isHidden());
    EXPECT_EQ(centre->title(), QStringLiteral("应用中心"));
}

TEST_F(AppCentreTest, AReloadShowsTheTableAsItIsNow)
{
    KZLocalAppViewController *centre = openCentre();
    // A record that a caller still holds keeps the app it had.
    const KZScrollGridItemPtr held = centre->gridView()->items().at(1);
    const QString heldName = held->appModel->appName;
    std::optional<KZAppModel> renamed = KZAppOperations::queryApp(appId(1));
    ASSERT_TRUE(renamed);
    renamed->appName = QStringLiteral("改名的应用");
    renamed->appIcon = QStringLiteral("https://icons.example/renamed.png");
    KZAppOperations::updateAppAllContent(*renamed);
    // A synchronised app stays listed while it downloads.
    ASSERT_TRUE(KZAppOperations::updateIsDefaultApp(appId(2), 2, QString()));
    ASSERT_TRUE(KZAppOperations::updateAppState(KZAppStateDownloading, appId(2)));
    // With app 3 deleted, the grid holds three apps and the add tile, which has no `appModel`.
    ASSERT_TRUE(KZAppOperations::deleteAppModelByAppId(appId(3)));

    // Read twice: a reload over unchanged rows shows the same.
    for (int reload = 0; reload < 2; ++reload) {
        centre->reloadGridView();
        TestKit::processEvents();
        centre->gridView()->layoutIfNeeded();
        const QList<KZScrollGridItemPtr> items = centre->gridView()->items();
        ASSERT_EQ(items.size(), 4);
        const struct {
            QString appId, text, appIcon;
            qint32 state;
        } expected[] = {
            {appId(0), appId(0), QString(), KZAppStateInstalled},
            {appId(1), QStringLiteral("改名的应用"), QStringLiteral("https://icons.example/renamed.png"),
             KZAppStateInstalled},
            {appId(2), QStringLiteral("下载中..."), QString(), KZAppStateDownloading},
        };
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(items.at(i)->appModel);
            EXPECT_EQ(items.at(i)->appModel->appId, expected[i].appId);
            EXPECT_EQ(*items.at(i)->text, expected[i].text);
            EXPECT_EQ(tile(centre->gridView(), i)->label()->text(), expected[i].text);
            EXPECT_EQ(items.at(i)->appModel->state, expected[i].state);
            // Only row 1 expects an icon: a null `QString` skips the check, while an empty but
            // non-null one would not.
            if (!expected[i].appIcon.isNull()) {
                EXPECT_EQ(items.at(i)->appModel->appIcon, expected[i].appIcon);
            }
        }
        EXPECT_FALSE(items.at(3)->appModel);
    }
    EXPECT_EQ(held->appModel->appName, heldName);
    EXPECT_EQ(*held->text, heldName);
}

// A second tap on an app already in the strip adds nothing. A strip filled to seven by
// `storeStrip` refuses a tap: nothing is stored, nothing is uploaded and no alert is shown.
TEST_F(AppCentreTest, ATapAddsToTheStripOnceAndAFullStripRefusesSilently)
{
    KZLocalAppViewController *centre = openCentre();
    tapTile(centre->gridView(), 1);
    EXPECT_EQ(stripIds(kUser), QStringList{appId(1)});
    ASSERT_TRUE(platform.waitForRequests(servicePath(kSyncPath)));
    EXPECT_EQ(lastSync(), std::make_pair(kUser, QStringList{appId(1)}));
    EXPECT_EQ(centre->editView()->items().size(), 1);

    tapTile(centre->gridView(), 1); // already there
    EXPECT_EQ(stripIds(kUser), QStringList{appId(1)});

    storeStrip(kUser, 7);
    // The upload count is taken before the tap, so any new request from the refused tap would show
    // up.
    const int sent = platform.requests(servicePath(kSyncPath)).size();
    tapTile(centre->gridView(), 2);
    EXPECT_EQ(stripIds(kUser).size(), 7);
    EXPECT_FALSE(stripIds(kUser).contains(appId(2)));
    EXPECT_EQ(platform.requests(servicePath(kSyncPath)).size(), sent);
    EXPECT_FALSE(KitTesting::visibleAlert());
}

// Three taps fill the strip with apps 0, 1 and 2. Editing mode attaches the drag gesture, and
// carrying position 0 onto 2 stores [1, 2, 0]. The badge at position 1 then removes app 2 without
// asking. Leaving editing keeps [1, 0].
TEST_F(AppCentreTest, TheStripIsEditedRemovedFromAndReordered)
{
    KZLocalAppViewController *centre = openCentre();
    for (int i : {0, 1, 2})
        tapTile(centre->gridView(), i);
    ASSERT_EQ(stripIds(kUser), (QStringList{appId(0), appId(1), appId(2)}));

    KitTesting::tap(centre->editeBtn());
    EXPECT_EQ(centre->editeBtn()->text(), QStringLiteral("完成"));
    EXPECT_TRUE(centre->discriptionLab()->isVisible());
    KZScrollGridEditView *strip = centre->editView();
    EXPECT_TRUE(strip->isEditing());
    EXPECT_TRUE(strip->isPanAttached());

    carry(strip, 0, 2);
    EXPECT_EQ(stripIds(kUser), (QStringList{appId(1), appId(2), appId(0)}));
    // The upload can arrive after the local write, so the test waits until the last upload matches
    // the stored strip.
    ASSERT_TRUE(TestKit::waitUntil([&] { return lastSync().second == stripIds(kUser); }));

    tapBadge(strip, 1); // no question in the strip
    EXPECT_FALSE(KitTesting::visibleAlert());
    ASSERT_TRUE(TestKit::waitUntil([&] { return stripIds(kUser).size() == 2; }));
    EXPECT_EQ(stripIds(kUser), (QStringList{appId(1), appId(0)}));
    EXPECT_TRUE(TestKit::waitUntil([&] {
        return lastSync() == std::make_pair(kUser, QStringList{appId(1), appId(0)});
    }));

    KitTesting::tap(centre->editeBtn());
    EXPECT_EQ(centre->editeBtn()->text(), QStringLiteral("编辑"));
    EXPECT_FALSE(strip->isEditing());
    EXPECT_EQ(stripIds(kUser), (QStringList{appId(1), appId(0)}));
}

TEST_F(AppCentreTest, ReorderingStoresTheOrderAndKeepsTheHomePageApp)
{
    KZAppModel home;
    home.appId = QStringLiteral("home.page");
    home.appName = QStringLiteral("webview");
    home.state = KZAppStateInstalled;
    // A default app named "webview"; after the reorder, `listedIds` does not include it, yet its
    // row is still found by name with the same id.
    home.isDefaultApp = 1;
    ASSERT_TRUE(KZAppOperations::insertAppModel(home));
    KZLocalAppViewController *centre = openCentre();
    // Meanwhile a notice arrives for an app: the table's newer state must stay.
    ASSERT_TRUE(KZAppOperations::updateAPPUpdateMsg(appId(3), 1));

    KZScrollGridEditView *grid = centre->gridView();
    const QPoint press = onScreen(grid, grid->pointInGridWithIndex(0));
    // Pressing and holding turns on editing; the press is released before `carry` starts its own
    // press.
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, press);
    ASSERT_TRUE(TestKit::waitUntil([grid] { return grid->isEditing(); }));
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, press);
    carry(grid, 0, 2);

    EXPECT_EQ(listedIds(), (QStringList{appId(1), appId(2), appId(0), appId(3)}));
    const std::optional<KZAppModel> stored = KZAppOperations::queryAppByName(QStringLiteral("webview"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->appId, home.appId);
    EXPECT_TRUE(KZAppOperations::queryApp(appId(3))->isHasUpdateMsg);
}

// Many pages: a tile carried into the right edge band turns the page and is
// let go on the next one; the stored order follows, and a reload shows it.
TEST_F(AppCentreTest, ADragAcrossAPageBorderAmongManyApps)
{
    // With 200 apps plus the add tile, the grid holds 201 items over many pages.
    for (int i = 4; i < 200; ++i)
        install(appId(i), QStringLiteral("1.0"));
    KZLocalAppViewController *centre = openCentre();
    KZScrollGridEditView *grid = centre->gridView();
    ASSERT_EQ(grid->items().size(), 201);
    const qreal pageWidth = grid->frameSize().width();

    const QPoint start = onScreen(grid, grid->pointInGridWithIndex(9));
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, start);
    ASSERT_TRUE(TestKit::waitUntil([grid] { return grid->isEditing(); }));
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, start);
    // Editing is already on, so a fresh press picks up the tile at once.
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, start);
    ASSERT_TRUE(grid->selectedItemView());
    const KZScrollGridItemPtr carried = grid->selectedItemView()->item();
    const QPoint edge(grid->width() - 10, start.y());
    for (int i = 1; i <= 6; ++i)
        QTest::mouseMove(grid, start + (edge - start) * i / 6);
    // Moving to 10 pixels from the right edge must turn exactly one page, which leaves the offset
    // at one page width.
    ASSERT_TRUE(TestKit::waitUntil([&] { return grid->contentOffset() == QPointF(pageWidth, 0); }));

    // Over the second tile of the second page, clear of the edges.
    const int to = 13;
    const QPoint over = onScreen(grid, grid->pointInGridWithIndex(to));
    for (int i = 1; i <= 6; ++i)
        QTest::mouseMove(grid, edge + (over - edge) * i / 6);
    ASSERT_TRUE(TestKit::waitUntil([&] { return grid->items().indexOf(carried) == to; }));
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, over);
    ASSERT_TRUE(TestKit::waitUntil([grid] { return !grid->selectedItemView(); }));

    QStringList expected;
    for (int i = 0; i < 200; ++i)
        expected << appId(i);
    // `move(9, 13)` takes id 9 out and puts it back at index 13, giving ..., 8, 10, 11, 12, 13, 9,
    // 14, ...
    expected.move(9, to);
    ASSERT_TRUE(TestKit::waitUntil([&] { return listedIds() == expected; }));

    centre->reloadGridView();
    TestKit::processEvents(); // the grid's layout pass
    QStringList shown;
    for (const KZScrollGridItemPtr &item : grid->items()) {
        if (item->appModel)
            shown << item->appModel->appId;
    }
    EXPECT_EQ(shown, expected);
    // Scrolling to the second page makes views for tiles 12 to 23, which the loop below reads.
    grid->setContentOffset(QPointF(pageWidth, 0));
    TestKit::processEvents();
    for (int i = 12; i < 24; ++i) {
        ASSERT_TRUE(tile(grid, i)) << i;
        EXPECT_EQ(tile(grid, i)->label()->text(), expected.at(i)) << i;
    }
}

// App 0 is put in the strip and given a folder and an install record, and app 1 gets a record too.
// Deleting app 0 from the grid after confirming removes its row, its folder and only its own
// record. Its strip entry stays, with state 0.
TEST_F(AppCentreTest, UninstallDeletesRowAndFolderAndKeepsTheStripIcon)
{
    KZLocalAppViewController *centre = openCentre();
    tapTile(centre->gridView(), 0);
    const QString folder = KZFileManager::appPathWithAppId(appId(0)).value();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(KZAppOperations::recordInstall(appId(0), QStringLiteral("1:2")));
    ASSERT_TRUE(KZAppOperations::recordInstall(appId(1), QStringLiteral("1:3")));

    KZScrollGridEditView *grid = centre->gridView();
    const QPoint press = onScreen(grid, grid->pointInGridWithIndex(1));
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, press);
    ASSERT_TRUE(TestKit::waitUntil([grid] { return grid->isEditing(); }));
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, press);
    // Position 4 is the add tile, which has no visible delete badge in editing mode.
    EXPECT_FALSE(tile(grid, 4)->buttonOfDelete()->isVisible()); // the add tile
    tapBadge(grid, 0);
    ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));
    ASSERT_TRUE(TestKit::waitUntil([&] { return !KZAppOperations::queryApp(appId(0)); }));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(KZAppOperations::recordedInstall(appId(0)).isEmpty());
    EXPECT_EQ(KZAppOperations::recordedInstall(appId(1)), QStringLiteral("1:3"));
    EXPECT_EQ(stripIds(kUser), QStringList{appId(0)});
    EXPECT_EQ(KZExpressAppOperation::queryAllExpressAppInfoByUser(kUser).first().state, 0);
    EXPECT_EQ(centre->editView()->items().first()->appModel->state, 0);
}

// Logging off switches the strip's owner to the guest. A tap then writes to the guest's strip,
// leaves the user's strip as it was and uploads nothing. An app-offline notice does upload the
// guest strip, with an empty "namecode".
TEST_F(AppCentreTest, AfterALogOffTheStripIsTheGuestsAndNoRequestNamesTheUser)
{
    KZLocalAppViewController *centre = openCentre();
    tapTile(centre->gridView(), 0);
    ASSERT_TRUE(platform.waitForRequests(servicePath(kSyncPath)));
    const int sent = platform.requests(servicePath(kSyncPath)).size();

    GlobalData::shareInstance().isLogin = false; // the code of the last user stays
    EXPECT_EQ(KZLocalAppViewController::expressUserKey(), kGuest);
    centre->reloadGridView();
    TestKit::processEvents(); // the grids' layout pass
    EXPECT_TRUE(centre->editView()->items().isEmpty());
    tapTile(centre->gridView(), 2);
    EXPECT_EQ(stripIds(kGuest), QStringList{appId(2)});
    EXPECT_EQ(stripIds(kUser), QStringList{appId(0)});
    TestKit::processEvents();
    EXPECT_EQ(platform.requests(servicePath(kSyncPath)).size(), sent);

    // An app taken off line still sends the strip, naming nobody.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(PushNotifications::kAppOffline), appId(3));
    // Waits for one request beyond the count taken before logging off.
    ASSERT_TRUE(platform.waitForRequests(servicePath(kSyncPath), sent + 1));
    EXPECT_EQ(lastSync(), std::make_pair(QString(), QStringList{appId(2)}));
}

TEST_F(AppCentreTest, FailureNoticeAddTileAndLeaving)
{
    KZLocalAppViewController *centre = openCentre();
    centre->reloadGridView();
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // A failed update of download type "1" for app 1 must show a progress HUD whose text quotes
    // the app's displayed name, which here is its id.
    center.postNotificationName(QLatin1String(NetNotifications::kUpdateAppFailed), {},
                                {{QLatin1String(KZDownLoadManager::kCurrentAppId), appId(1)},
                                 {QLatin1String(KZDownLoadManager::kAppDownLoadType), QStringLiteral("1")}});
    TestKit::processEvents();
    ASSERT_TRUE(centre->whileProgresHUD());
    EXPECT_EQ(centre->whileProgresHUD()->labelText(), QStringLiteral("\"%1\"更新失败").arg(appId(1)));

    int leaving = 0;
    QObject observer;
    // Counts `kUpdateAppsList` notices, so the test can check that leaving for the store posts
    // exactly one.
    center.addObserver(&observer, QLatin1String(StoreNotifications::kUpdateAppsList),
                       [&](const Notification &) { ++leaving; });
    tapTile(centre->gridView(), 4); // the add tile opens the store
    EXPECT_TRUE(qobject_cast<KZStoreViewController *>(navigation->topViewController()));
    EXPECT_EQ(leaving, 1);
}

TEST_F(AppCentreTest, EditModeScreenshot)
{
    // With 14 apps and the add tile the grid needs a second page, so the page control must show.
    for (int i = 4; i < 14; ++i)
        install(appId(i), QStringLiteral("1.0"));
    KZLocalAppViewController *centre = openCentre();
    for (int i : {0, 1, 2})
        tapTile(centre->gridView(), i);
    KitTesting::tap(centre->editeBtn());
    KZScrollGridEditView *grid = centre->gridView();
    const QPoint press = onScreen(grid, grid->pointInGridWithIndex(3));
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, press);
    ASSERT_TRUE(TestKit::waitUntil([grid] { return grid->isEditing(); }));
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, press);
    EXPECT_FALSE(centre->pageControl()->isHidden());
    TestKit::processEvents();
    EXPECT_TRUE(KitImage::grabToPng(window.get(), shot(QStringLiteral("app-centre-edit.png"))));
}

// A name wider than its place ends in an ellipsis on the strip as on the
// centre's tiles, never cut on both sides.
TEST_F(AppCentreTest, LongNamesEndTheSameWayOnTheStripAndInTheCentre)
{
    // The name has eight wide characters, and the same name is shown on a grid tile and on a strip
    // cell 80 wide.
    const QString name = QStringLiteral("离线安装测试应用");
    std::optional<KZAppModel> app = KZAppOperations::queryApp(appId(1));
    ASSERT_TRUE(app);
    app->appName = name;
    KZAppOperations::updateAppAllContent(*app);
    KZLocalAppViewController *centre = openCentre();
    ExpressCollectionViewCell cell(QRect(0, 0, 80, 80));
    KZExpressAppModel express;
    express.appId = appId(1);
    express.appName = name;
    cell.setCellData(express);
    for (const QLabel *label : {static_cast<const QLabel *>(tile(centre->gridView(), 1)->label()),
                                static_cast<const QLabel *>(cell.nameLabel())}) {
        SCOPED_TRACE(label->objectName().toStdString());
        // Asserted first: if the full name fitted, the ellipsis checks would prove nothing.
        ASSERT_GT(label->fontMetrics().horizontalAdvance(name), label->contentsRect().width());
        EXPECT_TRUE(label->text().startsWith(name.left(2))) << label->text().toStdString();
        // The label must keep the name's start and end in U+2026, the horizontal ellipsis, so it
        // is cut only at the end and still fits its contents rect.
        EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    }
}

// One cell is given a new record four times. The "more" record gets an icon, no badge and fixed
// geometry. An app with an update notice gets a badge. An app not installed keeps its stored name
// with no badge. `nullopt` clears the name, the icon and the badge.
TEST_F(AppCentreTest, ExpressCellShowsMoreBadgeAndEmpty)
{
    ASSERT_TRUE(KZAppOperations::updateAPPUpdateMsg(appId(1), 1));
    ExpressCollectionViewCell cell(QRect(0, 0, 80, 80));
    cell.setCellData(ExpressCollectionViewCell::moreRecord());
    EXPECT_EQ(cell.nameLabel()->text(), QStringLiteral("更多"));
    EXPECT_FALSE(cell.expressIcon()->image().isNull());
    EXPECT_TRUE(cell.unreadIcon()->isHidden());
    EXPECT_EQ(cell.expressIcon()->geometry(), QRect(18, 10, 45, 45));
    EXPECT_EQ(cell.unreadIcon()->geometry(), QRect(63, 10, 12, 12));

    KZExpressAppModel updated;
    updated.appId = appId(1);
    updated.appName = QStringLiteral("有更新");
    cell.setCellData(updated);
    EXPECT_FALSE(cell.unreadIcon()->isHidden());

    KZExpressAppModel absent;
    absent.appId = QStringLiteral("not.installed");
    absent.appName = QStringLiteral("未安装");
    cell.setCellData(absent);
    EXPECT_EQ(cell.nameLabel()->text(), QStringLiteral("未安装"));
    EXPECT_TRUE(cell.unreadIcon()->isHidden());

    cell.setCellData(std::nullopt);
    EXPECT_TRUE(cell.nameLabel()->text().isEmpty());
    EXPECT_TRUE(cell.expressIcon()->image().isNull());
    EXPECT_TRUE(cell.unreadIcon()->isHidden());
}

} // namespace
