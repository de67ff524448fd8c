// The "mine" tab, the personal page with the avatar chain and its upload, the
// avatar step of registration and the node switch, against the test
// platform's demo data.

#include "AccountNotifications.h"
#include "AccountOverrides.h"
#include "NetFixture.h"
#include "SessionNotifications.h"

#include "DemoData.h"
#include "GlobalData.h"
#include "KZAccountHooks.h"
#include "KZAppOperations.h"
#include "KZAreaOperations.h"
#include "KZAvatarChooser.h"
#include "KZAvatarStore.h"
#include "KZCropperImageViewController.h"
#include "KZFileManager.h"
#include "KZLoginViewController.h"
#include "KZMyselfViewController.h"
#include "KZNodeSwitch.h"
#include "KZNotAvailableViewController.h"
#include "KZPersonnalViewController.h"
#include "KZPictureSource.h"
#include "KZThreeDESCrypt.h"
#include "KZUploadHeadViewController.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "NotificationCenter.h"
#include "SettingCell.h"
#include "TabBarController.h"
#include "ThemeManager.h"
#include "UserDefaults.h"
#include "UserInfoOperations.h"

#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QStyle>

#include <gtest/gtest.h>

namespace {

using testplatform::Answer;

// Drives the "mine" tab, its personal page, the registration avatar step and the node switch
// through real page objects against the test platform, with the picture sources, camera, account
// pages and node hooks replaced by scoped overrides. Each test builds the tab layout with openTabs
// and sets session state through logIn or GlobalData directly. It then taps rows or calls page
// methods and waits with TestKit until stacks settle. Requests are read back from the platform by
// service path, and notifications on the default center are collected in posted. The fixture
// clears the session before and after each test, and NodeSwitchTest adds province rows, a home web
// app and recorded switch steps.
const QString kUpload = QStringLiteral("extuser/uploadUserHead.do");
const QString kAccountId = QStringLiteral("8801");

// Encodes an image to PNG bytes in memory, the form in which these tests store avatars in
// UserDefaults.
QByteArray png(const QImage &image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// Opaque one-colour image; RGB32 has no alpha channel, so reading any pixel gives the fill colour
// back exactly.
QImage solid(QSize size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The tab interface of the app in small: the "mine" page as the root of the
// third tab, inside a bar-less root stack.
class MineTest : public PlatformTest {
protected:
    // Order matters here. The platform base comes first so demo accounts and the node directory
    // load into it. The theme is fixed so colour checks start from White_Blue. The session is
    // cleared so each test starts logged out, whatever an earlier test left.
    void SetUp() override
    {
        PlatformTest::SetUp();
        testplatform::DemoData::loadAccounts(platform);
        testplatform::DemoData::loadNodeDirectory(platform);
        ThemeManager::sharedInstance().setTheme(QStringLiteral("White_Blue"));
        logOut();
        NotificationCenter &center = NotificationCenter::defaultCenter();
        // Both names are appended to posted in the order they arrive, for tests that wait on a
        // head change or a log-off.
        for (const char *name : {SessionNotifications::kLogoffSuccess, AccountNotifications::kHeadChangeSuccess})
            center.addObserver(&observer, QLatin1String(name),
                               [this](const Notification &n) { posted.append(n.name); });
        // Pictures come from the tests, never from a dialog or a camera.
        overrides.push_back(TestKit::overrideAlbumPicker([this](QWidget *, KZPictureSource::Delivery deliver) {
            // Every album pick is counted, but only a non-null nextPicture is delivered, so
            // leaving it null makes a pick that returns nothing.
            ++albumPicks;
            if (!nextPicture.isNull())
                deliver(nextPicture);
        }));
        // cameraPresent starts false, so the camera answer of the sheet finds no device until a
        // test sets it.
        overrides.push_back(TestKit::overrideCameraAvailability([this] { return cameraPresent; }));
        // Unlike the album hook, the camera hook always delivers, even a null picture.
        overrides.push_back(TestKit::overrideCameraPicker(
            [this](QWidget *, KZPictureSource::Delivery deliver) { deliver(nextPicture); }));
        // Album files are looked up under the test's own home folder.
        overrides.push_back(TestKit::overrideAlbumFolder(home.path() + QStringLiteral("/album")));
    }

    void TearDown() override
    {
        // The window and its pages go first, and pending events are run, so they are torn down
        // while the overrides and the observer still hold; clearing overrides then undoes each
        // hook.
        window.reset();
        TestKit::processEvents();
        overrides.clear();
        NotificationCenter::defaultCenter().removeObserver(&observer);
        logOut();
        PlatformTest::TearDown();
    }

    // Clears only the three GlobalData session fields; the UserDefaults entries written by logIn
    // are left as they are.
    static void logOut()
    {
        GlobalData &state = GlobalData::shareInstance();
        state.isLogin = false;
        state.loginSucId = QString();
        state.nameCode = QString();
    }

    // A login as the pages before left it: the kind, the enciphered name and the avatar.
    void logIn(const QString &kind, const QString &name, const QByteArray &avatar)
    {
        // nameCode is the same number for every kind; PersonalRows uses it as the userId of the
        // user row it adds.
        GlobalData &state = GlobalData::shareInstance();
        state.isLogin = true;
        state.loginSucId = kAccountId;
        state.nameCode = QStringLiteral("13800000000");
        UserDefaults &defaults = UserDefaults::standardUserDefaults();
        defaults.setObject(kind, QStringLiteral("ThirdLoginType"));
        // Phone logins keep the name and avatar under keyLastUserId and kLastHeadIcon, and every
        // other kind uses loginouserName and loginheadIcon; the name is stored enciphered with
        // KZThreeDESCrypt.
        const bool phone = kind == QLatin1String("PhoneLogin");
        defaults.setObject(KZThreeDESCrypt::encrypt(name),
                           phone ? QStringLiteral("keyLastUserId") : QStringLiteral("loginouserName"));
        // An empty avatar writes nothing, so the avatar key keeps whatever it held before.
        if (!avatar.isEmpty())
            defaults.setObject(avatar, phone ? QStringLiteral("kLastHeadIcon") : QStringLiteral("loginheadIcon"));
    }

    void openTabs()
    {
        // The window is owned here; tabs, stacks and the page are QPointers, so they read as null
        // once the window has deleted them.
        window = std::make_unique<MainWindow>();
        tabs = new TabBarController;
        portalStack = new NavigationController(new KZBaseViewController);
        mine = new KZMyselfViewController;
        mineStack = new NavigationController(mine);
        // Three tabs with the "mine" stack third, which is why index 2 is selected below.
        tabs->setViewControllers({portalStack, new NavigationController(new KZBaseViewController), mineStack});
        auto *root = new NavigationController(tabs);
        root->setNavigationBarHidden(true);
        window->setRootViewController(root);
        window->show();
        tabs->setSelectedIndex(2);
        // Runs pending events so the page is shown and laid out before a test reads it.
        TestKit::processEvents();
    }

    template <typename Page> Page *waitForTop(NavigationController *stack)
    {
        // There are two waits: first until the top of the stack is a Page, then until the slide
        // ends. If the first wait times out, page stays null, which is why callers assert on the
        // result.
        Page *page = nullptr;
        TestKit::waitUntil([&] { return (page = qobject_cast<Page *>(stack->topViewController())) != nullptr; });
        // Screens are looked at once the slide is over.
        TestKit::waitUntil([stack] { return !stack->isTransitioning(); });
        return page;
    }

    void tapRow(int section, int row)
    {
        // An ASSERT_TRUE here returns only from tapRow; the failure is still recorded, and the
        // calling test carries on.
        SettingCell *cell = mine->cellForRow(section, row);
        ASSERT_TRUE(cell);
        KitTesting::tap(cell);
        TestKit::processEvents();
    }

    // Pushes the personal page on the "mine" stack.
    KZPersonnalViewController *openPersonalPage()
    {
        openTabs();
        tapRow(0, 0);
        return waitForTop<KZPersonnalViewController>(mineStack);
    }

    // Picks nextPicture from the album through the avatar row's sheet.
    KZCropperImageViewController *pickFromAlbum(const std::function<void()> &showSheet)
    {
        // The sheet must show its three buttons in this order; the sheetAnswer indices used in the
        // camera test follow it.
        showSheet();
        TestKit::processEvents();
        const auto buttons = KitTesting::visibleActionSheetButtons();
        EXPECT_TRUE(buttons);
        if (buttons) {
            EXPECT_EQ(*buttons,
                      (QStringList{QStringLiteral("拍照"), QStringLiteral("从相册选择"), QStringLiteral("取消")}));
        }
        EXPECT_TRUE(KitTesting::tapActionSheetButton(QStringLiteral("从相册选择")));
        // Returns null when the album delivers nothing, as when nextPicture is null.
        return waitForTop<KZCropperImageViewController>(mineStack);
    }

    QList<testplatform::RecordedRequest> sent(const QString &path) const
    {
        return platform.requests(servicePath(path));
    }

    // NodeSwitchTest adds its hooks to this same vector, so TearDown undoes them too.
    std::vector<TestKit::ScopedOverride> overrides;
    QObject observer;
    QStringList posted;
    // Picture handed to both pickers; null means the album delivers nothing.
    QImage nextPicture;
    bool cameraPresent = false;
    // Counts calls to the album hook, whether or not a picture was delivered.
    int albumPicks = 0;
    std::unique_ptr<MainWindow> window;
    QPointer<TabBarController> tabs;
    QPointer<NavigationController> portalStack;
    QPointer<NavigationController> mineStack;
    QPointer<KZMyselfViewController> mine;
};

// ---- the tab ----

TEST_F(MineTest, LoggedOutShowsTheWelcomeAndEveryRow)
{
    openTabs();
    EXPECT_EQ(mine->nameLabel()->text(), QStringLiteral("未登录"));
    EXPECT_TRUE(KitTesting::findWidgetWithText(QStringLiteral("欢迎您"), mine));
    // The placeholder comes from avatarPixmap with empty data, so the check holds however the
    // placeholder looks.
    const QImage placeholder = KZAvatarStore::avatarPixmap({}, QSize(45, 45), 5).toImage();
    EXPECT_EQ(mine->headImg()->pixmap().toImage(), placeholder);
    // Rows below the header are given as section, row, text, and whether the text sits centred in
    // the exit label. The log-off row is the only centred one, and it alone has no disclosure.
    const struct {
        int section, row;
        const char *text;
        bool centred;
    } rows[] = {{1, 0, "应用账号管理", false}, {2, 0, "设置", false}, {3, 0, "帮助与反馈", false},
                {3, 1, "分享", false},         {4, 0, "关于", false}, {5, 0, "退出登录", true}};
    for (const auto &row : rows) {
        SettingCell *cell = mine->cellForRow(row.section, row.row);
        ASSERT_TRUE(cell) << row.text;
        QLabel *label = row.centred ? cell->exitLabel() : cell->descriptionLabel();
        EXPECT_EQ(label->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(cell->height(), 50);
        EXPECT_EQ(cell->hasDisclosure(), !row.centred) << row.text;
    }
    // The header row is the one taller row, at 75 against 50.
    EXPECT_EQ(mine->cellForRow(0, 0)->height(), 75);
    // A screenshot is taken under this name; the test only checks that it isn't null.
    EXPECT_FALSE(KitTesting::screenshot(window.get(), QStringLiteral("mine-logged-out")).isNull());
}

// One login kind: the case name, the kind logIn stores, the name it stores, and the key the avatar
// should land under.
struct LoginKindCase {
    const char *name = "";
    const char *kind = "";
    const char *shownName = "";
    const char *avatarKey = "";
};

// Gives GoogleTest the case name to print in failure messages instead of raw struct bytes.
void PrintTo(const LoginKindCase &row, std::ostream *out)
{
    *out << row.name;
}

class MineHeader : public MineTest, public ::testing::WithParamInterface<LoginKindCase> {};

TEST_P(MineHeader, ShowsTheNameAndAvatarOfTheLoginKind)
{
    const LoginKindCase &row = GetParam();
    // Stores a 90 x 90 dark green PNG as the avatar of this kind.
    logIn(QString::fromUtf8(row.kind), QString::fromUtf8(row.shownName), png(solid({90, 90}, Qt::darkGreen)));
    openTabs();
    EXPECT_EQ(mine->nameLabel()->text(), QString::fromUtf8(row.shownName));
    const QImage avatar = mine->headImg()->pixmap().toImage();
    // Only the centre pixel is compared, so the check doesn't depend on the size or shape the
    // header draws.
    EXPECT_EQ(QColor(avatar.pixel(avatar.width() / 2, avatar.height() / 2)), QColor(Qt::darkGreen));
    // Confirms that logIn wrote the avatar under the key this kind should use.
    EXPECT_TRUE(UserDefaults::standardUserDefaults().objectForKey(QString::fromUtf8(row.avatarKey)).isValid());
    // Only the phone case takes a screenshot.
    if (QLatin1String(row.kind) == QLatin1String("PhoneLogin")) {
        EXPECT_FALSE(KitTesting::screenshot(window.get(), QStringLiteral("mine-logged-in")).isNull());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MineHeader,
    ::testing::Values(
        LoginKindCase{.name = "phone", .kind = "PhoneLogin", .shownName = "13800000000", .avatarKey = "kLastHeadIcon"},
        LoginKindCase{.name = "weChat", .kind = "4", .shownName = "微信用户", .avatarKey = "loginheadIcon"},
        LoginKindCase{.name = "qq", .kind = "5", .shownName = "企鹅", .avatarKey = "loginheadIcon"}),
    TestKit::RowName());

TEST_F(MineTest, MissingOrBrokenAvatarShowsThePlaceholder)
{
    // Bytes that aren't an image must give the same placeholder as no avatar at all.
    logIn(QStringLiteral("PhoneLogin"), QStringLiteral("13800000000"), QByteArray("not a picture"));
    openTabs();
    EXPECT_EQ(mine->headImg()->pixmap().toImage(), KZAvatarStore::avatarPixmap({}, QSize(45, 45), 5).toImage());
}

TEST_F(MineTest, RowsLeadToTheirPagesByLoginState)
{
    openTabs();
    // Logged out: the header and the accounts row ask for a login.
    for (int section : {0, 1}) {
        // Logged out, both the header (section 0) and the accounts row (section 1) push the login
        // page; each is popped without animation before the next tap.
        tapRow(section, 0);
        ASSERT_TRUE(waitForTop<KZLoginViewController>(mineStack)) << section;
        mineStack->popToRootViewController(false);
        TestKit::processEvents();
    }
    // Pages of later work: a page that says so, the row stays.
    tapRow(2, 0);
    // With no hooks installed, the row opens the not-available page, which is pushed with the
    // bottom bar hidden and shows kNotice.
    ViewController *later = waitForTop<KZNotAvailableViewController>(mineStack);
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->hidesBottomBarWhenPushed());
    EXPECT_TRUE(KitTesting::findWidgetWithText(QString::fromUtf8(KZNotAvailableViewController::kNotice), later));
    mineStack->popToRootViewController(false);
    TestKit::processEvents();

    // Once the program provides them, the rows open its pages.
    QList<KZAccountHooks::Page> made;
    using KZAccountHooks::Page;
    std::vector<TestKit::ScopedOverride> hooks;
    // Each hook records which page was asked for and hands back a plain page, so the order of made
    // shows which row built which page.
    for (Page page : {Page::AccountCategory, Page::Settings, Page::FeedAndHelp, Page::About})
        hooks.push_back(TestKit::overrideAccountPage(page, [&made, page] {
            made.append(page);
            return new KZBaseViewController;
        }));
    QList<NavigationController *> sheets;
    hooks.push_back(TestKit::overrideLogOffSheet([&sheets](NavigationController *stack) { sheets.append(stack); }));
    int shares = 0;
    hooks.push_back(TestKit::overrideShareSheet([&shares](ViewController *) { ++shares; }));
    tapRow(5, 0); // the log-off sheet while logged out too
    logIn(QStringLiteral("PhoneLogin"), QStringLiteral("13800000000"), {});
    const std::pair<int, int> pushing[] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};
    for (auto [section, row] : pushing) {
        tapRow(section, row);
        // A pushing row is seen as the stack going from one page to two.
        ASSERT_TRUE(TestKit::waitUntil([this] { return mineStack->viewControllers().size() == 2; }));
        EXPECT_TRUE(mineStack->topViewController()->hidesBottomBarWhenPushed());
        mineStack->popToRootViewController(false);
        TestKit::processEvents();
    }
    // Rows 1 to 4 asked for their pages in this order, one each.
    EXPECT_EQ(made, (QList<Page>{Page::AccountCategory, Page::Settings, Page::FeedAndHelp, Page::About}));
    tapRow(3, 1);
    tapRow(5, 0);
    EXPECT_EQ(shares, 1);
    // Both log-off taps, one made logged out and one logged in, hand the sheet the "mine" stack.
    EXPECT_EQ(sheets, (QList<NavigationController *>{mineStack.data(), mineStack.data()}));
    // Once logged in, the header opens the personal page instead of the login page.
    tapRow(0, 0);
    EXPECT_TRUE(waitForTop<KZPersonnalViewController>(mineStack));
}

TEST_F(MineTest, LogoffReloadsAndReturnsToThePortal)
{
    logIn(QStringLiteral("PhoneLogin"), QStringLiteral("13800000000"), {});
    openTabs();
    EXPECT_EQ(mine->nameLabel()->text(), QStringLiteral("13800000000"));
    // The tab need not be shown.
    tabs->setSelectedIndex(1);
    logOut();
    // The checks follow the post with no event processing, so the page handles the notice at once:
    // it shows the logged-out name and selects the first tab.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(SessionNotifications::kLogoffSuccess));
    EXPECT_EQ(mine->nameLabel()->text(), QStringLiteral("未登录"));
    EXPECT_EQ(tabs->selectedIndex(), 0);
}

TEST_F(MineTest, ThemeChangeRecoloursTheRows)
{
    openTabs();
    // The cell is fetched again after the theme change, so the second check reads the cell as it
    // is now.
    SettingCell *cell = mine->cellForRow(2, 0);
    EXPECT_EQ(cell->backgroundColour(), QColor(Qt::white));
    ThemeManager::sharedInstance().setTheme(QStringLiteral("Net_Green"));
    cell = mine->cellForRow(2, 0);
    // Under Net_Green, the cell and the page background share one colour, and the selection colour
    // is darker.
    EXPECT_EQ(cell->backgroundColour(), QColor(232, 246, 247));
    EXPECT_EQ(cell->selectedColour(), QColor(202, 232, 234));
    EXPECT_EQ(mine->palette().color(QPalette::Window), QColor(232, 246, 247));
    EXPECT_FALSE(KitTesting::screenshot(window.get(), QStringLiteral("mine-net-green")).isNull());
    // White_Blue is set back, although SetUp sets it again for the next test.
    ThemeManager::sharedInstance().setTheme(QStringLiteral("White_Blue"));
}

// ---- the personal page ----

struct PersonalCase {
    // One login kind for the personal page: stored is the name logIn keeps, and account and mobile
    // are the two texts the page should show.
    const char *name = "";
    const char *kind = "";
    const char *stored = "";
    const char *mobileRow = ""; // the user row's mobile; empty: no row
    const char *account = "";
    const char *mobile = "";
};

void PrintTo(const PersonalCase &row, std::ostream *out)
{
    *out << row.name;
}

class PersonalRows : public MineTest, public ::testing::WithParamInterface<PersonalCase> {};

TEST_P(PersonalRows, ShowTheAccountAndMobileOfTheLoginKind)
{
    const PersonalCase &row = GetParam();
    logIn(QString::fromUtf8(row.kind), QString::fromUtf8(row.stored), {});
    // *row.mobileRow is true for any non-empty string; only then is a user row with that mobile
    // added for the session's nameCode.
    if (*row.mobileRow) {
        UserInfoModel user;
        user.userId = GlobalData::shareInstance().nameCode;
        user.mobile = QString::fromUtf8(row.mobileRow);
        user.roleType = QStringLiteral("1002");
        ASSERT_TRUE(UserInfoOperations::addUserInfo(user));
    }
    KZPersonnalViewController *page = openPersonalPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->accountText(), QString::fromUtf8(row.account));
    EXPECT_EQ(page->mobileText(), QString::fromUtf8(row.mobile));
    EXPECT_TRUE(KitTesting::findWidgetWithText(QString::fromUtf8(row.account), page));
    // The field names start at one left edge.
    QList<int> starts;
    // Each field name's text rectangle is worked out from the label's alignment and font inside
    // its contents, then mapped to the page. Labels of different widths are therefore compared by
    // where their text starts.
    for (const char *name : {"头像", "账号", "手机号"}) {
        auto *label = qobject_cast<QLabel *>(KitTesting::findWidgetWithText(QString::fromUtf8(name), page));
        ASSERT_TRUE(label) << name;
        const QRect text = QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                                               label->fontMetrics().size(0, label->text()), label->contentsRect());
        starts.append(label->mapTo(page, text.topLeft()).x());
    }
    // All three starts must equal the first one.
    EXPECT_EQ(starts, QList<int>(3, starts.first()));
}

// The cases cover a phone login, two other kinds without a user row that show "去绑定" as the mobile,
// and one kind with a row, whose mobile comes from that row.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PersonalRows,
    ::testing::Values(
        PersonalCase{.name = "phone",
                     .kind = "PhoneLogin",
                     .stored = "13800000000",
                     .account = "13800000000",
                     .mobile = "13800000000"},
        PersonalCase{
            .name = "qqWithoutMobile", .kind = "5", .stored = "企鹅", .account = "(QQ) 企鹅", .mobile = "去绑定"},
        PersonalCase{.name = "weChatWithMobile",
                     .kind = "4",
                     .stored = "微信用户",
                     .mobileRow = "13900000001",
                     .account = "(微信) 微信用户",
                     .mobile = "13900000001"},
        PersonalCase{
            .name = "weibo", .kind = "6", .stored = "微博用户", .account = "(微博) 微博用户", .mobile = "去绑定"}),
    TestKit::RowName());

TEST_F(MineTest, PersonalPageUploadsACroppedAvatarEndToEnd)
{
    logIn(QStringLiteral("PhoneLogin"), QStringLiteral("13800000000"), {});
    // A small picture file, read as the album would read it.
    const QString file = home.path() + QStringLiteral("/fixture.png");
    // A 300 x 400 blue picture with a yellow 100 x 100 square, saved and read back through
    // readUpright the way the album reads it.
    QImage fixture(300, 400, QImage::Format_RGB32);
    fixture.fill(QColor(30, 144, 255));
    QPainter(&fixture).fillRect(QRect(100, 150, 100, 100), Qt::yellow);
    QDir().mkpath(home.path());
    ASSERT_TRUE(fixture.save(file, "PNG"));
    nextPicture = KZPictureSource::readUpright(file);
    ASSERT_EQ(nextPicture.size(), QSize(300, 400));

    KZPersonnalViewController *page = openPersonalPage();
    ASSERT_TRUE(page);
    EXPECT_FALSE(KitTesting::screenshot(window.get(), QStringLiteral("personal-page")).isNull());
    // Opens the personal page's avatar sheet and picks nextPicture from the album.
    KZCropperImageViewController *cropper = pickFromAlbum([page] { page->showAvatarSheet(); });
    ASSERT_TRUE(cropper);
    // Both sides grow by 640 / 300: 400 x 2.133 = 853.3, which is kept as 853.
    EXPECT_EQ(cropper->originalImage().size(), QSize(640, 853));
    // An album crop puts the frame at y 89.5; the camera layout in a later test uses 102.
    EXPECT_NEAR(cropper->cropFrame().y(), 89.5, 0.01);
    EXPECT_FALSE(cropper->isCamera());
    EXPECT_FALSE(KitTesting::screenshot(window.get(), QStringLiteral("personal-cropper")).isNull());
    // "确定" on the bar confirms the crop and starts the upload.
    ASSERT_TRUE(KitTesting::tapBarItem(mineStack, QStringLiteral("确定")));

    // Waits for the request first, then for the head-change notice that the fixture records in
    // posted.
    ASSERT_TRUE(platform.waitForRequests(servicePath(kUpload)));
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return posted.contains(QLatin1String(AccountNotifications::kHeadChangeSuccess)); }));
    const testplatform::RecordedRequest upload = sent(kUpload).first();
    EXPECT_TRUE(upload.header("Content-Type").startsWith("multipart/form-data"));
    // The account id goes both in the userId header and as the filename of the ipk part.
    EXPECT_EQ(upload.header("userId"), kAccountId.toUtf8());
    EXPECT_TRUE(upload.body.contains("name=\"ipk\"; filename=\"8801\""));
    EXPECT_TRUE(upload.body.contains("Content-Type: image"));
    // What was sent is what is stored and shown: 500 x 500 (the crop of 640 x 641 rounded).
    const QByteArray stored =
        UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("kLastHeadIcon")).toByteArray();
    ASSERT_FALSE(stored.isEmpty());
    // The stored bytes must appear unchanged inside the multipart body.
    EXPECT_TRUE(upload.body.contains(stored));
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(stored, "JPEG"));
    EXPECT_EQ(decoded.width(), 499);
    EXPECT_EQ(decoded.height(), 500);
    EXPECT_LT(stored.size(), KZAvatarPipeline::kJpegLimit);
    EXPECT_EQ(page->shownAvatar().size(), decoded.size());
    // The cropper is gone, the page is on top.
    EXPECT_TRUE(TestKit::waitUntil([&] { return mineStack->topViewController() == page; }));
    // A phone login writes kLastHeadIcon only, never the other kinds' key.
    EXPECT_FALSE(UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("loginheadIcon")).isValid());
}

TEST_F(MineTest, RefusedUploadStoresAndAnnouncesNothing)
{
    // Kind "5" stores under loginheadIcon, which is why that key is the one checked after the
    // refusal.
    logIn(QStringLiteral("5"), QStringLiteral("企鹅"), {});
    // The next answer at the upload path is a failure with this code and message.
    platform.queueAnswer(servicePath(kUpload),
                         Answer::failure(QStringLiteral("2000004"), QStringLiteral("头像上传失败")));
    KZPersonnalViewController *page = openPersonalPage();
    ASSERT_TRUE(page);
    const QImage before = page->shownAvatar();
    // Calls the upload directly, skipping the sheet and the cropper.
    page->uploadHeadImageRequest(QByteArray("jpeg bytes"), solid({500, 500}, Qt::red));
    ASSERT_TRUE(platform.waitForRequests(servicePath(kUpload)));
    // Waits until the page is no longer uploading before checking that nothing changed.
    ASSERT_TRUE(TestKit::waitUntil([page] { return !page->isUploading(); }));
    EXPECT_FALSE(posted.contains(QLatin1String(AccountNotifications::kHeadChangeSuccess)));
    EXPECT_FALSE(UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("loginheadIcon")).isValid());
    EXPECT_EQ(page->shownAvatar(), before);
    // The failure shows in the page's HUD with kUploadFailed as its text.
    ProgressHud *brief = page->whileProgresHUD();
    ASSERT_TRUE(brief);
    EXPECT_EQ(brief->labelText(), QString::fromUtf8(KZPersonnalViewController::kUploadFailed));

    // Empty data sends nothing.
    page->uploadHeadImageRequest({}, QImage());
    ASSERT_TRUE(KitTesting::visibleAlert());
    EXPECT_EQ(KitTesting::visibleAlert()->message, QStringLiteral("你上传的头像不能为空"));
    // The count stays at the single earlier request.
    EXPECT_EQ(sent(kUpload).size(), 1);
    KitTesting::tapAlertButton(QStringLiteral("确定"));
}

TEST_F(MineTest, CameraWithoutADeviceSaysSoAndWithOneUsesTheCameraLayout)
{
    logIn(QStringLiteral("PhoneLogin"), QStringLiteral("13800000000"), {});
    KZPersonnalViewController *page = openPersonalPage();
    ASSERT_TRUE(page);
    // Answer 0 is the first sheet button; with cameraPresent false, the chooser shows
    // kCameraUnavailable instead of opening a picker.
    page->avatarChooser()->sheetAnswer(0);
    ASSERT_TRUE(KitTesting::visibleAlert());
    EXPECT_EQ(KitTesting::visibleAlert()->message, QString::fromUtf8(KZAvatarChooser::kCameraUnavailable));
    KitTesting::tapAlertButton(QStringLiteral("确定"));

    cameraPresent = true;
    // A 1200 x 900 picture; the camera layout puts the crop frame at y 102.
    nextPicture = solid({1200, 900}, Qt::gray);
    page->avatarChooser()->sheetAnswer(0);
    KZCropperImageViewController *cropper = waitForTop<KZCropperImageViewController>(mineStack);
    ASSERT_TRUE(cropper);
    EXPECT_TRUE(cropper->isCamera());
    EXPECT_NEAR(cropper->cropFrame().y(), 102, 0.01);
    // Cancelling the cropper returns to the page and sends no upload.
    ASSERT_TRUE(KitTesting::tapButtonOf(cropper, QStringLiteral("取消")));
    EXPECT_TRUE(TestKit::waitUntil([&] { return mineStack->topViewController() == page; }));
    EXPECT_TRUE(sent(kUpload).isEmpty());
    // Any other sheet button does nothing.
    page->avatarChooser()->sheetAnswer(2);
    // albumPicks stays 0, since answer 2, the third button, never reaches the album hook.
    EXPECT_EQ(albumPicks, 0);
}

// ---- the avatar step of registration ----

TEST_F(MineTest, AvatarStepUploadsOnlyTheLastCropAndSkipsToTheLoginPage)
{
    // Only loginSucId is set and isLogin stays false; the PhoneLogin kind makes the step store the
    // crop under kLastHeadIcon.
    GlobalData::shareInstance().loginSucId = kAccountId;
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("PhoneLogin"), QStringLiteral("ThirdLoginType"));
    openTabs();
    // The stack holds the "mine" page, a login page, a plain page and then the step, so a skip
    // that lands on the login page passes over the plain page.
    auto *login = new KZLoginViewController;
    mineStack->pushViewController(login, false);
    mineStack->pushViewController(new KZBaseViewController, false);
    auto *step = new KZUploadHeadViewController;
    mineStack->pushViewController(step, false);
    TestKit::processEvents();
    // The head icon frame, rounded to whole pixels by toRect.
    EXPECT_EQ(step->headIconView()->geometry(), QRectF(106.67, 89, 106.67, 106.67).toRect());
    EXPECT_FALSE(KitTesting::screenshot(window.get(), QStringLiteral("avatar-step")).isNull());

    // "下一步" before any crop.
    KitTesting::tap(step->submitBtn());
    ASSERT_TRUE(KitTesting::visibleAlert());
    EXPECT_EQ(KitTesting::visibleAlert()->message, QStringLiteral("你上传的头像不能为空"));
    KitTesting::tapAlertButton(QStringLiteral("确定"));

    QList<QByteArray> crops;
    // Two crops of different colours, so the two data() values can be told apart.
    for (const QColor &colour : {QColor(Qt::red), QColor(Qt::blue)}) {
        nextPicture = solid({800, 800}, colour);
        KZCropperImageViewController *cropper = pickFromAlbum([step] { step->slectImgForhead(); });
        ASSERT_TRUE(cropper);
        ASSERT_TRUE(KitTesting::tapBarItem(mineStack, QStringLiteral("确定")));
        // The next tap comes once the step page stands still.
        ASSERT_TRUE(TestKit::waitUntil(
            [&] { return mineStack->topViewController() == step && !mineStack->isTransitioning(); }));
        // data() holds the most recent crop once the step is back on top.
        crops.append(step->data());
    }
    ASSERT_EQ(crops.size(), 2);
    EXPECT_NE(crops.at(0), crops.at(1));
    EXPECT_TRUE(sent(kUpload).isEmpty()); // nothing is sent before "下一步"

    KitTesting::tap(step->submitBtn());
    ASSERT_TRUE(platform.waitForRequests(servicePath(kUpload)));
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return posted.contains(QLatin1String(AccountNotifications::kHeadChangeSuccess)); }));
    // Only the second crop is uploaded and stored; the first is dropped.
    EXPECT_TRUE(sent(kUpload).first().body.contains(crops.at(1)));
    EXPECT_EQ(UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("kLastHeadIcon")).toByteArray(),
              crops.at(1));
    EXPECT_EQ(mineStack->topViewController(), step); // the page stays

    // The back item asks first; "取消" stays, "确定" returns to the login page.
    step->back();
    ASSERT_TRUE(KitTesting::visibleAlert());
    EXPECT_EQ(KitTesting::visibleAlert()->message, QString::fromUtf8(KZUploadHeadViewController::kLeaveQuestion));
    KitTesting::tapAlertButton(QStringLiteral("取消"));
    EXPECT_EQ(mineStack->topViewController(), step);
    // "跳过" on the bar leaves without asking and pops back to the login page.
    ASSERT_TRUE(KitTesting::tapBarItem(mineStack, QStringLiteral("跳过")));
    EXPECT_TRUE(TestKit::waitUntil([&] { return mineStack->topViewController() == login; }));
}

TEST(AvatarStepGeometry, ButtonByScreenWidth)
{
    // Width and x are a third of the screen width: 320 / 3 = 106.67 and 540 / 3 = 180. At 750 both
    // stay 180 instead of 250, and y is 89 in every case.
    EXPECT_NEAR(KZUploadHeadViewController::headIconFrame(320).width(), 106.67, 0.01);
    EXPECT_NEAR(KZUploadHeadViewController::headIconFrame(320).x(), 106.67, 0.01);
    EXPECT_EQ(KZUploadHeadViewController::headIconFrame(540), QRectF(180, 89, 180, 180));
    EXPECT_EQ(KZUploadHeadViewController::headIconFrame(750), QRectF(180, 89, 180, 180));
}

// ---- the node switch ----

class NodeSwitchTest : public MineTest {
protected:
    // Adds provinces 32 and 33 with 32 selected, a device token for the later push bind, and the
    // dynamic main page app 9001 named webview.
    void SetUp() override
    {
        MineTest::SetUp();
        const std::pair<const char *, const char *> provinces[] = {{"32", "江苏"}, {"33", "浙江"}};
        for (const auto &[code, name] : provinces) {
            KZAreaModel area;
            area.proId = QString::fromUtf8(code);
            area.parentPro = QStringLiteral("0");
            area.proCode = QString::fromUtf8(code);
            area.proName = QString::fromUtf8(name);
            area.isSelected = QLatin1String(code) == QLatin1String("32");
            ASSERT_TRUE(KZAreaOperations::insertAreaData(area));
        }
        GlobalData &state = GlobalData::shareInstance();
        state.deviceToken = QStringLiteral("push-token-1");
        state.dynamicMainPageId = QStringLiteral("9001");
        KZAppModel home;
        home.appId = QStringLiteral("9001");
        home.appName = QStringLiteral("webview");
        ASSERT_TRUE(KZAppOperations::insertAppModel(home));
        // The folder is looked up by app name and created, so its removal after a switch can be
        // seen.
        homeFolder = *KZFileManager::appPathWithAppId(QStringLiteral("webview"));
        ASSERT_TRUE(QDir().mkpath(homeFolder));
        // Each hook appends its step and the observer below appends the log-off name, so steps
        // shows the order of all four.
        overrides.push_back(
            TestKit::overrideNodeSwitchHooks({.disconnectPush = [this] { steps.append(QStringLiteral("disconnect")); },
                                              .connectPush = [this] { steps.append(QStringLiteral("connect")); },
                                              .rebuildMainView = [this] { steps.append(QStringLiteral("rebuild")); }}));
        NotificationCenter::defaultCenter().addObserver(
            &stepObserver, QLatin1String(SessionNotifications::kLogoffSuccess),
            [this](const Notification &) { steps.append(QLatin1String(SessionNotifications::kLogoffSuccess)); });
        // The tabs open last, after the area rows and the app are in place.
        openTabs();
    }

    // A top-level province row with isSelected left at its default, for feeding the picker.
    static KZAreaModel province(const char *code, const char *name)
    {
        KZAreaModel area;
        area.proId = QString::fromUtf8(code);
        area.parentPro = QStringLiteral("0");
        area.proCode = QString::fromUtf8(code);
        area.proName = QString::fromUtf8(name);
        return area;
    }

    void TearDown() override
    {
        NotificationCenter::defaultCenter().removeObserver(&stepObserver);
        MineTest::TearDown();
    }

    QObject stepObserver;
    QString homeFolder;
    QStringList steps;
};

TEST_F(NodeSwitchTest, SameProvinceOnlySaysSo)
{
    // Choosing the current province only alerts, with a single "确定" button.
    mine->changePickerData(province("32", "江苏"));
    ASSERT_TRUE(KitTesting::visibleAlert());
    EXPECT_EQ(KitTesting::visibleAlert()->message, QStringLiteral("当前已是江苏节点服务"));
    EXPECT_EQ(KitTesting::visibleAlert()->buttons, QStringList{QStringLiteral("确定")});
    KitTesting::tapAlertButton(QStringLiteral("确定"));
    // An empty choice shows nothing at all.
    mine->changePickerData(std::nullopt);
    EXPECT_FALSE(KitTesting::visibleAlert());
    // Neither choice asks the node service, and the current city stays 32.
    EXPECT_TRUE(platform.requests(nodePath(QStringLiteral("node/getCompany.do"))).isEmpty());
    EXPECT_EQ(KZAreaOperations::queryCurrentCity().proCode, QStringLiteral("32"));
}

TEST_F(NodeSwitchTest, CancelLeavesEverythingAsItWas)
{
    // Choosing another province asks first; "取消" ends the switch before any request or step.
    mine->changePickerData(province("33", "浙江"));
    ASSERT_TRUE(KitTesting::visibleAlert());
    EXPECT_EQ(KitTesting::visibleAlert()->message, QStringLiteral("您确定切换节点"));
    KitTesting::tapAlertButton(QStringLiteral("取消"));
    TestKit::processEvents();
    EXPECT_TRUE(platform.requests(nodePath(QStringLiteral("node/getCompany.do"))).isEmpty());
    EXPECT_TRUE(steps.isEmpty());
}

TEST_F(NodeSwitchTest, ChangesToTheOtherProvinceEndToEnd)
{
    logIn(QStringLiteral("PhoneLogin"), QStringLiteral("13800000000"), {});
    // isFirstGoingApp is set so that its clearing by the switch can be seen.
    GlobalData::shareInstance().isFirstGoingApp = true;
    // An install record for webview, which must be gone after the switch.
    ASSERT_TRUE(KZAppOperations::recordInstall(QStringLiteral("webview"), QStringLiteral("1:2")));
    // switched fires once when the switch ends, with true on success and false on failure.
    QSignalSpy switched(mine->nodeSwitch(), &KZNodeSwitch::switched);
    mine->changePickerData(province("33", "浙江"));
    ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));
    ASSERT_TRUE(TestKit::waitUntil([&] { return switched.count() == 1; }));
    EXPECT_TRUE(switched.first().first().toBool());

    const auto asked = platform.requests(nodePath(QStringLiteral("node/getCompany.do")));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first().jsonBody().value(QStringLiteral("proCode")).toString(), QStringLiteral("33"));
    const GlobalData &state = GlobalData::shareInstance();
    EXPECT_EQ(state.currentNode.proCode, QStringLiteral("33"));
    EXPECT_FALSE(state.isFirstGoingApp);
    EXPECT_EQ(KZAreaOperations::queryCurrentCity().proCode, QStringLiteral("33"));
    // Push is disconnected, the log-off notice is posted, push is reconnected, and then the main
    // view is rebuilt, in exactly that order.
    EXPECT_EQ(steps, (QStringList{QStringLiteral("disconnect"), QLatin1String(SessionNotifications::kLogoffSuccess),
                                  QStringLiteral("connect"), QStringLiteral("rebuild")}));
    // The logged-in user is told.
    ASSERT_TRUE(KitTesting::visibleAlert());
    EXPECT_EQ(KitTesting::visibleAlert()->title, QStringLiteral("节点已经变更，请重新登录"));
    EXPECT_EQ(KitTesting::visibleAlert()->tag, 2);
    KitTesting::tapAlertButton(QStringLiteral("知道了"));
    // The push token is bound at the new node.
    ASSERT_TRUE(platform.waitForRequests(servicePath(QStringLiteral("user/bindPushToken.do"))));
    const QJsonObject bind = sent(QStringLiteral("user/bindPushToken.do")).first().jsonBody();
    EXPECT_EQ(bind.value(QStringLiteral("deviceid")).toString(), kDeviceId);
    EXPECT_EQ(bind.value(QStringLiteral("channel")).toString(), QStringLiteral("1"));
    EXPECT_EQ(bind.value(QStringLiteral("token")).toString(), QStringLiteral("push-token-1"));
    // The home-page web app is gone.
    EXPECT_FALSE(KZAppOperations::queryApp(QStringLiteral("9001")));
    EXPECT_FALSE(QDir(homeFolder).exists());
    EXPECT_TRUE(KZAppOperations::recordedInstall(QStringLiteral("webview")).isEmpty());
}

TEST_F(NodeSwitchTest, FailedNodeRequestChangesNothing)
{
    // The node service refuses province 33 with this code and message.
    platform.queueAnswer(nodePath(QStringLiteral("node/getCompany.do")),
                         Answer::failure(QStringLiteral("100001"), QStringLiteral("未找到该网省的节点")));
    GlobalData::shareInstance().isFirstGoingApp = true;
    QSignalSpy switched(mine->nodeSwitch(), &KZNodeSwitch::switched);
    mine->changePickerData(province("33", "浙江"));
    ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));
    ASSERT_TRUE(TestKit::waitUntil([&] { return switched.count() == 1; }));
    // After a refusal, the city, the current node, the first-run flag, the steps and the home
    // folder stay as they were, and the page reports the failure in its HUD.
    EXPECT_FALSE(switched.first().first().toBool());
    EXPECT_EQ(KZAreaOperations::queryCurrentCity().proCode, QStringLiteral("32"));
    EXPECT_EQ(GlobalData::shareInstance().currentNode.proCode, QStringLiteral("32"));
    EXPECT_TRUE(GlobalData::shareInstance().isFirstGoingApp);
    EXPECT_TRUE(steps.isEmpty());
    EXPECT_TRUE(QDir(homeFolder).exists());
    ASSERT_TRUE(mine->whileProgresHUD());
    EXPECT_EQ(mine->whileProgresHUD()->labelText(), QStringLiteral("节点服务获取失败"));
}

TEST_F(NodeSwitchTest, LoggedOutSwitchShowsNoAlertButStillLogsOff)
{
    // Logged out, the switch runs the same steps but shows no re-login alert; the wait is on
    // rebuild, the last step.
    mine->changePickerData(province("33", "浙江"));
    ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));
    ASSERT_TRUE(TestKit::waitUntil([&] { return steps.contains(QStringLiteral("rebuild")); }));
    EXPECT_TRUE(steps.contains(QLatin1String(SessionNotifications::kLogoffSuccess)));
    EXPECT_FALSE(KitTesting::visibleAlert());
}

} // namespace
