// The native message list of one sub-app, the message-centre row, and the
// portal's way into the message centre.

#include "GlobalData.h"
#include "KZAppMsgOperation.h"
#include "KZAppMsgViewController.h"
#include "KZAppOperations.h"
#include "KZDBManager.h"
#include "KZFileManager.h"
#include "KZMsgCenterCell.h"
#include "KZNavigationController.h"
#include "KZPortalEntry.h"
#include "KZPortalServices.h"
#include "KZTabBarController.h"
#include "KZWebAppManipulator.h"
#include "KitImage.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "TestKit.h"
#include "ThemeManager.h"
#include "WebAppOverrides.h"

#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The app id used for the database rows and for the folder holding its pages.
const QString kApp = QStringLiteral("demo.app.power");

// Replaces starting a web app. Each call is recorded as "path#html" so tests can tell which page
// was asked for. The navigation controller is ignored.
class RecordingStarter : public KZWebAppManipulator {
public:
    void startWebAppIn(const QString &path, NavigationController *, const QString &html) override
    {
        calls << path + QLatin1Char('#') + html;
    }
    QStringList calls;
};

// Builds a message of type 1 with a fixed time stamp. The subtitle defaults to empty.
KZAppMsgModel message(const QString &title, const QString &content, const QString &address,
                      const QString &subtitle = QString())
{
    KZAppMsgModel m;
    m.userId = QStringLiteral(""); // for everybody, as the push dispatch stores them
    m.timeStamp = QStringLiteral("2026-03-01 10:00:00");
    m.type = 1;
    m.title = title;
    m.content = content;
    m.address = address;
    m.subtitle = subtitle;
    return m;
}

// Each test gets a fresh database with one installed app (unread count 3) and its index, bill and
// pay pages written to disk. It also gets a recording web-app starter and a shown main window
// whose root is a navigation controller.
class MessageList : public FreshHomeTest {
protected:
    void SetUp() override
    {
        // The database is set up before the app row is inserted. TearDown closes it.
        KZDBManager::initDBSettings();
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
        GlobalData::shareInstance().publicUserId = QStringLiteral("U1");
        app.appId = kApp;
        app.appName = QStringLiteral("电费查询");
        app.state = KZAppStateInstalled;
        app.unreadMsgNum = 3;
        ASSERT_TRUE(KZAppOperations::insertAppModel(app));
        for (const char *file : {"index.html", "bill.html", "pay.html"})
            ASSERT_TRUE(TestKit::writeFile(
                *KZFileManager::appPathWithAppId(kApp) + QLatin1Char('/') + QLatin1String(file), "<html></html>"));
        // Cleared before the window is made.
        GlobalData::shareInstance().isStartApp = false;
        starter = std::make_shared<RecordingStarter>();
        // Kept so that TearDown can restore the real web-app command.
        command = TestKit::overrideWebAppCommand(starter);
        window = std::make_unique<MainWindow>();
        navigation = new KZNavigationController(new KZBaseViewController);
        window->setRootViewController(navigation);
        window->show();
    }
    // Destroys the window and runs pending events before restoring the command override and
    // closing the database.
    void TearDown() override
    {
        window.reset();
        TestKit::processEvents();
        command.restore();
        KZDBManager::closeDB();
    }
    TestKit::ScopedOverride command;

    // Each insert must succeed, or the calling test fails here.
    void store(const QList<KZAppMsgModel> &messages)
    {
        for (const KZAppMsgModel &m : messages)
            ASSERT_TRUE(KZAppMsgOperation::insetAppMsg(kApp, m));
    }

    // Pushes a new message page for the app without animation. It waits until the navigation is no
    // longer moving, then runs pending events so the rows are laid out. The wait's result is not
    // checked.
    KZAppMsgViewController *openPage()
    {
        auto *page = new KZAppMsgViewController;
        page->setAppModel(app);
        navigation->pushViewController(page, false);
        TestKit::waitUntil([&] { return !navigation->isTransitioning(); });
        TestKit::processEvents();
        return page;
    }

    // Reads the stored count back from the database. It dereferences the query, so the app row
    // must exist.
    qint64 unread() const { return KZAppOperations::queryApp(kApp)->unreadMsgNum; }

    KZAppModel app;
    std::shared_ptr<RecordingStarter> starter;
    std::unique_ptr<MainWindow> window;
    KZNavigationController *navigation = nullptr;
};

} // namespace

// With no messages only the empty image shows, and the go-to-app button starts the app once.
TEST_F(MessageList, AnEmptyListShowsTheImageOnly)
{
    KZAppMsgViewController *page = openPage();
    EXPECT_EQ(page->title(), QStringLiteral("消息列表"));
    EXPECT_TRUE(page->noMsgImg()->isVisible());
    EXPECT_FALSE(page->dataTableView()->isVisible());
    EXPECT_FALSE(page->noDataLab()->isVisible());
    KitTesting::tap(page->goAppBtn());
    EXPECT_EQ(starter->calls.size(), 1);
}

// Three stored messages. The first has four times its text and a subtitle, so its open height must
// exceed the folded 60 plus 20.
TEST_F(MessageList, OpeningReadsFoldsAndKeepsTheMessage)
{
    store({message(QStringLiteral("账单"), QStringLiteral("本月电费 86.20 元，请按时缴纳。").repeated(4),
                   QStringLiteral("bill.html"), QStringLiteral("查看账单")),
           message(QStringLiteral("缴费"), QStringLiteral("缴费成功"), QStringLiteral("pay.html")),
           message(QStringLiteral("停电"), QStringLiteral("明日检修"), QStringLiteral("notice.html"))});
    KZAppMsgViewController *page = openPage();
    ASSERT_EQ(page->numberOfRows(), 3);
    EXPECT_FALSE(page->noMsgImg()->isVisible());

    // Tap the first row: open, read, still stored.
    KitTesting::tap(page->cellForRow(0));
    TestKit::processEvents();
    EXPECT_TRUE(page->isOpen());
    EXPECT_EQ(page->selectedIndex(), 0);
    EXPECT_GT(page->heightForRow(0), 60 + 20);
    AppMsgListCell *open = page->cellForRow(0);
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->isRead);
    EXPECT_TRUE(open->selectBtnView->isVisible());
    EXPECT_EQ(open->selectBtnView->text(), QStringLiteral("查看账单"));
    EXPECT_EQ(KZAppMsgOperation::queryAllAppMsg(kApp, QStringLiteral("U1")).size(), 3);
    // Opening reads the message: the count falls from 3 to 2 while all three rows stay stored.
    EXPECT_EQ(unread(), 2);
    QTemporaryDir dir;
    // The screenshot goes to SHELL_GRAB_DIR when that is set. Otherwise it goes to a temporary
    // folder removed at the end of the test.
    const QString grab = qEnvironmentVariableIsSet("SHELL_GRAB_DIR")
                             ? qEnvironmentVariable("SHELL_GRAB_DIR") + QStringLiteral("/message-list.png")
                             : dir.filePath(QStringLiteral("message-list.png"));
    EXPECT_TRUE(KitImage::grabToPng(window.get(), grab));

    // The select button opens the message's page in the app.
    KitTesting::tap(open->selectBtnView);
    EXPECT_EQ(starter->calls.size(), 1);
    // The select button starts the app at the message's address, bill.html.
    EXPECT_TRUE(starter->calls.first().endsWith(QStringLiteral("#bill.html")));

    // Deleting is refused while a row is open; tapping it again folds it.
    EXPECT_FALSE(page->commitDeletion(2));
    KitTesting::tap(page->cellForRow(0));
    TestKit::processEvents();
    EXPECT_FALSE(page->isOpen());
    EXPECT_EQ(unread(), 2); // read once only

    // Another row without a subtitle: "消息查询".
    KitTesting::tap(page->cellForRow(1));
    TestKit::processEvents();
    EXPECT_EQ(page->cellForRow(1)->selectBtnView->text(), QStringLiteral("消息查询"));
    EXPECT_EQ(unread(), 1);
    KitTesting::tap(page->cellForRow(1));
    TestKit::processEvents();

    // A left swipe offers deletion; the unread count follows what is left.
    AppMsgListCell *last = page->cellForRow(2);
    // Press at x 250 and release at x 150: a 100-pixel drag to the left.
    QTest::mousePress(last, Qt::LeftButton, {}, QPoint(250, 30));
    QTest::mouseRelease(last, Qt::LeftButton, {}, QPoint(150, 30));
    ASSERT_TRUE(last->deleteButton->isVisible());
    KitTesting::tap(last->deleteButton);
    TestKit::processEvents();
    EXPECT_EQ(page->numberOfRows(), 2);
    // Rows 0 and 1 were read, so deleting the unread third leaves 0.
    EXPECT_EQ(unread(), 0);

    // Made again: the opened messages are there and read.
    navigation->popViewController(false);
    TestKit::processEvents();
    KZAppMsgViewController *again = openPage();
    ASSERT_EQ(again->numberOfRows(), 2);
    EXPECT_TRUE(again->cellForRow(0)->isRead);
    EXPECT_TRUE(again->cellForRow(1)->isRead);
}

// A long list reads and makes only the rows on the screen; a tap fills its
// row again, reads that message alone, and moves the rows below without
// making them anew.
TEST_F(MessageList, ALongListMakesOnlyTheRowsOnTheScreen)
{
    // 500 messages, each with six times its text so that an opened row grows.
    QList<KZAppMsgModel> many;
    for (int i = 0; i < 500; ++i)
        many << message(QStringLiteral("账单%1").arg(i), QStringLiteral("本月电费账单已出，请按时缴纳。").repeated(6),
                        QStringLiteral("bill.html"));
    store(many);
    KZAppMsgViewController *page = openPage();
    ASSERT_EQ(page->numberOfRows(), 500);
    EXPECT_LT(page->loadedRows(), 100);
    // Folded rows are 60 pixels high. A 600-pixel table, for example, gives 600 / 60 + 1 = 11
    // rows. At most one more cell may exist, and row onScreen + 1 must have none.
    const int onScreen = page->dataTableView()->height() / 60 + 1;
    EXPECT_LE(page->findChildren<AppMsgListCell *>().size(), onScreen + 1);
    ASSERT_TRUE(page->cellForRow(0));
    EXPECT_FALSE(page->cellForRow(onScreen + 1));

    AppMsgListCell *second = page->cellForRow(1);
    ASSERT_TRUE(second);
    // Opening row 0 must reuse the cell of row 1 and move it down by the open height minus 60. An
    // open height of 140 would move it 80 pixels.
    const int secondTop = second->y();
    KitTesting::tap(page->cellForRow(0));
    TestKit::processEvents();
    ASSERT_TRUE(page->isOpen());
    EXPECT_EQ(page->cellForRow(1), second);
    EXPECT_EQ(second->y(), secondTop + page->heightForRow(0) - 60);
    EXPECT_EQ(second->msgNameLab->text(), QStringLiteral("【账单1】"));
    EXPECT_TRUE(page->cellForRow(0)->msgContentLab->wordWrap());
    EXPECT_EQ(unread(), 499);
    // Only the opened message has additionInfo set in the store.
    const QList<KZAppMsgModel> stored = KZAppMsgOperation::queryAllAppMsg(kApp, QString());
    EXPECT_TRUE(stored.at(0).additionInfo);
    EXPECT_FALSE(stored.at(1).additionInfo);

    // A row in the middle, read from the table when scrolled to, opens and
    // reads its own message.
    QScrollBar *middle = page->dataTableView()->verticalScrollBar();
    // Scrolls to 15000 pixels (row 250 at 60 pixels each). Row 252 is then on screen, and fewer
    // than 250 rows have been read, so the rows skipped over were not loaded.
    middle->setValue(250 * 60);
    TestKit::processEvents();
    ASSERT_TRUE(page->cellForRow(252));
    EXPECT_EQ(page->cellForRow(252)->msgNameLab->text(), QStringLiteral("【账单252】"));
    KitTesting::tap(page->cellForRow(252));
    TestKit::processEvents();
    EXPECT_EQ(page->selectedIndex(), 252);
    EXPECT_TRUE(KZAppMsgOperation::queryAllAppMsg(kApp, QString()).at(252).additionInfo);
    EXPECT_EQ(unread(), 498);
    EXPECT_LT(page->loadedRows(), 250);

    // At the end of the list its last rows are made, with their own texts.
    QScrollBar *bar = page->dataTableView()->verticalScrollBar();
    // At the bottom the last row has a cell with its own title, row 0 has none, and the cell count
    // stays near one screen.
    bar->setValue(bar->maximum());
    TestKit::processEvents();
    ASSERT_TRUE(page->cellForRow(499));
    EXPECT_EQ(page->cellForRow(499)->msgNameLab->text(), QStringLiteral("【账单499】"));
    EXPECT_FALSE(page->cellForRow(0));
    EXPECT_LE(page->findChildren<AppMsgListCell *>().size(), onScreen + 2);
}

TEST_F(MessageList, CentreRowBadge)
{
    KZMsgCenterCell cell;
    // The cell is sized to the window width and a height of 73.
    cell.resize(MainWindow::kWidth, 73);
    struct Row {
        qint64 number;
        bool shown;
        const char *text;
    } rows[] = {{0, false, ""}, {1, true, "1"}, {99, true, "99"}, {100, true, "99+"}};
    for (const Row &row : rows) {
        cell.setUnreadNumber(row.number);
        EXPECT_EQ(!cell.badageView->isHidden(), row.shown) << row.number;
        if (row.shown) {
            EXPECT_EQ(cell.badageView->text(), QLatin1String(row.text));
        }
    }
}

TEST_F(MessageList, ThePortalOpensTheMessageCentre)
{
    // The portal services are installed first. Opening the centre then starts the MsgCenter app
    // once and records it as the open app.
    KZPortalEntry::installPortalServices();
    KZPortalServices::openMessageCentre(navigation);
    ASSERT_EQ(starter->calls.size(), 1);
    EXPECT_TRUE(starter->calls.first().contains(QStringLiteral("MsgCenter")));
    EXPECT_EQ(GlobalData::shareInstance().openAppId, QStringLiteral("MsgCenter"));
}
