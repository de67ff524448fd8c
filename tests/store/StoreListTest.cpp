/*
 * Tests the store page: the list request and the order of its answer, paging, the empty and failed
 * states, and install, update and cancel through each row's state button and ring. It also covers
 * native apps opened by scheme, search, the details page, and notices from the push channel and
 * the download manager. Answers come from the demo catalogue or are queued with entry and page.
 * The tests watch the platform's recorded requests, the rows' buttons and rings, the HUD text and
 * the locally stored app state.
 */
#include "NetNotifications.h"
#include "PushNotifications.h"
#include "StoreFixture.h"

#include <QLineEdit>
#include <QScrollBar>

namespace {

// One catalogue record. The name defaults to the id, and the icon and package paths are built from
// the id: "a" gives icons/a.png and download/a.zip. Version, hash and type are fixed.
QJsonObject entry(const QString &appId, const QString &name = QString())
{
    return QJsonObject{{"appId", appId},
                       {"appName", name.isEmpty() ? appId : name},
                       {"summary", QStringLiteral("说明")},
                       {"iconurl", QStringLiteral("icons/%1.png").arg(appId)},
                       {"version", "1.0"},
                       {"hash_value", "00"},
                       {"path", QStringLiteral("download/%1.zip").arg(appId)},
                       {"app_type", 0}};
}

// A successful list answer. data holds the offered apps; refData holds entries the tests use as
// updates of installed apps.
Answer page(const QJsonArray &data, const QJsonArray &refData = {})
{
    return Answer::json(
        QJsonObject{{"succ", true},
                    {"result", QJsonObject{{"code", "000000"}, {"msg", ""}, {"data", data}, {"refData", refData}}}});
}

// The text of the first visible HUD over the store's navigation that has any text, or an empty
// string when none does.
QString hudText(KZStoreViewController *store)
{
    for (ProgressHud *hud : KitTesting::visibleHuds(store->navigationController()))
        if (!hud->labelText().isEmpty())
            return hud->labelText();
    return {};
}

} // namespace

// With kNotice installed at 1.0.0, the first request asks for page 0 of size 10 (both as strings)
// and reports the installed version in appIdVersion. Every row shows its state button with the
// title given in titles, and its ring is hidden.
TEST_F(StoreTest, ListsTheDemoCatalogueWithStateButtonsAndIcons)
{
    install(kNotice, QStringLiteral("1.0.0"));
    KZStoreViewController *store = openStore();
    ASSERT_EQ(store->myNavTitle()->text(), QStringLiteral("应用商店"));
    // Updatable first, then not installed, then installed.
    EXPECT_EQ(listedIds(store), (QStringList{kBill, kService, kDevice, kMap, kNotice}));
    const QJsonObject sent = platform.requests(servicePath(kListPath)).first().jsonBody();
    EXPECT_EQ(sent.value("pageNo").toString(), QStringLiteral("0"));
    EXPECT_EQ(sent.value("pageSize").toString(), QStringLiteral("10"));
    EXPECT_EQ(sent.value("appIdVersion").toArray(),
              (QJsonArray{QJsonObject{{"appId", kNotice}, {"appVersion", "1.0.0"}}}));
    EXPECT_EQ(store->salePage(), 5); // the local app and the four other entries

    const QMap<QString, QString> titles{
        {kBill, "安装"}, {kService, "安装"}, {kDevice, "安装"}, {kMap, "打开"}, {kNotice, "打开"}};
    for (auto it = titles.cbegin(); it != titles.cend(); ++it) {
        KZStoreCell *cell = cellOf(store, it.key());
        ASSERT_TRUE(cell) << it.key().toStdString();
        EXPECT_EQ(cell->stateButton()->text(), it.value());
        EXPECT_TRUE(cell->stateButton()->isVisible());
        EXPECT_FALSE(cell->circularProgressView()->isVisible());
    }
    // Icons arrive and are kept as the apps' icon files.
    EXPECT_TRUE(TestKit::waitUntil([&] {
        return QFileInfo::exists(KZAppIconCache::iconFilePath(kBill)) &&
               QFileInfo::exists(KZAppIconCache::iconFilePath(kMap));
    }));
    TestKit::processEvents();
    // Once both files exist, the bill row shows a fetched icon rather than the placeholder.
    EXPECT_NE(cellOf(store, kBill)->appIcon()->image().cacheKey(), KZAppIconView::placeholder().cacheKey());
    KitImage::grabToPng(window.get(), shot(QStringLiteral("store-list.png")));
}

// "old" is installed at 0.9 and sent back in refData, so its row reads 更新. "kept" is installed but
// not in the answer, and it still comes after the offered apps.
TEST_F(StoreTest, UpdatableAppsComeBeforeTheOnesNotInstalled)
{
    install(QStringLiteral("old"), QStringLiteral("0.9"));
    install(QStringLiteral("kept"), QStringLiteral("1.0"));
    // The catalogue offers "old" anew (an update) beside two apps not installed.
    platform.queueAnswer(servicePath(kListPath), page({entry("a"), entry("b")}, {entry("old")}));
    KZStoreViewController *store = openStore();
    EXPECT_EQ(listedIds(store), (QStringList{"old", "a", "b", "kept"}));
    ASSERT_TRUE(cellOf(store, QStringLiteral("old")));
    EXPECT_EQ(cellOf(store, QStringLiteral("old"))->stateButton()->text(), QStringLiteral("更新"));
}

// The first page has five entries: a, the entry named webview, b twice, and c. The webview entry's
// id becomes dynamicMainPageId and is left out of the list. Both b entries stay, because repeats
// within one page are kept.
TEST_F(StoreTest, PagesMergeWithoutDuplicatesAndHideTheHomePageApp)
{
    platform.queueAnswer(servicePath(kListPath),
                         page({entry("a"), entry("w", "webview"), entry("b"), entry("b"), entry("c")}));
    platform.queueAnswer(servicePath(kListPath), page({entry("c"), entry("d")}));
    KZStoreViewController *store = openStore();
    EXPECT_EQ(listedIds(store), (QStringList{"a", "b", "b", "c"}));
    EXPECT_EQ(store->salePage(), 5); // the hidden app counts too
    EXPECT_EQ(GlobalData::shareInstance().dynamicMainPageId, QStringLiteral("w"));

    // Loading more sends pageNo equal to salePage, here 5. The second page's two entries raise
    // salePage to 7, but only d is added, because c is already listed.
    emit store->saleTableView()->loadMoreRequested();
    ASSERT_TRUE(platform.waitForRequests(servicePath(kListPath), 2));
    ASSERT_TRUE(TestKit::waitUntil([&] { return store->salePage() == 7; }));
    EXPECT_EQ(platform.requests(servicePath(kListPath)).at(1).jsonBody().value("pageNo").toString(),
              QStringLiteral("5"));
    EXPECT_EQ(listedIds(store), (QStringList{"a", "b", "b", "c", "d"}));
}

// Ten entries make the table scroll. For every built row, the right edges of the state button and
// of the ring must be at or left of the scroll bar's left edge, both measured in table
// coordinates.
TEST_F(StoreTest, StateButtonsStayClearOfTheScrollBar)
{
    QJsonArray entries;
    for (int i = 0; i < 10; ++i)
        entries.append(entry(QStringLiteral("app%1").arg(i)));
    platform.queueAnswer(servicePath(kListPath), page(entries));
    KZStoreViewController *store = openStore();
    TableView *table = store->saleTableView();
    ASSERT_TRUE(TestKit::waitUntil([table] { return table->verticalScrollBar()->isVisible(); }));
    const auto cells = table->visibleCells();
    ASSERT_FALSE(cells.isEmpty());
    const int scrollBarLeft = table->verticalScrollBar()->mapTo(table, QPoint(0, 0)).x();
    for (QWidget *widget : cells) {
        auto *cell = qobject_cast<KZStoreCell *>(widget);
        ASSERT_TRUE(cell);
        for (QWidget *part :
             {static_cast<QWidget *>(cell->stateButton()), static_cast<QWidget *>(cell->circularProgressView())}) {
            const int right = part->mapTo(table, QPoint(part->width(), 0)).x();
            EXPECT_LE(right, scrollBarLeft) << cell->appId().toStdString();
        }
    }
    KitImage::grabToPng(window.get(), shot(QStringLiteral("store-scrolling.png")));
}

// Each case sets the answer deadline, queues one answer, opens the store, checks it and pops it.
// An empty page shows the no-data text and no HUD. A refused answer, and silence past a one-second
// deadline, both put the failure text in the label and the HUD. The deadline is set back to 300 at
// the end.
TEST_F(StoreTest, EmptyAndFailedListsShowTheEmptyState)
{
    struct Case {
        const char *name;
        Answer answer;
        QString hud;
        QString emptyText;
        int deadlineSeconds = 300;
    };
    const QString failed = QStringLiteral("获取应用列表失败！");
    const Case cases[] = {
        {.name = "empty answer", .answer = page({}), .hud = QString(), .emptyText = QStringLiteral("暂无数据")},
        // A list that could not be had is told as such, not as an empty one.
        {.name = "refused answer", .answer = Answer::failure("999999", "busy"), .hud = failed, .emptyText = failed},
        {.name = "no answer in time",
         .answer = Answer::silence(),
         .hud = failed,
         .emptyText = failed,
         .deadlineSeconds = 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kAnswerDeadlineSeconds),
                                                  QString::number(c.deadlineSeconds)));
        platform.queueAnswer(servicePath(kListPath), c.answer);
        // Without clearing, the requests of earlier cases would already satisfy openStore's wait.
        platform.clearRequests();
        KZStoreViewController *store = openStore();
        ASSERT_TRUE(TestKit::waitUntil([&] { return store->noSaleDataLab()->isVisible(); }));
        EXPECT_EQ(store->noSaleDataLab()->text(), c.emptyText);
        EXPECT_TRUE(store->noSaleDataImg()->isVisible());
        EXPECT_FALSE(store->saleTableView()->isVisible());
        EXPECT_EQ(hudText(store), c.hud);
        // Pops the store so the next case pushes a fresh one onto the root.
        navigation->popViewController(false);
        TestKit::processEvents();
    }
    AppConfig::shared().setValue(QLatin1String(AppConfig::kAnswerDeadlineSeconds), QStringLiteral("300"));
}

TEST_F(StoreTest, AStoppedPlatformDoesNotHoldTheUserOnThePage)
{
    platform.queueAnswer(servicePath(kListPath), Answer::silence());
    TestKit::LogCapture log;
    // A QPointer becomes null once the popped store is deleted, which is how the wait below sees
    // that the store has gone.
    QPointer<KZStoreViewController> store = new KZStoreViewController();
    navigation->pushViewController(store, false);
    ASSERT_TRUE(platform.waitForRequests(servicePath(kListPath)));
    // One HUD is up while the silent answer is awaited, and the empty label is not shown yet.
    ASSERT_EQ(KitTesting::visibleHuds(navigation).size(), 1);
    EXPECT_FALSE(store->noSaleDataLab()->isVisible());

    // Back works while the list is awaited; leaving ends the request.
    KitTesting::tapThroughWindow(navigation->navigationBar()->leftWidget());
    ASSERT_TRUE(TestKit::waitUntil([&] { return store.isNull(); }));
    EXPECT_EQ(navigation->viewControllers().size(), 1);
    EXPECT_TRUE(KitTesting::visibleHuds(navigation).isEmpty());
    EXPECT_TRUE(TestKit::waitUntil([&] {
        return log.text().find("appnameV3.do cancelled: its page has gone") != std::string::npos;
    })) << log.text();

    // A platform that is gone is told, not shown as a store without apps.
    platform.stop();
    store = new KZStoreViewController();
    navigation->pushViewController(store, false);
    ASSERT_TRUE(TestKit::waitUntil([&] { return store->noSaleDataLab()->isVisible(); }));
    EXPECT_EQ(store->noSaleDataLab()->text(), QStringLiteral("获取应用列表失败！"));
    EXPECT_EQ(hudText(store), QStringLiteral("获取应用列表失败！"));
    // The log names the failed request.
    EXPECT_NE(log.text().find("appnameV3.do failed"), std::string::npos);
}

// With both reachability statuses at 0, the store shows the no-network HUD and sends no list
// request.
TEST_F(StoreTest, WithoutNetworkNothingIsRequested)
{
    network->up = false;
    auto *store = new KZStoreViewController();
    navigation->pushViewController(store, false);
    TestKit::processEvents();
    EXPECT_EQ(hudText(store), QStringLiteral("抱歉，当前没有网络。"));
    EXPECT_TRUE(platform.requests(servicePath(kListPath)).isEmpty());
}

// A pace of 1500 slows the demo package enough to see the ring pass 0.2 while the button is hidden
// and the app is stored as downloading. When the install ends, the button reads 打开, the state is
// installed and one event with opt_type 1 is sent. Tapping the button then goes to the recording
// web-app opener.
TEST_F(StoreTest, InstallsAWebAppWithTheRingAndOpensIt)
{
    platform.setDemoPackagePace(1500);
    KZStoreViewController *store = openStore();
    KZStoreCell *cell = cellOf(store, kNotice);
    ASSERT_TRUE(cell);
    KitTesting::tap(cell->stateButton());
    ASSERT_TRUE(TestKit::waitUntil([&] { return cell->circularProgressView()->progress() > 0.2; }));
    EXPECT_TRUE(cell->circularProgressView()->isVisible());
    EXPECT_FALSE(cell->stateButton()->isVisible());
    EXPECT_EQ(storedState(kNotice), KZAppStateDownloading);
    KitImage::grabToPng(window.get(), shot(QStringLiteral("store-downloading.png")));

    ASSERT_TRUE(TestKit::waitUntil([&] { return cell->stateButton()->text() == QStringLiteral("打开"); },
                                   std::chrono::seconds(10)));
    EXPECT_TRUE(cell->stateButton()->isVisible());
    EXPECT_FALSE(cell->circularProgressView()->isVisible());
    EXPECT_EQ(storedState(kNotice), KZAppStateInstalled);
    EXPECT_TRUE(listedIds(store).contains(kNotice));
    ASSERT_TRUE(TestKit::waitUntil([&] { return events().size() == 1; }));
    // One more event pass, so that a second event sent late would be counted.
    TestKit::processEvents();
    EXPECT_EQ(events(), QStringList{"1"}); // the download manager's one event

    KitTesting::tap(cell->stateButton());
    EXPECT_EQ(opened, QStringList{kNotice});
}

// The second half of a double click on "安装" lands where the ring now is: it
// must not cancel the download the first half started.
TEST_F(StoreTest, ADoubleClickOnInstallInstallsOnce)
{
    platform.setDemoPackagePace(1500);
    KZStoreViewController *store = openStore();
    KZStoreCell *cell = cellOf(store, kNotice);
    ASSERT_TRUE(cell);
    // downloadCount is 1 right after the double tap, so the second tap neither cancelled the
    // download nor started another one.
    KitTesting::doubleTapThroughWindow(cell->stateButton());
    EXPECT_TRUE(cell->circularProgressView()->isVisible());
    EXPECT_EQ(KZDownLoadManager::sharedDownloadManager().downloadCount(), 1);
    ASSERT_TRUE(TestKit::waitUntil([&] { return cell->stateButton()->text() == QStringLiteral("打开"); },
                                   std::chrono::seconds(10)));
    EXPECT_EQ(storedState(kNotice), KZAppStateInstalled);
}

TEST_F(StoreTest, CancellingKeepsTheKindOfEachApp)
{
    // A pace of 4000 keeps both downloads running until they are cancelled.
    platform.setDemoPackagePace(4000);
    install(kBill, QStringLiteral("1.0.0")); // the catalogue has 1.0.1: an update
    KZStoreViewController *store = openStore();
    KZStoreCell *update = cellOf(store, kBill);
    KZStoreCell *fresh = cellOf(store, kNotice);
    ASSERT_TRUE(update && fresh);
    ASSERT_EQ(update->stateButton()->text(), QStringLiteral("更新"));

    // An update is started first, an install last; each cancel keeps its own kind.
    KitTesting::tap(update->stateButton());
    KitTesting::tap(fresh->stateButton());
    ASSERT_TRUE(TestKit::waitUntil(
        [&] { return update->circularProgressView()->isVisible() && fresh->circularProgressView()->isVisible(); }));
    // A page answer while both download keeps their rows.
    emit store->saleTableView()->loadMoreRequested();
    ASSERT_TRUE(platform.waitForRequests(servicePath(kListPath), 2));
    TestKit::processEvents();
    EXPECT_TRUE(listedIds(store).contains(kBill));
    EXPECT_TRUE(listedIds(store).contains(kNotice));

    // The rows are looked up again after the page answer, before their rings are tapped.
    update = cellOf(store, kBill);
    fresh = cellOf(store, kNotice);
    // Cancelling the update puts back 更新 and the updatable state. Cancelling the fresh install
    // puts back 安装 and the not-installed state. Neither cancel sends a behaviour event.
    KitTesting::tap(update->circularProgressView()->longCancelBtn());
    ASSERT_TRUE(TestKit::waitUntil(
        [&] { return update->stateButton()->text() == QStringLiteral("更新") && update->stateButton()->isVisible(); }));
    EXPECT_EQ(storedState(kBill), KZAppStateUpdatable);
    KitTesting::tap(fresh->circularProgressView()->longCancelBtn());
    ASSERT_TRUE(TestKit::waitUntil([&] { return fresh->stateButton()->isVisible(); }));
    EXPECT_EQ(fresh->stateButton()->text(), QStringLiteral("安装"));
    EXPECT_EQ(storedState(kNotice), KZAppStateNotInstalled);
    EXPECT_EQ(KZDownLoadManager::sharedDownloadManager().downloadCount(), 0);
    EXPECT_TRUE(events().isEmpty());
}

// An update of kBill from 1.0.0 ends with the app installed and reports a single event, opt_type
// 2.
TEST_F(StoreTest, AnUpdateReportsOneUpdateEvent)
{
    install(kBill, QStringLiteral("1.0.0"));
    KZStoreViewController *store = openStore();
    KZStoreCell *cell = cellOf(store, kBill);
    ASSERT_TRUE(cell);
    KitTesting::tap(cell->stateButton());
    ASSERT_TRUE(TestKit::waitUntil([&] { return cell->stateButton()->text() == QStringLiteral("打开"); },
                                   std::chrono::seconds(10)));
    EXPECT_EQ(storedState(kBill), KZAppStateInstalled);
    ASSERT_TRUE(TestKit::waitUntil([&] { return !events().isEmpty(); }));
    TestKit::processEvents();
    EXPECT_EQ(events(), QStringList{"2"});
}

// With the network down, a tap only shows the no-network HUD. With the network up, the entry whose
// path is empty shows an alert with one button. Neither starts a download, and "ok" is never
// stored.
TEST_F(StoreTest, InstallWithoutNetworkOrAddressStartsNothing)
{
    QJsonObject noPath = entry("nopath");
    noPath.insert("path", "");
    platform.queueAnswer(servicePath(kListPath), page({noPath, entry("ok")}));
    KZStoreViewController *store = openStore();
    network->up = false;
    KitTesting::tap(cellOf(store, "ok")->stateButton());
    EXPECT_EQ(hudText(store), QStringLiteral("抱歉，当前没有网络。"));
    network->up = true;
    KitTesting::tap(cellOf(store, "nopath")->stateButton());
    const auto alert = KitTesting::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, QStringLiteral("文件无法下载"));
    EXPECT_EQ(alert->buttons, QStringList{"确定"});
    KitTesting::tapAlertButton(QStringLiteral("确定"));
    EXPECT_EQ(KZDownLoadManager::sharedDownloadManager().downloadCount(), 0);
    EXPECT_FALSE(storedState("ok"));
}

TEST_F(StoreTest, ANativeAppOpensByItsSchemeAndIsAddedOnRequest)
{
    KZStoreViewController *store = openStore();
    KZStoreCell *cell = cellOf(store, kMap);
    ASSERT_TRUE(cell);
    openURLs = true;
    KitTesting::tap(cell->stateButton());
    TestKit::processEvents();
    // The scheme opens the app.
    EXPECT_EQ(urls, (QList<QUrl>{QUrl("demomap://")}));
    auto alert = KitTesting::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, QStringLiteral("是否将<电力地图>加入本地应用列表？"));
    EXPECT_EQ(alert->buttons, (QStringList{"否", "是"}));
    EXPECT_FALSE(cell->stateButton()->isEnabled());
    store->backAction(); // refused while the question is open
    TestKit::processEvents();
    EXPECT_EQ(navigation->topViewController(), store);

    ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("是")));
    EXPECT_TRUE(cell->stateButton()->isEnabled());
    const std::optional<KZAppModel> stored = KZAppOperations::queryApp(kMap);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, KZAppStateInstalled);
    EXPECT_EQ(stored->isDefaultApp, 2);
    ASSERT_TRUE(TestKit::waitUntil([&] { return events() == QStringList{"1"}; }));

    // Stored now: opened again without a question.
    urls.clear();
    KitTesting::tap(cell->stateButton());
    EXPECT_FALSE(KitTesting::visibleAlert());
    EXPECT_EQ(urls.size(), 1);
}

// Each case calls openOrTell directly. A plain scheme is opened in lower case. A refused code
// falls back to the https link, while a file link or an ftp link opens nothing. Because openURLs
// stays false, the opener reports failure for whatever it is given, and urls records what was
// tried.
TEST_F(StoreTest, NativeAppAddressesAreCheckedBeforeTheyAreOpened)
{
    struct Case {
        const char *name;
        QString appCode;
        QString link;
        QList<QUrl> opened;
    };
    const Case cases[] = {
        {.name = "plain scheme, upper case", .appCode = "DEMOMAP", .link = "", .opened = {QUrl("demomap://")}},
        {.name = "javascript refused, web link",
         .appCode = "javascript",
         .link = "https://example.test/get",
         .opened = {QUrl("https://example.test/get")}},
        {.name = "file refused, file link refused", .appCode = "file", .link = "file:///etc/passwd", .opened = {}},
        {.name = "odd characters refused", .appCode = "a/b?c", .link = "ftp://example.test", .opened = {}},
    };
    // Nothing opens any of them: each ends told.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        urls.clear();
        KZAppModel app;
        app.appCode = c.appCode;
        app.thirdAppLink = c.link;
        KZNativeApp::openOrTell(app);
        ASSERT_TRUE(TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); }));
        EXPECT_EQ(KitTesting::visibleAlert()->message, QStringLiteral("无法打开该应用"));
        KitTesting::tapAlertButton(QStringLiteral("确定"));
        EXPECT_EQ(urls, c.opened);
    }
}

// Typing shows the results table but sends nothing. Return sends the text as searchString and
// finds kBill, and that result row hides its state button. New text clears old results. An empty
// answer shows the no-match HUD and a refused answer the search-failed HUD. Cancel hides the table
// and the cancel button but keeps the last search text.
TEST_F(StoreTest, SearchesTheCatalogue)
{
    KZStoreViewController *store = openStore();
    QLineEdit *field = store->searchAppBar()->textField();
    field->setFocus();
    KitTesting::tap(field);
    TestKit::processEvents();
    EXPECT_TRUE(store->searchAppBar()->cancelButton()->isVisible());
    field->insert(QStringLiteral("电费"));
    EXPECT_TRUE(platform.requests(servicePath(kSearchPath)).isEmpty()); // typing does not search
    EXPECT_TRUE(store->searchResultsTable()->isVisible());
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(TestKit::waitUntil([&] { return store->serchResultArray().size() == 1; }));
    EXPECT_EQ(store->serchResultArray().first()->appId, kBill);
    EXPECT_EQ(platform.requests(servicePath(kSearchPath)).first().jsonBody().value("searchString").toString(),
              QStringLiteral("电费"));
    auto *hit = qobject_cast<KZStoreCell *>(store->searchResultsTable()->cellForRow(0));
    ASSERT_TRUE(hit);
    EXPECT_FALSE(hit->stateButton()->isVisible());
    KitImage::grabToPng(window.get(), shot(QStringLiteral("store-search.png")));

    // No match: the results stay.
    field->clear();
    field->insert(QStringLiteral("没有这个"));
    EXPECT_TRUE(store->serchResultArray().isEmpty()); // a new text clears them
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(TestKit::waitUntil([&] { return hudText(store) == QStringLiteral("没有匹配结果"); }));

    platform.queueAnswer(servicePath(kSearchPath), Answer::failure("999999", "busy"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(TestKit::waitUntil([&] { return hudText(store) == QStringLiteral("搜索失败"); }));

    KitTesting::tap(store->searchAppBar()->cancelButton());
    EXPECT_FALSE(store->searchResultsTable()->isVisible());
    EXPECT_FALSE(store->searchAppBar()->cancelButton()->isVisible());
    EXPECT_EQ(store->searchString(), QStringLiteral("没有这个"));
}

TEST_F(StoreTest, ARowOpensTheDetailsPage)
{
    KZStoreViewController *store = openStore();
    KZStoreCell *cell = cellOf(store, kService);
    ASSERT_TRUE(cell);
    // Clicks in viewport coordinates at (120, 30) from the row's top left, which opens the details
    // page for that row's app.
    QTest::mouseClick(store->saleTableView()->viewport(), Qt::LeftButton, {},
                      cell->geometry().topLeft() + QPoint(120, 30));
    TestKit::processEvents();
    auto *details = qobject_cast<KZAppDetailViewController *>(navigation->topViewController());
    ASSERT_TRUE(details);
    EXPECT_EQ(details->currentAppModel().appId, kService);
}

// kAppUpdate with an app id turns that row's button to 更新 at once.
TEST_F(StoreTest, NoticesOfThePushChannelReachTheRows)
{
    install(kNotice, QStringLiteral("1.0.0"));
    KZStoreViewController *store = openStore();
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(PushNotifications::kAppUpdate), kNotice);
    EXPECT_EQ(cellOf(store, kNotice)->stateButton()->text(), QStringLiteral("更新"));

    // Off line: the list starts over; an app not in the list changes nothing.
    platform.clearRequests();
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(PushNotifications::kAppOffline),
                                                             QStringLiteral("absent"));
    TestKit::processEvents();
    // An offline notice for an app the list does not hold sends no list request.
    EXPECT_TRUE(platform.requests(servicePath(kListPath)).isEmpty());
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(PushNotifications::kAppOffline), kService);
    ASSERT_TRUE(platform.waitForRequests(servicePath(kListPath)));
    // For a listed app, the list is fetched again from page 0 and salePage counts afresh up to 5.
    EXPECT_EQ(platform.requests(servicePath(kListPath)).first().jsonBody().value("pageNo").toString(), "0");
    ASSERT_TRUE(TestKit::waitUntil([&] { return store->saleAppArray().size() == 5; }));
    EXPECT_EQ(store->salePage(), 5);
}

// A progress notice of 1.5 switches the row to the ring but leaves it at 0, since the ring ignores
// values above one. A failure notice for an app the list does not hold shows no HUD. A failure
// notice for kService shows its named failure and puts the button back to 安装.
TEST_F(StoreTest, ProgressOutsideTheRangeOnlySwitchesTheRow)
{
    KZStoreViewController *store = openStore();
    KZStoreCell *cell = cellOf(store, kService);
    const QVariantMap info{{KZDownLoadManager::kCurrentAppId, kService},
                           {KZDownLoadManager::kAppDownLoadType, "1"},
                           {KZDownLoadManager::kProgress, "1.500000"}};
    NotificationCenter::defaultCenter().postNotificationName(NetNotifications::kUpadteAppProgress, {}, info);
    EXPECT_TRUE(cell->circularProgressView()->isVisible());
    EXPECT_DOUBLE_EQ(cell->circularProgressView()->progress(), 0);
    // A failure of an app the list does not hold shows nothing.
    NotificationCenter::defaultCenter().postNotificationName(
        NetNotifications::kUpdateAppFailed, {},
        {{KZDownLoadManager::kCurrentAppId, "absent"}, {KZDownLoadManager::kAppDownLoadType, "0"}});
    EXPECT_EQ(hudText(store), QString());
    NotificationCenter::defaultCenter().postNotificationName(
        NetNotifications::kUpdateAppFailed, {},
        {{KZDownLoadManager::kCurrentAppId, kService}, {KZDownLoadManager::kAppDownLoadType, "0"}});
    EXPECT_EQ(hudText(store), QStringLiteral("\"营业网点\"下载失败"));
    EXPECT_EQ(cell->stateButton()->text(), QStringLiteral("安装"));
}

// Sixty installed apps and an empty catalogue page fill the list from local records, and the rows
// far down are partial. Notices arrive before those rows are built: row 30 gets an update offer, a
// download at 0.4 and its failure, row 32 gets a download at 0.5, and row 40's stored state
// changes afterwards. Each row must still show its own name, description and button once scrolled
// to.
TEST_F(StoreTest, RowsFarDownShowOpenAndFollowNoticesAsTheirOwnApps)
{
    constexpr int kApps = 60;
    // Ids are zero-padded to two digits, as in many.05 and many.30.
    auto idOf = [](int i) { return QStringLiteral("many.%1").arg(i, 2, 10, QLatin1Char('0')); };
    for (int i = 0; i < kApps; ++i) {
        KZAppModel app;
        app.appId = idOf(i);
        app.appName = QStringLiteral("应用%1").arg(i);
        app.appDescription = QStringLiteral("说明%1").arg(i);
        app.version = QStringLiteral("1.0");
        app.state = KZAppStateInstalled;
        ASSERT_TRUE(KZAppOperations::insertAppModel(app));
    }
    platform.queueAnswer(servicePath(kListPath), page({}));
    KZStoreViewController *store = openStore();
    ASSERT_EQ(store->saleAppArray().size(), kApps);
    // Rows off the screen have not been read in full.
    EXPECT_TRUE(store->saleAppArray().last()->isPartial);

    // Notices for rows never shown: an update offer, its download and its failure.
    auto post = [](const char *name, const QString &appId, const QString &kind, const QString &progress) {
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(name), {},
                                                                 {{KZDownLoadManager::kCurrentAppId, appId},
                                                                  {KZDownLoadManager::kAppDownLoadType, kind},
                                                                  {KZDownLoadManager::kProgress, progress}});
    };
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(PushNotifications::kAppUpdate), idOf(30));
    post(NetNotifications::kUpadteAppProgress, idOf(30), "1", "0.4");
    // With kind "1" the failure is reported as an update failure, where kind "0" gave a download
    // failure for kService.
    post(NetNotifications::kUpdateAppFailed, idOf(30), "1", QString());
    EXPECT_EQ(hudText(store), QStringLiteral("\"应用30\"更新失败"));
    post(NetNotifications::kUpadteAppProgress, idOf(32), "0", "0.5");
    // A row keeps the state the answer listed, whatever the table says later.
    ASSERT_TRUE(KZAppOperations::updateAppState(KZAppStateUpdatable, idOf(40)));

    struct Case {
        int row;
        QString button; // empty: the ring shows
    };
    const QList<Case> cases = {{30, QStringLiteral("更新")},
                               {32, QString()},
                               {40, QStringLiteral("打开")},
                               {45, QStringLiteral("打开")},
                               {kApps - 1, QStringLiteral("打开")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        // Rows are built only when scrolled to, so each lookup follows a scroll and an event pass.
        store->saleTableView()->scrollToRow(c.row);
        TestKit::processEvents();
        KZStoreCell *cell = qobject_cast<KZStoreCell *>(store->saleTableView()->cellForRow(c.row));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->appId(), idOf(c.row));
        EXPECT_EQ(cell->nameLabel()->text(), QStringLiteral("应用%1").arg(c.row));
        EXPECT_EQ(cell->descLabel()->text(), QStringLiteral("说明%1").arg(c.row));
        EXPECT_EQ(cell->circularProgressView()->isVisible(), c.button.isEmpty());
        if (!c.button.isEmpty()) {
            EXPECT_EQ(cell->stateButton()->text(), c.button);
        }
    }

    // The last row opens its app, and its details page has the whole record.
    KZStoreCell *last = qobject_cast<KZStoreCell *>(store->saleTableView()->cellForRow(kApps - 1));
    ASSERT_TRUE(last);
    // The last row's button opens the app through the web-app opener. A click on the row then
    // opens its details with the full record, description included.
    KitTesting::tap(last->stateButton());
    EXPECT_EQ(opened, QStringList{idOf(kApps - 1)});
    QTest::mouseClick(store->saleTableView()->viewport(), Qt::LeftButton, {},
                      last->geometry().topLeft() + QPoint(120, 30));
    TestKit::processEvents();
    auto *details = qobject_cast<KZAppDetailViewController *>(navigation->topViewController());
    ASSERT_TRUE(details);
    EXPECT_EQ(details->currentAppModel().appId, idOf(kApps - 1));
    EXPECT_EQ(details->currentAppModel().appDescription, QStringLiteral("说明%1").arg(kApps - 1));
}
