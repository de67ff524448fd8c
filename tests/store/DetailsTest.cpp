/*
 * Drives the app details page against a scripted platform. Each test builds a catalogue model,
 * pushes a KZAppDetailViewController onto the fixture's navigation and lets it fetch from the
 * detail service path. It then checks labels, alerts, HUDs, stored install state and download
 * counts. Answers are queued before the page opens, because openDetails waits for the request
 * right after the push. setDemoPackagePace slows a download so a test can catch it mid-way, or
 * removes the delay so the test can wait for it to finish.
 */
#include "PushNotifications.h"
#include "StoreFixture.h"

#include <QLabel>

namespace {

// Skips HUDs with no label, such as a bare spinner. Returns the first non-empty label, or an empty
// string when there is none.
QString hudText(ViewController *page)
{
    for (ProgressHud *hud : KitTesting::visibleHuds(page->navigationController()))
        if (!hud->labelText().isEmpty())
            return hud->labelText();
    return {};
}

// Only the id is set, and the name is the id. Any other name shown on the page therefore came from
// the detail answer.
KZAppModel catalogueModel(const QString &appId)
{
    KZAppModel app;
    app.appId = appId;
    app.appName = appId;
    return app;
}

} // namespace

class DetailsTest : public StoreTest {
protected:
    // When waiting, the wait ends once the HUD is gone or an alert is up, so success and failure
    // answers both finish it. The last event pass lets the page lay out what arrived. With
    // waitForAnswer false it returns straight after the push.
    KZAppDetailViewController *openDetails(const KZAppModel &model, bool waitForAnswer = true)
    {
        auto *page = new KZAppDetailViewController(model);
        navigation->pushViewController(page, false);
        if (waitForAnswer) {
            EXPECT_TRUE(platform.waitForRequests(servicePath(kDetailPath)));
            EXPECT_TRUE(TestKit::waitUntil(
                [&] { return KitTesting::visibleHuds(navigation).isEmpty() || KitTesting::visibleAlert(); }));
            TestKit::processEvents();
        }
        return page;
    }
};

// Nothing is queued, so the platform's own answer fills the page. The request body carries only
// the app id. The icon lands in the icon cache. The description is 320 - 148 = 172 wide. The
// second paragraph starts more than 5 below the first, which is at y 115.
TEST_F(DetailsTest, ShowsTheAnswerAndItsParagraphs)
{
    KZAppModel model = catalogueModel(kService);
    model.state = KZAppStateNotInstalled;
    model.appIcon = downloadRoot() + QStringLiteral("icons/demo.webapp.service.png");
    KZAppDetailViewController *page = openDetails(model);
    ASSERT_TRUE(TestKit::waitUntil([&] { return QFileInfo::exists(KZAppIconCache::iconFilePath(kService)); }));
    EXPECT_EQ(platform.requests(servicePath(kDetailPath)).first().jsonBody(), (QJsonObject{{"appid", kService}}));
    EXPECT_EQ(page->myNavTitle()->text(), QStringLiteral("应用详情"));
    EXPECT_EQ(page->appNameLabel()->text(), QStringLiteral("营业网点"));
    EXPECT_EQ(page->descLabel()->text(), QStringLiteral("查找附近的营业厅与服务网点"));
    EXPECT_EQ(page->descLabel()->geometry(), QRect(70, 36, 320 - 148, 45)); // not laid out before: two lines
    EXPECT_EQ(page->contentInfoLabel()->text(), QStringLiteral("内容简介"));
    const QList<QLabel *> paragraphs = page->paragraphLabels();
    ASSERT_EQ(paragraphs.size(), 2);
    EXPECT_EQ(paragraphs.at(0)->y(), 115);
    EXPECT_GE(paragraphs.at(0)->height(), 21);
    EXPECT_GT(paragraphs.at(1)->y(), 115 + 5);
    EXPECT_EQ(page->installButton()->text(), QStringLiteral("安装"));
    KitImage::grabToPng(window.get(), shot(QStringLiteral("details.png")));
}

// Every field has the wrong JSON type, and each must read as absent: empty labels, no paragraphs,
// not third-party and no download URL.
TEST_F(DetailsTest, WrongKindsInTheAnswerCountAsMissing)
{
    QJsonObject data{{"appId", kService},         {"appName", QJsonArray{"x"}}, {"summary", QJsonObject{}},
                     {"introduce", "not a list"}, {"app_type", QJsonArray{1}},  {"path", 12}};
    platform.queueAnswer(servicePath(kDetailPath), Answer::envelope(data));
    KZAppDetailViewController *page = openDetails(catalogueModel(kService));
    EXPECT_EQ(page->appNameLabel()->text(), QString());
    EXPECT_EQ(page->descLabel()->text(), QString());
    EXPECT_TRUE(page->paragraphLabels().isEmpty());
    EXPECT_FALSE(page->currentAppModel().isThirdApp);
    EXPECT_EQ(page->currentAppModel().downloadUrl, QString());
}

// A failure envelope raises one alert with a single button. The page keeps the opener's model, so
// the id stays "missing" and the name stays empty. The alert is dismissed so it does not outlive
// the test.
TEST_F(DetailsTest, AFailedRequestAlertsAndKeepsTheModel)
{
    platform.queueAnswer(servicePath(kDetailPath), Answer::failure("100002", "应用不存在"));
    KZAppDetailViewController *page = openDetails(catalogueModel(QStringLiteral("missing")));
    ASSERT_TRUE(TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); }));
    EXPECT_EQ(KitTesting::visibleAlert()->message, QStringLiteral("获取应用详情失败"));
    EXPECT_EQ(KitTesting::visibleAlert()->buttons, QStringList{"确定"});
    EXPECT_EQ(page->currentAppModel().appId, QStringLiteral("missing"));
    EXPECT_EQ(page->appNameLabel()->text(), QString());
    KitTesting::tapAlertButton(QStringLiteral("确定"));
}

// No wait is asked for, since with the network down no request is sent and no answer comes.
TEST_F(DetailsTest, WithoutNetworkNothingIsRequested)
{
    network->up = false;
    KZAppDetailViewController *page = openDetails(catalogueModel(kService), false);
    TestKit::processEvents();
    EXPECT_EQ(hudText(page), QStringLiteral("抱歉，当前没有网络。"));
    EXPECT_TRUE(platform.requests(servicePath(kDetailPath)).isEmpty());
}

// At pace 3000 the progress view replaces the install button long enough to be cancelled.
// Cancelling restores the button and leaves the app not installed. At pace 0 the install finishes
// within ten seconds, and the open button records kNotice in opened.
TEST_F(DetailsTest, InstallsCancelsAndOpensAWebApp)
{
    platform.setDemoPackagePace(3000);
    KZAppDetailViewController *page = openDetails(catalogueModel(kNotice));
    KitTesting::tap(page->installButton());
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->circularProgressView()->progress() > 0.1; }));
    EXPECT_FALSE(page->installButton()->isVisible());
    EXPECT_TRUE(page->circularProgressView()->isVisible());
    KitImage::grabToPng(window.get(), shot(QStringLiteral("details-downloading.png")));
    KitTesting::tap(page->circularProgressView()->longCancelBtn());
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->installButton()->isVisible(); }));
    EXPECT_EQ(page->installButton()->text(), QStringLiteral("安装"));
    EXPECT_EQ(storedState(kNotice), KZAppStateNotInstalled);

    platform.setDemoPackagePace(0);
    KitTesting::tap(page->installButton());
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->installButton()->text() == QStringLiteral("打开"); },
                                   std::chrono::seconds(10)));
    EXPECT_EQ(storedState(kNotice), KZAppStateInstalled);
    KitTesting::tap(page->installButton());
    EXPECT_EQ(opened, QStringList{kNotice});
}

// Cancelling an update of an installed copy keeps the update button and the updatable state, not
// not-installed.
TEST_F(DetailsTest, ACancelledUpdateLeavesTheAppInstalled)
{
    platform.setDemoPackagePace(4000);
    install(kBill, QStringLiteral("1.0.0"), true);
    KZAppModel model = catalogueModel(kBill);
    model.downloadUrl = QStringLiteral("download/demo.webapp.bill.zip");
    KZAppDetailViewController *page = openDetails(model);
    ASSERT_EQ(page->installButton()->text(), QStringLiteral("更新"));
    KitTesting::tap(page->installButton());
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->circularProgressView()->isVisible(); }));
    KitTesting::tap(page->circularProgressView()->longCancelBtn());
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->installButton()->isVisible(); }));
    EXPECT_EQ(page->installButton()->text(), QStringLiteral("更新"));
    EXPECT_EQ(storedState(kBill), KZAppStateUpdatable);
}

// The offline push is ignored while nothing downloads. During a download it raises a one-button
// alert, by which point the manager holds no downloads. Dismissing the alert pops the page.
TEST_F(DetailsTest, AnOfflineNoticeCancelsTheDownloadAndClosesThePage)
{
    platform.setDemoPackagePace(4000);
    KZAppDetailViewController *page = openDetails(catalogueModel(kNotice));
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(PushNotifications::kAppOffline), kNotice);
    EXPECT_FALSE(KitTesting::visibleAlert()); // not downloading: nothing
    KitTesting::tap(page->installButton());
    ASSERT_TRUE(TestKit::waitUntil([&] { return page->circularProgressView()->isVisible(); }));
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(PushNotifications::kAppOffline), kNotice);
    const auto alert = KitTesting::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, QStringLiteral("该应用已下线"));
    EXPECT_EQ(alert->buttons, QStringList{"知道了"});
    EXPECT_EQ(KZDownLoadManager::sharedDownloadManager().downloadCount(), 0);
    KitTesting::tapAlertButton(QStringLiteral("知道了"));
    TestKit::processEvents();
    EXPECT_NE(navigation->topViewController(), page);
}

TEST_F(DetailsTest, ANativeAppIsOpenedAndAddedOnRequest)
{
    KZAppDetailViewController *page = openDetails(catalogueModel(kMap));
    ASSERT_TRUE(page->currentAppModel().isThirdApp);
    // The opener's model was not native: the button keeps its state.
    EXPECT_EQ(page->installButton()->text(), QStringLiteral("安装"));

    KZAppModel native = catalogueModel(kMap);
    native.isThirdApp = true;
    native.appCode = QStringLiteral("DEMOMAP");
    navigation->popViewController(false);
    page = openDetails(native);
    EXPECT_EQ(page->installButton()->text(), QStringLiteral("打开"));
    openURLs = true;
    KitTesting::tap(page->installButton());
    TestKit::processEvents();
    EXPECT_EQ(urls, (QList<QUrl>{QUrl("demomap://")}));
    ASSERT_TRUE(KitTesting::visibleAlert());
    EXPECT_EQ(KitTesting::visibleAlert()->tag, KZAppDetailViewController::kAddAlertTag);
    EXPECT_FALSE(page->installButton()->isEnabled());
    // While the add alert is up, going back is ignored. Declining re-enables the button, adds
    // nothing and starts no download.
    page->backAction();
    EXPECT_EQ(navigation->topViewController(), page);
    KitTesting::tapAlertButton(QStringLiteral("否"));
    EXPECT_TRUE(page->installButton()->isEnabled());
    EXPECT_FALSE(KZAppOperations::queryAppIsAlreadyExist(kMap));
    EXPECT_EQ(KZDownLoadManager::sharedDownloadManager().downloadCount(), 0);
}
