// The session, login and customer-number plug-ins against the demo platform,
// called through a recording container.

#include "DemoPlatform.h"
#include "SessionFixture.h"
#include "SessionNotifications.h"
#include "WebAppNotifications.h"

#include "AppConfig.h"
#include "CDVBindAccount2Plugin.h"
#include "CDVBindAccountPlugin.h"
#include "KZCDVAutoLoginCordovaPlugin.h"
#include "KZCDVLoadConfig.h"
#include "KZCDVSwitchUser.h"
#include "KZThreeDESCrypt.h"

namespace {

// Each test passes these service paths through servicePath to queue answers on the demo platform
// and to count the requests it recorded.
const QString kDetailPath = QStringLiteral("user/queryBusUserInfoByName.do");
const QString kListPath = QStringLiteral("extuser/getAccountList.do");
const QString kBindPath = QStringLiteral("extuser/bindingAccount.do");
const QString kBind2Path = QStringLiteral("extuser/bindingAccount2.do");
using DemoPlatform::kBehaviour;

// The initData reply expected when no account list was loaded: all eleven customer keys, each an
// empty string. The loginsession check compares this key count too.
QJsonObject emptyCustomer()
{
    QJsonObject fields;
    for (const char *key : {"consSortCode", "consNo", "consName", "orgNo", "elecAddr", "voltCode", "contractCap",
                            "orgName", "elecType", "countyCode", "accountID"})
        fields.insert(QLatin1String(key), QString());
    return fields;
}

using SessionPlugins = SessionTest;

// Every case starts from signOut and an empty request log, so each case's counts and answers
// depend only on its own setup steps.
TEST_F(SessionPlugins, LoadConfigAnswersGuestsUsersAndFailures)
{
    // Defaults describe a guest with no numbers: no user data, an empty accountID and no details
    // request.
    struct Case {
        const char *name;
        bool loggedIn = false;
        bool listed = false;      // the account list was loaded first
        bool detailsFail = false; // the details request is refused
        QJsonArray arguments{};   // ignored by every action
        QString consName{};       // expected from loginsession ("" : no user data)
        QString accountId{};      // expected from initData
        // How many details requests the first loginsession makes. The repeat call is checked
        // against this count.
        int detailRequests = 0;
    };
    const Case cases[] = {
        {.name = "guest without numbers"},
        {.name = "guest with the demo numbers", .listed = true, .consName = "张明", .detailRequests = 1},
        {.name = "user with the demo numbers",
         .loggedIn = true,
         .listed = true,
         .consName = "张明",
         .accountId = kDemoName,
         .detailRequests = 1},
        {.name = "user, arguments of a wrong kind",
         .loggedIn = true,
         .listed = true,
         .arguments = {42, QJsonObject{{"x", true}}},
         .consName = "张明",
         .accountId = kDemoName,
         .detailRequests = 1},
        {.name = "user, details refused",
         .loggedIn = true,
         .listed = true,
         .detailsFail = true,
         .accountId = kDemoName,
         .detailRequests = 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signOut();
        platform.clearRequests();
        if (c.loggedIn)
            logIn();
        if (c.listed)
            loadAccountList();
        // The first queued answer is a platform refusal with an error code. The second is a bare
        // HTTP 500 and serves the repeated loginsession below.
        if (c.detailsFail) {
            // Refused both times: nothing is stored, so the second asks again.
            platform.queueAnswer(servicePath(kDetailPath), Answer::failure("2000001", "户号不存在"));
            platform.queueAnswer(servicePath(kDetailPath), Answer::raw(500, "down"));
        }
        RecordingCommandDelegate delegate;
        KZCDVLoadConfig plugin(&delegate);

        auto answer = call(plugin, delegate, "loginsession", c.arguments);
        ASSERT_EQ(answer.size(), 1);
        EXPECT_EQ(answer[0].result.status(), PluginResult::OK);
        const QJsonObject session = answer[0].result.message().toObject();
        // An empty consName means the reply must be exactly the no-user-data object. In the
        // "details refused" case the user is logged in and listed, yet loginsession still gives
        // that object.
        if (c.consName.isEmpty()) {
            EXPECT_EQ(session, (QJsonObject{{"result", "没有用户数据"}}));
        } else {
            EXPECT_EQ(session["consName"].toString(), c.consName);
            EXPECT_EQ(session["consNo"].toString(), kHomeNumber);
            EXPECT_EQ(session["elecAddr"].toString(), QStringLiteral("南京市玄武区中山路 01 号"));
            EXPECT_EQ(session["accountID"].toString(), c.accountId);
            EXPECT_EQ(session.size(), 11);
        }
        EXPECT_EQ(platform.requests(servicePath(kDetailPath)).size(), c.detailRequests);

        // The details are stored: a second session costs no request.
        call(plugin, delegate, "loginsession", {});
        // Traced: "details refused" expects 1 + 1 = 2 requests, because nothing was stored. The
        // listed cases stay at 1, and "guest without numbers" stays at 0.
        EXPECT_EQ(platform.requests(servicePath(kDetailPath)).size(), c.detailRequests + (c.detailsFail ? 1 : 0));

        answer = call(plugin, delegate, "initData", c.arguments);
        ASSERT_EQ(answer.size(), 1);
        const QJsonObject data = answer[0].result.message().toObject();
        // accountID comes from the login, not from the details. So the refused case still gets
        // kDemoName here while consName stays empty.
        EXPECT_EQ(data["accountID"].toString(), c.accountId);
        EXPECT_EQ(data["consName"].toString(), c.consName);
        // With no account list loaded, initData gives back every field empty, not just a short
        // object.
        if (!c.listed) {
            EXPECT_EQ(data, emptyCustomer());
        }

        // Logged in, the reply holds the demo user's name with login "1". Otherwise it holds the
        // device id with login "0".
        answer = call(plugin, delegate, "getAccountNumber", c.arguments);
        ASSERT_EQ(answer.size(), 1);
        EXPECT_EQ(answer[0].result.message().toObject(),
                  (c.loggedIn ? QJsonObject{{"login", "1"}, {"accountID", kDemoName}}
                              : QJsonObject{{"login", "0"}, {"accountID", kDeviceId}}));

        // messageInfo answers with three empty strings in every case, whatever the session state.
        answer = call(plugin, delegate, "messageInfo", {});
        ASSERT_EQ(answer.size(), 1);
        EXPECT_EQ(answer[0].result.message().toObject(),
                  (QJsonObject{{"messageheader", ""}, {"messagebody", ""}, {"uri", ""}}));
    }
}

// getBindingUserInfos answers OK even when the platform fails. The failure shows only as result
// "false" with an empty BindingUserInfos list.
TEST_F(SessionPlugins, BindingListGivesTheFirstGroupOrFalse)
{
    struct Case {
        const char *name;
        bool loggedIn = false;
        bool fails = false;
        QString userType{};
        QString result{};
        QStringList numbers{};
    };
    const Case cases[] = {
        {.name = "guest", .userType = "1003", .result = "true", .numbers = {kHomeNumber}},
        {.name = "user", .loggedIn = true, .userType = "1002", .result = "true", .numbers = {kHomeNumber}},
        {.name = "platform failure", .loggedIn = true, .fails = true, .userType = "1002", .result = "false"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signOut();
        platform.clearRequests();
        if (c.loggedIn)
            logIn();
        // One queued HTTP 500 is enough, because each case makes exactly one list request.
        if (c.fails)
            platform.queueAnswer(servicePath(kListPath), Answer::raw(500, "down"));
        RecordingCommandDelegate delegate;
        KZCDVLoadConfig plugin(&delegate);
        const auto answer = call(plugin, delegate, "getBindingUserInfos", {});
        ASSERT_EQ(answer.size(), 1);
        EXPECT_EQ(answer[0].result.status(), PluginResult::OK);
        const QJsonObject reply = answer[0].result.message().toObject();
        EXPECT_EQ(reply["result"].toString(), c.result);
        QStringList numbers;
        for (const QJsonValue &entry : reply["BindingUserInfos"].toArray())
            numbers << entry["account"].toString();
        EXPECT_EQ(numbers, c.numbers);
        if (!c.numbers.isEmpty()) {
            // The first entry is compared whole, so any extra or renamed field fails the case.
            EXPECT_EQ(reply["BindingUserInfos"].toArray().first().toObject(),
                      (QJsonObject{{"id", "1"},
                                   {"account", kHomeNumber},
                                   {"accountType", "1"},
                                   {"accountTypeName", "低压居民"},
                                   {"nickName", "家"},
                                   {"isDefault", "1"}}));
        }
        // Guests send userType "1003" and logged-in users send "1002". The platform-failure case
        // still made its single request.
        const auto sent = platform.requests(servicePath(kListPath));
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].jsonBody()["userType"].toString(), c.userType);
    }
}

TEST_F(SessionPlugins, LoginStateAndTheLoginRequest)
{
    RecordingCommandDelegate delegate;
    KZCDVAutoLoginCordovaPlugin plugin(&delegate);
    EXPECT_EQ(call(plugin, delegate, "isLogin", {})[0].result.message().toObject(), (QJsonObject{{"result", "0"}}));
    logIn();
    // The "junk" argument is ignored; isLogin reads only the login state.
    EXPECT_EQ(call(plugin, delegate, "isLogin", {"junk"})[0].result.message().toObject(),
              (QJsonObject{{"result", "1"}}));

    int posted = 0;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(&observer, QLatin1String(WebAppNotifications::kAutoLogin),
                                                    [&](const Notification &) { ++posted; });
    // Passing 0 as the expected answer count: accountAutoLogin sends no reply. Its only effect
    // seen here is one auto-login notification.
    EXPECT_TRUE(call(plugin, delegate, "accountAutoLogin", {}, 0).isEmpty());
    EXPECT_EQ(posted, 1);
}

// userchanged stays pending until a session notification arrives. The reply then goes to the most
// recent callback id, and only once.
TEST_F(SessionPlugins, UserChangesAreToldOnceWithoutTheToken)
{
    struct Case {
        const char *name;
        QString notification;
        bool loggedIn;
    };
    const Case cases[] = {
        {.name = "log-in", .notification = QLatin1String(SessionNotifications::kLoginSuccess), .loggedIn = true},
        {.name = "log-off", .notification = QLatin1String(SessionNotifications::kLogoffSuccess), .loggedIn = false},
        {.name = "number switch",
         .notification = QLatin1String(SessionNotifications::kAccountSwitch),
         .loggedIn = true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signOut();
        RecordingCommandDelegate delegate;
        KZCDVSwitchUser plugin(&delegate);
        // Repeated calls: the last one waits, with one observer.
        for (const char *id : {"cb1", "cb2", "cb3"})
            plugin.handle(PluginCommand(QLatin1String(id), "SwitchUser", "userchanged", {}));
        EXPECT_TRUE(delegate.answers.isEmpty());
        if (c.loggedIn)
            logIn();
        // publicUserId is set after the calls were made. So the reply reads it when the
        // notification arrives, giving kWorkNumber even in the log-off case.
        GlobalData::shareInstance().publicUserId = kWorkNumber;
        NotificationCenter::defaultCenter().postNotificationName(c.notification);
        ASSERT_EQ(delegate.answers.size(), 1);
        // Only the last pending callback, cb3, is answered; cb1 and cb2 get nothing.
        EXPECT_EQ(delegate.answers[0].callbackId, QStringLiteral("cb3"));
        EXPECT_EQ(delegate.answers[0].result.message().toObject(),
                  (QJsonObject{{"username", kWorkNumber}, {"userNo", ""}}));
        // keepCallback is false, so the page's callback is spent and a later change needs a new
        // call.
        EXPECT_FALSE(delegate.answers[0].result.keepCallback());
        // Told once; a later change waits for the next call.
        NotificationCenter::defaultCenter().postNotificationName(c.notification);
        EXPECT_EQ(delegate.answers.size(), 1);
        // Any session notification answers a fresh call. Here it is always the account switch,
        // whatever the case's own notification was.
        plugin.handle(PluginCommand("cb4", "SwitchUser", "userchanged", {}));
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(SessionNotifications::kAccountSwitch));
        ASSERT_EQ(delegate.answers.size(), 2);
        EXPECT_EQ(delegate.answers[1].callbackId, QStringLiteral("cb4"));
    }
}

TEST_F(SessionPlugins, BindingSendsTheFieldsStoresTheNumberAndAnswers)
{
    // answers is the number of replies to wait for (0: the action stays silent). requests is how
    // many binding requests the platform must record.
    struct Case {
        const char *name;
        bool second = false; // bindAccount2
        bool loggedIn = false;
        bool numbersBefore = false;
        QJsonArray arguments{};
        int answers = 1; // 0: no reply
        int requests = 1;
        PluginResult::Status status = PluginResult::OK;
        QString desc = "绑定成功";
        QJsonObject sent{}; // the fields the platform must get (besides pwd)
        bool isDefault = false;
    };
    const QString number = QStringLiteral("3200000099");
    // Argument rules traced by the cases: bindAccount with two arguments sends nothing.
    // bindAccount2 with five arguments answers an error without any request. With seven arguments
    // it sends the SMS code and code id.
    const Case cases[] = {
        {.name = "too few arguments", .arguments = {"1", "低压居民"}, .answers = 0, .requests = 0},
        {.name = "guest, three arguments, first number",
         .arguments = {"1", "低压居民", number},
         .sent = {{"userId", ""}, {"atype", "1"}, {"account", number}, {"nickName", ""}, {"userType", "1003"}},
         .isDefault = true},
        {.name = "user, second number of a type, number kinds",
         .loggedIn = true,
         .numbersBefore = true,
         .arguments = {1, "低压居民", 3200000099LL, "  "},
         .sent =
             {{"userId", kDemoUserId}, {"atype", "1"}, {"account", number}, {"nickName", ""}, {"userType", "1002"}}},
        {.name = "platform refuses",
         .arguments = {"9", "其他", number, "x"},
         .status = PluginResult::Error,
         .desc = "户号或类别有误"},
        {.name = "second form, too few arguments", .second = true, .arguments = {"1"}, .answers = 0, .requests = 0},
        {.name = "second form, three to six arguments",
         .second = true,
         .arguments = {"1", "低压居民", number, "pw", "家"},
         .requests = 0,
         .status = PluginResult::Error,
         .desc = "用电户号绑定失败"},
        {.name = "second form, user",
         .second = true,
         .loggedIn = true,
         .arguments = {"1", "低压居民", number, "secret9", "新家", "123456", "code-7"},
         .sent = {{"userId", kDemoUserId},
                  {"atype", "1"},
                  {"account", number},
                  {"nickName", "新家"},
                  {"validateCode", "123456"},
                  {"codeId", "code-7"},
                  {"userType", "1002"}},
         .isDefault = true},
        {.name = "second form, wrong SMS code",
         .second = true,
         .arguments = {"1", "低压居民", number, "secret9", "", "000000", "code-7"},
         .status = PluginResult::Error,
         .desc = "短信验证码错误"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signOut();
        testplatform::DemoData::loadAccounts(platform); // the demo numbers as they were
        platform.clearRequests();
        if (c.loggedIn)
            logIn();
        if (c.numbersBefore)
            loadAccountList();
        // Counted before the call, with zero when consnoArr is unset. A refused binding must leave
        // this count unchanged.
        const int groupsBefore =
            GlobalData::shareInstance().consnoArr ? int(GlobalData::shareInstance().consnoArr->size()) : 0;
        RecordingCommandDelegate delegate;
        CDVBindAccountPlugin first(&delegate);
        CDVBindAccount2Plugin second(&delegate);
        // Both plug-ins share one delegate; the case picks which one handles the action.
        HybridPlugin &plugin = c.second ? static_cast<HybridPlugin &>(second) : static_cast<HybridPlugin &>(first);
        const auto answer = call(plugin, delegate, c.second ? "bindAccount2" : "bindAccount", c.arguments, c.answers);
        const QString path = c.second ? kBind2Path : kBindPath;
        EXPECT_EQ(platform.requests(servicePath(path)).size(), c.requests);
        if (c.answers == 0) {
            EXPECT_TRUE(answer.isEmpty());
            continue;
        }
        ASSERT_EQ(answer.size(), 1);
        EXPECT_EQ(answer[0].result.status(), c.status);
        EXPECT_EQ(answer[0].result.message().toObject()["resultDesc"].toString(), c.desc);
        // The number is stored locally exactly when the reply is OK. An error reply must add
        // neither a stored record nor a group.
        const bool bound = c.status == PluginResult::OK;
        EXPECT_EQ(UserInfoOperations::queryUserIsAlreadyExist(number).has_value(), bound);
        if (!bound) {
            const auto &groups = GlobalData::shareInstance().consnoArr;
            EXPECT_EQ(groups ? int(groups->size()) : 0, groupsBefore);
            continue;
        }
        EXPECT_EQ(answer[0].result.message().toObject(),
                  (QJsonObject{{"bindResult", "1"}, {"resultDesc", "绑定成功"}}));
        const auto sent = platform.requests(servicePath(path));
        ASSERT_EQ(sent.size(), 1);
        QJsonObject body = sent[0].jsonBody();
        if (c.second) {
            // The password leaves only enciphered with the password-field key.
            EXPECT_NE(body["pwd"].toString(), QStringLiteral("secret9"));
            EXPECT_EQ(KZThreeDESCrypt::decrypt(body["pwd"].toString(), AppConfig::shared().desPasswordKey()),
                      QStringLiteral("secret9"));
            // pwd is checked on its own and then dropped, so the rest of the body can be compared
            // whole with the expected fields.
            body.remove("pwd");
            EXPECT_TRUE(platform.waitForRequests(servicePath(kBehaviour)));
            const QJsonObject event = platform.requests(servicePath(kBehaviour)).first().jsonBody();
            // Only the second form is checked for a behaviour event, and its opt_type must be
            // "103".
            EXPECT_EQ(event["opt_type"].toString(), QStringLiteral("103"));
        }
        EXPECT_EQ(body, c.sent);
        // A binding that failed to store must fail the case, not crash it.
        const UserInfoOperations::Record stored = UserInfoOperations::selectUserInfo(number);
        ASSERT_TRUE(stored);
        // A number bound with no numbers loaded before becomes the default. In the "second number
        // of a type" case it does not.
        EXPECT_EQ(stored->isDefault, c.isDefault);
        // roleType records who bound the number: "1" for a logged-in user, "0" for a guest.
        EXPECT_EQ(stored->roleType, c.loggedIn ? QStringLiteral("1") : QStringLiteral("0"));
        // The number joins its type's group, or a new group of its own.
        ASSERT_TRUE(GlobalData::shareInstance().consnoArr.has_value());
        const auto &groups = *GlobalData::shareInstance().consnoArr;
        // Every case that binds uses account type "1", so its group is the one to inspect.
        const auto group = std::find_if(groups.cbegin(), groups.cend(),
                                        [](const GlobalData::ConsNoGroup &g) { return g.accountType == "1"; });
        ASSERT_NE(group, groups.cend());
        EXPECT_EQ(group->accountContent.last()->userId, number);
        // With the list loaded, the group already held the demo home number and now holds two.
        // Otherwise it is a new group named after the second argument.
        EXPECT_EQ(group->accountContent.size(), c.numbersBefore ? 2 : 1);
        if (!c.numbersBefore) {
            EXPECT_EQ(group->accountName, QStringLiteral("低压居民"));
        }
    }
}

// A page of an app that does not ask for a login learns nothing of the
// session, whoever is logged in.
TEST_F(SessionPlugins, AnAppWithoutLoginNeverSeesTheSession)
{
    logIn();
    loadAccountList();
    GlobalData &state = GlobalData::shareInstance();
    state.publicUserId = kHomeNumber;
    // The three ids are the open app, an id absent from the table and an empty id. All three must
    // get the logged-out answers.
    for (const QString &appId : {kOpenApp, QStringLiteral("not.in.the.table"), QString()}) {
        SCOPED_TRACE(appId.toStdString());
        state.openAppId = appId;
        platform.clearRequests();
        RecordingCommandDelegate delegate;
        KZCDVLoadConfig config(&delegate);
        KZCDVAutoLoginCordovaPlugin login(&delegate);
        KZCDVSwitchUser switcher(&delegate);
        QStringList replies;
        for (const char *action : {"loginsession", "initData", "getBindingUserInfos", "getAccountNumber"})
            replies << json(call(config, delegate, action, {})[0].result.message());
        replies << json(call(login, delegate, "isLogin", {})[0].result.message());
        // The call waits for no answer; the account switch below produces the single reply.
        call(switcher, delegate, "userchanged", {}, 0);
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(SessionNotifications::kAccountSwitch));
        ASSERT_EQ(delegate.answers.size(), 1);
        replies << json(delegate.answers[0].result.message());
        const QString all = replies.join('\n');
        for (const QString &secret : {kHomeNumber, kWorkNumber, kDemoToken, kDemoName, kDemoUserId, QString("张明")}) {
            EXPECT_FALSE(all.contains(secret)) << all.toStdString();
        }
        // getAccountNumber still reports login "0" even though the user did log in.
        EXPECT_TRUE(all.contains(QStringLiteral("\"login\":\"0\"")));
        // No action makes any platform request, so nothing about the session is fetched for such
        // an app.
        EXPECT_TRUE(platform.requests().isEmpty());
    }
}

} // namespace
