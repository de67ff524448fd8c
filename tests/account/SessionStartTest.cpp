// What every way of logging in leaves behind: the user row, the values the
// next automatic login reads, the requests sent and the announcement.

#include "DemoPlatform.h"
#include "NetFixture.h"
#include "SessionNotifications.h"

#include "AutoLoginStore.h"
#include "CHKeychain.h"
#include "KZSessionStart.h"
#include "KZThreeDESCrypt.h"
#include "NotificationCenter.h"
#include "UserDefaults.h"
#include "UserInfoOperations.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using testplatform::Answer;

using DemoPlatform::kAccountList;
using DemoPlatform::kBehaviour;

// Each test starts logged out as user u-42 with role 1002. The platform answers the account list
// with an empty array and the behaviour call with state 1.
class SessionStartTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform.setAnswer(servicePath(kAccountList), Answer::envelope(QJsonArray()));
        platform.setAnswer(servicePath(kBehaviour), Answer::envelope(QJsonObject{{QStringLiteral("state"), 1}}));
        GlobalData &state = GlobalData::shareInstance();
        state.isLogin = false;
        state.loginSucId = QStringLiteral("u-42");
        state.nameCode = QStringLiteral("13800000000");
        user.userId = QStringLiteral("u-42");
        user.roleType = QStringLiteral("1002");
        user.mobile = QStringLiteral("13800000000");
        user.userPasswd = QStringLiteral("answer-password");
        user.gespwd = QStringLiteral("1235789");
        // announced stays -1 until loginSuccess is posted. Tests can therefore wait for it or
        // check that it never came. It records how many requests had gone out by then.
        NotificationCenter::defaultCenter().addObserver(&observer, QLatin1String(SessionNotifications::kLoginSuccess),
                                                        [this](const Notification &) {
                                                            announced = platform.requests().size();
                                                            announcedAfter = clock.elapsed();
                                                        });
        // The clock starts last, so announcedAfter counts from the end of set-up and includes the
        // login call itself.
        clock.start();
    }

    void TearDown() override
    {
        // A login's later step (list request, announcement) runs in the test
        // that logged in, against its platform, not in the next one.
        EXPECT_TRUE(TestKit::waitUntil([] { return !KZSessionStart::stepsPending(); }));
        PlatformTest::TearDown();
    }

    // Requests recorded for one service path, in the order they were sent.
    QList<testplatform::RecordedRequest> sent(const QString &path) const
    {
        return platform.requests(servicePath(path));
    }

    UserInfoModel user;
    QObject observer;
    QElapsedTimer clock;
    qsizetype announced = -1;
    qint64 announcedAfter = -1;
};

TEST_F(SessionStartTest, PhoneLoginStoresTheAutomaticLoginAsksTwiceForTheNumbersAndAnnouncesLater)
{
    // A phone login stores everything during the call and leaves the second list request and the
    // announcement for later.
    KZSessionStart::loginSucceeded(user, {.kind = KZSessionStart::Kind::Phone,
                                          .userName = QStringLiteral("13800000000"),
                                          .password = QStringLiteral("secret-1")});
    // The second list request and the announcement are still to come.
    EXPECT_TRUE(KZSessionStart::stepsPending());

    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("keyIsAutoLogin")));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("reloginORsignout")));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("ThirdLoginType")), QStringLiteral("PhoneLogin"));
    // The last user id is kept encrypted in defaults, and decrypting it must give the phone number
    // back.
    EXPECT_EQ(KZThreeDESCrypt::decrypt(defaults.stringForKey(QStringLiteral("keyLastUserId"))),
              QStringLiteral("13800000000"));
    // The password only in the keychain, and not in the clear there.
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("keyLastPasswd")).isValid());
    EXPECT_EQ(AutoLoginStore::lastPassword(), QStringLiteral("secret-1"));
    // The raw keychain file is read as bytes to check that the password's UTF-8 text does not
    // appear in it.
    EXPECT_FALSE(TestKit::readFile(CHKeychain::itemPath(QStringLiteral("keyLastPasswd")))
                     .contains(QStringLiteral("secret-1").toUtf8()));
    // queryUserIsAlreadyExist returns the id of the row it finds, so getting u-42 back means the
    // row was written.
    EXPECT_EQ(UserInfoOperations::queryUserIsAlreadyExist(QStringLiteral("u-42")), QStringLiteral("u-42"));
    // The answer's password and gesture code stay out of the user row.
    const auto stored = UserInfoOperations::selectUserInfo(QStringLiteral("u-42"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->userPasswd.isEmpty());
    EXPECT_TRUE(stored->gespwd.isEmpty());
    // The portal marks the session logged in when it hears the announcement.
    EXPECT_FALSE(GlobalData::shareInstance().isLogin);

    // The wait ends when the observer sets announced. Only after that is nothing expected to be
    // pending.
    ASSERT_TRUE(TestKit::waitUntil([&] { return announced >= 0; }));
    EXPECT_FALSE(KZSessionStart::stepsPending());
    // The 10 ms slack allows for timer rounding. If the delay were 500, any announcement from 490
    // ms on would pass.
    EXPECT_GE(announcedAfter, KZSessionStart::kAnnounceDelayMilliseconds - 10);
    // Two list requests in all: the one sent during login and the later one. The loop checks that
    // both carry role 1002 and user u-42.
    ASSERT_TRUE(platform.waitForRequests(servicePath(kAccountList), 2, 5000));
    ASSERT_TRUE(platform.waitForRequests(servicePath(kBehaviour), 1, 5000));
    for (const auto &request : sent(kAccountList)) {
        EXPECT_EQ(request.jsonBody().value(QStringLiteral("userType")).toString(), QStringLiteral("1002"));
        EXPECT_EQ(request.jsonBody().value(QStringLiteral("userId")).toString(), QStringLiteral("u-42"));
    }
    // The behaviour report carries operation type 306 and the name code set in SetUp.
    EXPECT_EQ(sent(kBehaviour).first().jsonBody().value(QStringLiteral("opt_type")).toString(), QStringLiteral("306"));
    EXPECT_EQ(sent(kBehaviour).first().jsonBody().value(QStringLiteral("namecode")).toString(),
              QStringLiteral("13800000000"));
}

TEST_F(SessionStartTest, ProviderLoginRunsItsOwnAnnouncementAndWaitsForAPhoneNumber)
{
    struct Case {
        const char *name;
        QString mobile;
        bool autoLogin;
    };
    // A mobile of a single space counts as having no phone number, so automatic login stays off in
    // that case.
    for (const Case &c :
         {Case{.name = "with a phone number", .mobile = QStringLiteral("13900000000"), .autoLogin = true},
          Case{.name = "without one", .mobile = QStringLiteral(" "), .autoLogin = false}}) {
        SCOPED_TRACE(c.name);
        user.mobile = c.mobile;
        int announcements = 0;
        // The third argument is the provider's own announcement. It must run exactly once, and
        // only after loginSucceeded has returned.
        KZSessionStart::loginSucceeded(user,
                                       {.kind = KZSessionStart::Kind::Provider, .providerType = QStringLiteral("5")},
                                       [&] { ++announcements; });
        UserDefaults &defaults = UserDefaults::standardUserDefaults();
        EXPECT_EQ(defaults.boolForKey(QStringLiteral("keyIsAutoLogin")), c.autoLogin);
        EXPECT_EQ(defaults.stringForKey(QStringLiteral("ThirdLoginType")), QStringLiteral("5"));
        EXPECT_EQ(announcements, 0);
        EXPECT_TRUE(KZSessionStart::stepsPending());
        ASSERT_TRUE(TestKit::waitUntil([&] { return announcements == 1; }));
        EXPECT_FALSE(KZSessionStart::stepsPending());
    }
    // One behaviour request per case, two in all.
    ASSERT_TRUE(platform.waitForRequests(servicePath(kBehaviour), 2, 5000));
    // A provider login asks for no customer numbers and posts no "loginSuccess".
    EXPECT_TRUE(sent(kAccountList).isEmpty());
    // announced still at -1 shows that loginSuccess was posted in neither case.
    EXPECT_EQ(announced, -1);
}

TEST_F(SessionStartTest, AutomaticLoginIsLoggedInAtOnceAndSignOutUndoesIt)
{
    // An automatic login leaves nothing pending. It marks the session logged in and writes the
    // user row during the call.
    KZSessionStart::loginSucceeded(user, {.kind = KZSessionStart::Kind::Automatic});
    EXPECT_FALSE(KZSessionStart::stepsPending());
    EXPECT_TRUE(GlobalData::shareInstance().isLogin);
    EXPECT_EQ(UserInfoOperations::queryUserIsAlreadyExist(QStringLiteral("u-42")), QStringLiteral("u-42"));
    ASSERT_TRUE(platform.waitForRequests(servicePath(kBehaviour), 1, 5000));

    // Automatic login is switched on by hand first, so that signOut clearing it can be observed.
    UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("keyIsAutoLogin"));
    KZSessionStart::signOut();
    EXPECT_FALSE(GlobalData::shareInstance().isLogin);
    EXPECT_TRUE(GlobalData::shareInstance().loginSucId.isEmpty());
    EXPECT_TRUE(GlobalData::shareInstance().token.isEmpty());
    EXPECT_TRUE(GlobalData::shareInstance().nameCode.isEmpty());
    EXPECT_FALSE(UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("keyIsAutoLogin")));
    // signOut empties the user table too, not only the global session fields.
    EXPECT_TRUE(UserInfoOperations::queryAllUserInfo().isEmpty());
}

// The saved password: in the keychain only; an older defaults file gives
// its value up at the first read.
TEST(AutoLoginStoreTest, OlderDefaultsValueMovesIntoTheKeychain)
{
    // FreshHome gives the test its own home. Defaults and keychain start empty there, and its
    // Library/Preferences folder can be scanned.
    TestKit::FreshHome home;
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // inDefaults and inKeychain say what is stored where before the read. read is what
    // lastPassword must return.
    struct Case {
        const char *name;
        QVariant inDefaults = {};
        std::optional<QString> inKeychain = {};
        QString read = {};
    };
    for (const Case &c : {
             Case{.name = "older file only",
            .inDefaults = KZThreeDESCrypt::encrypt(QStringLiteral("old-1")),
            .read = QStringLiteral("old-1")},
             Case{.name = "keychain wins over a stale copy",
             .inDefaults = KZThreeDESCrypt::encrypt(QStringLiteral("old-1")),
             .inKeychain = QStringLiteral("new-2"),
             .read = QStringLiteral("new-2")},
             Case{.name = "undecipherable value", .inDefaults = QStringLiteral("not base64 !"), .read = QString()},
             Case{.name = "nothing stored", .read = QString()},
         }) {
        SCOPED_TRACE(c.name);
        // The keychain item is removed at the start of each case, so a value moved by one case
        // cannot reach the next.
        CHKeychain::deleteItem(QLatin1String(AutoLoginStore::kItem));
        if (c.inKeychain)
            AutoLoginStore::setLastPassword(*c.inKeychain);
        if (c.inDefaults.isValid())
            defaults.setObject(c.inDefaults, QLatin1String(AutoLoginStore::kItem));
        // Flushing puts the older value into the defaults file on disk before lastPassword reads
        // it.
        ASSERT_TRUE(defaults.synchronize());

        EXPECT_EQ(AutoLoginStore::lastPassword(), c.read);
        // After any read, even one that found nothing usable, the defaults key is gone.
        EXPECT_FALSE(defaults.objectForKey(QLatin1String(AutoLoginStore::kItem)).isValid());
        // Gone from the file itself, not just from memory.
        const QString file = home.path() + QStringLiteral("/Library/Preferences");
        for (const QFileInfo &info : QDir(file).entryInfoList(QDir::Files))
            EXPECT_FALSE(TestKit::readFile(info.absoluteFilePath()).contains("keyLastPasswd"))
                << info.fileName().toStdString();
        // A second read must give the same answer. A value moved on the first read is then found
        // in the keychain, and an undecipherable one stays empty.
        EXPECT_EQ(AutoLoginStore::lastPassword(), c.read);
    }
}

} // namespace
