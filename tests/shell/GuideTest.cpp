// The first-launch guide and the province picker in-process against the test
// platform with its demo data: the pictures, the page dots, the button by
// theme, the province choice with its requests and stored choice, the two
// failure alerts, and the guide shown inside a page.

#include "DemoPlatform.h"
#include "NetFixture.h"
#include "SettingsNotifications.h"
#include "ShellOverrides.h"

#include "AlertView.h"
#include "AppDelegate.h"
#include "AppPaths.h"
#include "DemoData.h"
#include "GlobalData.h"
#include "KZAreaOperations.h"
#include "KZDeviceWipe.h"
#include "KZGuideViewController.h"
#include "KZPickerView.h"
#include "KZPushSession.h"
#include "KZWindow.h"
#include "KitImage.h"
#include "KitTesting.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "ThemeManager.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>

#include <memory>

namespace {

using testplatform::Answer;

using DemoPlatform::kAccountList;
using DemoPlatform::kGetCompany;
using DemoPlatform::kGetPro;
// The bind-token path is defined here, while the other request paths come from DemoPlatform. Tests
// always pass it through servicePath before looking up recorded requests.
const QString kBindToken = QStringLiteral("user/bindPushToken.do");

// Builds an area row from its id, parent, code and display name. A parent of "0" marks a province.
// An entry's parent is its province's proCode, so entry "3201" has parent "32". Only the name goes
// through fromUtf8, because it holds non-Latin text.
KZAreaModel area(const char *id, const char *parent, const char *code, const char *name)
{
    KZAreaModel a;
    a.proId = QLatin1String(id);
    a.parentPro = QLatin1String(parent);
    a.proCode = QLatin1String(code);
    a.proName = QString::fromUtf8(name);
    return a;
}

// What the demo platform lists: two provinces with two entries each.
void storeDemoAreas()
{
    // Each insert is asserted. Inside a void helper, ASSERT_TRUE only returns from this function,
    // so a failed insert stops the seeding, and the calling test then fails on its own checks. The
    // order of the list is the order the picker columns are expected to show.
    for (const KZAreaModel &a :
         {area("1", "0", "32", "江苏"), area("2", "0", "33", "浙江"), area("11", "32", "3201", "南京"),
          area("12", "32", "3205", "苏州"), area("21", "33", "3301", "杭州"), area("22", "33", "3302", "宁波")})
        ASSERT_TRUE(KZAreaOperations::insertAreaData(a));
}

// Picks a row of a picker column as a user does, by clicking it.
void pickRow(KZPickerView *picker, int component, int row)
{
    // Column 0 holds the provinces and column 1 the entries of the province shown, as the tests
    // below use them.
    QListWidget *column = picker->pickerView()->column(component);
    ASSERT_NE(column, nullptr);
    // Checking the row first keeps item(row) from being null, so visualItemRect is always given a
    // real item.
    ASSERT_LT(row, column->count());
    const QRect rect = column->visualItemRect(column->item(row));
    // The click goes to the list's viewport at the middle of the row, because QListWidget takes
    // its mouse input through the viewport.
    QTest::mouseClick(column->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// Reduces area models to their display names, in order, so expectations can compare short readable
// lists instead of whole models.
QStringList names(const QList<KZAreaModel> &areas)
{
    QStringList list;
    for (const KZAreaModel &a : areas)
        list.append(a.proName);
    return list;
}

// Every test starts logged out, past first launch, with a known device token and the white-blue
// theme, and with a fresh delegate whose window is made and shown.
class GuideTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // From here on, the test platform answers requests from its demo data, before the delegate
        // exists.
        platform.loadDemoData();
        GlobalData &state = GlobalData::shareInstance();
        state.isFirstGoingApp = false;
        state.isLogin = false;
        // The empty login id comes back as the account-list request's userId, and the device token
        // comes back as the bind request's token in the first test.
        state.loginSucId = QStringLiteral("");
        state.deviceToken = QStringLiteral("a1b2c3");
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
        delegate = std::make_unique<AppDelegate>();
        delegate->makeWindow();
        delegate->window()->makeKeyAndVisible();
    }

    // Visible alerts are deleted before the delegate, so none carries over into the next test.
    // Pending events are then processed before the platform is torn down.
    void TearDown() override
    {
        for (AlertView *alert : AlertView::visibleAlerts())
            delete alert;
        delegate.reset();
        TestKit::processEvents();
        PlatformTest::TearDown();
    }

    // Opens the guide through the delegate and returns the view the delegate now holds. With
    // isSelect true, the button leads to the province choice. With false and a page, the button
    // only closes the guide.
    GuideView *openGuide(bool isSelect, ViewController *page = nullptr)
    {
        delegate->goGuideView(isSelect, page);
        return delegate->guideView();
    }

    // The picker the guide shows now; null when there is none.
    static KZPickerView *shownPicker(GuideView *guide)
    {
        // A QPointer to a deleted guide converts to null here. A picker that exists but is hidden
        // also counts as none.
        KZPickerView *picker = guide ? guide->pickerView() : nullptr;
        return picker && picker->isVisible() ? picker : nullptr;
    }

    // Counts the requests the platform recorded on a path. With node set, the path goes through
    // nodePath instead of servicePath, so count(kGetPro, true) counts province-list requests.
    int count(const QString &path, bool node = false) const
    {
        return int(platform.requests(node ? nodePath(path) : servicePath(path)).size());
    }

    // The fixture owns the delegate, so TearDown can destroy it at a fixed point after the alerts
    // are gone.
    std::unique_ptr<AppDelegate> delegate;
};

// Nothing is stored. The button fetches the provinces, and the picker defaults to the first
// province's first entry (3201). The test then moves to the second province's second entry (3302).
// Confirming stores that entry, requests its node, and then builds the main interface.
TEST_F(GuideTest, ChoosingAProvinceEntryLoadsItsNodeAndBuildsTheMainInterface)
{
    // A QPointer is used because the guide deletes itself once the node arrives, and the wait on
    // guide.isNull below depends on that.
    QPointer<GuideView> guide = openGuide(true);
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->parentWidget(), delegate->window());
    EXPECT_EQ(guide->geometry(), delegate->window()->rect());
    EXPECT_EQ(delegate->mainTabBarViewController(), nullptr);

    // Nothing stored: the button loads the provinces first, behind a busy overlay.
    KitTesting::tap(guide->experienceBtn());
    // The busy overlay is checked right after the tap, while the province list is still loading.
    EXPECT_EQ(KitTesting::visibleHuds(guide).size(), 1);
    ASSERT_TRUE(TestKit::waitUntil([&] { return shownPicker(guide) != nullptr; }));
    EXPECT_TRUE(TestKit::waitUntil([&] { return KitTesting::visibleHuds(guide).isEmpty(); }));
    EXPECT_EQ(count(kGetPro, true), 1);
    KZPickerView *picker = shownPicker(guide);
    // The picker covers the whole window, not just the guide's area.
    EXPECT_EQ(picker->geometry(), QRect(0, 0, MainWindow::kWidth, MainWindow::kHeight));
    EXPECT_EQ(names(picker->provinceArray()), (QStringList{QStringLiteral("江苏"), QStringLiteral("浙江")}));
    EXPECT_EQ(names(picker->cityArray()), (QStringList{QStringLiteral("南京"), QStringLiteral("苏州")}));
    // Without any tap, the selection is the first entry of the first province listed: 3201.
    ASSERT_TRUE(picker->selectModel());
    EXPECT_EQ(picker->selectModel()->proCode, QStringLiteral("3201"));

    // Another province brings its own entries; the entry picked is handed on.
    pickRow(picker, 0, 1);
    EXPECT_EQ(names(picker->cityArray()), (QStringList{QStringLiteral("杭州"), QStringLiteral("宁波")}));
    EXPECT_EQ(picker->selectModel()->proCode, QStringLiteral("3301"));
    pickRow(picker, 1, 1);
    EXPECT_EQ(picker->selectModel()->proCode, QStringLiteral("3302"));
    // Confirming hides the picker at once, before any answer arrives.
    ASSERT_TRUE(KitTesting::tapButtonOf(picker, QStringLiteral("确定")));
    EXPECT_FALSE(shownPicker(guide));

    // The choice is stored before the node answer comes.
    EXPECT_EQ(KZAreaOperations::queryCurrentCity().proCode, QStringLiteral("3302"));
    ASSERT_TRUE(platform.waitForRequests(nodePath(kGetCompany)));
    // The node request carries the chosen entry's code in its JSON body.
    EXPECT_EQ(platform.requests(nodePath(kGetCompany)).first().jsonBody().value(QStringLiteral("proCode")),
              QStringLiteral("3302"));

    // The guide deletes itself only after the node answer, and only then does the main tab bar
    // exist.
    ASSERT_TRUE(TestKit::waitUntil([&] { return guide.isNull(); }));
    ASSERT_NE(delegate->mainTabBarViewController(), nullptr);
    EXPECT_EQ(delegate->window()->rootViewController(), delegate->rootNavController());
    // The current node is filled from the demo platform's answer to the company request.
    EXPECT_EQ(GlobalData::shareInstance().currentNode.comCode, QStringLiteral("330101"));
    // Counts the selected flags over every stored entry of every province. Exactly one is set: the
    // entry just chosen.
    int selected = 0;
    for (const KZAreaModel &province : KZAreaOperations::queryAllProData())
        for (const KZAreaModel &entry : KZAreaOperations::queryAllCityData(province.proCode))
            selected += int(entry.isSelected);
    EXPECT_EQ(selected, 1);

    // The guest's customer numbers and the push token follow.
    ASSERT_TRUE(platform.waitForRequests(servicePath(kAccountList)));
    // The account list is asked for as a guest: userId is the empty login id set in SetUp.
    const QJsonObject list = platform.requests(servicePath(kAccountList)).first().jsonBody();
    EXPECT_EQ(list.value(QStringLiteral("userType")), QStringLiteral("1003"));
    EXPECT_EQ(list.value(QStringLiteral("userId")), QStringLiteral(""));
    ASSERT_TRUE(platform.waitForRequests(servicePath(kBindToken)));
    const QJsonObject bind = platform.requests(servicePath(kBindToken)).first().jsonBody();
    // The device id comes from the test kit and the token from the fixture's deviceToken.
    EXPECT_EQ(bind.value(QStringLiteral("deviceid")), kDeviceId);
    EXPECT_EQ(bind.value(QStringLiteral("channel")), QStringLiteral("1"));
    EXPECT_EQ(bind.value(QStringLiteral("token")), QStringLiteral("a1b2c3"));
}

// With exactly one stored province and one entry, the button skips the picker. No province list or
// node is requested, yet the main interface is still built.
TEST_F(GuideTest, OneStoredProvinceClosesWithoutANodeRequest)
{
    ASSERT_TRUE(KZAreaOperations::insertAreaData(area("1", "0", "32", "江苏")));
    ASSERT_TRUE(KZAreaOperations::insertAreaData(area("11", "32", "3201", "南京")));
    QPointer<GuideView> guide = openGuide(true);
    KitTesting::tap(guide->experienceBtn());
    // Checked right after the tap: the picker never appears, not even briefly.
    EXPECT_FALSE(shownPicker(guide));
    ASSERT_TRUE(TestKit::waitUntil([&] { return guide.isNull(); }));
    EXPECT_NE(delegate->mainTabBarViewController(), nullptr);
    ASSERT_TRUE(platform.waitForRequests(servicePath(kAccountList)));
    // This is checked after the account list has arrived. In the first test, that request only
    // follows the node answer, so a node request would already have been recorded.
    EXPECT_EQ(count(kGetCompany, true), 0);
    EXPECT_EQ(count(kGetPro, true), 0);
}

TEST_F(GuideTest, AFailedProvinceListAlertsAndTheButtonTriesAgain)
{
    // Every province-list request on the node path gets this failure answer.
    platform.setAnswer(nodePath(kGetPro), Answer::failure(QStringLiteral("100001"), QStringLiteral("no")));
    QPointer<GuideView> guide = openGuide(true);
    // Two rounds show the failure is not remembered: each tap sends a fresh request and brings the
    // same alert.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        KitTesting::tap(guide->experienceBtn());
        // The attempt number is streamed into the message so a failure names its round.
        ASSERT_TRUE(TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); })) << attempt;
        const auto alert = KitTesting::visibleAlert();
        EXPECT_EQ(alert->title, QStringLiteral("提醒"));
        EXPECT_EQ(alert->message, QStringLiteral("服务器异常，请稍后重试"));
        EXPECT_EQ(alert->buttons, QStringList{QStringLiteral("知道了")});
        // The busy overlay clears even though the request failed.
        EXPECT_TRUE(TestKit::waitUntil([&] { return KitTesting::visibleHuds(guide).isEmpty(); }));
        ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("知道了")));
        ASSERT_TRUE(guide);
        EXPECT_TRUE(guide->isVisible());
        EXPECT_FALSE(shownPicker(guide));
        // One request per tap, so after round 2 there are exactly two.
        EXPECT_EQ(count(kGetPro, true), attempt);
    }
    EXPECT_EQ(delegate->mainTabBarViewController(), nullptr);
}

TEST_F(GuideTest, AFailedNodeRequestAlertsAndKeepsTheChoiceAndTheGuide)
{
    storeDemoAreas();
    // A handler builds the answer for each company request; here every one of them fails.
    platform.setHandler(nodePath(kGetCompany), [](const testplatform::RecordedRequest &) {
        return Answer::failure(QStringLiteral("100001"), QStringLiteral("no"));
    });
    QPointer<GuideView> guide = openGuide(true);
    KitTesting::tap(guide->experienceBtn());
    KZPickerView *picker = shownPicker(guide);
    // Stored provinces mean the picker shows synchronously on the tap, with no wait and no list
    // request.
    ASSERT_NE(picker, nullptr) << "stored provinces show the picker at once";
    EXPECT_EQ(count(kGetPro, true), 0);
    // While the first province is shown, row 1 of the entry column is its second entry, 3205.
    pickRow(picker, 1, 1);
    ASSERT_TRUE(KitTesting::tapButtonOf(picker, QStringLiteral("确定")));

    ASSERT_TRUE(TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); }));
    const auto alert = KitTesting::visibleAlert();
    EXPECT_EQ(alert->title, QString());
    EXPECT_EQ(alert->message, QStringLiteral("节点获取失败,请重试"));
    EXPECT_EQ(alert->buttons, QStringList{QStringLiteral("确定")});
    ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));
    // The stored choice survives the failed node request.
    EXPECT_EQ(KZAreaOperations::queryCurrentCity().proCode, QStringLiteral("3205"));
    ASSERT_TRUE(guide);
    EXPECT_TRUE(guide->isVisible());
    EXPECT_EQ(delegate->mainTabBarViewController(), nullptr);

    // The button brings the picker back.
    KitTesting::tap(guide->experienceBtn());
    EXPECT_NE(shownPicker(guide), nullptr);
}

TEST_F(GuideTest, InsideAPageTheButtonOnlyClosesTheGuide)
{
    // The page and its navigation controller are handed to the window as its root and are not
    // deleted here.
    auto *page = new ViewController;
    auto *navigation = new NavigationController(page);
    delegate->window()->setRootViewController(navigation);
    TestKit::processEvents();
    ASSERT_FALSE(navigation->isNavigationBarHidden());
    int posted = 0;
    // The stack object owns the observer registration for the length of the test.
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(&observer, QLatin1String(SettingsNotifications::kRemoveGuideView),
                                                    [&](const Notification &) { ++posted; });

    // In page mode the guide is a child of the page's view and hides the navigation bar while it
    // is shown.
    QPointer<GuideView> guide = openGuide(false, page);
    EXPECT_EQ(guide->parentWidget(), page->view());
    EXPECT_EQ(guide->viewController(), page);
    EXPECT_TRUE(navigation->isNavigationBarHidden());
    KitTesting::tap(guide->experienceBtn());
    ASSERT_TRUE(TestKit::waitUntil([&] { return guide.isNull(); }));
    // Closing posts the remove notification exactly once, shows the navigation bar again, and
    // leaves the page on top.
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(navigation->isNavigationBarHidden());
    EXPECT_EQ(navigation->topViewController(), page);
    // No request of any kind is made in this mode.
    EXPECT_TRUE(platform.requests().isEmpty());
    EXPECT_EQ(delegate->mainTabBarViewController(), nullptr);
}

// The start after a wipe tells of it before the guide is made: the notice
// stays above the guide, takes the tap, and leaves the guide usable.
TEST_F(GuideTest, AWipeNoticeShownBeforeTheGuideStaysAboveItAndTakesTheTap)
{
    int pressed = 0;
    // The wipe alert is shown while no guide exists. The callback counts presses whichever button
    // index it gets.
    KZPushSession::showWipeAlert(KZDeviceWipe::notice(), KZDeviceWipe::noticeButton(), [&](int) { ++pressed; });
    ASSERT_EQ(AlertView::visibleAlerts().size(), 1);
    QPointer<AlertView> alert = AlertView::visibleAlerts().first();
    GuideView *guide = openGuide(true);
    ASSERT_NE(guide, nullptr);
    const QObjectList stack = delegate->window()->children();
    // In Qt, a later position in a parent's child list stacks a widget above the earlier ones, so
    // the alert is over the guide.
    EXPECT_GT(stack.indexOf(alert.data()), stack.indexOf(guide));
    // The window routes input to the alert while it is shown.
    EXPECT_EQ(delegate->window()->inputHolder(), alert.data());

    QWidget *button = KitTesting::findWidgetWithText(KZDeviceWipe::noticeButton(), alert);
    ASSERT_NE(button, nullptr);
    // The tap goes through the window, so the stacking and the input holder decide what receives
    // it.
    KitTesting::tapThroughWindow(button);
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(TestKit::waitUntil([&] { return alert.isNull() || !alert->isVisible(); }));
    // Once the alert is gone, no widget holds the input, and the guide under it still accepts
    // taps.
    EXPECT_EQ(delegate->window()->inputHolder(), nullptr);
    EXPECT_TRUE(guide->isEnabled());
}

TEST_F(GuideTest, PageDotsFollowThePictures)
{
    GuideView *guide = openGuide(true);
    GrayPageControl *dots = guide->pageController();
    // The dot bar is 42 by 16 and its top sits 43 points above the window's bottom.
    EXPECT_EQ(dots->geometry(), QRect(139, MainWindow::kHeight - 43, 42, 16));
    // One dot per picture.
    ASSERT_EQ(dots->dots().size(), 2);
    for (QWidget *dot : dots->dots())
        EXPECT_EQ(dot->size(), QSize(7, 7));
    EXPECT_TRUE(dots->isVisible());
    EXPECT_EQ(dots->currentPage(), 0);

    // A swipe to the second picture hides the dots, one back shows them.
    KitTesting::drag(guide->scrollView(), -120);
    ASSERT_TRUE(TestKit::waitUntil([&] { return guide->scrollView()->contentOffset() == MainWindow::kWidth; }));
    EXPECT_FALSE(dots->isVisible());
    EXPECT_EQ(dots->currentPage(), 1);
    // The dots hide on the second picture, where the button is visible.
    EXPECT_TRUE(guide->experienceBtn()->isVisible());
    KitTesting::drag(guide->scrollView(), 120);
    ASSERT_TRUE(TestKit::waitUntil([&] { return guide->scrollView()->contentOffset() == 0; }));
    EXPECT_TRUE(dots->isVisible());
    EXPECT_EQ(dots->currentPage(), 0);

    // The turn happens half way across.
    for (const auto &[offset, page] : {std::pair{159, 0}, std::pair{160, 1}, std::pair{-40, 0}}) {
        guide->scrollView()->setContentOffset(offset);
        EXPECT_EQ(dots->currentPage(), page) << offset;
        EXPECT_EQ(dots->isVisible(), page < 1) << offset;
    }
}

TEST_F(GuideTest, PicturesAndButtonPlaceFollowTheScreen)
{
    // Each case pairs a screen pixel size with the picture names and button frame expected for it.
    struct Case {
        QSize pixels;
        QString first, second;
        QRect button;
    };
    const int W = MainWindow::kWidth, H = MainWindow::kHeight;
    // A 1136-pixel-tall screen selects the -568h pictures and a wider button. A 960-pixel-tall
    // screen selects the plain pictures and a centred 180-wide button 95 points above the bottom.
    for (const Case &c : {Case{.pixels = {640, 1136},
                         .first = "welcome-568h_1.png",
                         .second = "welcome-568h_2.png",
                         .button = QRect(62, H - 85, 195, 30)},
                          Case{.pixels = {640, 960},
                          .first = "welcome_1.png",
                          .second = "welcome_2.png",
                          .button = QRect(W / 2 - 90, H - 95, 180, 30)}}) {
        // The returned object is kept for the whole iteration, so both guides below are built
        // under this pixel size.
        const auto screen = TestKit::overrideMainScreenPixelSize(c.pixels);
        GuideView guide(QRect(0, 0, W, H), true);
        EXPECT_EQ(guide.pictureNames(), (QStringList{c.first, c.second}));
        ASSERT_EQ(guide.pictures().size(), 2);
        // The first picture is there for the first frame; the second follows it.
        EXPECT_FALSE(guide.pictures().at(0)->pixmap().isNull());
        EXPECT_TRUE(guide.pictures().at(1)->pixmap().isNull());
        guide.show();
        ASSERT_TRUE(TestKit::waitUntil([&] { return !guide.pictures().at(1)->pixmap().isNull(); }));
        // A guide that is never shown still loads the second picture once it is scrolled there.
        GuideView swiped(QRect(0, 0, W, H), true);
        swiped.scrollView()->setContentOffset(W);
        EXPECT_FALSE(swiped.pictures().at(1)->pixmap().isNull());
        EXPECT_EQ(guide.pictures().at(1)->geometry(), QRect(W, 0, W, H));
        // The button is a child of the second picture, so it moves with that page when scrolled.
        EXPECT_EQ(guide.experienceBtn()->parentWidget(), guide.pictures().at(1));
        EXPECT_EQ(guide.experienceBtn()->geometry(), c.button);
        EXPECT_EQ(guide.experienceBtn()->text(), QStringLiteral("立即体验"));
        EXPECT_EQ(guide.experienceBtn()->property("tag").toInt(), 100);
        EXPECT_EQ(guide.scrollView()->contentSize(), QSize(2 * W, H));
    }
}

// The offscreen screen has pixel ratio 1: the guide reads the pictures made
// at the window's size, which show what the twice-sized ones show there.
TEST_F(GuideTest, PicturesAtPixelRatioOneLookLikeTheTwiceSizedOnes)
{
    // The test depends on the offscreen platform's ratio of 1; at any other ratio the file picked
    // would differ.
    ASSERT_EQ(qApp->devicePixelRatio(), 1.0);
    const int W = MainWindow::kWidth, H = MainWindow::kHeight;
    for (const QString &name : {QStringLiteral("welcome-568h_1"), QStringLiteral("welcome-568h_2")}) {
        // imageNamed yields the single-size picture, already at the window's size.
        const QPixmap single = KitImage::imageNamed(name);
        EXPECT_EQ(single.devicePixelRatio(), 1.0) << name.toStdString();
        EXPECT_EQ(single.size(), QSize(W, H)) << name.toStdString();
        // Renders a pixmap stretched into a window-sized label and grabs the result, so pictures
        // of different pixel ratios are compared by what is drawn.
        auto drawn = [&](const QPixmap &picture) {
            QLabel label;
            label.setScaledContents(true);
            label.setGeometry(0, 0, W, H);
            label.setPixmap(picture);
            return label.grab().toImage();
        };
        // Loading the @2x file directly gives a pixmap with ratio 2.
        const QPixmap doubled = KitImage::load(AppPaths::bundleFile(name + QStringLiteral("@2x.png")));
        ASSERT_EQ(doubled.devicePixelRatio(), 2.0) << name.toStdString();
        EXPECT_EQ(drawn(single), drawn(doubled)) << name.toStdString();
    }
}

TEST_F(GuideTest, ButtonColoursFollowTheTheme)
{
    struct Case {
        const char *theme;
        QColor normal, highlighted;
        const char *background, *pressedBackground;
    };
    // The title colours the themes use, by their RGB values.
    const QColor green(11, 126, 129), pale(232, 246, 247), blue(76, 143, 224);
    GuideView guide(QRect(0, 0, MainWindow::kWidth, MainWindow::kHeight), true);
    GuideButton *button = guide.experienceBtn();
    // Both green themes share colours and images. White-blue uses blue for both states and one
    // image for both backgrounds.
    for (const Case &c : {Case{.theme = ThemeManager::kNetGreen,
                         .normal = green,
                         .highlighted = pale,
                         .background = "coming_btn",
                         .pressedBackground = "coming_btn_HL"},
                          Case{.theme = ThemeManager::kWhiteGreen,
                          .normal = green,
                          .highlighted = pale,
                          .background = "coming_btn",
                          .pressedBackground = "coming_btn_HL"},
                          Case{.theme = ThemeManager::kWhiteBlue,
                          .normal = blue,
                          .highlighted = blue,
                          .background = "new__coming_btn",
                          .pressedBackground = "new__coming_btn"}}) {
        // One guide is reused for all cases, so each theme overwrites what the previous one set.
        guide.setUIColorForTheme(QLatin1String(c.theme));
        EXPECT_EQ(button->titleColor(GuideButton::Normal), c.normal) << c.theme;
        EXPECT_EQ(button->titleColor(GuideButton::Highlighted), c.highlighted) << c.theme;
        // The selected state takes the same colour as the highlighted one.
        EXPECT_EQ(button->titleColor(GuideButton::Selected), c.highlighted) << c.theme;
        EXPECT_EQ(button->backgroundImage(GuideButton::Normal).toImage(),
                  KitImage::imageNamed(QLatin1String(c.background)).toImage())
            << c.theme;
        EXPECT_EQ(button->backgroundImage(GuideButton::Highlighted).toImage(),
                  KitImage::imageNamed(QLatin1String(c.pressedBackground)).toImage())
            << c.theme;
        // This keeps two null images from passing the comparisons above as equal.
        EXPECT_FALSE(button->backgroundImage(GuideButton::Normal).isNull()) << c.theme;
    }
    // Any other key leaves the button as it was.
    guide.setUIColorForTheme(QStringLiteral("Other"));
    EXPECT_EQ(button->titleColor(GuideButton::Normal), blue);
}

// Records what a picker hands over.
class RecordingDelegate : public QObject, public KZPickerDelegate {
public:
    void changePickerData(const std::optional<KZAreaModel> &area) override { calls.append(area); }
    QList<std::optional<KZAreaModel>> calls;
};

TEST_F(GuideTest, PickerHandsOverTheChoiceOnlyOnConfirm)
{
    storeDemoAreas();
    QWidget host;
    for (const bool confirm : {false, true}) {
        RecordingDelegate recorder;
        // The picker is parented to host. Either button detaches it at once and it is deleted
        // later, which the QPointer shows.
        auto *picker = new KZPickerView(QRect(0, 0, MainWindow::kWidth, MainWindow::kHeight), &host);
        picker->setDelegate(&recorder);
        QPointer<KZPickerView> alive(picker);
        picker->show();
        EXPECT_EQ(picker->back()->text(), QStringLiteral("取消"));
        EXPECT_EQ(picker->submit()->text(), QStringLiteral("确定"));
        (confirm ? picker->submit() : picker->back())->click();
        EXPECT_EQ(picker->parentWidget(), nullptr);
        ASSERT_TRUE(TestKit::waitUntil([&] { return alive.isNull(); }));
        // Cancel hands over nothing. Confirm hands over the default choice, 3201, once.
        ASSERT_EQ(recorder.calls.size(), confirm ? 1 : 0);
        if (confirm) {
            ASSERT_TRUE(recorder.calls.first());
            EXPECT_EQ(recorder.calls.first()->proCode, QStringLiteral("3201"));
        }
    }

    // Nothing to choose: an empty area; a delegate that went hears nothing.
    ASSERT_TRUE(KZDBManager::execute(QStringLiteral("DELETE FROM T_DB_AREA WHERE parentPro <> '0'"), {}));
    RecordingDelegate recorder;
    KZPickerView empty(QRect(0, 0, MainWindow::kWidth, MainWindow::kHeight));
    empty.setDelegate(&recorder);
    EXPECT_FALSE(empty.selectModel());
    // change() with no selection still calls the delegate, passing std::nullopt.
    empty.change();
    ASSERT_EQ(recorder.calls.size(), 1);
    EXPECT_FALSE(recorder.calls.first());
    KZPickerView orphan(QRect(0, 0, MainWindow::kWidth, MainWindow::kHeight));
    {
        RecordingDelegate gone;
        orphan.setDelegate(&gone);
    }
    // After the recorder is destroyed inside the block, the picker's delegate reads as null.
    EXPECT_EQ(orphan.delegate(), nullptr);
    orphan.change(); // must not reach the deleted delegate
}

TEST_F(GuideTest, AProvinceWithoutEntriesKeepsTheEntryChosenBefore)
{
    storeDemoAreas();
    // A third province, with id 3 and code 36, and no entries under it.
    ASSERT_TRUE(KZAreaOperations::insertAreaData(area("3", "0", "36", "江西")));
    KZPickerView picker(QRect(0, 0, MainWindow::kWidth, MainWindow::kHeight));
    picker.show();
    // Selects the second entry of the first province, 3205.
    pickRow(&picker, 1, 1);
    EXPECT_EQ(picker.selectModel()->proCode, QStringLiteral("3205"));
    // Row 2 is the new, empty province: its column has no rows, and the earlier selection stays.
    pickRow(&picker, 0, 2);
    EXPECT_TRUE(picker.cityArray().isEmpty());
    EXPECT_EQ(picker.pickerView()->numberOfRowsInComponent(1), 0);
    EXPECT_EQ(picker.selectModel()->proCode, QStringLiteral("3205"));
}

TEST_F(GuideTest, WithACurrentNodeThePickerOpensOnTheStoredChoice)
{
    storeDemoAreas();
    KZAreaModel chosen = area("22", "33", "3302", "宁波");
    chosen.isSelected = 1;
    // Clearing all flags and then setting 3302 leaves it as the only stored choice.
    ASSERT_TRUE(KZAreaOperations::resetAreaState());
    ASSERT_TRUE(KZAreaOperations::updateAreaState(chosen));
    for (const bool hasNode : {false, true}) {
        // An empty comId means no current node. Then the picker ignores the stored choice and
        // opens on the first province's first entry.
        GlobalData::shareInstance().currentNode.comId = hasNode ? QStringLiteral("201") : QStringLiteral("");
        KZPickerView picker(QRect(0, 0, MainWindow::kWidth, MainWindow::kHeight));
        const QString province = hasNode ? QStringLiteral("浙江") : QStringLiteral("江苏");
        const QString entry = hasNode ? QStringLiteral("宁波") : QStringLiteral("南京");
        EXPECT_EQ(picker.provinceArray().at(picker.pickerView()->selectedRowInComponent(0)).proName, province);
        EXPECT_EQ(picker.cityArray().at(picker.pickerView()->selectedRowInComponent(1)).proName, entry);
        ASSERT_TRUE(picker.selectModel());
        EXPECT_EQ(picker.selectModel()->proName, entry);
        // The entry column's current item matches too, not just the selected-row index.
        EXPECT_EQ(picker.pickerView()->column(1)->currentItem()->text(), entry);
    }
}

TEST_F(GuideTest, ScreensShowTheGuideAndThePicker)
{
    storeDemoAreas();
    QPointer<GuideView> guide = openGuide(true);
    // Events are processed so the guide is laid out and painted before the first screenshot.
    TestKit::processEvents();
    EXPECT_TRUE(guide->isVisible());
    EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(delegate->window(), QStringLiteral("guide-1"))));
    // Setting the offset jumps straight to the second picture, with no drag.
    guide->scrollView()->setContentOffset(MainWindow::kWidth);
    EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(delegate->window(), QStringLiteral("guide-2"))));
    EXPECT_TRUE(guide->experienceBtn()->isVisible());
    KitTesting::tap(guide->experienceBtn());
    // Stored areas let the picker show on the tap, without a list request.
    KZPickerView *picker = shownPicker(guide);
    ASSERT_NE(picker, nullptr);
    pickRow(picker, 0, 1);
    pickRow(picker, 1, 1);
    TestKit::processEvents();
    EXPECT_TRUE(picker->isVisible());
    EXPECT_FALSE(KitTesting::isBlank(KitTesting::screenshot(delegate->window(), QStringLiteral("guide-picker"))));
}

} // namespace
