// The login page against the test platform's demo account: the captcha, the
// request and what a success and each failure leave behind; the field rules;
// the two login widgets.

#include "DemoPlatform.h"
#include "NetFixture.h"
#include "SessionNotifications.h"

#include "Analytics.h"
#include "AutoLoginStore.h"
#include "BarButtonItem.h"
#include "CHKeychain.h"
#include "DemoData.h"
#include "HTNetwork.h"
#include "KZCustomTextField.h"
#include "KZHttpRequest.h"
#include "KZLoginViewController.h"
#include "KZReachabilitySource.h"
#include "KZSessionStart.h"
#include "KZThreeDESCrypt.h"
#include "KitImage.h"
#include "KitTesting.h"
#include "LeftLoginButton.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NetOverrides.h"
#include "NotificationCenter.h"
#include "RandomKeyBoardView.h"
#include "RecordingBackends.h"
#include "ScopedOverride.h"
#include "ScriptedNetwork.h"
#include "TabBarController.h"
#include "ThemeManager.h"
#include "UserDefaults.h"
#include "UserInfoOperations.h"

#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using testplatform::Answer;

// This is relative to the service root. Tests pass it through servicePath before asking the
// platform about it.
const QString kCaptcha = QStringLiteral("user/getCheckImage2.do");
using DemoPlatform::kAccountList;
using DemoPlatform::kBehaviour;
using DemoPlatform::kDemoPassword;
using DemoPlatform::kDemoPhone;
using DemoPlatform::kLogin;
// The captcha the successful login uses; the failure table's 9999 is refused.
const QString kDemoCaptcha = QStringLiteral("1234");
// The tests' own identity-code key; the platform deciphers with the same configuration.
using DemoPlatform::kTestIdentityKey;

// A main window like the app's: a bar-less root stack holding the tab
// interface, the login page pushed on the "mine" tab.
class LoginPageTest : public PlatformTest {
protected:
    void SetUp() override
    {
        // Loads the demo accounts and points identity-code encryption at the tests' key.
        // Reachability, analytics and the remote-lock hook are replaced: the hook's first function
        // always answers false, and each call of the second adds to remoteLocks. The session
        // globals are reset to logged out.
        PlatformTest::SetUp();
        testplatform::DemoData::loadAccounts(platform);
        ThemeManager::sharedInstance().setTheme(QStringLiteral("White_Blue"));
        ASSERT_FALSE(AppConfig::shared().setValue(QLatin1String(AppConfig::kDesIdentityKey), kTestIdentityKey));
        overrides.push_back(TestKit::overrideReachability(network));
        overrides.push_back(TestKit::overrideBackend<Analytics>(analytics));
        overrides.push_back(TestKit::overrideRemoteLockHook([] { return false; }, [this] { ++remoteLocks; }));
        GlobalData &state = GlobalData::shareInstance();
        state.isLogin = false;
        state.loginSucId = QString();
        state.nameCode = QString();
        state.consnoArr.reset();
        // The observer records how many requests the platform had seen when the success was
        // announced. It then waits up to five seconds for the second account-list request. Tests
        // read both values after the login.
        NotificationCenter::defaultCenter().addObserver(
            &observer, QLatin1String(SessionNotifications::kLoginSuccess), [this](const Notification &) {
                announcedAfterRequests = platform.requests().size();
                // The second list request goes out before the announcement:
                // it reaches the platform while the observer waits.
                secondListBeforeAnnouncement = platform.waitForRequests(servicePath(kAccountList), 2, 5000);
            });
    }

    void TearDown() override
    {
        // A login's later step (list request, announcement) runs in the test
        // that logged in, against its platform, not in the next one.
        EXPECT_TRUE(TestKit::waitUntil([] { return !KZSessionStart::stepsPending(); }));
        // Destroying the window deletes the page and the stacks. Queued deletions then run before
        // the overrides are dropped, so nothing is deleted against the real back ends.
        window.reset();
        TestKit::processEvents();
        overrides.clear();
        PlatformTest::TearDown();
    }

    // Builds the window and opens the login page; waits for the first captcha.
    void openPage(bool captchaArrives = true)
    {
        window = std::make_unique<MainWindow>();
        tabs = new TabBarController;
        portalStack = new NavigationController(new KZBaseViewController);
        mineStack = new NavigationController(new KZBaseViewController);
        tabs->setViewControllers({portalStack, new KZBaseViewController, mineStack});
        // The same nesting as the app: a root stack with its bar hidden holds the tabs, and the
        // login page is pushed without animation on the third tab's stack.
        auto *root = new NavigationController(tabs);
        root->setNavigationBarHidden(true);
        window->setRootViewController(root);
        window->show();
        tabs->setSelectedIndex(2);
        page = new KZLoginViewController;
        mineStack->pushViewController(page, false);
        TestKit::processEvents();
        // The page asks for a captcha when it appears. When one should come back, the wait is for
        // its GUID. Otherwise the wait is for the HUD to stop being busy, within five seconds.
        ASSERT_TRUE(platform.waitForRequests(servicePath(kCaptcha), 1, 5000));
        if (captchaArrives) {
            ASSERT_TRUE(TestKit::waitUntil([this] { return !page->guId().isEmpty(); }));
        } else
            ASSERT_TRUE(TestKit::waitUntil([this] { return !busy(); }, std::chrono::seconds(5)));
    }

    void fill(const QString &phone, const QString &password, const QString &captcha)
    {
        // Writes the three fields directly. Callers pass empty strings to leave a field blank.
        page->userNameField()->setText(phone);
        page->pwdField()->setText(password);
        page->verifyField()->setText(captcha);
    }

    bool busy() const
    {
        // Busy means the page's HUD is on screen, not finished, and has no label. A HUD showing a
        // text notice counts as idle, so waiting on !busy() ends once the spinner is gone or has
        // turned into a message.
        ProgressHud *hud = page ? page->progressHUD() : nullptr;
        return hud && hud->isVisible() && !hud->isFinished() && hud->labelText().isEmpty();
    }

    QList<testplatform::RecordedRequest> sent(const QString &path) const
    {
        return platform.requests(servicePath(path));
    }

    // Turning up off makes the page see the network as unreachable.
    std::shared_ptr<ScriptedNetwork> network = std::make_shared<ScriptedNetwork>();
    std::shared_ptr<RecordingAnalyticsBackend> analytics = std::make_shared<RecordingAnalyticsBackend>();
    std::vector<TestKit::ScopedOverride> overrides;
    std::unique_ptr<MainWindow> window;
    QPointer<TabBarController> tabs;
    QPointer<NavigationController> portalStack;
    QPointer<NavigationController> mineStack;
    QPointer<KZLoginViewController> page;
    // Only an identity for the notification registration; it lives as long as the fixture.
    QObject observer;
    int remoteLocks = 0;
    // Stays at -1 until the announcement. Tests wait for it to turn non-negative.
    qsizetype announcedAfterRequests = -1;
    bool secondListBeforeAnnouncement = false;
};

// Logs in with the demo phone, password and captcha. It then checks the navigation, the request
// body, what is stored for automatic login, and the requests that follow.
TEST_F(LoginPageTest, DemoAccountLogsInAndTheSessionStarts)
{
    openPage();
    EXPECT_EQ(page->guId(), QStringLiteral("demo-captcha-guid"));
    EXPECT_FALSE(page->verifyBtn()->backgroundImage().isNull());
    EXPECT_TRUE(page->userNameField()->text().isEmpty());
    const qsizetype before = platform.requests().size();

    fill(kDemoPhone, kDemoPassword, kDemoCaptcha);
    KitTesting::tap(page->loginBtn());
    // Waiting on the observer rather than on the request makes the rest of the test run after the
    // session is announced.
    ASSERT_TRUE(TestKit::waitUntil([&] { return announcedAfterRequests >= 0; }));

    // Back on the portal tab, the "mine" stack at its root.
    EXPECT_EQ(tabs->selectedIndex(), 0);
    EXPECT_EQ(mineStack->viewControllers().size(), 1);
    EXPECT_EQ(analytics->events, QStringList{QStringLiteral("phone_login_count")});

    // The request: the identity code holds the credentials; nothing else does.
    const QList<testplatform::RecordedRequest> logins = sent(kLogin);
    ASSERT_EQ(logins.size(), 1);
    const QJsonObject body = logins.first().jsonBody();
    EXPECT_EQ(body.value(QStringLiteral("userType")).toString(), QStringLiteral("1002"));
    EXPECT_EQ(body.value(QStringLiteral("checkCode")).toString(), kDemoCaptcha);
    EXPECT_EQ(body.value(QStringLiteral("GUID")).toString(), QStringLiteral("demo-captcha-guid"));
    EXPECT_EQ(body.value(QStringLiteral("autoLogin")).toString(), QStringLiteral("1"));
    // The raw body must not contain the password bytes anywhere. The credentials travel only
    // inside identiCode, encrypted with the tests' key.
    EXPECT_FALSE(logins.first().body.contains(kDemoPassword.toUtf8()));
    // Decrypts with the key the page was configured with. value_or turns a failed decrypt into an
    // empty object, so the field checks fail instead of crashing.
    const QJsonObject identity =
        QJsonDocument::fromJson(
            KZThreeDESCrypt::decrypt(body.value(QStringLiteral("identiCode")).toString(), kTestIdentityKey)
                .value_or(QString())
                .toUtf8())
            .object();
    EXPECT_EQ(identity.value(QStringLiteral("nameCode")).toString(), kDemoPhone);
    EXPECT_EQ(identity.value(QStringLiteral("password")).toString(), kDemoPassword);
    // random must parse as a UUID, and timestamp as an integer.
    EXPECT_FALSE(QUuid::fromString(identity.value(QStringLiteral("random")).toString()).isNull());
    bool digits = false;
    identity.value(QStringLiteral("timestamp")).toString().toLongLong(&digits);
    EXPECT_TRUE(digits);

    // The values the automatic login reads; the password only in the keychain.
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // The last user id is stored encrypted, not as plain text.
    EXPECT_EQ(KZThreeDESCrypt::decrypt(defaults.stringForKey(QStringLiteral("keyLastUserId"))), kDemoPhone);
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("keyIsAutoLogin")));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("reloginORsignout")));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("ThirdLoginType")), QStringLiteral("PhoneLogin"));
    // The password has no user-defaults entry. It is kept in the keychain and read back through
    // AutoLoginStore.
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("keyLastPasswd")).isValid());
    EXPECT_TRUE(CHKeychain::load(QStringLiteral("keyLastPasswd")).isValid());
    EXPECT_EQ(AutoLoginStore::lastPassword(), kDemoPassword);
    EXPECT_EQ(UserInfoOperations::queryUserIsAlreadyExist(kDemoPhone), kDemoPhone);
    EXPECT_EQ(GlobalData::shareInstance().loginSucId, QStringLiteral("demo-user-1"));
    EXPECT_EQ(GlobalData::shareInstance().nameCode, kDemoPhone);

    // After the login: the list twice, the second right before the
    // announcement, one behaviour event, and no new captcha.
    ASSERT_TRUE(platform.waitForRequests(servicePath(kBehaviour), 1, 5000));
    ASSERT_TRUE(platform.waitForRequests(servicePath(kAccountList), 2, 5000));
    QStringList after;
    // Only requests after the count taken before the tap are kept, and the service root is
    // stripped so the paths compare with the constants.
    for (const auto &request : platform.requests().mid(before))
        after.append(request.path.mid(QLatin1String(testplatform::kServiceRoot).size()));
    EXPECT_EQ(after.first(), kLogin);
    EXPECT_EQ(after.count(kAccountList), 2);
    EXPECT_EQ(after.count(kBehaviour), 1);
    EXPECT_EQ(after.count(kCaptcha), 0);
    EXPECT_EQ(sent(kBehaviour).first().jsonBody().value(QStringLiteral("opt_type")).toString(), QStringLiteral("306"));
    // The first list was asked for before the announcement.
    QStringList beforeAnnouncement = after.mid(0, announcedAfterRequests - before);
    EXPECT_GE(beforeAnnouncement.count(kAccountList), 1);
    EXPECT_TRUE(secondListBeforeAnnouncement);
    // A request the platform verified must carry a valid signature; unverified ones pass.
    for (const auto &request : sent(kLogin) + sent(kAccountList) + sent(kBehaviour))
        EXPECT_TRUE(!request.signatureChecked || request.signatureValid) << request.path.toStdString();
    // consnoArr fills in later from the account list and must end with two entries.
    EXPECT_TRUE(TestKit::waitUntil([] {
        const auto &numbers = GlobalData::shareInstance().consnoArr;
        return numbers && numbers->size() == 2;
    }));
}

TEST_F(LoginPageTest, TheLogHoldsNoCredentials)
{
    // A rolling file log is started under the fixture's home before the page opens, so the whole
    // login is written to it. After flushing, the current file must contain none of these: the
    // field name, the encrypted identity code, the password, or either spelling of pdmm.
    const QString log = Logging::addRollingFileLog(home.path() + QStringLiteral("/logs"), 3600, 2);
    ASSERT_FALSE(log.isEmpty());
    openPage();
    fill(kDemoPhone, kDemoPassword, kDemoCaptcha);
    KitTesting::tap(page->loginBtn());
    ASSERT_TRUE(TestKit::waitUntil([&] { return announcedAfterRequests >= 0; }));
    ASSERT_TRUE(platform.waitForRequests(servicePath(kBehaviour), 1, 5000));
    const QString identiCode = sent(kLogin).first().jsonBody().value(QStringLiteral("identiCode")).toString();
    Logging::flush();
    QFile file(Logging::currentLogFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_FALSE(text.isEmpty());
    for (const QByteArray &secret : {QByteArray("identiCode"), identiCode.toUtf8(), kDemoPassword.toUtf8(),
                                     QByteArray("pdmm"), QByteArray("Pdmm")})
        EXPECT_FALSE(text.contains(secret)) << secret.constData();
}

// The pages change as the login is answered. A tap that follows at once, on
// the same spot (the second half of a double click) or on back, was meant for
// the login page and must not act on the portal now in front.
struct QuickTapCase {
    const char *name;
    bool onBack;
};

void PrintTo(const QuickTapCase &c, std::ostream *out)
{
    *out << c.name;
}

// Counts mouse presses that reach the portal's own area, where a stray tap would land.
class PortalRoot : public KZBaseViewController {
public:
    int taps = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++taps; }
};

class QuickTapTest : public LoginPageTest, public ::testing::WithParamInterface<QuickTapCase> {};

// The first click, at the login button's window position, starts the login. Once the tabs switch
// to the portal, the next click is stamped 150 ms after it and lands on the login spot or where
// back was. Neither the portal nor its avatar button may react, and no second login goes out. A
// further click then reaches one of them.
TEST_P(QuickTapTest, ATapThatFollowsTheLoginDoesNotReachThePortal)
{
    openPage();
    auto *portal = new PortalRoot;
    portalStack->setViewControllers({portal});
    int avatarTaps = 0;
    auto *avatar = new QPushButton(QStringLiteral("avatar"));
    avatar->resize(120, 30);
    QObject::connect(avatar, &QPushButton::clicked, avatar, [&] { ++avatarTaps; });
    portal->navigationItem()->setLeftBarButtonItem(new BarButtonItem(avatar));
    fill(kDemoPhone, kDemoPassword, kDemoCaptcha);

    QWidget *back = mineStack->navigationBar()->leftWidget();
    ASSERT_TRUE(back);
    // Positions are taken while the login page is still showing and mapped into window
    // coordinates, because the page and its back button are gone after the switch.
    const QPoint loginAt = page->loginBtn()->mapTo(window.get(), page->loginBtn()->rect().center());
    const QPoint backAt = back->mapTo(window.get(), back->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, loginAt);
    const int loggedInAt = KitTesting::lastClickTime();
    ASSERT_TRUE(TestKit::waitUntil([&] { return tabs->selectedIndex() == 0; }));

    // The next click is stamped 150 ms after the login click, so it counts as following it at
    // once.
    KitTesting::nextClickAfter(loggedInAt, 150);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, GetParam().onBack ? backAt : loginAt);
    TestKit::processEvents();
    EXPECT_EQ(portal->taps, 0);
    EXPECT_EQ(avatarTaps, 0);
    EXPECT_EQ(sent(kLogin).size(), 1);
    // A tap of its own later reaches the portal.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, GetParam().onBack ? backAt : loginAt);
    EXPECT_EQ(portal->taps + avatarTaps, 1);
}

INSTANTIATE_TEST_SUITE_P(Taps, QuickTapTest,
                         ::testing::Values(QuickTapCase{.name = "SecondHalfOfADoubleClick", .onBack = false},
                                           QuickTapCase{.name = "BackRightAfter", .onBack = true}),
                         TestKit::RowName());

// The defaults describe the demo login and the most common failure outcome: the login is sent, the
// password is cleared, a new captcha is fetched, automatic login is turned off and there is no
// remote lock. Each row overrides only what differs.
struct LoginFailureCase {
    const char *name;
    // How the platform or the device answers.
    std::optional<Answer> loginAnswer = {};
    bool offline = false;
    bool noCaptcha = false;
    QString password = kDemoPassword;
    QString captcha = kDemoCaptcha;
    // What the page shows and keeps.
    std::optional<QString> alert = {};
    std::optional<QString> notice = {};
    bool loginSent = true;
    bool keepsPassword = false;
    bool newCaptcha = true;
    bool autoLoginOff = true;
    bool remoteLock = false;
};

void PrintTo(const LoginFailureCase &c, std::ostream *out)
{
    *out << c.name;
}

class LoginFailureTest : public LoginPageTest, public ::testing::WithParamInterface<LoginFailureCase> {};

// Automatic login is switched on first, so the test can see whether the failure turns it off. The
// waits follow the order things happen: the request, an alert, the lock call, the new captcha,
// then the page no longer busy or logging in.
TEST_P(LoginFailureTest, ShowsWhyAndKeepsWhatItShould)
{
    const LoginFailureCase &c = GetParam();
    if (c.loginAnswer)
        platform.queueAnswer(servicePath(kLogin), *c.loginAnswer);
    if (c.noCaptcha)
        platform.setAnswer(servicePath(kCaptcha), Answer::failure(QStringLiteral("1000001"), QString()));
    UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("keyIsAutoLogin"));
    openPage(!c.noCaptcha);
    // Captcha requests so far; the baseline for whether the failure asks for another.
    const qsizetype captchas = sent(kCaptcha).size();

    // Set after the page opened, so the first captcha was fetched with the network up.
    network->up = !c.offline;
    fill(kDemoPhone, c.password, c.captcha);
    KitTesting::tap(page->loginBtn());
    if (c.loginSent) {
        ASSERT_TRUE(platform.waitForRequests(servicePath(kLogin), 1, 5000));
    }
    if (c.alert) {
        ASSERT_TRUE(TestKit::waitUntil([] { return KitTesting::visibleAlert().has_value(); }));
    }
    if (c.remoteLock) {
        ASSERT_TRUE(TestKit::waitUntil([this] { return remoteLocks == 1; }));
    }
    if (c.newCaptcha) {
        ASSERT_TRUE(platform.waitForRequests(servicePath(kCaptcha), int(captchas) + 1, 5000));
    }
    ASSERT_TRUE(TestKit::waitUntil([this] { return !busy() && !page->isLoginUnderWay(); }));
    TestKit::processEvents();

    EXPECT_EQ(sent(kLogin).size(), c.loginSent ? 1 : 0);
    const auto alert = KitTesting::visibleAlert();
    // Any alert that shows must have an empty title and a single button.
    EXPECT_EQ(alert ? std::optional<QString>(alert->message) : std::nullopt, c.alert);
    if (alert) {
        EXPECT_TRUE(alert->title.isEmpty());
        EXPECT_EQ(alert->buttons, QStringList{QStringLiteral("确定")});
    }
    if (c.notice) {
        ASSERT_TRUE(page->whileProgresHUD());
        EXPECT_EQ(page->whileProgresHUD()->labelText(), *c.notice);
    }
    // A failure clears the password unless the row keeps it. For example, a wrong password stays
    // typed, while an unknown code or a server error clears it.
    EXPECT_EQ(page->pwdField()->text(), c.keepsPassword ? c.password : QString());
    EXPECT_EQ(sent(kCaptcha).size(), captchas + (c.newCaptcha ? 1 : 0));
    if (c.newCaptcha) {
        EXPECT_TRUE(page->verifyField()->text().isEmpty());
    }
    EXPECT_EQ(UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("keyIsAutoLogin")), !c.autoLoginOff);
    EXPECT_EQ(remoteLocks, c.remoteLock ? 1 : 0);
    // Still on the page, nobody logged in, nothing stored.
    EXPECT_EQ(mineStack->topViewController(), page.data());
    EXPECT_EQ(tabs->selectedIndex(), 2);
    EXPECT_TRUE(analytics->events.isEmpty());
    EXPECT_TRUE(AutoLoginStore::lastPassword().isEmpty());
    EXPECT_TRUE(sent(kAccountList).isEmpty());
}

// The wrong password and the wrong captcha are refused by the demo data itself; the other rows
// script the answer or the device. The remote lock shows no alert and calls the lock hook once.
// The two offline rows never send the login and give their reason as a HUD notice.
INSTANTIATE_TEST_SUITE_P(
    Answers, LoginFailureTest,
    ::testing::Values(
        LoginFailureCase{.name = "WrongPassword1000007",
                         .password = QStringLiteral("wrong-1"),
                         .alert = QStringLiteral("用户名或密码错误"),
                         .keepsPassword = true},
        LoginFailureCase{
            .name = "WrongCaptcha1000000", .captcha = QStringLiteral("9999"), .alert = QStringLiteral("验证码错误")},
        LoginFailureCase{.name = "AnotherCode",
                         .loginAnswer = Answer::failure(QStringLiteral("2000009"), QStringLiteral("服务繁忙")),
                         .alert = QStringLiteral("登录失败")},
        LoginFailureCase{
            .name = "ServerError", .loginAnswer = Answer::raw(500, "down"), .alert = QStringLiteral("登录失败")},
        LoginFailureCase{.name = "RemoteLock1000004",
                         .loginAnswer = Answer::failure(QStringLiteral("1000004"), QStringLiteral("设备已锁定")),
                         .keepsPassword = true,
                         .newCaptcha = false,
                         .autoLoginOff = false,
                         .remoteLock = true},
        LoginFailureCase{.name = "NetworkDown",
                         .offline = true,
                         .notice = QStringLiteral("抱歉，当前没有网络。"),
                         .loginSent = false,
                         .keepsPassword = true,
                         .newCaptcha = false,
                         .autoLoginOff = false},
        LoginFailureCase{.name = "CaptchaMissing",
                         .noCaptcha = true,
                         .notice = QStringLiteral("获取验证码失败"),
                         .loginSent = false,
                         .keepsPassword = true,
                         .autoLoginOff = false}),
    [](const ::testing::TestParamInfo<LoginFailureCase> &info) { return std::string(info.param.name); });

// Each row fills in blanks and taps login, and only one alert may be open at a time. The checks go
// phone, then password, then captcha, so all-blank reports the phone. A phone made of spaces and a
// tab counts as blank.
TEST_F(LoginPageTest, BlankFieldsAreRefusedOneAlertAtATime)
{
    openPage();
    struct Case {
        const char *name;
        QString phone = {};
        QString password = {};
        QString captcha = {};
        QString alert = {};
    };
    for (const Case &c : {
             Case{.name = "all blank", .alert = QStringLiteral("用户名不能为空")},
             Case{.name = "phone spaces only",
             .phone = QStringLiteral(" \t "),
             .password = QStringLiteral("p"),
             .captcha = QStringLiteral("1"),
             .alert = QStringLiteral("用户名不能为空")},
             Case{.name = "no password",
             .phone = kDemoPhone,
             .captcha = QStringLiteral("1"),
             .alert = QStringLiteral("用户密码不能为空")},
             Case{.name = "no captcha",
             .phone = kDemoPhone,
             .password = QStringLiteral("p"),
             .alert = QStringLiteral("验证码不能为空")},
         }) {
        SCOPED_TRACE(c.name);
        fill(c.phone, c.password, c.captcha);
        KitTesting::tap(page->loginBtn());
        ASSERT_EQ(AlertView::visibleAlerts().size(), 1);
        EXPECT_EQ(KitTesting::visibleAlert()->message, c.alert);
        ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));
        ASSERT_TRUE(TestKit::waitUntil([] { return AlertView::visibleAlerts().isEmpty(); }));
    }
    // None of the rows reached the login request.
    EXPECT_TRUE(sent(kLogin).isEmpty());
}

// Key clicks are cut at each field's limit: the phone keeps 20 of 25 digits, the password 20 of 21
// letters, and the captcha 10 of 25.
TEST_F(LoginPageTest, FieldsKeepToTheirLimits)
{
    openPage();
    struct Case {
        const char *name;
        KZCustomTextField *field;
        QString typed;
        QString kept;
    };
    const QString digits25 = QStringLiteral("1234567890123456789012345");
    for (const Case &c : {
             Case{"phone", page->userNameField(), digits25, digits25.left(20)},
             Case{"password", page->pwdField(), QStringLiteral("abcdefghijklmnopqrstu"),
                  QStringLiteral("abcdefghijklmnopqrst")},
             Case{"captcha", page->verifyField(), digits25, digits25.left(10)},
         }) {
        SCOPED_TRACE(c.name);
        c.field->clear();
        c.field->setFocus();
        QTest::keyClicks(c.field, c.typed);
        EXPECT_EQ(c.field->text(), c.kept);
    }
    // The shuffled keyboard on the password field asks the same rule.
    RandomKeyBoardView *keyboard = page->pwdKeyBoard();
    ASSERT_TRUE(keyboard);
    EXPECT_EQ(keyboard->textInput(), page->pwdField());
    // 19 characters plus two presses: the first brings the field to 20 and the second is refused.
    page->pwdField()->setText(QStringLiteral("1234567890123456789"));
    keyboard->characterPressed(keyboard->letterBtnArray().first());
    keyboard->characterPressed(keyboard->letterBtnArray().first());
    EXPECT_EQ(page->pwdField()->text().size(), 20);
}

// A stored, encrypted last user id is decrypted into the phone field on open. While offline,
// tapping the captcha sends nothing, keeps what was typed and shows the no-network notice. Once
// the network is up, the tap fetches a new captcha and clears the field.
TEST_F(LoginPageTest, TheLastPhoneNumberIsFilledInAndOfflineCaptchaSendsNothing)
{
    UserDefaults::standardUserDefaults().setObject(KZThreeDESCrypt::encrypt(kDemoPhone),
                                                   QStringLiteral("keyLastUserId"));
    openPage();
    EXPECT_EQ(page->userNameField()->text(), kDemoPhone);

    network->up = false;
    page->verifyField()->setText(QStringLiteral("12"));
    KitTesting::tap(page->verifyBtn());
    TestKit::processEvents();
    EXPECT_EQ(sent(kCaptcha).size(), 1);
    EXPECT_EQ(page->verifyField()->text(), QStringLiteral("12"));
    ASSERT_TRUE(page->whileProgresHUD());
    EXPECT_EQ(page->whileProgresHUD()->labelText(), QStringLiteral("抱歉，当前没有网络。"));

    network->up = true;
    KitTesting::tap(page->verifyBtn());
    ASSERT_TRUE(platform.waitForRequests(servicePath(kCaptcha), 2, 5000));
    EXPECT_TRUE(page->verifyField()->text().isEmpty());
}

TEST_F(LoginPageTest, ScreenshotOfThePage)
{
    openPage();
    fill(kDemoPhone, kDemoPassword, QString());
    // Writes the image next to the test binary, with the phone and password filled in so they
    // appear in the picture.
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/login_page.png");
    EXPECT_TRUE(KitImage::grabToPng(window.get(), path));
}

// The clear button and text rectangles depend on isMainWidth. Sharing its row, a 300-wide field
// puts the clear button at x 170 and the text 250 wide from x 12. With the row to itself, a
// 262-wide field puts the clear button at 222 and the text 212 wide. The text is 50 narrower than
// the frame in both cases, and 46 high.
TEST(KZCustomTextFieldTest, RectanglesLeaveRoomForTheButtonBeside)
{
    struct Case {
        const char *name;
        QRect frame;
        bool mainWidth;
        QRect clear;
        QRect text;
    };
    for (const Case &c : {
             Case{"sharing its row", QRect(0, 0, 300, 50), false, QRect(170, 12, 20, 20), QRect(12, 0, 250, 46)},
             Case{"row to itself", QRect(0, 0, 262, 50), true, QRect(222, 12, 20, 20), QRect(12, 0, 212, 46)},
         }) {
        SCOPED_TRACE(c.name);
        KZCustomTextField field(c.frame);
        // A new field starts with isMainWidth false.
        EXPECT_FALSE(field.isMainWidth());
        field.setIsMainWidth(c.mainWidth);
        EXPECT_EQ(field.clearButtonRectForBounds(field.rect()), c.clear);
        EXPECT_EQ(field.textRectForBounds(field.rect()), c.text);
        EXPECT_EQ(field.placeholderRectForBounds(field.rect()), c.text);
        EXPECT_EQ(field.clearButton()->geometry(), c.clear);
        EXPECT_EQ(field.font().pixelSize(), 16);
        // The line stays where the first frame put it.
        const QRect line = field.underline()->geometry();
        EXPECT_EQ(line, QRect(0, c.frame.height() - 1, c.frame.width(), 1));
        field.resize(400, 80);
        EXPECT_EQ(field.underline()->geometry(), line);
    }
}

// The greeting and whether the label takes taps follow GlobalData's isLogin, not the name passed
// in. Logged out, the button invites a login and both icon and label call back, so the two clicks
// count two. Logged in, it greets by name and only the icon calls back. A given avatar PNG is
// shown, recognised by its red first pixel, and some image is shown in every case.
TEST(LeftLoginButtonTest, GreetsByTheLoginStateNotByTheArguments)
{
    TestKit::FreshHome home;
    int taps = 0;
    LeftLoginButton button(QRect(0, 0, 200, 30), [&taps] { ++taps; });
    GlobalData &state = GlobalData::shareInstance();
    struct Case {
        const char *name;
        bool loggedIn;
        QByteArray head;
        QString greeting;
        bool labelTaps;
    };
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QByteArray redPng = testplatform::DemoData::pngBytes(red);
    for (const Case &c : {
             Case{"logged out, a name given", false, {}, QStringLiteral("欢迎您,请登录"), true},
             Case{"logged in, no avatar", true, {}, QStringLiteral("欢迎您,演示"), false},
             Case{"logged in with an avatar", true, redPng, QStringLiteral("欢迎您,演示"), false},
         }) {
        SCOPED_TRACE(c.name);
        state.isLogin = c.loggedIn;
        button.setUserName(QStringLiteral("演示"), c.head);
        EXPECT_EQ(button.userlabel()->text(), c.greeting);
        EXPECT_EQ(button.labelTakesTaps(), c.labelTaps);
        const QImage shown = button.userIcon()->pixmap().toImage();
        EXPECT_FALSE(shown.isNull());
        EXPECT_EQ(shown.pixelColor(0, 0) == QColor(Qt::red), !c.head.isEmpty());
        taps = 0;
        QTest::mouseClick(button.userIcon(), Qt::LeftButton);
        QTest::mouseClick(button.userlabel(), Qt::LeftButton);
        EXPECT_EQ(taps, c.labelTaps ? 2 : 1);
    }
    state.isLogin = false;
    // Each theme name sets a fixed colour for the label text.
    for (const auto &[theme, colour] :
         {std::pair{"Net_Green", QColor(232, 246, 247)}, std::pair{"White_Green", QColor(11, 126, 129)},
          std::pair{"White_Blue", QColor(76, 143, 224)}}) {
        button.setUIColorForTheme(QLatin1String(theme));
        EXPECT_EQ(button.userlabel()->palette().color(QPalette::WindowText), colour) << theme;
    }
}

} // namespace
