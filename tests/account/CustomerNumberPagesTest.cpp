// The customer-number pages against the test platform's demo account: the
// categories, the list, the detail page's default and unbind, the result
// page, and the switch sheet.

#include "AccountPagesFixture.h"
#include "DemoPlatform.h"
#include "SessionNotifications.h"

#include "AccountDetailCell.h"
#include "AccountInfoCell.h"
#include "KZAccountCategoryViewController.h"
#include "KZAccountDetailViewController.h"
#include "KZAccountInfoViewController.h"
#include "KZLoginViewController.h"
#include "KZSessionStart.h"
#include "KZUserSwitchView.h"
#include "TableView.h"
#include "TextFit.h"
#include "UserInfoOperations.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>

namespace {

using testplatform::Answer;

// Relative service paths. Tests pass them through servicePath when waiting on the platform, and
// pass them bare to lastBody and sent.
const QString kList = QStringLiteral("extuser/getAccountList.do");
const QString kSetDefault = QStringLiteral("extuser/setDefault.do");
const QString kUnbind = QStringLiteral("extuser/removeBinding.do");
using DemoPlatform::kBehaviour;

class CustomerNumberPagesTest : public AccountPagesTest {
protected:
    // Marks the session logged in as demo-user-1. The tests expect that id in every request body,
    // and the logged-in list request carries userType 1002.
    void logIn()
    {
        GlobalData &state = GlobalData::shareInstance();
        state.isLogin = true;
        state.loginSucId = QStringLiteral("demo-user-1");
        state.nameCode = QStringLiteral("13800000000");
    }

    // The categories page on the "mine" stack with its first answer in.
    KZAccountCategoryViewController *openCategories(int answers = 1)
    {
        // Opens a fresh window, pushes a new categories page, and waits for its list request to be
        // sent.
        openWindow();
        auto *page = push(new KZAccountCategoryViewController);
        // answers is the total number of list requests the platform must have seen. It is more
        // than 1 only when earlier requests in the same test already count. A timeout of 5000 ms
        // returns nullptr, so callers stop with ASSERT_TRUE.
        if (!platform.waitForRequests(servicePath(kList), answers, 5000))
            return nullptr;
        // The page is ready once it has data, its HUD is gone, or the HUD shows a message. An
        // empty-state answer leaves dataArray unset, so waiting for data alone would time out on
        // failures.
        if (!TestKit::waitUntil([page] {
                return page->dataArray().has_value() || !page->progressHUD() ||
                       !page->progressHUD()->labelText().isEmpty();
            }))
            return nullptr;
        TestKit::processEvents();
        return page;
    }

    // Reads one label from every visible AccountInfoCell in row order. This lets a test compare a
    // whole column with a list.
    static QStringList rowTexts(TableView *table, int column)
    {
        QStringList texts;
        for (QWidget *widget : table->visibleCells()) {
            auto *cell = qobject_cast<AccountInfoCell *>(widget);
            // Column 0 is the number label, 1 the default marker, and any other value the name
            // label.
            QLabel *label = column == 0 ? cell->consNoLab() : column == 1 ? cell->defaultLab() : cell->consNameLab();
            texts.append(label->text());
        }
        return texts;
    }

    // From the categories page to the detail page of one number.
    KZAccountDetailViewController *openDetail(KZAccountCategoryViewController *categories, int category, int row)
    {
        // Each step waits for the next page to be on top. Selecting a row before its page is shown
        // would act on the wrong page.
        categories->selectRow(category);
        // Returns nullptr if the list page never arrives, so callers can assert instead of
        // crashing.
        auto *list = waitForTop<KZAccountInfoViewController>();
        if (!list)
            return nullptr;
        list->selectRow(row);
        return waitForTop<KZAccountDetailViewController>();
    }

    // Searches the session's grouped numbers in GlobalData. An unset consnoArr counts as no
    // groups. It returns the shared record itself, so tests can compare identity with a page's
    // records.
    static std::shared_ptr<UserInfoModel> inList(const QString &number)
    {
        const auto &groups = GlobalData::shareInstance().consnoArr;
        // value_or copies an empty list when no list has arrived yet, so the loops simply find
        // nothing.
        for (const auto &group : groups.value_or(QList<GlobalData::ConsNoGroup>())) {
            for (const auto &user : group.accountContent) {
                if (user->userId == number)
                    return user;
            }
        }
        return nullptr;
    }

    // Reads the stored table rather than memory, so a test can show a default was written to
    // storage. A missing number reads as not default.
    static bool storedDefault(const QString &number)
    {
        for (const auto &user : UserInfoOperations::queryAllUserInfo()) {
            if (user->userId == number)
                return user->isDefault;
        }
        return false;
    }
};

// Walks categories → list → detail for the demo account's resident number 3200000001. It checks
// the request body, each page's labels and placement, and saves two screenshots.
TEST_F(CustomerNumberPagesTest, CategoriesListAndDetailShowTheDemoNumbers)
{
    logIn();
    auto *categories = openCategories();
    ASSERT_TRUE(categories);
    EXPECT_EQ(categories->myNavTitle()->text(), QStringLiteral("应用账号类别"));
    // The list request is sent with the logged-in user's id and userType 1002.
    const QJsonObject body = lastBody(kList);
    EXPECT_EQ(member(body, "userId"), QStringLiteral("demo-user-1"));
    EXPECT_EQ(member(body, "userType"), QStringLiteral("1002"));
    ASSERT_EQ(categories->dataArray()->size(), 2);
    EXPECT_TRUE(categories->dataTableView()->isVisible());
    EXPECT_FALSE(categories->noDataLab()->isVisible());
    // Columns 0 and 2 of the categories page show each category's name and count. Column 1, the
    // default marker, is empty for categories.
    EXPECT_EQ(rowTexts(categories->dataTableView(), 0),
              (QStringList{QStringLiteral("居民用电"), QStringLiteral("企业用电")}));
    EXPECT_EQ(rowTexts(categories->dataTableView(), 1), (QStringList{QString(), QString()}));
    EXPECT_EQ(rowTexts(categories->dataTableView(), 2), (QStringList{QStringLiteral("1"), QStringLiteral("1")}));

    categories->selectRow(0);
    auto *list = waitForTop<KZAccountInfoViewController>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->myNavTitle()->text(), QStringLiteral("居民用电"));
    EXPECT_EQ(rowTexts(list->dataTableView(), 0), QStringList{QStringLiteral("3200000001")});
    EXPECT_EQ(rowTexts(list->dataTableView(), 1), QStringList{QStringLiteral("(默认)")});
    EXPECT_EQ(rowTexts(list->dataTableView(), 2), QStringList{QStringLiteral("家")});
    // The list table is sized to its single row plus 30 points below it. describeLab starts at y
    // 74, right under it.
    EXPECT_EQ(list->dataTableView()->geometry(), QRect(0, 0, MainWindow::kWidth, 44 + 30));
    EXPECT_EQ(list->describeLab()->geometry(), QRect(20, 74, 280, 20));
    EXPECT_EQ(list->describeLab()->text(), QStringLiteral("账号可以在应用内自由切换，不用重复登录。"));
    // The page holds the session's own records.
    EXPECT_EQ(list->dataArray().first().get(), inList(QStringLiteral("3200000001")).get());

    list->selectRow(0);
    auto *detail = waitForTop<KZAccountDetailViewController>();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->myNavTitle()->text(), QStringLiteral("3200000001"));
    // 3200000001 is already the default, so its detail page hides the default button. The delete
    // button then sits at the default button's place, y 263.
    EXPECT_FALSE(detail->defaultBtn()->isVisible());
    EXPECT_EQ(detail->deleteBtn()->geometry().y(), 263);
    QStringList fields;
    for (QWidget *widget : detail->dataTableView()->visibleCells()) {
        auto *cell = qobject_cast<AccountDetailCell *>(widget);
        fields.append(cell->describeLab()->text() + cell->nameLab()->text());
    }
    EXPECT_EQ(fields, (QStringList{QStringLiteral("户号：3200000001"), QStringLiteral("昵称：家")}));

    EXPECT_TRUE(KitImage::grabToPng(window.get(), KitTesting::screenshotPath(QStringLiteral("number_detail"))));
    mineStack->popViewController(false);
    TestKit::processEvents();
    EXPECT_TRUE(KitImage::grabToPng(window.get(), KitTesting::screenshotPath(QStringLiteral("number_list"))));
}

// Makes the work-type number 3200000002 the default. The first alert answer must send nothing. The
// second must send setDefault, return to the categories page, and update memory, storage and the
// session's current number.
TEST_F(CustomerNumberPagesTest, SettingADefaultMarksOnlyItsTypeAndReturnsToTheCategories)
{
    logIn();
    auto *categories = openCategories();
    ASSERT_TRUE(categories);
    // Category 1, row 0 is the work-type number, which is not the default.
    auto *detail = openDetail(categories, 1, 0);
    ASSERT_TRUE(detail);
    ASSERT_TRUE(detail->defaultBtn()->isVisible());
    // With a nickname row and the default button shown, the default button sits at y 263 and the
    // delete button 60 points lower, at 323.
    EXPECT_EQ(detail->defaultBtn()->geometry(), QRect(20, 263, MainWindow::kWidth - 40, 40));
    EXPECT_EQ(detail->deleteBtn()->geometry().y(), 323);

    // "取消" sends nothing.
    KitTesting::tap(detail->defaultBtn());
    ASSERT_TRUE(TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); }));
    // Tag 10 identifies the set-default alert. The test fails if another alert is up instead.
    EXPECT_EQ(KitTesting::visibleAlert()->tag, 10);
    EXPECT_EQ(KitTesting::visibleAlert()->buttons, (QStringList{QStringLiteral("取消"), QStringLiteral("确定")}));
    EXPECT_EQ(answerAlert(QStringLiteral("取消")), QStringLiteral("确定要设为默认？"));
    TestKit::processEvents();
    // The first answer must not have sent any request to the set-default path.
    EXPECT_TRUE(sent(kSetDefault).isEmpty());

    KitTesting::tap(detail->defaultBtn());
    answerAlert(QStringLiteral("确定"));
    // The result is reported with flag 1 and the message shown. The page then pops back to the
    // categories page.
    const auto result = waitForResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->flag, 1);
    EXPECT_EQ(result->result, QStringLiteral("设置默认成功"));
    ASSERT_TRUE(TestKit::waitUntil(
        [&] { return mineStack->topViewController() == categories && !mineStack->isTransitioning(); }));
    // Only the root and the categories page remain, so the detail and list pages were both popped.
    EXPECT_EQ(mineStack->viewControllers().size(), 2);

    const QJsonObject body = lastBody(kSetDefault);
    EXPECT_EQ(member(body, "userId"), QStringLiteral("demo-user-1"));
    EXPECT_EQ(member(body, "account"), QStringLiteral("3200000002"));
    // atype carries the chosen number's type, "2" for the work number, so the platform can scope
    // the default to that type.
    EXPECT_EQ(member(body, "atype"), QStringLiteral("2"));
    EXPECT_EQ(member(body, "userType"), QStringLiteral("1002"));
    // Memory and table: the chosen number is the default of its type, the
    // other type keeps its own default.
    EXPECT_TRUE(inList(QStringLiteral("3200000002"))->isDefault);
    EXPECT_TRUE(inList(QStringLiteral("3200000001"))->isDefault);
    EXPECT_TRUE(storedDefault(QStringLiteral("3200000002")));
    EXPECT_TRUE(storedDefault(QStringLiteral("3200000001")));
    // The session switches to the new default: both its number and its type are updated.
    const GlobalData &state = GlobalData::shareInstance();
    EXPECT_EQ(state.publicUserId, QStringLiteral("3200000002"));
    EXPECT_EQ(state.bindAccountType, QStringLiteral("2"));

    // A new list (as after a restart) says the same.
    DataSpy<std::monostate> listed;
    // A direct list request, bypassing the pages, rebuilds consnoArr from the platform. The
    // defaults must survive that rebuild.
    KZHttpRequest::getAccountListWithBlock(listed.callback(), kList,
                                           QJsonObject{{QStringLiteral("userId"), state.loginSucId},
                                                       {QStringLiteral("userType"), QStringLiteral("1002")}});
    ASSERT_TRUE(listed.wait());
    ASSERT_TRUE(listed.ok());
    EXPECT_TRUE(inList(QStringLiteral("3200000002"))->isDefault);
    EXPECT_TRUE(inList(QStringLiteral("3200000001"))->isDefault);
}

TEST_F(CustomerNumberPagesTest, ANewDefaultClearsTheOtherDefaultOfItsType)
{
    logIn();
    // A second number of the work type, not the default.
    DataSpy<std::monostate> bound;
    // Binds a second work-type number, 3200000003, straight through the request layer. The list
    // opened next then holds two numbers of type 2.
    KZHttpRequest::bindAccountWithBlock(bound.callback(), QStringLiteral("extuser/bindingAccount.do"),
                                        QJsonObject{{QStringLiteral("userId"), QStringLiteral("demo-user-1")},
                                                    {QStringLiteral("atype"), QStringLiteral("2")},
                                                    {QStringLiteral("account"), QStringLiteral("3200000003")},
                                                    {QStringLiteral("nickName"), QStringLiteral("分店")},
                                                    {QStringLiteral("userType"), QStringLiteral("1002")}});
    ASSERT_TRUE(bound.wait());
    ASSERT_TRUE(bound.ok());
    auto *categories = openCategories();
    ASSERT_TRUE(categories);
    ASSERT_TRUE(inList(QStringLiteral("3200000002")) && inList(QStringLiteral("3200000003")));
    // The first work number becomes the default, then the second.
    for (const int row : {0, 1}) {
        // Each pass opens the detail page from category 1 again, because a successful set-default
        // returns to the categories page.
        auto *detail = openDetail(categories, 1, row);
        ASSERT_TRUE(detail);
        ASSERT_EQ(detail->myNavTitle()->text(), row == 0 ? QStringLiteral("3200000002") : QStringLiteral("3200000003"));
        KitTesting::tap(detail->defaultBtn());
        answerAlert(QStringLiteral("确定"));
        ASSERT_TRUE(waitForResult());
        ASSERT_TRUE(TestKit::waitUntil(
            [&] { return mineStack->topViewController() == categories && !mineStack->isTransitioning(); }));
    }

    // One default per type: in memory, in the table and on the platform.
    EXPECT_TRUE(inList(QStringLiteral("3200000003"))->isDefault);
    // Setting 3200000003 as default cleared 3200000002, while 3200000001, of the other type, keeps
    // its default.
    EXPECT_FALSE(inList(QStringLiteral("3200000002"))->isDefault);
    EXPECT_TRUE(inList(QStringLiteral("3200000001"))->isDefault);
    EXPECT_TRUE(storedDefault(QStringLiteral("3200000003")));
    EXPECT_FALSE(storedDefault(QStringLiteral("3200000002")));
    EXPECT_TRUE(storedDefault(QStringLiteral("3200000001")));
    // The session's current number follows the latest default.
    EXPECT_EQ(GlobalData::shareInstance().publicUserId, QStringLiteral("3200000003"));
}

// Unbinding the number in use must report flag 2 and refetch the list. It must also send a
// behaviour record and drop the number from memory, storage and the session.
TEST_F(CustomerNumberPagesTest, UnbindingTheNumberInUseRebuildsTheList)
{
    logIn();
    auto *categories = openCategories();
    ASSERT_TRUE(categories);
    GlobalData &state = GlobalData::shareInstance();
    // The demo account starts with 3200000001 in use. This is the number the test unbinds.
    ASSERT_EQ(state.publicUserId, QStringLiteral("3200000001"));
    auto *detail = openDetail(categories, 0, 0);
    ASSERT_TRUE(detail);
    KitTesting::tap(detail->deleteBtn());
    EXPECT_EQ(answerAlert(QStringLiteral("确定")), QStringLiteral("确定要解绑当前户号？"));
    const auto result = waitForResult();
    ASSERT_TRUE(result);
    // Flag 2 is the unbind result, unlike 1 for set-default.
    EXPECT_EQ(result->flag, 2);
    EXPECT_EQ(result->result, QStringLiteral("户号解绑成功"));
    ASSERT_TRUE(TestKit::waitUntil(
        [&] { return mineStack->topViewController() == categories && !mineStack->isTransitioning(); }));

    const QJsonObject body = lastBody(kUnbind);
    EXPECT_EQ(member(body, "userId"), QStringLiteral("demo-user-1"));
    EXPECT_EQ(member(body, "account"), QStringLiteral("3200000001"));
    EXPECT_EQ(member(body, "userType"), QStringLiteral("1002"));
    // The categories page's first list request plus one refetch after the unbind make two.
    ASSERT_TRUE(platform.waitForRequests(servicePath(kList), 2, 5000));
    // After an unbind, a behaviour request is expected with opt_type 104.
    ASSERT_TRUE(platform.waitForRequests(servicePath(kBehaviour), 1, 5000));
    EXPECT_EQ(member(lastBody(kBehaviour), "opt_type"), QStringLiteral("104"));
    // The refetched list arrives asynchronously, so the test waits for the number to leave memory
    // before checking counts.
    ASSERT_TRUE(TestKit::waitUntil([] { return inList(QStringLiteral("3200000001")) == nullptr; }));
    EXPECT_EQ(state.consnoArr->size(), 1);
    // Unbinding the number in use clears the session's number and type. No other number is picked
    // in their place.
    EXPECT_EQ(state.publicUserId, QString());
    EXPECT_EQ(state.bindAccountType, QString());
    QStringList stored;
    for (const auto &user : UserInfoOperations::queryAllUserInfo())
        stored.append(user->userId);
    // Only the other demo number is left in storage.
    EXPECT_EQ(stored, QStringList{QStringLiteral("3200000002")});
    // The categories page keeps the records of its last answer.
    EXPECT_EQ(categories->dataArray()->size(), 2);
}

// Each row queues one answer for the list request and opens a categories page. The answers are
// empty data, a platform failure, an HTTP 500 and silence. Each must leave the empty state up with
// the right text, and that text must fit its label.
TEST_F(CustomerNumberPagesTest, EmptyListAndFailureShowTheEmptyState)
{
    struct Row {
        const char *name;
        Answer answer;
        QString notice;
        QString emptyText; // a failure says why, never "暂无数据"
        // The answer deadline applied for the row. Only the silent row shortens it, to 1 second,
        // so its timeout fires quickly.
        int deadlineSeconds = 300;
    };
    const QString failed = QStringLiteral("获取用电户号列表失败");
    const Row rows[] = {
        {.name = "no numbers",
         .answer = Answer::json(
             QJsonObject{{QStringLiteral("succ"), true},
                         {QStringLiteral("result"), QJsonObject{{QStringLiteral("code"), QStringLiteral("000000")},
                                                                {QStringLiteral("typeCount"), 0},
                                                                {QStringLiteral("data"), QJsonArray()}}}}),
         .notice = QString(),
         .emptyText = QStringLiteral("暂无数据")},
        {.name = "platform refuses",
         .answer = Answer::failure(QStringLiteral("2000000"), QStringLiteral("服务繁忙")),
         .notice = QStringLiteral("服务繁忙"),
         .emptyText = QStringLiteral("服务繁忙")},
        {.name = "server down", .answer = Answer::raw(500, "down"), .notice = failed, .emptyText = failed},
        {.name = "no answer in time",
         .answer = Answer::silence(),
         .notice = failed,
         .emptyText = failed,
         .deadlineSeconds = 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Sets the answer deadline before the page is opened, so the list request made in
        // openCategories uses it.
        ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kAnswerDeadlineSeconds),
                                                  QString::number(row.deadlineSeconds)));
        platform.queueAnswer(servicePath(kList), row.answer);
        // The platform counts list requests from every earlier row, so the row waits for one more
        // than were already sent.
        auto *page = openCategories(int(sent(kList).size()) + 1);
        ASSERT_TRUE(page);
        EXPECT_TRUE(TestKit::waitUntil([&] { return hudText(page) == row.notice; }));
        EXPECT_FALSE(page->dataTableView()->isVisible());
        EXPECT_TRUE(page->emptyImgView()->isVisible());
        EXPECT_TRUE(page->noDataLab()->isVisible());
        EXPECT_EQ(page->noDataLab()->text(), row.emptyText);
        QStringList cut;
        TextFit::checkLabel(page->noDataLab(), cut);
        EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
        // No logIn here, and the request carries userType 1003 rather than the 1002 of the
        // logged-in tests.
        EXPECT_EQ(member(lastBody(kList), "userType"), QStringLiteral("1003"));
        // Closing the window before the next row gives each row a fresh page and no leftover HUD.
        window.reset();
        TestKit::processEvents();
    }
    // Puts the deadline back to 300 seconds, so the silent row's 1 second does not carry into
    // later tests.
    AppConfig::shared().setValue(QLatin1String(AppConfig::kAnswerDeadlineSeconds), QStringLiteral("300"));
}

// With the list request never answered, the back button must still pop the page. No spinner may be
// left on the stack.
TEST_F(CustomerNumberPagesTest, WhileTheListIsAwaitedThePageCanBeLeft)
{
    logIn();
    // setAnswer makes every list request silent, unlike queueAnswer, which applies to one request.
    platform.setAnswer(servicePath(kList), Answer::silence());
    openWindow();
    QPointer<KZAccountCategoryViewController> page = push(new KZAccountCategoryViewController);
    ASSERT_TRUE(platform.waitForRequests(servicePath(kList), 1, 5000));
    // The spinner is up while the request is pending.
    ASSERT_TRUE(page->progressHUD());
    // Nothing is said under the spinner before an answer.
    EXPECT_FALSE(page->noDataLab()->isVisible());
    EXPECT_FALSE(page->emptyImgView()->isVisible());

    // The tap goes through the window, the way a user's tap would, to the navigation bar's left
    // widget.
    KitTesting::tapThroughWindow(mineStack->navigationBar()->leftWidget());
    ASSERT_TRUE(TestKit::waitUntil([&] { return page.isNull(); }));
    EXPECT_EQ(mineStack->viewControllers().size(), 1);
    // The popped page's HUD must go with it, not stay over the root page.
    EXPECT_TRUE(KitTesting::visibleHuds(mineStack).isEmpty());
}

// The set-default request is sent and the detail page is popped before the answer. The answer must
// still update the session and must not bring the popped page back.
TEST_F(CustomerNumberPagesTest, ADetailPageGoneBeforeTheAnswerIsLeftAlone)
{
    logIn();
    auto *categories = openCategories();
    ASSERT_TRUE(categories);
    QPointer<KZAccountDetailViewController> detail = openDetail(categories, 1, 0);
    ASSERT_TRUE(detail);
    // Calls the request directly, skipping the alert, so the pop can happen while the request is
    // in flight.
    detail->setDefaultRequest();
    // Pops without animation, so the page is gone before the platform answers.
    mineStack->popToRootViewController(false);
    ASSERT_TRUE(platform.waitForRequests(servicePath(kSetDefault), 1, 5000));
    // The answer is still applied to the session after its page has gone.
    ASSERT_TRUE(
        TestKit::waitUntil([] { return GlobalData::shareInstance().publicUserId == QStringLiteral("3200000002"); }));
    TestKit::processEvents();
    // processEvents runs deferred deletions, so the QPointer shows the detail page really was
    // destroyed.
    EXPECT_TRUE(detail.isNull());
    EXPECT_EQ(mineStack->viewControllers().size(), 1);
}

// placementFor computes the detail page's rects from two flags. A nickname adds a 44-point table
// row (74 → 118) and moves everything below down by 44. Not being default adds the default button
// and pushes delete down 60 (263 → 323).
TEST(AccountDetailPlacement, ButtonsByDefaultAndNickname)
{
    struct Row {
        const char *name;
        bool isDefault;
        bool nick;
        QRect defaultBtn;
        int deleteTop;
        int tableHeight;
        QRect describe;
    };
    constexpr int W = MainWindow::kWidth;
    // When the number is already default, defaultBtn is an empty QRect rather than a hidden
    // position.
    for (const Row &row : {
             Row{"not default, nickname", false, true, QRect(20, 263, W - 40, 40), 323, 118, QRect(20, 108, 280, 20)},
             Row{"default, nickname", true, true, QRect(), 263, 118, QRect(20, 108, 280, 20)},
             Row{"not default, no nickname", false, false, QRect(20, 219, W - 40, 40), 279, 74,
                 QRect(20, 64, W - 40, 20)},
             Row{"default, no nickname", true, false, QRect(), 219, 74, QRect(20, 64, W - 40, 20)},
         }) {
        SCOPED_TRACE(row.name);
        // Pure geometry: no window or page is needed to check the rules.
        const auto placement = KZAccountDetailViewController::placementFor(row.isDefault, row.nick);
        EXPECT_EQ(placement.defaultBtn, row.defaultBtn);
        EXPECT_EQ(placement.deleteBtn, QRect(20, row.deleteTop, W - 40, 40));
        EXPECT_EQ(placement.table, QRect(0, 0, W, row.tableHeight));
        EXPECT_EQ(placement.describeLab, row.describe);
    }
}

// geometryFor makes the sheet 90 + 45 × count tall (1 → 135, 3 → 225, 5 → 315). Button i sits at
// 25 + 45 × i. Cancel sits 10 points below the last button, e.g. 25 + 45 + 10 = 80 for one.
TEST(UserSwitchGeometry, SheetHeightAndButtonTops)
{
    struct Row {
        const char *name;
        int count;
        int height;
        QList<int> tops;
        int cancelTop;
    };
    for (const Row &row : {Row{"one", 1, 135, {25}, 80}, Row{"three", 3, 225, {25, 70, 115}, 170},
                           Row{"five", 5, 315, {25, 70, 115, 160, 205}, 260}}) {
        SCOPED_TRACE(row.name);
        // The sheet is anchored to the bottom of a 320 × 568 area. Its top is 568 minus its
        // height.
        const auto geometry = KZUserSwitchView::geometryFor(row.count, 320, 568);
        EXPECT_EQ(geometry.sheet, QRect(0, 568 - row.height, 320, row.height));
        QList<int> tops;
        for (const QRect &button : geometry.buttons) {
            tops.append(button.y());
            EXPECT_EQ(button.size(), QSize(300, 40));
        }
        EXPECT_EQ(tops, row.tops);
        // Cancel shares the user buttons' 300 × 40 size, at x 10.
        EXPECT_EQ(geometry.cancel, QRect(10, row.cancelTop, 300, 40));
    }
}

// Two stored numbers with the same name but different types must each switch to their own number
// and type when tapped. With nothing stored, only an alert shows and a tap dismisses the sheet.
TEST_F(CustomerNumberPagesTest, SwitchSheetMatchesTheTappedRow)
{
    // The same userName on both records means the sheet must tell them apart by row, not by name.
    for (const auto &[number, type] : {std::pair{"3200000011", "1"}, std::pair{"3200000012", "2"}}) {
        UserInfoModel user;
        user.userId = QLatin1String(number);
        user.userName = QStringLiteral("同名");
        user.aType = QLatin1String(type);
        user.roleType = QStringLiteral("1");
        // Stored straight into the table, so the sheet reads them without any list request.
        ASSERT_TRUE(UserInfoOperations::addUserInfo(user));
    }
    openWindow();
    int switches = 0;
    QObject observer;
    // Counts account-switch notifications. observer is owned by the test, so the observation is
    // scoped to it.
    NotificationCenter::defaultCenter().addObserver(&observer, QLatin1String(SessionNotifications::kAccountSwitch),
                                                    [&](const Notification &) { ++switches; });
    QPointer<KZUserSwitchView> sheet = new KZUserSwitchView(QRect(0, 0, MainWindow::kWidth, MainWindow::kHeight));
    window->presentOverlay(sheet);
    ASSERT_EQ(sheet->userButtons().size(), 2);
    // Two users give a bottom view of 90 + 45 × 2 = 180 points.
    EXPECT_EQ(sheet->buttomView()->geometry(), QRect(0, MainWindow::kHeight - 180, MainWindow::kWidth, 180));
    // Tapping the first button switches to 3200000011 with type 1. One notification is posted and
    // the sheet goes away.
    KitTesting::tap(sheet->userButtons().first());
    TestKit::processEvents();
    EXPECT_EQ(switches, 1);
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
    const GlobalData &state = GlobalData::shareInstance();
    EXPECT_EQ(state.publicUserId, QStringLiteral("3200000011"));
    EXPECT_EQ(state.bindAccountType, QStringLiteral("1"));

    // No stored number: only the alert; a touch removes the view.
    UserInfoOperations::clearAllUser();
    // Reassigning the QPointer lets the checks below follow the new sheet. The first one is
    // already hidden or deleted.
    sheet = new KZUserSwitchView(QRect(0, 0, MainWindow::kWidth, MainWindow::kHeight));
    window->presentOverlay(sheet);
    EXPECT_TRUE(sheet->userButtons().isEmpty());
    EXPECT_FALSE(sheet->buttomView()->isVisible());
    ASSERT_TRUE(KitTesting::visibleAlert().has_value());
    EXPECT_EQ(KitTesting::visibleAlert()->title, QStringLiteral("温馨提示"));
    // The alert's message says no user is bound.
    EXPECT_EQ(answerAlert(), QStringLiteral("没有绑定任何用户"));
    // A tap on the sheet itself removes it. No second switch notification is posted.
    KitTesting::tap(sheet);
    TestKit::processEvents();
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
    EXPECT_EQ(switches, 1);
}

// Each row pushes a result page with a flag and an optional record. It then checks the title, the
// field line count, the tip, the greeting's top and that the picture shows.
TEST_F(CustomerNumberPagesTest, ResultPageLinesByFlag)
{
    openWindow();
    struct Row {
        const char *name;
        int flag;
        bool record;
        QString nickName;
        QString title;
        int greetingTop;
        int lines;
        bool tip;
    };
    // The pages stay until popped.
    const TestKit::ScopedOverride stay = TestKit::overrideBindReturnMilliseconds(60000);
    // Flag 0 with a record shows one line per filled field, 4 with a nickname and 3 without. Flag
    // 3 has no tip and puts the greeting at 110. Flag 9 gets no title and no greeting.
    for (const Row &row :
         {Row{"bound with a nickname", 0, true, QStringLiteral("家"), QStringLiteral("绑定户号成功"), 230, 4, true},
          Row{"bound without a nickname", 0, true, QString(), QStringLiteral("绑定户号成功"), 230, 3, true},
          Row{"bound, no record", 0, false, QString(), QStringLiteral("绑定户号成功"), 230, 0, true},
          Row{"password changed", 3, false, QString(), QStringLiteral("更改密码成功"), 110, 0, false},
          Row{"out of range", 9, false, QString(), QString(), -1, 0, false}}) {
        SCOPED_TRACE(row.name);
        // A new page per row. Popping to root after each row deletes it.
        auto *page = new KZBindSuccessViewController;
        page->setSuccessFlag(row.flag);
        if (row.record) {
            auto user = std::make_shared<UserInfoModel>();
            user->userId = QStringLiteral("3200000001");
            user->nickName = row.nickName;
            page->setUserInfo(user);
        }
        push(page);
        EXPECT_EQ(page->myNavTitle()->text(), row.title);
        EXPECT_EQ(page->fieldLabels().size(), row.lines);
        EXPECT_EQ(page->tipLab() != nullptr, row.tip);
        // The greeting label may not exist, for instance for flag 9. −1 then stands for its
        // absence.
        EXPECT_EQ(page->congratulateLab() ? page->congratulateLab()->y() : -1, row.greetingTop);
        EXPECT_TRUE(page->picture()->isVisible());
        // Only the fullest page is screenshotted, once the push animation has ended.
        if (row.flag == 0 && row.lines == 4) {
            TestKit::waitUntil([this] { return !mineStack->isTransitioning(); });
            EXPECT_TRUE(KitImage::grabToPng(window.get(), KitTesting::screenshotPath(QStringLiteral("result_page"))));
        }
        mineStack->popToRootViewController(false);
        TestKit::processEvents();
    }
}

} // namespace
