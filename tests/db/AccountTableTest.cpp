/*
 * Tests UserInfoOperations on the T_DB_USER table through the DBTest fixture. Each text column is
 * stored as KZThreeDESCrypt cipher text, so rows are found by comparing the enciphered userId.
 * Password and gesture are never kept. A userId can be inserted only once, even by racing threads.
 * Selects return the last matching row or a new record. GlobalData's isLogin decides which role
 * type counts as bound numbers. The helpers build small records, list userIds in order and read
 * raw stored columns.
 */
#include "DBFixture.h"
#include "GlobalData.h"
#include "KZThreeDESCrypt.h"
#include "UserInfoOperations.h"

#include <QStringList>

#include <atomic>
#include <thread>

namespace {

// Builds a record that sets only the fields these tests vary; every other field keeps its
// UserInfoModel default.
UserInfoModel user(const QString &userId, const QString &roleType, const QString &aType = QString(),
                   const QString &nickName = QString())
{
    UserInfoModel u;
    u.userId = userId;
    u.roleType = roleType;
    u.aType = aType;
    u.nickName = nickName;
    return u;
}

// Lists the userIds in the order returned, so the tests check order as well as membership.
QStringList ids(const QList<UserInfoOperations::Record> &users)
{
    QStringList list;
    for (const auto &u : users)
        list << u->userId;
    return list;
}

// The raw stored value of one column of the first row with the userId.
QVariant stored(const QString &userId, const QString &column)
{
    // The column is compared with the cipher of the id. This works because the default key and IV
    // make encrypt return the same text for the same input each time.
    const auto rows = KZDBManager::query("SELECT * FROM T_DB_USER WHERE userId = ? ORDER BY rowid",
                                         {KZThreeDESCrypt::encrypt(userId)});
    // Returns an invalid variant when no row has the userId.
    return rows.isEmpty() ? QVariant() : rows.first().value(column);
}

class AccountTableTest : public DBTest {
protected:
    // isLogin belongs to the whole process and some tests set it, so it is cleared before the base
    // teardown runs.
    void TearDown() override
    {
        GlobalData::shareInstance().isLogin = false;
        DBTest::TearDown();
    }
};

} // namespace

TEST_F(AccountTableTest, RecordRoundTripsEncipheredWithoutPasswordOrGesture)
{
    UserInfoModel u;
    u.oauthId = "微信-oauth";
    u.mobile = "13800138000";
    u.userId = "0123456789";
    u.userName = "张三";
    u.userPasswd = "秘密口令";
    u.nickName = "小张's 家";
    u.email = "zhang@例子.cn";
    u.roleType = "1";
    u.gespwd = "0124678";
    u.userAddr = "北京市西城区 1 号";
    u.consSortCode = "居民";
    u.orgNo = "3340101";
    u.voltCode = "AC02202";
    u.contractCap = "8.0";
    u.orgName = "城区供电所";
    u.elecType = "一户一表";
    u.countyCode = "110102";
    u.isDefault = true;
    u.aType = "01";
    u.aTypeName = "低压居民";
    u.accountId = "acc-1";
    ASSERT_TRUE(UserInfoOperations::addUserInfo(u));

    const auto read = UserInfoOperations::selectUserInfo("0123456789");
    const QStringList expected = {u.oauthId,  u.mobile,   u.userId,       u.userName, u.nickName, u.email,
                                  u.roleType, u.userAddr, u.consSortCode, u.orgNo,    u.voltCode, u.contractCap,
                                  u.orgName,  u.elecType, u.countyCode,   u.aType,    u.aTypeName};
    // Lists the fields in the same order as expected, so a mismatch shows which field differs.
    const QStringList actual = {read->oauthId,  read->mobile,      read->userId,   read->userName,     read->nickName,
                                read->email,    read->roleType,    read->userAddr, read->consSortCode, read->orgNo,
                                read->voltCode, read->contractCap, read->orgName,  read->elecType,     read->countyCode,
                                read->aType,    read->aTypeName};
    EXPECT_EQ(actual, expected);
    EXPECT_TRUE(read->isDefault);
    // Neither kept nor read back; the binding id lives in memory only.
    EXPECT_EQ(read->userPasswd, "");
    EXPECT_EQ(read->gespwd, "");
    // accountId is not stored, so a record read back has a null one.
    EXPECT_TRUE(read->accountId.isNull());

    // Every text column holds the cipher text, never the plain value.
    EXPECT_EQ(stored(u.userId, "username").toString(), KZThreeDESCrypt::encrypt("张三"));
    EXPECT_EQ(stored(u.userId, "nickName").toString(), KZThreeDESCrypt::encrypt("小张's 家"));
    EXPECT_EQ(stored(u.userId, "password").toString(), KZThreeDESCrypt::encrypt(""));
    EXPECT_EQ(stored(u.userId, "gespwd").toString(), KZThreeDESCrypt::encrypt(""));
    // isDefault is stored as the plain integer 1, not as cipher text.
    EXPECT_EQ(stored(u.userId, "isDefault").toLongLong(), 1);
    // No column may hold a plain value. The ?1 placeholder binds the one value to every
    // comparison, and even the password and gesture texts are searched for.
    for (const QString &plain : {u.userId, u.userName, u.userPasswd, u.gespwd, u.mobile, u.userAddr})
        EXPECT_TRUE(KZDBManager::query("SELECT * FROM T_DB_USER WHERE userId = ?1 OR username = ?1 OR password = ?1 "
                                       "OR gespwd = ?1 OR mobile = ?1 OR userAddr = ?1",
                                       {plain})
                        .isEmpty())
            << plain.toStdString();

    // An update rewrites everything but oauthId, and again keeps no password.
    UserInfoModel changed = u;
    changed.oauthId = "other";
    changed.userName = "李四";
    changed.userPasswd = "新口令";
    changed.isDefault = false;
    ASSERT_TRUE(UserInfoOperations::updateUserInfo(changed));
    // Selecting with role "1" also matches, because that is the stored roleType.
    const auto updated = UserInfoOperations::selectUserInfo("0123456789", "1");
    // The first oauthId stays, even though the update passed "other".
    EXPECT_EQ(updated->oauthId, "微信-oauth");
    EXPECT_EQ(updated->userName, "李四");
    EXPECT_FALSE(updated->isDefault);
    EXPECT_EQ(stored(u.userId, "password").toString(), KZThreeDESCrypt::encrypt(""));
}

TEST_F(AccountTableTest, NewRecordAndAbsentTexts)
{
    const UserInfoModel fresh;
    // A new record has an empty but non-null userId and a null accountId.
    EXPECT_EQ(fresh.userId, "");
    EXPECT_FALSE(fresh.userId.isNull());
    EXPECT_TRUE(fresh.accountId.isNull());
    EXPECT_FALSE(fresh.isDefault);

    // An absent text is stored as the enciphered empty text and reads as empty.
    ASSERT_TRUE(UserInfoOperations::addUserInfo(user("n1", "0")));
    // The absent aType is written as the cipher of the empty text.
    EXPECT_EQ(stored("n1", "aType").toString(), KZThreeDESCrypt::encrypt(""));
    const auto read = UserInfoOperations::selectUserInfo("n1");
    EXPECT_EQ(read->aType, "");
    // It reads back as an empty text, not as null.
    EXPECT_FALSE(read->aType.isNull());
}

TEST_F(AccountTableTest, InsertRefusesAStoredUserId)
{
    EXPECT_TRUE(UserInfoOperations::addUserInfo(user("u1", "1002")));
    // Under any role type; the first type stays.
    EXPECT_FALSE(UserInfoOperations::addUserInfo(user("u1", "1", "01")));
    EXPECT_TRUE(UserInfoOperations::addUserInfo(user("c1", "1", "01")));
    EXPECT_FALSE(UserInfoOperations::addUserInfo(user("c1", "1", "02")));
    EXPECT_EQ(count("T_DB_USER"), 2);
    EXPECT_EQ(UserInfoOperations::selectUserInfo("c1")->aType, "01");
    // Returns the stored userId, deciphered, when a row has it; otherwise it returns nothing.
    EXPECT_EQ(UserInfoOperations::queryUserIsAlreadyExist("c1"), QString("c1"));
    EXPECT_FALSE(UserInfoOperations::queryUserIsAlreadyExist("c2").has_value());

    // An empty userId deciphers to blank, so it never counts as stored.
    EXPECT_TRUE(UserInfoOperations::addUserInfo(user("", "0")));
    EXPECT_TRUE(UserInfoOperations::addUserInfo(user("", "0")));
    EXPECT_EQ(count("T_DB_USER"), 4);
    // Even so, looking up "" finds a row and returns the empty text.
    EXPECT_EQ(UserInfoOperations::queryUserIsAlreadyExist(""), QString(""));
}

TEST_F(AccountTableTest, RacingInsertsOfOneUserIdStoreOneRow)
{
    // Eight threads per round and five rounds, each round with a fresh id.
    constexpr int kThreads = 8;
    for (int round = 0; round < 5; ++round) {
        const QString id = QString("race-%1").arg(round);
        std::atomic<int> added{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&] {
                // Each thread spins until go is set, so all of them reach the insert at nearly the
                // same time.
                while (!go)
                    std::this_thread::yield();
                if (UserInfoOperations::addUserInfo(user(id, "1", "01")))
                    ++added;
            });
        go = true;
        for (auto &t : threads)
            t.join();
        // Exactly one insert succeeds and exactly one row is stored, so the duplicate check and
        // the insert act as one step.
        EXPECT_EQ(added, 1);
        EXPECT_EQ(KZDBManager::query("SELECT * FROM T_DB_USER WHERE userId = ?", {KZThreeDESCrypt::encrypt(id)}).size(),
                  1);
    }
}

TEST_F(AccountTableTest, SelectsReturnTheLastMatchOrANewRecord)
{
    // Two rows with one userId can only come from outside the insert.
    const auto raw = [](const QString &id, const QString &role, const QString &nick) {
        // Writes rows directly with sql, bypassing addUserInfo's duplicate check, so several rows
        // can share a userId.
        return sql("INSERT INTO T_DB_USER (userId, roleType, nickName, isDefault) VALUES (?, ?, ?, 0)",
                   {KZThreeDESCrypt::encrypt(id), KZThreeDESCrypt::encrypt(role), KZThreeDESCrypt::encrypt(nick)});
    };
    ASSERT_TRUE(raw("a", "1", "first"));
    ASSERT_TRUE(raw("b", "0", "other"));
    ASSERT_TRUE(raw("a", "0", "second"));
    ASSERT_TRUE(raw("a", "1", "third"));

    struct Case {
        QString userId;
        QString roleType; // null: select by userId only
        QString nickName; // "" for a record with initial values
    };
    // Traced: a select returns the last inserted matching row, so "a" gives "third", and with role
    // "0" it gives "second". No match, an empty id or a role with no row gives a new record with
    // an empty userId.
    const Case cases[] = {
        {.userId = "a", .roleType = QString(), .nickName = "third"},
        {.userId = "a", .roleType = "1", .nickName = "third"},
        {.userId = "a", .roleType = "0", .nickName = "second"},
        {.userId = "b", .roleType = QString(), .nickName = "other"},
        {.userId = "b", .roleType = "1", .nickName = ""},
        {.userId = "zz", .roleType = QString(), .nickName = ""},
        {.userId = "", .roleType = QString(), .nickName = ""},
        {.userId = "a", .roleType = "1002", .nickName = ""},
    };
    for (const Case &c : cases) {
        const auto u = c.roleType.isNull() ? UserInfoOperations::selectUserInfo(c.userId)
                                           : UserInfoOperations::selectUserInfo(c.userId, c.roleType);
        ASSERT_TRUE(u) << c.userId.toStdString();
        EXPECT_EQ(u->nickName, c.nickName) << c.userId.toStdString() << "/" << c.roleType.toStdString();
        if (c.nickName.isEmpty()) {
            EXPECT_EQ(u->userId, "");
            EXPECT_TRUE(u->accountId.isNull());
        }
    }
    EXPECT_EQ(UserInfoOperations::queryUserIsAlreadyExist("a"), QString("a"));
    // Lists every row in insertion order, duplicates included.
    EXPECT_EQ(ids(UserInfoOperations::queryAllUserInfo()), (QStringList{"a", "b", "a", "a"}));

    sql("DELETE FROM T_DB_USER");
    EXPECT_TRUE(UserInfoOperations::queryAllUserInfo().isEmpty());
    // Even with no rows, the select returns a record rather than null, with an empty userId.
    EXPECT_EQ(UserInfoOperations::selectUserInfo("a")->userId, "");
}

TEST_F(AccountTableTest, BoundNumbersFollowTheLoginModeAndTheExactType)
{
    // "me" has role "1002" and is never listed. The cases show that, when logged in, rows of role
    // "1" count as bound, and when logged out, rows of role "0" do.
    for (const auto &u : {user("me", "1002", "01"), user("L1", "1", "01"), user("G1", "0", "01"), user("L2", "1", "02"),
                          user("L3", "1", "01"), user("G2", "0", "1"), user("G3", "0", "")})
        ASSERT_TRUE(UserInfoOperations::addUserInfo(u));

    struct Case {
        bool loggedIn;
        QString aType;
        QStringList expected;
    };
    // aType must match exactly: " 01" and "1" never match "01". An empty aType matches only rows
    // stored with an empty type, and a null aType matches nothing.
    const QList<Case> cases = {
        {true, "01", {"L1", "L3"}}, {true, "02", {"L2"}}, {true, "1", {}},     {true, QString(), {}},
        {false, "01", {"G1"}},      {false, "1", {"G2"}}, {false, "", {"G3"}}, {false, QString(), {}},
        {false, "02", {}},          {true, " 01", {}},
    };
    for (const Case &c : cases) {
        GlobalData::shareInstance().isLogin = c.loggedIn;
        EXPECT_EQ(ids(UserInfoOperations::queryAllBindAccout(c.aType)), c.expected)
            << c.loggedIn << " '" << c.aType.toStdString() << "'";
    }

    // The default choice: one number of the type and mode.
    GlobalData::shareInstance().isLogin = true;
    // First clears the default flag on every bound number of type "01", then sets it on L3 alone,
    // so exactly one row ends up as the default.
    for (const auto &u : UserInfoOperations::queryAllBindAccout("01"))
        EXPECT_TRUE(UserInfoOperations::updateUserIsDefaultState(u->userId, 0));
    EXPECT_TRUE(UserInfoOperations::updateUserIsDefaultState("L3", 1));
    QStringList defaults;
    for (const auto &u : UserInfoOperations::queryAllUserInfo())
        if (u->isDefault)
            defaults << u->userId;
    EXPECT_EQ(defaults, QStringList{"L3"});
}

TEST_F(AccountTableTest, DeletesByIdRoleAndAll)
{
    for (const auto &u : {user("me", "1002"), user("L1", "1"), user("L2", "1"), user("G1", "0")})
        ASSERT_TRUE(UserInfoOperations::addUserInfo(u));

    EXPECT_TRUE(UserInfoOperations::deleteUserByUserId("L2"));
    EXPECT_TRUE(UserInfoOperations::deleteUserByUserId("")); // matches nothing, still succeeds
    EXPECT_EQ(ids(UserInfoOperations::queryAllUserInfo()), (QStringList{"me", "L1", "G1"}));

    // A new list answer: the bound numbers go, the user's own row stays.
    EXPECT_TRUE(UserInfoOperations::clearBindAccount("1"));
    EXPECT_TRUE(UserInfoOperations::clearBindAccount("0"));
    EXPECT_EQ(ids(UserInfoOperations::queryAllUserInfo()), QStringList{"me"});

    EXPECT_TRUE(UserInfoOperations::clearAllUser());
    EXPECT_EQ(count("T_DB_USER"), 0);
    EXPECT_TRUE(UserInfoOperations::queryAllBindAccout("01").isEmpty());
}

TEST_F(AccountTableTest, FailedStatementsReadAsNoRows)
{
    ASSERT_TRUE(UserInfoOperations::addUserInfo(user("u1", "1", "01")));
    // Once the table is dropped, every statement below fails.
    ASSERT_TRUE(sql("DROP TABLE T_DB_USER"));

    // Writes report false. Reads give no rows, nothing, or a new record with an empty userId, and
    // none of them throws.
    EXPECT_FALSE(UserInfoOperations::addUserInfo(user("u2", "1")));
    EXPECT_FALSE(UserInfoOperations::updateUserInfo(user("u1", "1")));
    EXPECT_FALSE(UserInfoOperations::updateUserIsDefaultState("u1", 1));
    EXPECT_FALSE(UserInfoOperations::deleteUserByUserId("u1"));
    EXPECT_FALSE(UserInfoOperations::clearBindAccount("1"));
    EXPECT_FALSE(UserInfoOperations::clearAllUser());
    EXPECT_FALSE(UserInfoOperations::queryUserIsAlreadyExist("u1").has_value());
    EXPECT_EQ(UserInfoOperations::selectUserInfo("u1")->userId, "");
    EXPECT_EQ(UserInfoOperations::selectUserInfo("u1", "1")->userId, "");
    EXPECT_TRUE(UserInfoOperations::queryAllUserInfo().isEmpty());
    // Sets the login flag so the logged-in branch of queryAllBindAccout is exercised too.
    GlobalData::shareInstance().isLogin = true;
    EXPECT_TRUE(UserInfoOperations::queryAllBindAccout("01").isEmpty());
}
