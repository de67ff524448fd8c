// Customer-number requests: the account-list rebuild of GlobalData and the
// account table, the details record, the avatar upload and the device reports.

#include "NetFixture.h"

#include "KZHttpRequest.h"
#include "UserInfoOperations.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

using testplatform::Answer;

// Service paths as given to the requests; servicePath turns each into the path the test platform
// queues answers on and records requests under.
const QString kList = QStringLiteral("extuser/getAccountList.do");
const QString kAvatar = QStringLiteral("extuser/uploadUserHead.do");

using NoData = DataSpy<std::monostate>;

// Fixture for the customer-number requests, built on PlatformTest and its platform; GlobalData is
// reached through shareInstance, so the fields these tests read are reset before each one.
class CustomerNumber : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        GlobalData &state = GlobalData::shareInstance();
        // Logged out, no groups (an unset optional, not an empty list), no number in use and no
        // bound type; without this, one case's parsed list or number in use would carry into the
        // next case's expectations.
        state.isLogin = false;
        state.consnoArr.reset();
        state.publicUserId.clear();
        state.bindAccountType.clear();
        // The list test sends this as its userId parameter and checks the request body against it.
        state.loginSucId = QStringLiteral("demo-user-1");
    }

    // A stored row with only userId and roleType set, which is enough for storedRows to tell the
    // seeds apart.
    static UserInfoModel row(const char *userId, const char *roleType)
    {
        UserInfoModel user;
        user.userId = QString::fromUtf8(userId);
        user.roleType = QString::fromUtf8(roleType);
        return user;
    }

    // userId:roleType of every stored row, in storing order.
    static QStringList storedRows()
    {
        QStringList rows;
        for (const auto &user : UserInfoOperations::queryAllUserInfo())
            rows << user->userId + QLatin1Char(':') + user->roleType;
        return rows;
    }
};

// One account entry. Its id is always 7 and its nickName always 家, and the rebuild test expects
// these on every parsed row as accountId "7" and nickName. number and atype are JSON values, so
// cases can send the account as 7001 or "A1" and the type as 2 or "2".
QJsonObject account(const QJsonValue &number, const QJsonValue &atype, int isDefault)
{
    return QJsonObject{{QStringLiteral("id"), 7},
                       {QStringLiteral("account"), number},
                       {QStringLiteral("atype"), atype},
                       {QStringLiteral("isDefault"), isDefault},
                       {QStringLiteral("atypeName"), QStringLiteral("居民")},
                       {QStringLiteral("nickName"), QStringLiteral("家")}};
}

// A success envelope (succ true, code "000000") with typeCount and the category array under
// result; typeCount may be a number or, as in the guest case, the string "1".
Answer listAnswer(const QJsonValue &typeCount, const QJsonArray &categories)
{
    return Answer::json(
        QJsonObject{{QStringLiteral("succ"), true},
                    {QStringLiteral("result"), QJsonObject{{QStringLiteral("code"), QStringLiteral("000000")},
                                                           {QStringLiteral("typeCount"), typeCount},
                                                           {QStringLiteral("data"), categories}}}});
}

QJsonObject category(const char *name, const QJsonArray &list)
{
    return QJsonObject{{QStringLiteral("name"), QString::fromUtf8(name)}, {QStringLiteral("list"), list}};
}

// One list answer, with the GlobalData and table state before and after it. loggedIn sets isLogin,
// which decides every parsed row's roleType: "1" when logged in, "0" as a guest.
struct ListCase {
    const char *name;
    Answer answer;
    bool loggedIn;
    const char *inUseBefore;
    // "name/accountType/n1,n2" per category
    QStringList groups = {};
    // userId:roleType of the stored rows after the answer, in storing order.
    QStringList rows;
    // publicUserId and bindAccountType expected afterwards; the test seeds the type with "9"
    // before each case.
    const char *inUseAfter;
    const char *typeAfter;
};

// Cases print as their names.
void PrintTo(const ListCase &row, std::ostream *out)
{
    *out << row.name;
}

std::vector<ListCase> listCases()
{
    // Three categories: 居民 with A1 (atype 1) and A2 (atype 3, the default), an empty 空, and 企业
    // with B1, whose atype is the string "2".
    const QJsonArray two{category("居民", {account("A1", 1, 0), account("A2", 3, 1)}), category("空", {}),
                         category("企业", {account("B1", "2", 0)})};
    // With typeCount 0 nothing is parsed from the data, and the number in use and the type are
    // cleared. With typeCount 3 the default A2 becomes the number in use with type "3", and the
    // empty category still yields the group "空//". A guest whose B1 is still listed keeps it and
    // the seeded type "9". A guest whose A2 is no longer listed loses both, and the numeric
    // account 7001 is read as "7001". In every case the 13800000000 row stays first, and OLD1 and
    // OLD0 are gone.
    return {
        {.name = "NothingBoundClearsAll",
         .answer = listAnswer(0, two),
         .loggedIn = true,
         .inUseBefore = "A2",
         .rows = {QStringLiteral("13800000000:1002")},
         .inUseAfter = "",
         .typeAfter = ""},
        {.name = "LoggedInListWithDefault",
         .answer = listAnswer(3, two),
         .loggedIn = true,
         .inUseBefore = "",
         .groups = {QStringLiteral("居民/3/A1,A2"), QStringLiteral("空//"), QStringLiteral("企业/2/B1")},
         .rows = {QStringLiteral("13800000000:1002"), QStringLiteral("A1:1"), QStringLiteral("A2:1"),
                  QStringLiteral("B1:1")},
         .inUseAfter = "A2",
         .typeAfter = "3"},
        {.name = "GuestKeepsTheListedNumberInUse",
         .answer = listAnswer(QStringLiteral("1"), {category("企业", {account("B1", 2, 0)})}),
         .loggedIn = false,
         .inUseBefore = "B1",
         .groups = {QStringLiteral("企业/2/B1")},
         .rows = {QStringLiteral("13800000000:1002"), QStringLiteral("B1:0")},
         .inUseAfter = "B1",
         .typeAfter = "9"},
        {.name = "DroppedNumberInUseIsCleared",
         .answer = listAnswer(1, {category("企业", {account(7001, 2, 0)})}),
         .loggedIn = false,
         .inUseBefore = "A2",
         .groups = {QStringLiteral("企业/2/7001")},
         .rows = {QStringLiteral("13800000000:1002"), QStringLiteral("7001:0")},
         .inUseAfter = "",
         .typeAfter = ""},
    };
}

// Runs RebuildsNumbersAndTheNumberInUse once per ListCase.
class AccountList : public CustomerNumber, public ::testing::WithParamInterface<ListCase> {};

TEST_P(AccountList, RebuildsNumbersAndTheNumberInUse)
{
    const ListCase &c = GetParam();
    GlobalData &state = GlobalData::shareInstance();
    state.isLogin = c.loggedIn;
    state.publicUserId = QString::fromUtf8(c.inUseBefore);
    // A type that no answer carries, so a case can tell a kept type from a replaced or cleared
    // one.
    state.bindAccountType = QStringLiteral("9");
    // An earlier list of both modes, and the account's own row that stays.
    ASSERT_TRUE(UserInfoOperations::addUserInfo(row("13800000000", "1002")));
    // Earlier numbers of both roles, 1 and 0; every case expects both gone, whatever the login
    // mode.
    ASSERT_TRUE(UserInfoOperations::addUserInfo(row("OLD1", "1")));
    ASSERT_TRUE(UserInfoOperations::addUserInfo(row("OLD0", "0")));
    // A stale group; every case expects groups built from the answer alone, so this group must be
    // replaced, not appended to.
    state.consnoArr = QList<GlobalData::ConsNoGroup>{GlobalData::ConsNoGroup{QStringLiteral("旧"), {}, {}}};
    platform.queueAnswer(servicePath(kList), c.answer);

    NoData done;
    // Checked verbatim as the signed JSON body of the single request below.
    const QJsonObject parameters{{QStringLiteral("userId"), state.loginSucId},
                                 {QStringLiteral("userType"), QStringLiteral("1002")}};
    KZHttpRequest::getAccountListWithBlock(done.callback(), kList, parameters);
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(done.ok());

    // Even with nothing bound, the groups end up set as an empty list, not unset.
    ASSERT_TRUE(state.consnoArr.has_value());
    QStringList groups;
    for (const auto &group : *state.consnoArr) {
        QStringList numbers;
        for (const auto &user : group.accountContent) {
            numbers << user->userId;
            EXPECT_EQ(user->roleType, c.loggedIn ? QStringLiteral("1") : QStringLiteral("0"));
            // The entry's id 7 arrives as the string "7".
            EXPECT_EQ(user->accountId, QStringLiteral("7"));
            EXPECT_EQ(user->nickName, QStringLiteral("家"));
        }
        // Each group is written as name/accountType/numbers, the form ListCase::groups uses.
        groups << group.accountName + QLatin1Char('/') + group.accountType + QLatin1Char('/') + numbers.join(',');
    }
    EXPECT_EQ(groups, c.groups);
    EXPECT_EQ(storedRows(), c.rows);
    EXPECT_EQ(state.publicUserId, QString::fromUtf8(c.inUseAfter));
    EXPECT_EQ(state.bindAccountType, QString::fromUtf8(c.typeAfter));
    // Exactly one request for the list, signed, with the parameters as its body.
    const auto received = platform.requests(servicePath(kList));
    ASSERT_EQ(received.size(), 1);
    EXPECT_TRUE(received[0].signatureValid);
    EXPECT_EQ(received[0].jsonBody(), parameters);
}

INSTANTIATE_TEST_SUITE_P(Answers, AccountList, ::testing::ValuesIn(listCases()), TestKit::RowName());

// A refused list (code "2000000", no message) reports failure with a fixed message and touches
// neither GlobalData nor the table: consnoArr stays unset from SetUp, and the A1 row and the
// number in use stay.
TEST_F(CustomerNumber, FailedListChangesNothing)
{
    GlobalData &state = GlobalData::shareInstance();
    state.publicUserId = QStringLiteral("A1");
    ASSERT_TRUE(UserInfoOperations::addUserInfo(row("A1", "0")));
    platform.queueAnswer(servicePath(kList), Answer::failure(QStringLiteral("2000000"), QString()));
    NoData done;
    // No parameters at all; the parameters argument is an optional.
    KZHttpRequest::getAccountListWithBlock(done.callback(), kList, std::nullopt);
    ASSERT_TRUE(done.wait());
    EXPECT_FALSE(done.ok());
    EXPECT_EQ(std::get<QString>(done.info()), QStringLiteral("获取用电户号列表失败"));
    EXPECT_FALSE(state.consnoArr.has_value());
    EXPECT_EQ(storedRows(), QStringList{QStringLiteral("A1:0")});
    EXPECT_EQ(state.publicUserId, QStringLiteral("A1"));
}

// Runs against the platform's demo data, where set-default, unbind and bind change what the next
// list returns; each check on GlobalData follows a fresh list() call.
TEST_F(CustomerNumber, DemoListFollowsDefaultUnbindAndBind)
{
    platform.loadDemoData();
    const GlobalData &state = GlobalData::shareInstance();
    // Calls one request with its path and parameters and reports whether it succeeded; the EXPECT
    // on wait records a completion that never comes without stopping the test.
    auto call = [](auto operation, const char *path, const QJsonObject &parameters) {
        NoData done;
        operation(done.callback(), QString::fromUtf8(path), parameters);
        EXPECT_TRUE(done.wait());
        return done.ok();
    };
    auto list = [&] { return call(&KZHttpRequest::getAccountListWithBlock, "extuser/getAccountList.do", {}); };
    auto numbers = [&] {
        QStringList all;
        // Dereferences consnoArr unchecked, so it is only called after a list() that succeeded.
        for (const auto &group : *state.consnoArr)
            for (const auto &user : group.accountContent)
                all << user->userId;
        return all;
    };

    ASSERT_TRUE(list());
    EXPECT_EQ(state.consnoArr->size(), 2);
    // The demo list holds two groups and starts with 3200000001 in use.
    EXPECT_EQ(state.publicUserId, QStringLiteral("3200000001"));

    const QJsonObject second{{QStringLiteral("account"), QStringLiteral("3200000002")}};
    ASSERT_TRUE(call(&KZHttpRequest::setDefaultAccountWithBlock, "extuser/setDefault.do", second));
    ASSERT_TRUE(list());
    EXPECT_EQ(state.publicUserId, QStringLiteral("3200000002"));
    // After 3200000002 is made the default, the next list takes it into use with its type "2".
    EXPECT_EQ(state.bindAccountType, QStringLiteral("2"));

    ASSERT_TRUE(call(&KZHttpRequest::unbindAccountWithBlock, "extuser/removeBinding.do", second));
    // A second unbind of the same number is refused.
    EXPECT_FALSE(call(&KZHttpRequest::unbindAccountWithBlock, "extuser/removeBinding.do", second));
    ASSERT_TRUE(list());
    EXPECT_EQ(numbers(), QStringList{QStringLiteral("3200000001")});
    // The unbound default is no longer in use; the default of the other type is.
    EXPECT_EQ(state.publicUserId, QStringLiteral("3200000001"));

    // Binding a new type-2 number with a nick name adds it to the next list, after 3200000001.
    ASSERT_TRUE(call(&KZHttpRequest::bindAccountWithBlock, "extuser/bindingAccount.do",
                     QJsonObject{{QStringLiteral("account"), QStringLiteral("3200000009")},
                                 {QStringLiteral("atype"), QStringLiteral("2")},
                                 {QStringLiteral("nickName"), QStringLiteral("店")}}));
    ASSERT_TRUE(list());
    EXPECT_EQ(numbers(), (QStringList{QStringLiteral("3200000001"), QStringLiteral("3200000009")}));
}

// The details answer is parsed into a UserInfoModel. userId and orgName come from the JSON text
// inside userNote, so consNo "C9" becomes the userId, and roleType comes from the numeric regType
// 1003 as "1003". The answer's nameCode "N" must not overwrite GlobalData's nameCode.
TEST_F(CustomerNumber, DetailsReadTheRegTypeAndLeaveTheSessionAlone)
{
    GlobalData &state = GlobalData::shareInstance();
    state.nameCode = QStringLiteral("keep");
    const QString path = QStringLiteral("user/queryBusUserInfoByName.do");
    platform.queueAnswer(servicePath(path),
                         Answer::envelope(QJsonObject{
                             {QStringLiteral("nameCode"), QStringLiteral("N")},
                             {QStringLiteral("regType"), 1003},
                             {QStringLiteral("userNote"), QStringLiteral(R"({"consNo":"C9","orgName":"供电所"})")},
                         }));
    DataSpy<UserInfoModel> detail;
    KZHttpRequest::getAccountDetailInfoWithBlock(detail.callback(), path,
                                                 QJsonObject{{QStringLiteral("userNo"), QStringLiteral("C9")}});
    ASSERT_TRUE(detail.wait());
    ASSERT_TRUE(detail.ok());
    const std::optional<UserInfoModel> record = detail.data();
    EXPECT_EQ(record->userId, QStringLiteral("C9"));
    EXPECT_EQ(record->orgName, QStringLiteral("供电所"));
    EXPECT_EQ(record->roleType, QStringLiteral("1003"));
    EXPECT_EQ(state.nameCode, QStringLiteral("keep"));
}

// One avatar-upload answer and what the completion should report for it.
struct AvatarCase {
    const char *name;
    Answer answer;
    // The completion's success flag.
    bool ok;
    const char *message; // the text value of a refusal; null: none or an error
    // Whether the value should hold a KZHttpError rather than a message or nothing.
    bool transportError;
};

// Cases print as their names.
void PrintTo(const AvatarCase &row, std::ostream *out)
{
    *out << row.name;
}

// An empty success envelope, and even a plain non-JSON 200 body, count as accepted with no value.
// A refusal passes its message on as a QString, but a message of one blank gives no message. A 500
// is a transport error.
std::vector<AvatarCase> avatarCases()
{
    return {
        {.name = "Accepted",
         .answer = Answer::envelope(QJsonObject()),
         .ok = true,
         .message = nullptr,
         .transportError = false},
        {.name = "PlainAnswerCountsAsAccepted",
         .answer = Answer::raw(200, "ok"),
         .ok = true,
         .message = nullptr,
         .transportError = false},
        {.name = "RefusedWithMessage",
         .answer = Answer::failure(QStringLiteral("2000000"), QStringLiteral("图片过大")),
         .ok = false,
         .message = "图片过大",
         .transportError = false},
        {.name = "RefusedWithoutMessage",
         .answer = Answer::failure(QStringLiteral("2000000"), QStringLiteral(" ")),
         .ok = false,
         .message = nullptr,
         .transportError = false},
        {.name = "HttpError", .answer = Answer::raw(500, ""), .ok = false, .message = nullptr, .transportError = true},
    };
}

class AvatarUpload : public CustomerNumber, public ::testing::WithParamInterface<AvatarCase> {};

// Whatever the answer, the upload is one signed multipart request. Its headers name the service
// and the user, the userId is a form field, and the picture is a file part named ipk.
TEST_P(AvatarUpload, SendsTheSignedMultipartAndJudgesTheAnswer)
{
    const AvatarCase &c = GetParam();
    platform.queueAnswer(servicePath(kAvatar), c.answer);
    // Bytes that include a NUL and 0xff, so the body check below shows the picture is carried byte
    // for byte rather than as text.
    const QByteArray picture = QByteArrayLiteral("\x89PNG\r\n\x1a\n\x00\xff picture");
    TestKit::CompletionSpy<KZValueCompletion> upload;
    KZHttpRequest::uploadHeadIconWithBlock(upload.callback(), kAvatar, picture,
                                           QJsonObject{{QStringLiteral("userId"), QStringLiteral("demo-user-1")}});
    ASSERT_TRUE(upload.waitOnce());
    // The completion gives the value and the success flag.
    const auto [value, ok] = upload.last();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(std::holds_alternative<KZHttpError>(value), c.transportError);
    if (c.message) {
        ASSERT_TRUE(std::holds_alternative<QString>(value));
        EXPECT_EQ(std::get<QString>(value), QString::fromUtf8(c.message));
    } else if (!c.transportError) {
        EXPECT_TRUE(std::holds_alternative<std::monostate>(value));
    }

    const auto received = platform.requests(servicePath(kAvatar));
    ASSERT_EQ(received.size(), 1);
    const auto &r = received[0];
    EXPECT_TRUE(r.signatureValid);
    EXPECT_EQ(r.header("APPSERVERCODE"), QByteArray("EXTUPLOADUSERHEAD"));
    EXPECT_EQ(r.header("userId"), QByteArray("demo-user-1"));
    EXPECT_TRUE(r.header("Content-Type").startsWith("multipart/form-data; boundary="));
    EXPECT_TRUE(r.body.contains("name=\"userId\"\r\n\r\ndemo-user-1\r\n"));
    // The file part takes the userId as its filename and Content-Type image, and the picture is
    // followed by CRLF and the next boundary.
    EXPECT_TRUE(
        r.body.contains("name=\"ipk\"; filename=\"demo-user-1\"\r\nContent-Type: image\r\n\r\n" + picture + "\r\n--"));
}

INSTANTIATE_TEST_SUITE_P(Answers, AvatarUpload, ::testing::ValuesIn(avatarCases()), TestKit::RowName());

TEST_F(CustomerNumber, AvatarUploadWithoutNetworkGivesTheError)
{
    // Port 1 of the loopback address, which the upload cannot reach, so no answer is queued and
    // the completion carries a Network error.
    GlobalData::shareInstance().qnServerCode.zurOdirUrl =
        QStringLiteral("https://127.0.0.1:1/zurodirform-web/service/");
    TestKit::CompletionSpy<KZValueCompletion> upload;
    KZHttpRequest::uploadHeadIconWithBlock(upload.callback(), kAvatar, QByteArray("x"),
                                           QJsonObject{{QStringLiteral("userId"), QStringLiteral("u")}});
    ASSERT_TRUE(upload.wait());
    const auto [value, ok] = upload.last();
    EXPECT_FALSE(ok);
    ASSERT_TRUE(std::holds_alternative<KZHttpError>(value));
    EXPECT_EQ(std::get<KZHttpError>(value).kind, KZHttpError::Kind::Network);
}

// Push-token binding and the unread-count report are sent but never call back. Each is fired three
// times, against an accepted, a refused and a 500 answer, and the block must stay uncalled for all
// three.
TEST_F(CustomerNumber, DeviceReportsNeverCallTheBlock)
{
    using Report = void (*)(KZHttpRequest::KZNoDataCompletion, const QString &, const std::optional<QJsonObject> &);
    const struct {
        Report report;
        const char *path;
        QJsonObject parameters;
    } reports[] = {
        {&KZHttpRequest::bindTokenWithBlock, "user/bindPushToken.do",
         QJsonObject{{QStringLiteral("deviceid"), kDeviceId},
                     {QStringLiteral("channel"), QStringLiteral("1")},
                     {QStringLiteral("token"), QStringLiteral("dt")}}},
        {&KZHttpRequest::saveAppUnreadMsgNumWithBlock, "user/saveAppUnreadMsgNum.do",
         QJsonObject{{QStringLiteral("token"), QStringLiteral("dt")},
                     {QStringLiteral("records"), QStringLiteral("3")}}},
    };
    for (const auto &r : reports) {
        const QString path = QString::fromUtf8(r.path);
        // Accepted, refused and unreachable: the caller hears of none.
        platform.queueAnswer(servicePath(path), Answer::envelope(QJsonObject()));
        platform.queueAnswer(servicePath(path), Answer::failure(QStringLiteral("2000000"), QStringLiteral("no")));
        platform.queueAnswer(servicePath(path), Answer::raw(500, ""));
        NoData done;
        for (int i = 0; i < 3; ++i)
            r.report(done.callback(), path, r.parameters);
        ASSERT_TRUE(platform.waitForRequests(servicePath(path), 3));
        // Lets any completion posted to the event loop run before the calls are counted.
        TestKit::processEvents();
        EXPECT_EQ(done.calls(), 0) << r.path;
        const auto received = platform.requests(servicePath(path));
        // Only the first request's body is checked; all three carry the same parameters.
        EXPECT_TRUE(received[0].signatureValid);
        EXPECT_EQ(received[0].jsonBody(), r.parameters);
    }
}

} // namespace
