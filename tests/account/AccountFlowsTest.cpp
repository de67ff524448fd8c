// Registration, the forgotten password, the phone binding and the change of
// password, end to end against the test platform's demo accounts; the check
// order of each page as tables of cases. The log-off is tested in the running
// shell, with every real observer of its notice (PortalFlowTest).

#include "AccountPagesFixture.h"

#include "AutoLoginStore.h"
#include "DemoPlatform.h"
#include "KZChangePwdViewController.h"
#include "KZCustomTextField.h"
#include "KZLoginViewController.h"
#include "KZModifyPwdViewController.h"
#include "KZNewPwdViewController.h"
#include "KZRecivePhoneViewController.h"
#include "KZThreeDESCrypt.h"
#include "RandomKeyBoardView.h"
#include "StringUtility.h"
#include "UserInfoOperations.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

using DemoPlatform::kDemoPassword;
using DemoPlatform::kDemoPhone;
// The code every test types: the platform must accept it, and must answer a code such as 000000
// with its error, as SmsStepChecksInOrder checks.
const QString kSmsCode = QStringLiteral("123456");

// The field's clear button when it shows.
QWidget *shownClearButton(QLineEdit *field)
{
    // Takes the first tool button that is visible relative to the field, so a clear button that is
    // present but hidden counts as none.
    for (QToolButton *button : field->findChildren<QToolButton *>())
        if (button->isVisibleTo(field))
            return button;
    return nullptr;
}

// Adds, on top of AccountPagesTest, the steps the SMS flows share, a login made straight against
// the platform, the deciphering of sent passwords and real typing.
class AccountFlowsTest : public AccountPagesTest {
protected:
    // The SMS step on top, its code asked for and the alert answered.
    KZModifyPwdViewController *smsStepAfterCode(const QString &codePath)
    {
        // Returns nullptr when the step never reaches the top, or when its code request does not
        // reach the platform within 5000 ms, so every caller can ASSERT on the result.
        auto *step = waitForTop<KZModifyPwdViewController>();
        if (!step || !platform.waitForRequests(servicePath(codePath), 1, 5000))
            return nullptr;
        // The expected text is built from the step's own phoneNum, so the check follows whatever
        // number the step was given.
        const std::optional<QString> sentAlert = answerAlert();
        EXPECT_EQ(sentAlert, QStringLiteral("已经向您%1的手机发送了一条短信验证码，请及时查收，并填在下面输入框内。")
                                 .arg(step->phoneNum()));
        return step;
    }

    // A login through the platform with the captcha of the demo data.
    bool platformTakesLogin(const QString &phone, const QString &password)
    {
        // identiCode is built from phone and password; the check code and GUID are fixed values of
        // the demo data, so only the platform decides whether the password is right.
        const QJsonObject parameters{
            {QStringLiteral("identiCode"), StringUtility::createLoginIdentiCodeWithNameCode(phone, password)},
            {QStringLiteral("userType"), QStringLiteral("1002")},
            {QStringLiteral("checkCode"), QStringLiteral("1234")},
            {QStringLiteral("GUID"), QStringLiteral("demo-captcha-guid")},
            {QStringLiteral("autoLogin"), QStringLiteral("1")}};
        DataSpy<UserInfoModel> login;
        KZHttpRequest::userLoginWithBlock(login.callback(), QStringLiteral("extuser/userLoginV2.do"), parameters);
        // A callback that never comes counts as a refusal, the same as a reported failure.
        return login.wait() && login.ok();
    }

    QString deciphered(const QString &text) const
    {
        // A text that cannot be deciphered becomes an empty string, so the comparison that follows
        // fails instead of receiving no value.
        return KZThreeDESCrypt::decrypt(text, kTestPasswordKey).value_or(QString());
    }

    void type(QLineEdit *field, const QString &text)
    {
        // Key events need the focus; they pass through the field's input limits and edit handlers
        // as a user's typing does, which setText would skip.
        field->setFocus();
        QTest::keyClicks(field, text);
    }
};

TEST_F(AccountFlowsTest, RegistrationFromTheLoginPageEndsThereAndTheNumberLogsIn)
{
    const QString phone = QStringLiteral("13900000001");
    const QString password = QStringLiteral("abc123!");
    openWindow();
    auto *login = push(new KZLoginViewController);
    // The register button opens the phone step in its registration form: an empty number, the
    // privacy tick shown, and the submit inactive.
    KitTesting::tap(login->registerBtn());
    auto *phoneStep = waitForTop<KZRecivePhoneViewController>();
    ASSERT_TRUE(phoneStep);
    EXPECT_EQ(phoneStep->myNavTitle()->text(), QStringLiteral("注册"));
    EXPECT_TRUE(phoneStep->phoneNumField()->text().isEmpty());
    EXPECT_TRUE(phoneStep->priCheBtn()->isVisible());
    EXPECT_FALSE(phoneStep->isSubmitActive());
    // Eleven digits make the submit active; FieldRulesOfThePhoneAndSmsSteps checks the ten-digit
    // case.
    type(phoneStep->phoneNumField(), phone);
    EXPECT_TRUE(phoneStep->isSubmitActive());
    KitTesting::tap(phoneStep->submitBtn());

    // The SMS step comes only after the code request is sent, and that request's body must carry
    // the typed number.
    auto *step = smsStepAfterCode(QStringLiteral("extuser/getVerificationCode.do"));
    ASSERT_TRUE(step);
    EXPECT_EQ(member(lastBody(QStringLiteral("extuser/getVerificationCode.do")), "phoneNum"), phone);
    EXPECT_EQ(step->myNavTitle()->text(), QStringLiteral("注册"));
    // The hint keeps the first three digits and masks the rest: 13900000001 shows as 139xxxxxxxx.
    EXPECT_EQ(step->hintLbl()->text(), QStringLiteral("已向手机139xxxxxxxx发送验证码"));
    EXPECT_EQ(step->submitBtn()->text(), QStringLiteral("下一步"));
    EXPECT_EQ(step->submitLbl()->text(), QStringLiteral("注册"));
    EXPECT_TRUE(step->pwdStrip()->isVisible());
    // An empty password field shows its whole placeholder.
    QLineEdit *pwd = step->pwdField();
    EXPECT_FALSE(shownClearButton(pwd));
    // Measured with the field's own font, so a longer placeholder or a narrower field fails here.
    EXPECT_LE(pwd->fontMetrics().horizontalAdvance(pwd->placeholderText()), pwd->width() - 4);

    type(step->verifyField(), kSmsCode);
    // The code's clear button keeps clear of the count-down beside it.
    auto *divider = step->findChild<QWidget *>(QStringLiteral("verifyDivider"));
    ASSERT_TRUE(divider);
    // Waited for, because the clear button shows only once the code field holds text.
    ASSERT_TRUE(TestKit::waitUntil([&] { return shownClearButton(step->verifyField()) != nullptr; }));
    QWidget *clear = shownClearButton(step->verifyField());
    // The clear button's right edge and the divider's left edge are both mapped into the step's
    // coordinates; the first must lie left of the second.
    EXPECT_LT(clear->mapTo(step, QPoint(clear->width(), 0)).x(), divider->mapTo(step, QPoint(0, 0)).x());
    type(step->pwdField(), password);
    KitTesting::tap(step->submitBtn());
    const auto result = waitForResult();
    ASSERT_TRUE(result);
    // flag 5 marks a registration; the password reset expects 4 and the phone binding 0.
    EXPECT_EQ(result->flag, 5);
    EXPECT_EQ(result->title, QStringLiteral("注册成功"));
    EXPECT_EQ(result->result, QStringLiteral("账号注册成功"));
    // Back on the login page by itself.
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return mineStack->topViewController() == login && !mineStack->isTransitioning(); }));

    // The code is validated on its own before the registration, and with the same number and code
    // the user typed.
    const QJsonObject validation = lastBody(QStringLiteral("extuser/validateSMSCode.do"));
    EXPECT_EQ(member(validation, "phoneNum"), phone);
    EXPECT_EQ(member(validation, "smsCode"), kSmsCode);
    const auto registrations = sent(QStringLiteral("extuser/registerAccount2.do"));
    ASSERT_EQ(registrations.size(), 1);
    EXPECT_EQ(member(registrations.first().jsonBody(), "phoneNum"), phone);
    // The password goes in pdmm, enciphered with the test key, and the plain text must appear
    // nowhere in the raw body.
    EXPECT_EQ(deciphered(member(registrations.first().jsonBody(), "pdmm")), password);
    EXPECT_FALSE(registrations.first().body.contains(password.toUtf8()));
    EXPECT_TRUE(analytics->events.contains(QStringLiteral("register_user_count")));
    // The app-info upload may arrive after the result page, hence the wait before its body is
    // read.
    ASSERT_TRUE(platform.waitForRequests(servicePath(QStringLiteral("category/uploadappinfo.do")), 1, 5000));
    EXPECT_EQ(member(lastBody(QStringLiteral("category/uploadappinfo.do")), "opt_type"), QStringLiteral("305"));

    // The new number must log in through the platform with the password chosen at registration.
    EXPECT_TRUE(platformTakesLogin(phone, password));
    // A second registration of the same number is refused by the platform.
    DataSpy<std::monostate> again;
    KZHttpRequest::getVerificationCodeWithBlock(again.callback(), QStringLiteral("extuser/getVerificationCode.do"),
                                                QJsonObject{{QStringLiteral("phoneNum"), phone}});
    ASSERT_TRUE(again.wait());
    EXPECT_FALSE(again.ok());
}

TEST_F(AccountFlowsTest, ForgottenPasswordIsResetAndTheNewOneLogsIn)
{
    const QString password = QStringLiteral("new#pass1");
    // The last user id is stored enciphered; the forgotten-password form must decipher it to
    // prefill the demo phone.
    UserDefaults::standardUserDefaults().setObject(KZThreeDESCrypt::encrypt(kDemoPhone),
                                                   QStringLiteral("keyLastUserId"));
    openWindow();
    auto *login = push(new KZLoginViewController);
    KitTesting::tap(login->forgetBtn());
    auto *phoneStep = waitForTop<KZRecivePhoneViewController>();
    ASSERT_TRUE(phoneStep);
    EXPECT_EQ(phoneStep->myNavTitle()->text(), QStringLiteral("忘记密码"));
    EXPECT_EQ(phoneStep->phoneNumField()->text(), kDemoPhone);
    // This form has no privacy tick, and with the number prefilled its submit is active at once.
    EXPECT_FALSE(phoneStep->priCheBtn());
    EXPECT_TRUE(phoneStep->isSubmitActive());
    KitTesting::tap(phoneStep->submitBtn());

    auto *step = smsStepAfterCode(QStringLiteral("extuser/getCodeByForget.do"));
    ASSERT_TRUE(step);
    EXPECT_EQ(step->myNavTitle()->text(), QStringLiteral("忘记密码"));
    // Hidden until both the code and the password hold text; the label alone shows meanwhile.
    EXPECT_FALSE(step->submitBtn()->isVisible());
    EXPECT_EQ(step->submitLbl()->text(), QStringLiteral("提交"));
    type(step->verifyField(), kSmsCode);
    type(step->pwdField(), password);
    EXPECT_TRUE(step->submitBtn()->isVisible());
    EXPECT_EQ(step->submitBtn()->text(), QStringLiteral("提交"));
    KitTesting::tap(step->submitBtn());

    const auto result = waitForResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->flag, 4);
    EXPECT_EQ(result->result, QStringLiteral("密码重置成功"));
    // The reset returns to the login page by itself; the wait also lets the stack finish its
    // transition.
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return mineStack->topViewController() == login && !mineStack->isTransitioning(); }));
    // The reset sends the new password enciphered as pdmm to changePd2.do.
    EXPECT_EQ(deciphered(member(lastBody(QStringLiteral("extuser/changePd2.do")), "pdmm")), password);
    // Unlike a registration, a reset uploads no app info.
    EXPECT_TRUE(sent(QStringLiteral("category/uploadappinfo.do")).isEmpty());
    // After the reset the old demo password must fail and the new one must log in.
    EXPECT_FALSE(platformTakesLogin(kDemoPhone, kDemoPassword));
    EXPECT_TRUE(platformTakesLogin(kDemoPhone, password));
}

TEST_F(AccountFlowsTest, PhoneBindingAfterAProviderLoginUpdatesTheAccountRow)
{
    // A logged-in provider account: nameCode is the provider's user id, and its row holds no
    // mobile number yet.
    GlobalData &state = GlobalData::shareInstance();
    state.isLogin = true;
    state.nameCode = QStringLiteral("wx-user-1");
    UserInfoModel account;
    account.userId = state.nameCode;
    account.userName = QStringLiteral("微信用户");
    account.roleType = QStringLiteral("1002");
    ASSERT_TRUE(UserInfoOperations::addUserInfo(account));
    const QString phone = QStringLiteral("13700000007");

    openWindow();
    // A plain page under the phone step, so that the unwinding after binding can be checked as a
    // stack of exactly one page.
    push(new KZBaseViewController);
    auto *phoneStep = new KZRecivePhoneViewController;
    // Set before the push, since the titles read just after it must already be those of the
    // binding form.
    phoneStep->setIsBind(true);
    push(phoneStep);
    EXPECT_EQ(phoneStep->myNavTitle()->text(), QStringLiteral("绑定手机号"));
    EXPECT_EQ(phoneStep->submitLbl()->text(), QStringLiteral("绑定手机号"));
    EXPECT_TRUE(phoneStep->priCheBtn()->isVisible());
    type(phoneStep->phoneNumField(), phone);
    KitTesting::tap(phoneStep->submitBtn());

    auto *step = smsStepAfterCode(QStringLiteral("extuser/getVerCodeForBingTel.do"));
    ASSERT_TRUE(step);
    const QJsonObject codeBody = lastBody(QStringLiteral("extuser/getVerCodeForBingTel.do"));
    EXPECT_EQ(member(codeBody, "nameCode"), QStringLiteral("wx-user-1"));
    EXPECT_EQ(member(codeBody, "phoneNum"), phone);
    // Binding asks for no password, so the password strip stays hidden.
    EXPECT_FALSE(step->pwdStrip()->isVisible());
    // The button works through its cover.
    EXPECT_TRUE(step->submitLbl()->isVisible());
    type(step->verifyField(), kSmsCode);
    KitTesting::tap(step->submitBtn());

    const auto result = waitForResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->flag, 0);
    // No record: the field lines are left out, the rest stays.
    EXPECT_EQ(result->lines, 0);
    EXPECT_EQ(result->result, QStringLiteral("户号绑定成功。"));
    EXPECT_TRUE(result->tip);
    // After the result, the stack unwinds to the single page below the phone step.
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return mineStack->viewControllers().size() == 1 && !mineStack->isTransitioning(); }));

    const QJsonObject binding = lastBody(QStringLiteral("extuser/userBindingTel.do"));
    EXPECT_EQ(member(binding, "nameCode"), QStringLiteral("wx-user-1"));
    EXPECT_EQ(member(binding, "phoneNum"), phone);
    EXPECT_EQ(member(binding, "checkCode"), kSmsCode);
    // Binding sends the code inside the binding request itself, with no separate validation first.
    EXPECT_TRUE(sent(QStringLiteral("extuser/validateSMSCode.do")).isEmpty());
    // A successful binding turns auto login on.
    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("keyIsAutoLogin")));
    const UserInfoOperations::Record row = UserInfoOperations::selectUserInfo(QStringLiteral("wx-user-1"));
    // A failed binding leaves no row: the test fails here instead of crashing.
    ASSERT_TRUE(row);
    EXPECT_EQ(row->mobile, phone);
    EXPECT_EQ(row->userName, QStringLiteral("微信用户"));
    // The existing row gains the mobile and keeps its user name; no second row is added.
    EXPECT_EQ(UserInfoOperations::queryAllUserInfo().size(), 1);
}

TEST_F(AccountFlowsTest, ChangeOfPasswordUsesTheKeychainAndTheNewOneLogsIn)
{
    const QString renewed = QStringLiteral("abc123!@");
    GlobalData &state = GlobalData::shareInstance();
    state.isLogin = true;
    state.nameCode = kDemoPhone;
    // The page checks the old password against this kept one; the NoKeptPassword row shows the
    // refusal when none is kept.
    AutoLoginStore::setLastPassword(kDemoPassword);
    openWindow();
    auto *page = push(new KZChangePwdViewController);
    EXPECT_EQ(page->myNavTitle()->text(), QStringLiteral("更改密码"));
    // setText instead of typing: these tests are about the page's checks, not its fields' input.
    page->originPwdField()->setText(kDemoPassword);
    page->renewPwdField()->setText(renewed);
    page->commitPwdField()->setText(renewed);
    KitTesting::tap(page->sureBtn());
    ASSERT_TRUE(platform.waitForRequests(servicePath(QStringLiteral("extuser/changePdByOld2.do")), 1, 5000));
    // The page pops itself once the platform accepts the change.
    ASSERT_TRUE(TestKit::waitUntil([&] { return mineStack->viewControllers().size() == 1; }));

    const QJsonObject body = lastBody(QStringLiteral("extuser/changePdByOld2.do"));
    EXPECT_EQ(member(body, "phoneNum"), kDemoPhone);
    // Both passwords travel enciphered, as oldPdmm and newPdmm.
    EXPECT_EQ(deciphered(member(body, "oldPdmm")), kDemoPassword);
    EXPECT_EQ(deciphered(member(body, "newPdmm")), renewed);
    // The kept password follows the change, and the keyLastPasswd key in user defaults holds
    // nothing.
    EXPECT_EQ(AutoLoginStore::lastPassword(), renewed);
    EXPECT_FALSE(UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("keyLastPasswd")).isValid());
    EXPECT_TRUE(platformTakesLogin(kDemoPhone, renewed));

    // A second change must give the new password as the old one.
    auto *second = push(new KZChangePwdViewController);
    // The replaced demo password no longer matches the kept one, so the refusal comes before any
    // request.
    second->originPwdField()->setText(kDemoPassword);
    second->renewPwdField()->setText(QStringLiteral("xyz789#$"));
    second->commitPwdField()->setText(QStringLiteral("xyz789#$"));
    KitTesting::tap(second->sureBtn());
    EXPECT_EQ(answerAlert(), QStringLiteral("旧密码与账户不匹配，请重新输入。"));
}

TEST_F(AccountFlowsTest, AFailedChangeKeepsThePasswordAndSaysWhy)
{
    GlobalData::shareInstance().nameCode = kDemoPhone;
    AutoLoginStore::setLastPassword(kDemoPassword);
    // The platform answers the next change request with failure code 1000008 and its own message.
    platform.queueAnswer(servicePath(QStringLiteral("extuser/changePdByOld2.do")),
                         testplatform::Answer::failure(QStringLiteral("1000008"), QStringLiteral("旧密码错误")));
    openWindow();
    auto *page = push(new KZChangePwdViewController);
    page->originPwdField()->setText(kDemoPassword);
    page->renewPwdField()->setText(QStringLiteral("abc123!@"));
    page->commitPwdField()->setText(QStringLiteral("abc123!@"));
    KitTesting::tap(page->sureBtn());
    // The platform's message shows in the page's HUD; the page stays on top, and neither the kept
    // password nor the typed old one is lost.
    ASSERT_TRUE(TestKit::waitUntil([&] { return hudText(page) == QStringLiteral("旧密码错误"); }));
    EXPECT_EQ(mineStack->topViewController(), page);
    EXPECT_EQ(AutoLoginStore::lastPassword(), kDemoPassword);
    EXPECT_EQ(page->originPwdField()->text(), kDemoPassword);
}

// One row of a check table: the text for up to three fields, the alert expected, and whether to
// start with no kept password; name labels the test.
struct CheckCase {
    const char *name;
    QString first = {};
    QString second = {};
    QString third = {};
    QString alert = {};
    // In the change table only the NoKeptPassword row sets it, so every other row starts with the
    // demo password kept.
    bool noKeptPassword = false;
};

// Lets gtest print a failing row by its name instead of its raw bytes.
void PrintTo(const CheckCase &c, std::ostream *out)
{
    *out << c.name;
}

class ChangeChecks : public AccountFlowsTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ChangeChecks, RefusesInOrderAndSendsNothing)
{
    const CheckCase &c = GetParam();
    if (!c.noKeptPassword)
        AutoLoginStore::setLastPassword(kDemoPassword);
    openWindow();
    auto *page = push(new KZChangePwdViewController);
    page->originPwdField()->setText(c.first);
    page->renewPwdField()->setText(c.second);
    page->commitPwdField()->setText(c.third);
    KitTesting::tap(page->sureBtn());
    // Each row must stop at its own alert, with no change request sent.
    const auto alert = answerAlert();
    EXPECT_EQ(alert, c.alert);
    EXPECT_TRUE(sent(QStringLiteral("extuser/changePdByOld2.do")).isEmpty());
}

// The rows run in the page's check order, and each row passes every check before its own: a blank
// old password (a space counts), a wrong one, a blank new password or confirmation, a new password
// of 7 or 13 characters, then composition, then the match. A confirmation of five characters fails
// the length rule, but one of six goes on to the mismatch. abcd1234 with abcd12345 shows that
// composition is checked before the match.
INSTANTIATE_TEST_SUITE_P(Rows, ChangeChecks,
                         ::testing::Values(CheckCase{.name = "OldBlank",
                                                     .first = QStringLiteral(" "),
                                                     .alert = QStringLiteral("您所输入的原始密码为空，请重新输入！")},
                                           CheckCase{.name = "OldWrong",
                                                     .first = QStringLiteral("other"),
                                                     .alert = QStringLiteral("旧密码与账户不匹配，请重新输入。")},
                                           CheckCase{.name = "NewBlank",
                                                     .first = kDemoPassword,
                                                     .third = QStringLiteral("abc123!@"),
                                                     .alert = QStringLiteral("新密码不能为空！")},
                                           CheckCase{.name = "ConfirmationBlank",
                                                     .first = kDemoPassword,
                                                     .second = QStringLiteral("abc123!@"),
                                                     .alert = QStringLiteral("新密码不能为空！")},
                                           CheckCase{.name = "NewOfSeven",
                                                     .first = kDemoPassword,
                                                     .second = QStringLiteral("ab12!@#"),
                                                     .third = QStringLiteral("ab12!@#"),
                                                     .alert = QStringLiteral("请输入8-12位新密码！")},
                                           CheckCase{.name = "NewOfThirteen",
                                                     .first = kDemoPassword,
                                                     .second = QStringLiteral("abc123!@abc12"),
                                                     .third = QStringLiteral("abc123!@abc12"),
                                                     .alert = QStringLiteral("请输入8-12位新密码！")},
                                           CheckCase{.name = "ConfirmationOfFive",
                                                     .first = kDemoPassword,
                                                     .second = QStringLiteral("abc123!@"),
                                                     .third = QStringLiteral("ab1!@"),
                                                     .alert = QStringLiteral("请输入8-12位新密码！")},
                                           CheckCase{
                                               .name = "CompositionBeforeMismatch",
                                               .first = kDemoPassword,
                                               .second = QStringLiteral("abcd1234"),
                                               .third = QStringLiteral("abcd12345"),
                                               .alert = QStringLiteral("密码必须为英文字母、数字、特殊字符的组合！")},
                                           CheckCase{.name = "ConfirmationOfSixMismatches",
                                                     .first = kDemoPassword,
                                                     .second = QStringLiteral("abc123!@"),
                                                     .third = QStringLiteral("abc12!"),
                                                     .alert = QStringLiteral("两次新密码输入不一致，请重新输入。")},
                                           CheckCase{.name = "NoKeptPassword",
                                                     .first = QStringLiteral("x"),
                                                     .alert = QStringLiteral("旧密码与账户不匹配，请重新输入。"),
                                                     .noKeptPassword = true}),
                         [](const ::testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

TEST_F(AccountFlowsTest, NewPasswordSameAsTheKeptOneIsRefused)
{
    // abc123!@ passes the length and composition rules, so with every field equal to it, the alert
    // comes from the rule against reusing the kept password.
    AutoLoginStore::setLastPassword(QStringLiteral("abc123!@"));
    openWindow();
    auto *page = push(new KZChangePwdViewController);
    for (KZCustomTextField *field : page->fields())
        field->setText(QStringLiteral("abc123!@"));
    KitTesting::tap(page->sureBtn());
    EXPECT_EQ(answerAlert(), QStringLiteral("新密码与旧密码不能相同，请您重新输入。"));
}

class NewPasswordChecks : public AccountFlowsTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(NewPasswordChecks, RefusesInOrderAndSendsNothing)
{
    const CheckCase &c = GetParam();
    openWindow();
    // The new-password page in its registration form, for a number no other test uses; only its
    // two fields are filled.
    auto *page = new KZNewPwdViewController;
    page->setIsRegister(true);
    page->setPhoneNum(QStringLiteral("13900000002"));
    push(page);
    page->fields().at(0)->setText(c.first);
    page->fields().at(1)->setText(c.second);
    KitTesting::tap(page->sureBtn());
    EXPECT_EQ(answerAlert(), c.alert);
    EXPECT_TRUE(sent(QStringLiteral("extuser/registerAccount2.do")).isEmpty());
}

// This page has its own rules and order: a blank field (spaces and tabs count) fails, then a
// three-character password fails the length rule, then composition is judged on the first field
// alone (the second is only x), then the match, where an empty second field counts as a mismatch.
INSTANTIATE_TEST_SUITE_P(
    Rows, NewPasswordChecks,
    ::testing::Values(
        CheckCase{.name = "Blank", .first = QStringLiteral(" \t"), .alert = QStringLiteral("密码不能为空")},
        CheckCase{.name = "Short", .first = QStringLiteral("a1!"), .alert = QStringLiteral("密码必须为6位以上")},
        CheckCase{.name = "LettersAndDigits",
                  .first = QStringLiteral("abcd1234"),
                  .second = QStringLiteral("x"),
                  .alert = QStringLiteral("密码必须为英文字母、数字、特殊字符的组合！")},
        CheckCase{
            .name = "SecondBlank", .first = QStringLiteral("abc123!"), .alert = QStringLiteral("两次密码输入不一致")},
        CheckCase{.name = "Different",
                  .first = QStringLiteral("abc123!"),
                  .second = QStringLiteral("abc123?"),
                  .alert = QStringLiteral("两次密码输入不一致")}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

TEST_F(AccountFlowsTest, NewPasswordPageRegistersOrResetsByItsFlag)
{
    openWindow();
    // One page for each flag on the same window, with the stack popped to its root between them.
    for (const bool registering : {true, false}) {
        SCOPED_TRACE(registering);
        const QString phone = registering ? QStringLiteral("13900000003") : kDemoPhone;
        auto *page = new KZNewPwdViewController;
        page->setIsRegister(registering);
        page->setPhoneNum(phone);
        push(page);
        EXPECT_EQ(page->myNavTitle()->text(), registering ? QStringLiteral("输入密码") : QStringLiteral("输入新密码"));
        EXPECT_EQ(page->sureBtn()->text(), registering ? QStringLiteral("注册") : QStringLiteral("确定"));
        // Twelve characters at most; the shuffled keyboard asks the same rule.
        page->fields().at(0)->setFocus();
        // abc123!@#$%^& has thirteen characters; only the first twelve are kept.
        QTest::keyClicks(page->fields().at(0), QStringLiteral("abc123!@#$%^&"));
        EXPECT_EQ(page->fields().at(0)->text(), QStringLiteral("abc123!@#$%^"));
        RandomKeyBoardView *keyboard = page->keyboards().at(0);
        // A key of the page's shuffled keyboard, pressed on a full field, adds nothing either.
        keyboard->characterPressed(keyboard->letterBtnArray().first());
        EXPECT_EQ(page->fields().at(0)->text().size(), 12);
        page->fields().at(1)->setText(page->fields().at(0)->text());
        KitTesting::tap(page->sureBtn());
        const auto result = waitForResult();
        ASSERT_TRUE(result);
        // The flag picks the endpoint and the result: registerAccount2.do with flag 5, or
        // changePd2.do with flag 4.
        EXPECT_EQ(result->flag, registering ? 5 : 4);
        const QString path =
            registering ? QStringLiteral("extuser/registerAccount2.do") : QStringLiteral("extuser/changePd2.do");
        EXPECT_EQ(member(lastBody(path), "phoneNum"), phone);
        EXPECT_EQ(deciphered(member(lastBody(path), "pdmm")), QStringLiteral("abc123!@#$%^"));
        mineStack->popToRootViewController(false);
        TestKit::processEvents();
    }
    // Across both runs only the registration uploads app info, so exactly one upload is sent.
    ASSERT_TRUE(platform.waitForRequests(servicePath(QStringLiteral("category/uploadappinfo.do")), 1, 5000));
    EXPECT_EQ(sent(QStringLiteral("category/uploadappinfo.do")).size(), 1);
}

TEST_F(AccountFlowsTest, SmsStepChecksInOrder)
{
    openWindow();
    auto *step = new KZModifyPwdViewController;
    step->setPhoneNum(QStringLiteral("13900000004"));
    push(step);
    // Pushing the step is enough to send its code request; that request and its alert are dealt
    // with before the rows.
    ASSERT_TRUE(smsStepAfterCode(QStringLiteral("extuser/getVerificationCode.do")));
    struct Row {
        const char *name;
        QString code;
        QString password;
        QString alert;
        // Whether this row's submit gets as far as validating the code with the platform.
        bool validated = false;
    };
    // A blank code, a blank password and a password under six characters are refused without a
    // request; composition is judged only after the code has been validated, so that row adds one
    // validation.
    const Row rows[] = {
        {.name = "code blank",
         .code = QStringLiteral(" "),
         .password = QStringLiteral("abc123!"),
         .alert = QStringLiteral("验证码不能为空")},
        {.name = "password blank",
         .code = kSmsCode,
         .password = QStringLiteral(" "),
         .alert = QStringLiteral("密码不能为空")},
        {.name = "five characters",
         .code = kSmsCode,
         .password = QStringLiteral("ab1!c"),
         .alert = QStringLiteral("密码必须为6位以上")},
        {.name = "letters and digits after validation",
         .code = kSmsCode,
         .password = QStringLiteral("abc123"),
         .alert = QStringLiteral("密码必须为英文字母、数字、特殊字符的组合！"),
         .validated = true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Counted before each row, so each row is measured by its own requests alone.
        const qsizetype validations = sent(QStringLiteral("extuser/validateSMSCode.do")).size();
        step->verifyField()->setText(row.code);
        step->pwdField()->setText(row.password);
        step->submitBtnClip();
        EXPECT_EQ(answerAlert(), row.alert);
        EXPECT_EQ(sent(QStringLiteral("extuser/validateSMSCode.do")).size(), validations + (row.validated ? 1 : 0));
    }
    EXPECT_TRUE(sent(QStringLiteral("extuser/registerAccount2.do")).isEmpty());

    // A wrong code: the platform's message for a second; the fields keep their text.
    step->verifyField()->setText(QStringLiteral("000000"));
    step->pwdField()->setText(QStringLiteral("abc123!"));
    step->submitBtnClip();
    ASSERT_TRUE(TestKit::waitUntil([&] { return hudText(step) == QStringLiteral("短信验证码错误"); }));
    EXPECT_EQ(step->verifyField()->text(), QStringLiteral("000000"));
}

TEST_F(AccountFlowsTest, FieldRulesOfThePhoneAndSmsSteps)
{
    openWindow();
    auto *phoneStep = push(new KZRecivePhoneViewController);
    QLineEdit *field = phoneStep->phoneNumField();
    field->setFocus();
    // Ten digits leave the submit inactive; the eleventh activates it.
    QTest::keyClicks(field, QStringLiteral("1380000000"));
    EXPECT_FALSE(phoneStep->isSubmitActive());
    QTest::keyClicks(field, QStringLiteral("1"));
    EXPECT_TRUE(phoneStep->isSubmitActive());
    // A twelfth digit is not taken and the state stays.
    QTest::keyClicks(field, QStringLiteral("2"));
    EXPECT_EQ(field->text(), QStringLiteral("13800000001"));
    EXPECT_TRUE(phoneStep->isSubmitActive());
    // Unticked: disabled; ticked again: active at once.
    phoneStep->priCheClick();
    EXPECT_FALSE(phoneStep->isChoosed());
    EXPECT_FALSE(phoneStep->isSubmitActive());
    phoneStep->priCheClick();
    EXPECT_TRUE(phoneStep->isSubmitActive());

    struct Row {
        const char *name;
        QString phone;
        std::optional<QString> alert;
    };
    // Empty is refused with its own text; a number that does not start with 1, or holds a letter
    // or a full-width digit, gets the wrong-number text; eleven plain digits starting with 1 pass.
    for (const Row &row :
         {Row{"empty", QString(), QStringLiteral("手机号码不能为空")},
          Row{"not starting with 1", QStringLiteral("23800000000"), QStringLiteral("请输入正确的手机号码")},
          Row{"a letter", QStringLiteral("1380000000a"), QStringLiteral("请输入正确的手机号码")},
          Row{"full-width digit", QStringLiteral("1380000000１"), QStringLiteral("请输入正确的手机号码")},
          Row{"valid", QStringLiteral("13800000001"), std::nullopt}}) {
        SCOPED_TRACE(row.name);
        const bool ok = phoneStep->checkTel(row.phone);
        // A passing number raises no alert; a failing one must raise exactly its row's text.
        EXPECT_EQ(ok, !row.alert.has_value());
        if (row.alert) {
            EXPECT_EQ(answerAlert(), row.alert);
        }
    }

    // The code field keeps eight characters.
    auto *step = new KZModifyPwdViewController;
    step->setPhoneNum(QStringLiteral("13900000005"));
    push(step);
    ASSERT_TRUE(smsStepAfterCode(QStringLiteral("extuser/getVerificationCode.do")));
    step->verifyField()->setFocus();
    QTest::keyClicks(step->verifyField(), QStringLiteral("123456789"));
    EXPECT_EQ(step->verifyField()->text(), QStringLiteral("12345678"));
}

TEST_F(AccountFlowsTest, CountdownRunsToResendAndStopsWithItsPage)
{
    openWindow();
    auto *step = new KZModifyPwdViewController;
    step->setPhoneNum(QStringLiteral("13900000006"));
    push(step);
    ASSERT_TRUE(smsStepAfterCode(QStringLiteral("extuser/getVerificationCode.do")));
    // The count starts as the code is sent, and the button shows the seconds left.
    EXPECT_TRUE(step->isCountingDown());
    EXPECT_TRUE(step->verifyBtn()->text().endsWith(QStringLiteral("秒")));
    // A tap while counting asks for nothing.
    step->verifyBtnClip();
    EXPECT_EQ(sent(QStringLiteral("extuser/getVerificationCode.do")).size(), 1);
    // Until the override below, the test's seconds are short enough for the count to end within
    // the wait; then the button offers a resend and the time left is zero.
    ASSERT_TRUE(TestKit::waitUntil([&] { return !step->isCountingDown(); }));
    EXPECT_EQ(step->verifyBtn()->text(), QStringLiteral("重新发送"));
    EXPECT_EQ(step->verifyTime(), 0u);

    // Again, at full length, then the page goes mid-count: nothing runs after it.
    const TestKit::ScopedOverride fullSecond = TestKit::overrideCodeSecondMilliseconds(1000);
    KitTesting::tap(step->verifyBtn());
    ASSERT_TRUE(platform.waitForRequests(servicePath(QStringLiteral("extuser/getVerificationCode.do")), 2, 5000));
    answerAlert();
    ASSERT_TRUE(step->isCountingDown());
    // The pointer turns null when the step is deleted, so the wait proves the pop deletes the step
    // mid-count; the event pass that follows gives any tick still pending a chance to run.
    QPointer<KZModifyPwdViewController> gone(step);
    mineStack->popViewController(false);
    ASSERT_TRUE(TestKit::waitUntil([&] { return gone.isNull(); }));
    TestKit::processEvents();
}

TEST_F(AccountFlowsTest, OfflineLoadShowsTheNoticeAndStartsNoCountdown)
{
    // With the network down, the step shows the no-network notice as it opens, starts no count,
    // offers a resend and sends nothing to the platform.
    network->up = false;
    openWindow();
    auto *step = new KZModifyPwdViewController;
    step->setPhoneNum(QStringLiteral("13900000008"));
    push(step);
    EXPECT_EQ(hudText(step), QStringLiteral("抱歉，当前没有网络。"));
    EXPECT_FALSE(step->isCountingDown());
    EXPECT_EQ(step->verifyBtn()->text(), QStringLiteral("重新发送"));
    EXPECT_TRUE(platform.requests().isEmpty());
}

TEST_F(AccountFlowsTest, Screenshots)
{
    openWindow();
    auto *phoneStep = new KZRecivePhoneViewController;
    push(phoneStep);
    phoneStep->phoneNumField()->setText(QStringLiteral("13900000009"));
    // Passed through the page's change handler, as typing would be, so that the picture shows the
    // page updated for the number.
    phoneStep->shouldChangeCharacters(phoneStep->phoneNumField()->text());
    // Each picture is of the whole window, saved at the path the test kit gives for its name.
    EXPECT_TRUE(KitImage::grabToPng(window.get(), KitTesting::screenshotPath(QStringLiteral("phone_step"))));

    auto *step = new KZModifyPwdViewController;
    step->setPhoneNum(QStringLiteral("13900000009"));
    push(step);
    ASSERT_TRUE(smsStepAfterCode(QStringLiteral("extuser/getVerificationCode.do")));
    step->verifyField()->setText(kSmsCode);
    step->pwdField()->setText(QStringLiteral("abc123!"));
    // The password is run through the same change handler, so that the picture shows the step as
    // it looks after typing.
    step->shouldChangeCharacters(step->pwdField(), step->pwdField()->text());
    EXPECT_TRUE(KitImage::grabToPng(window.get(), KitTesting::screenshotPath(QStringLiteral("sms_step"))));

    auto *change = push(new KZChangePwdViewController);
    change->originPwdField()->setText(kDemoPassword);
    EXPECT_TRUE(KitImage::grabToPng(window.get(), KitTesting::screenshotPath(QStringLiteral("change_password"))));
}

} // namespace
