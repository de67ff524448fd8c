// Account requests against the test platform: what the platform receives,
// the login's record and session state, failure texts, the remote lock and
// the picture captcha.

#include "NetFixture.h"

#include "DemoPlatform.h"
#include "KZHttpRequest.h"
#include "StringUtility.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using testplatform::Answer;

using DemoPlatform::kLogin;
// Path of the picture captcha service; answers are queued against it and requests read back from
// it, as for the login path.
const QString kCaptcha = QStringLiteral("user/getCheckImage2.do");

// Seeds the session with "old-" values so each case can tell whether a request overwrote them or
// left them alone, and points the current node at localhost while the head office stays on
// 127.0.0.1.
class AccountRequest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        GlobalData &state = GlobalData::shareInstance();
        // Failure rows and the row without a name code both expect these seeded values to survive
        // the request.
        state.loginSucId = QStringLiteral("old-id");
        state.token = QStringLiteral("old-token");
        state.nameCode = QStringLiteral("old-name");
        state.isLockAccout = false;
        // The current node by name, the head office by address: the Host tells them apart.
        state.currentNode.zurOdirUrl = QStringLiteral("https://localhost:%1%2")
                                           .arg(platform.port())
                                           .arg(QLatin1String(testplatform::kServiceRoot));
        // Comes last in the setup, after the session values and the node address above are in
        // place.
        AppHttpClient::destoryAllInstance();
    }
};

// What the user typed; the answer's own name code or customer number wins.
const QString kLoginName = QStringLiteral("13900000009");

// One login row. The success fields are read only when ok is true and the failure fields only when
// it is false, so each row fills just its own half.
struct LoginCase {
    const char *name;
    Answer answer;
    bool ok;
    // success: the record and session state
    QString userId = {};
    QString userName = {};
    QString userAddr = {};
    QString nameCode = {};
    // Expected session id as text; the numeric id 42 in the answer is expected here as "42".
    QString loginSucId = {};
    QString token = {};
    // failure: the dictionary, and whether the lock is up before / is put up
    QString errorType = {};
    QString errorInfo = {};
    bool refused = false; // the platform answered with a code of its own
    // Value the overridden lock hook reports when the request asks whether the remote lock is
    // already up.
    bool lockedBefore = false;
    // How many times the request is expected to put the lock up, counted by the hook's second
    // callback.
    int locks = 0;
};

// Cases print as their names.
void PrintTo(const LoginCase &row, std::ostream *out)
{
    *out << row.name;
}

// In the full answer the userNote JSON supplies the customer, so consNo becomes both userId and
// the session name code. When userNote cannot be parsed, the account's own nameCode and name are
// kept and the address stays empty. A code of 1000004 puts the lock up only when it is not already
// up. A blank message falls back to the fixed failure text. The code 2000000, an envelope fault
// and a transport error all report 54321, and only the last two leave refused false.
std::vector<LoginCase> loginCases()
{
    const QJsonObject full{
        {QStringLiteral("id"), 42},
        {QStringLiteral("tokenId"), QStringLiteral("t-1")},
        {QStringLiteral("nameCode"), QStringLiteral("13800000000")},
        {QStringLiteral("name"), QStringLiteral("账户名")},
        {QStringLiteral("regType"), QStringLiteral("9")},
        {QStringLiteral("userNote"), QStringLiteral(R"({"consNo":"3200000001","consName":"李四","elecAddr":"江苏"})")},
    };
    // Same answer as full except that userNote is not valid JSON.
    QJsonObject badNote = full;
    badNote.insert(QStringLiteral("userNote"), QStringLiteral("{not json"));
    // Shared so the lock row expects back exactly the message it sends.
    const QString m = QStringLiteral("账号已被远程锁定");
    return {
        {.name = "UserNoteGivesTheCustomer",
         .answer = Answer::envelope(full),
         .ok = true,
         .userId = QStringLiteral("3200000001"),
         .userName = QStringLiteral("李四"),
         .userAddr = QStringLiteral("江苏"),
         .nameCode = QStringLiteral("3200000001"),
         .loginSucId = QStringLiteral("42"),
         .token = QStringLiteral("t-1")},
        {.name = "BrokenUserNoteKeepsTheAccount",
         .answer = Answer::envelope(badNote),
         .ok = true,
         .userId = QStringLiteral("13800000000"),
         .userName = QStringLiteral("账户名"),
         .userAddr = QString(),
         .nameCode = QStringLiteral("13800000000"),
         .loginSucId = QStringLiteral("42"),
         .token = QStringLiteral("t-1")},
        {.name = "NoNameCodeKeepsTheLoginName",
         .answer = Answer::envelope(QJsonObject{{QStringLiteral("tel"), QStringLiteral("1")}}),
         .ok = true,
         .userId = QString(),
         .userName = QString(),
         .userAddr = QString(),
         .nameCode = kLoginName,
         .loginSucId = QStringLiteral("old-id"),
         .token = QStringLiteral("old-token")},
        {.name = "RemoteLockIsPutUpAndReported",
         .answer = Answer::failure(QStringLiteral("1000004"), m),
         .ok = false,
         .errorType = QStringLiteral("1000004"),
         .errorInfo = m,
         .refused = true,
         .lockedBefore = false,
         .locks = 1},
        {.name = "RemoteLockAlreadyUp",
         .answer = Answer::failure(QStringLiteral("1000004"), QStringLiteral(" ")),
         .ok = false,
         .errorType = QStringLiteral("1000004"),
         .errorInfo = QStringLiteral("登录失败"),
         .refused = true,
         .lockedBefore = true,
         .locks = 0},
        {.name = "WrongPasswordKeepsTheMessage",
         .answer = Answer::failure(QStringLiteral("1000007"), QStringLiteral("密码错误")),
         .ok = false,
         .errorType = QStringLiteral("1000007"),
         .errorInfo = QStringLiteral("密码错误"),
         .refused = true},
        {.name = "BlankMessageGivesTheFixedText",
         .answer = Answer::failure(QStringLiteral("1000000"), QStringLiteral("  ")),
         .ok = false,
         .errorType = QStringLiteral("1000000"),
         .errorInfo = QStringLiteral("登录失败"),
         .refused = true},
        {.name = "OtherCode",
         .answer = Answer::failure(QStringLiteral("2000000"), QStringLiteral("别的")),
         .ok = false,
         .errorType = QStringLiteral("54321"),
         .errorInfo = QStringLiteral("登录失败"),
         .refused = true},
        {.name = "EnvelopeFault",
         .answer = Answer::envelope(QJsonValue(QJsonValue::Undefined)),
         .ok = false,
         .errorType = QStringLiteral("54321"),
         .errorInfo = QStringLiteral("登录失败")},
        {.name = "Transport",
         .answer = Answer::raw(503, "", "text/plain"),
         .ok = false,
         .errorType = QStringLiteral("54321"),
         .errorInfo = QStringLiteral("登录失败")},
    };
}

// Runs AnswerGivesRecordOrFailure once per row of loginCases.
class Login : public AccountRequest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(Login, AnswerGivesRecordOrFailure)
{
    const LoginCase &c = GetParam();
    int locks = 0;
    // The first lambda answers "is the lock up" from the row, and the second counts each time the
    // lock is put up. The override is held in a local for the length of the test.
    const auto lock = TestKit::overrideRemoteLockHook([&c] { return c.lockedBefore; }, [&locks] { ++locks; });
    // Only one answer is queued, which matches the single request the test expects.
    platform.queueAnswer(servicePath(kLogin), c.answer);
    const QJsonObject parameters{{QStringLiteral("identiCode"), QStringLiteral("abc")},
                                 {QStringLiteral("userType"), QStringLiteral("1002")},
                                 {QStringLiteral("checkCode"), QStringLiteral("1234")},
                                 {QStringLiteral("GUID"), QStringLiteral("g")},
                                 {QStringLiteral("autoLogin"), QStringLiteral("1")}};

    DataSpy<UserInfoModel> done;
    // kLoginName is the typed name. The NoNameCode row expects it to become the session name code
    // when the answer has none.
    KZHttpRequest::userLoginWithBlock(done.callback(), kLogin, parameters, kLoginName);
    ASSERT_TRUE(done.wait());
    // Drains pending events so anything posted alongside the callback has run before the counters
    // and session are read.
    TestKit::processEvents();

    EXPECT_EQ(done.calls(), 1);
    EXPECT_TRUE(done.allOnMainThread());
    EXPECT_EQ(done.ok(), c.ok);
    EXPECT_EQ(locks, c.locks);
    const auto received = platform.requests(servicePath(kLogin));
    ASSERT_EQ(received.size(), 1);
    EXPECT_TRUE(received[0].signatureValid);
    EXPECT_EQ(received[0].header("APPSERVERCODE"), QByteArray("USERLOGINV2"));
    EXPECT_TRUE(received[0].header("Host").startsWith("127.0.0.1")); // head office
    // The body must be the caller's parameters unchanged.
    EXPECT_EQ(received[0].jsonBody(), parameters);

    const GlobalData &state = GlobalData::shareInstance();
    if (c.ok) {
        ASSERT_TRUE(done.data().has_value());
        EXPECT_TRUE(std::holds_alternative<std::monostate>(done.info()));
        EXPECT_EQ(done.data()->userId, c.userId);
        EXPECT_EQ(done.data()->userName, c.userName);
        EXPECT_EQ(done.data()->userAddr, c.userAddr);
        // Every success expects roleType to be the userType sent in the parameters, 1002, whatever
        // the answer holds.
        EXPECT_EQ(done.data()->roleType, QStringLiteral("1002"));
        EXPECT_EQ(state.nameCode, c.nameCode);
        EXPECT_EQ(state.loginSucId, c.loginSucId);
        EXPECT_EQ(state.token, c.token);
    } else {
        EXPECT_FALSE(done.data().has_value());
        // The failure map is compared whole, so it must hold exactly these three keys.
        EXPECT_EQ(done.map(), (QVariantMap{{QStringLiteral("errorType"), c.errorType},
                                           {QStringLiteral("errorInfo"), c.errorInfo},
                                           {QStringLiteral("refused"), c.refused}}));
        // A failed login must not touch the name code or token; loginSucId is not checked on this
        // branch.
        EXPECT_EQ(state.nameCode, QStringLiteral("old-name"));
        EXPECT_EQ(state.token, QStringLiteral("old-token"));
    }
}

// RowName names each instance after its row.
INSTANTIATE_TEST_SUITE_P(Answers, Login, ::testing::ValuesIn(loginCases()), TestKit::RowName());

using NoDataOperation = void (*)(KZHttpRequest::KZNoDataCompletion, const QString &,
                                 const std::optional<QJsonObject> &);

struct FixedTextCase {
    const char *name;
    NoDataOperation operation;
    const char *path;
    const char *serverCode;
    const char *fixedText;
    bool headOffice;
};

// Cases print as their names.
void PrintTo(const FixedTextCase &row, std::ostream *out)
{
    *out << row.name;
}

// Thirteen operations. The first nine go to the head office and the last four, which manage
// electricity accounts, go to the current node. Several share the same fixed text for getting an
// SMS code.
const FixedTextCase kFixedTextCases[] = {
    {.name = "Quit",
     .operation = &KZHttpRequest::userQuitLoginWithBlock,
     .path = "user/cancleLogin.do",
     .serverCode = "CANCLELOGIN",
     .fixedText = "退出登录失败",
     .headOffice = true},
    {.name = "Register",
     .operation = &KZHttpRequest::userRegisterWithBlock,
     .path = "extuser/registerAccount2.do",
     .serverCode = "REGISTERACCOUNTENCRYPT",
     .fixedText = "用户注册失败",
     .headOffice = true},
    {.name = "SmsCode",
     .operation = &KZHttpRequest::getVerificationCodeWithBlock,
     .path = "extuser/getVerificationCode.do",
     .serverCode = "GETVERIFICATIONCODE",
     .fixedText = "获取短信验证码失败",
     .headOffice = true},
    {.name = "ForgetCode",
     .operation = &KZHttpRequest::getCodeByForgetWithBlock,
     .path = "extuser/getCodeByForget.do",
     .serverCode = "GETCODEBYFORGET",
     .fixedText = "获取短信验证码失败",
     .headOffice = true},
    {.name = "CheckSms",
     .operation = &KZHttpRequest::validateSMSCodeWithBlock,
     .path = "extuser/validateSMSCode.do",
     .serverCode = "VALIDATESMSCODE",
     .fixedText = "验证码验证失败",
     .headOffice = true},
    {.name = "BindCode",
     .operation = &KZHttpRequest::getCodeByBindWithBlock,
     .path = "extuser/getVerCodeForBingTel.do",
     .serverCode = "GETVERCODEFORBINGTEL",
     .fixedText = "获取短信验证码失败",
     .headOffice = true},
    {.name = "BindTel",
     .operation = &KZHttpRequest::BindingTelWithBlock,
     .path = "extuser/userBindingTel.do",
     .serverCode = "USERBINDINGTEL",
     .fixedText = "获取短信验证码失败",
     .headOffice = true},
    {.name = "ResetPassword",
     .operation = &KZHttpRequest::changePwdWithBlock,
     .path = "extuser/changePd2.do",
     .serverCode = "CHANGEPDENCRYPT",
     .fixedText = "密码重置失败",
     .headOffice = true},
    {.name = "ChangePassword",
     .operation = &KZHttpRequest::changePwdByOldWithBlock,
     .path = "extuser/changePdByOld2.do",
     .serverCode = "CHANGEPDBYOLDENCRYPT",
     .fixedText = "修改密码失败",
     .headOffice = true},
    {.name = "Bind",
     .operation = &KZHttpRequest::bindAccountWithBlock,
     .path = "extuser/bindingAccount.do",
     .serverCode = "BINDINGACCOUNT",
     .fixedText = "用电户号绑定失败",
     .headOffice = false},
    {.name = "Unbind",
     .operation = &KZHttpRequest::unbindAccountWithBlock,
     .path = "extuser/removeBinding.do",
     .serverCode = "REMOVEBINDING",
     .fixedText = "用电户号解绑失败",
     .headOffice = false},
    {.name = "SetDefault",
     .operation = &KZHttpRequest::setDefaultAccountWithBlock,
     .path = "extuser/setDefault.do",
     .serverCode = "SETDEFAULT",
     .fixedText = "设置默认户号失败",
     .headOffice = false},
    {.name = "AccountList",
     .operation = &KZHttpRequest::getAccountListWithBlock,
     .path = "extuser/getAccountList.do",
     .serverCode = "GETACCOUNTLIST",
     .fixedText = "获取用电户号列表失败",
     .headOffice = false},
};

class FixedText : public AccountRequest, public ::testing::WithParamInterface<FixedTextCase> {};

// Four answers in turn: success, a refusal that keeps the platform's message, a refusal with only
// whitespace that gives the fixed text, and a transport failure that also gives the fixed text.
TEST_P(FixedText, SuccessAndTheThreeFailures)
{
    const FixedTextCase &c = GetParam();
    const QString path = QString::fromUtf8(c.path);
    const QString fixed = QString::fromUtf8(c.fixedText);
    const QString message = QStringLiteral("平台的话");
    // Passwords go through exactly as the caller enciphered them.
    const QJsonObject parameters{{QStringLiteral("phoneNum"), QStringLiteral("13800000000")},
                                 {QStringLiteral("pdmm"), QStringLiteral("ZW5jaXBoZXJlZA==")}};
    struct Step {
        Answer answer;
        bool ok;
        QString text;
    };
    // The success payload is a bare string; with no data expected, only ok and an empty text are
    // checked.
    const Step steps[] = {
        {Answer::envelope(QStringLiteral("654321")), true, QString()},
        {Answer::failure(QStringLiteral("2000000"), message), false, message},
        {Answer::failure(QStringLiteral("2000000"), QStringLiteral(" \t")), false, fixed},
        {Answer::raw(500, "", "text/plain"), false, fixed},
    };
    // All four answers are queued before any request, and the loop below expects them to be served
    // in the order they were queued.
    for (const Step &step : steps)
        platform.queueAnswer(servicePath(path), step.answer);
    for (const Step &step : steps) {
        // A fresh spy for each step, so each wait sees only that step's callback.
        DataSpy<std::monostate> done;
        c.operation(done.callback(), path, parameters);
        ASSERT_TRUE(done.wait());
        EXPECT_EQ(done.ok(), step.ok);
        EXPECT_EQ(done.data().has_value(), step.ok);
        EXPECT_EQ(done.text(), step.text);
        // info holds monostate only on success; on each failure it carries something else.
        EXPECT_EQ(std::holds_alternative<std::monostate>(done.info()), step.ok);
    }
    TestKit::processEvents();
    const auto received = platform.requests(servicePath(path));
    // One request per step. Headers and body are checked only on the first, so later steps are
    // only counted.
    ASSERT_EQ(received.size(), 4);
    EXPECT_TRUE(received[0].signatureValid);
    EXPECT_EQ(received[0].header("APPSERVERCODE"), QByteArray(c.serverCode));
    EXPECT_EQ(received[0].header("Host").startsWith("127.0.0.1"), c.headOffice);
    EXPECT_EQ(received[0].jsonBody(), parameters);
}

INSTANTIATE_TEST_SUITE_P(Operations, FixedText, ::testing::ValuesIn(kFixedTextCases), TestKit::RowName());

// Fills an image of the given size with red and encodes it as PNG into memory; for example, 60×20
// gives the picture the captcha test decodes.
QByteArray pngBytes(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

TEST_F(AccountRequest, CaptchaDecodesTheLatin1Picture)
{
    const QByteArray png = pngBytes(QSize(60, 20));
    // The PNG signature begins with 0x89, so the picture is sure to contain a byte that a Latin-1
    // round trip has to carry.
    ASSERT_TRUE(png.contains(char(0x89))); // bytes above 0x7f must survive
    // The picture travels as a JSON string, one Latin-1 character per byte, next to its GUID.
    platform.queueAnswer(servicePath(kCaptcha), Answer::envelope(QJsonObject{
                                                    {QStringLiteral("GUID"), QStringLiteral("g-1")},
                                                    {QStringLiteral("io"), QString::fromLatin1(png)},
                                                }));
    // A second answer whose io text cannot be decoded as a picture.
    platform.queueAnswer(servicePath(kCaptcha),
                         Answer::envelope(QJsonObject{{QStringLiteral("io"), QStringLiteral("not a picture")}}));

    DataSpy<QVariantMap> good;
    KZHttpRequest::getImageCodeWithBlock(good.callback(), kCaptcha, std::nullopt);
    ASSERT_TRUE(good.wait());
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.data()->value(QStringLiteral("GUID")).toString(), QStringLiteral("g-1"));
    // Decoding must give back the original 60×20 size.
    EXPECT_EQ(good.data()->value(QStringLiteral("io")).value<QImage>().size(), QSize(60, 20));

    DataSpy<QVariantMap> broken;
    KZHttpRequest::getImageCodeWithBlock(broken.callback(), kCaptcha, std::nullopt);
    ASSERT_TRUE(broken.wait());
    EXPECT_TRUE(broken.ok());
    // An undecodable picture still completes ok, but with an empty map; the GUID is not passed on
    // either.
    EXPECT_EQ(broken.data(), QVariantMap());

    // Queued only now, so it serves the third request after the first two answers have been used.
    platform.queueAnswer(servicePath(kCaptcha), Answer::raw(500, ""));
    DataSpy<QVariantMap> failed;
    KZHttpRequest::getImageCodeWithBlock(failed.callback(), kCaptcha, std::nullopt);
    ASSERT_TRUE(failed.wait());
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.text(), QStringLiteral("获取验证码失败"));
}

// Runs against the demo data. One captcha fetch supplies the GUID, which all three tries reuse:
// the right password and code succeed, a wrong password gives 1000007, and a wrong check code
// gives 1000000.
TEST_F(AccountRequest, DemoAccountLogsInWithItsCaptchaAndPassword)
{
    platform.loadDemoData();
    DataSpy<QVariantMap> captcha;
    KZHttpRequest::getImageCodeWithBlock(captcha.callback(), kCaptcha, std::nullopt);
    ASSERT_TRUE(captcha.wait());
    ASSERT_TRUE(captcha.ok());
    EXPECT_FALSE(captcha.data()->value(QStringLiteral("io")).value<QImage>().isNull());

    struct Try {
        const char *password;
        const char *checkCode;
        bool ok;
        const char *errorType;
    };
    const Try tries[] = {
        {"demo1234", "1234", true, ""},
        {"wrong", "1234", false, "1000007"},
        {"demo1234", "9999", false, "1000000"},
    };
    for (const Try &t : tries) {
        // identiCode is built from the name code and the password by StringUtility, not sent as
        // plain text.
        const QJsonObject parameters{{QStringLiteral("identiCode"),
                                      StringUtility::createLoginIdentiCodeWithNameCode(QStringLiteral("13800000000"),
                                                                                       QString::fromUtf8(t.password))},
                                     {QStringLiteral("userType"), QStringLiteral("1002")},
                                     {QStringLiteral("checkCode"), QString::fromUtf8(t.checkCode)},
                                     {QStringLiteral("GUID"), captcha.data()->value(QStringLiteral("GUID")).toString()},
                                     {QStringLiteral("autoLogin"), QStringLiteral("1")}};
        DataSpy<UserInfoModel> login;
        // No typed name is passed, so on success the name code has to come from the answer.
        KZHttpRequest::userLoginWithBlock(login.callback(), kLogin, parameters);
        ASSERT_TRUE(login.wait());
        // Names the failing try, since the three share one loop.
        EXPECT_EQ(login.ok(), t.ok) << t.password << " " << t.checkCode;
        if (t.ok) {
            EXPECT_EQ(login.data()->userId, QStringLiteral("13800000000"));
            EXPECT_EQ(GlobalData::shareInstance().nameCode, QStringLiteral("13800000000"));
        } else {
            EXPECT_EQ(login.map().value(QStringLiteral("errorType")).toString(), QString::fromUtf8(t.errorType));
        }
    }
}

} // namespace
