/*
 * Exercises the three message tables through KZMsgOperation, KZAppMsgOperation and
 * KZAppNoUrlMsgOperations on the database the DBTest fixture provides. The helpers build models
 * with fixed timestamps and read results back as plain content lists, so every comparison also
 * checks order. notices() reads T_DB_MESSAGE directly and deciphers it, since the stored content
 * is cipher text. Most tests fill a table, compare what the queries give per app and user, then
 * drop the table with sql() and check that each call reports failure or returns an empty list
 * instead of failing harder.
 */
#include "DBFixture.h"
#include "KZAppMsgOperation.h"
#include "KZAppNoUrlMsgOperations.h"
#include "KZMsgOperation.h"
#include "KZThreeDESCrypt.h"

#include <QStringList>

namespace {

// The title defaults to a null QString, so a notice carries a title only when one is passed.
KZMsgModel notice(qint64 style, const QString &content, const QString &title = QString())
{
    KZMsgModel m;
    m.timeStamp = "2026-01-02 03:04:05";
    m.noticeStyle = style;
    m.content = content;
    m.title = title;
    return m;
}

// The default userId is QString(""), which is empty but not null, so a message is for everybody
// unless a user is named. Passing QString() gives a null userId instead, a separate case the
// app-message test checks.
KZAppMsgModel appMessage(const QString &content, const QString &address, const QString &userId = QString(""))
{
    KZAppMsgModel m;
    m.userId = userId;
    m.timeStamp = "2026-01-02 03:04:05";
    m.type = 1;
    m.content = content;
    m.address = address;
    return m;
}

QStringList contents(const QList<KZAppMsgModel> &messages)
{
    // Contents only, in the order the query returned them, so an EXPECT_EQ on the result checks
    // order as well as membership.
    QStringList list;
    for (const KZAppMsgModel &m : messages)
        list << m.content;
    return list;
}

// Deciphered "style:content" of every stored notice, in the order stored.
QStringList notices()
{
    QStringList list;
    // Ordering by messageId gives storage order. The content column holds cipher text, so it is
    // deciphered to compare with the plain strings the tests insert.
    for (const SqlRow &row : KZDBManager::query("SELECT * FROM T_DB_MESSAGE ORDER BY messageId"))
        list << QString("%1:%2").arg(row.integer("noticeStyle")).arg(*KZThreeDESCrypt::decrypt(row.text("content")));
    return list;
}

} // namespace

TEST_F(DBTest, NoticesOfStyleTwoReplaceEachOtherOthersAccumulate)
{
    // Of the five inserts, only the later style-2 notice survives in place of the earlier one.
    // "2:版本 2" comes after "4:下线 B" in the expected list, so the replacement is a new row rather
    // than an update of the old one. The userId "someone" is not kept either.
    EXPECT_TRUE(KZMsgOperation::insertMsgDBDataUserid("someone", notice(4, "下线 A")));
    EXPECT_TRUE(KZMsgOperation::insertMsgDBDataUserid("", notice(2, "版本 1")));
    EXPECT_TRUE(KZMsgOperation::insertMsgDBDataUserid("", notice(4, "下线 B")));
    EXPECT_TRUE(KZMsgOperation::insertMsgDBDataUserid("", notice(2, "版本 2")));
    EXPECT_TRUE(KZMsgOperation::insertMsgDBDataUserid("", notice(7, "其他")));
    EXPECT_EQ(notices(), (QStringList{"4:下线 A", "4:下线 B", "2:版本 2", "7:其他"}));

    // Stored for everybody, the content enciphered, texts as given.
    KZMsgModel full = notice(5, "正文", "It's \"new\"");
    // The quotes in title and version check that texts reach the table unchanged.
    full.version = "2.0'1";
    full.readFlag = true;
    full.additionInfo = true;
    full.readCount = 3;
    ASSERT_TRUE(KZMsgOperation::insertMsgDBDataUserid("u1", full));
    const auto rows = KZDBManager::query("SELECT * FROM T_DB_MESSAGE ORDER BY messageId");
    // Every row has an empty userId, including those inserted for "someone" and "u1".
    for (const SqlRow &row : rows)
        EXPECT_EQ(row.value("userId"), QVariant(QString("")));
    const SqlRow &last = rows.last();
    EXPECT_EQ(last.text("content"), KZThreeDESCrypt::encrypt("正文"));
    EXPECT_EQ(last.text("title"), "It's \"new\"");
    EXPECT_EQ(last.text("version"), "2.0'1");
    EXPECT_TRUE(last.value("address").isNull()); // absent stays NULL
    // The boolean flags are stored as 1.
    EXPECT_EQ((QList<qint64>{last.integer("readFlag"), last.integer("additionInfo"), last.integer("readCount")}),
              (QList<qint64>{1, 1, 3}));

    // Five rows go to four here; the test checks only the count, not which row goes.
    KZMsgOperation::updateAppOnlyOneMsg();
    EXPECT_EQ(count("T_DB_MESSAGE"), 4);
}

TEST_F(DBTest, AFailedNoticeKeepsTheNoticeItWouldReplace)
{
    // The trigger aborts any insert whose title is 'refused'. The refused style-2 insert returns
    // false and "版本 1" is still there, so removing the older notice and inserting the new one
    // succeed or fail together.
    ASSERT_TRUE(KZMsgOperation::insertMsgDBDataUserid("", notice(2, "版本 1")));
    ASSERT_TRUE(sql("CREATE TRIGGER refuse BEFORE INSERT ON T_DB_MESSAGE WHEN NEW.title = 'refused' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    EXPECT_FALSE(KZMsgOperation::insertMsgDBDataUserid("", notice(2, "版本 2", "refused")));
    EXPECT_EQ(notices(), QStringList{"2:版本 1"});

    // With the table gone, the insert returns false, and updateAppOnlyOneMsg has to return
    // normally.
    ASSERT_TRUE(sql("DROP TABLE T_DB_MESSAGE"));
    EXPECT_FALSE(KZMsgOperation::insertMsgDBDataUserid("", notice(2, "版本 3")));
    KZMsgOperation::updateAppOnlyOneMsg(); // logged, nothing else
}

TEST_F(DBTest, AppMessagesWithAPageByAppAndUser)
{
    // The eight inserts cover a user's own message, one for everybody, another user's, a blank and
    // a null address, a null userId, another app, and a later message for the same user.
    ASSERT_TRUE(KZAppMsgOperation::insetAppMsg("A", appMessage("a-u1", "p/1", "u1")));
    ASSERT_TRUE(KZAppMsgOperation::insetAppMsg("A", appMessage("a-all", "p/2", "")));
    ASSERT_TRUE(KZAppMsgOperation::insetAppMsg("A", appMessage("a-u2", "p/3", "u2")));
    ASSERT_TRUE(KZAppMsgOperation::insetAppMsg("A", appMessage("a-nopage", " \t", "u1")));
    ASSERT_TRUE(KZAppMsgOperation::insetAppMsg("A", appMessage("a-null-page", QString(), "u1")));
    ASSERT_TRUE(KZAppMsgOperation::insetAppMsg("A", appMessage("a-absent-user", "p/4", QString())));
    ASSERT_TRUE(KZAppMsgOperation::insetAppMsg("B", appMessage("b-u1", "p/5", "u1")));
    ASSERT_TRUE(KZAppMsgOperation::insetAppMsg("A", appMessage("a-u1-later", "p/6", "u1")));

    struct Case {
        QString appId;
        QString userId;
        QStringList expected;
    };
    // A user sees their own messages plus those with an empty userId, in insertion order. Messages
    // with a blank or null address never appear, and a null userId ("a-absent-user") matches
    // neither a user nor everybody. An empty or unknown user gets only the messages for everybody.
    const QList<Case> cases = {
        {"A", "u1", {"a-u1", "a-all", "a-u1-later"}},
        {"A", "u2", {"a-all", "a-u2"}},
        {"A", "", {"a-all"}},
        {"A", "nobody", {"a-all"}},
        {"B", "u1", {"b-u1"}},
        {"B", "u2", {}},
        {"C", "u1", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(contents(KZAppMsgOperation::queryAllAppMsg(c.appId, c.userId)), c.expected)
            << c.appId.toStdString() << "/" << c.userId.toStdString();

    const auto first = KZAppMsgOperation::queryAllAppMsg("A", "u1").first();
    EXPECT_EQ(first.userId, "u1");
    EXPECT_EQ(first.address, "p/1");
    EXPECT_EQ(first.type, 1);
    // isReaded was never set, so it reads back false.
    EXPECT_FALSE(first.isReaded);
    // The content is Base64 cipher text in the table.
    EXPECT_TRUE(KZDBManager::query("SELECT * FROM T_DB_APP_MESSAGE WHERE content LIKE '%a-%'").isEmpty());

    // Deleting one message needs its app.
    EXPECT_TRUE(KZAppMsgOperation::deleteAppMsg("B", first.messageId));
    EXPECT_EQ(contents(KZAppMsgOperation::queryAllAppMsg("A", "u1")).first(), "a-u1");
    EXPECT_TRUE(KZAppMsgOperation::deleteAppMsg("A", first.messageId));
    EXPECT_EQ(contents(KZAppMsgOperation::queryAllAppMsg("A", "u1")), (QStringList{"a-all", "a-u1-later"}));

    // A blank app id deletes nothing; an app's messages go, the others stay.
    KZAppMsgOperation::deleteAppAllMsgs(" ");
    KZAppMsgOperation::deleteAppAllMsgs(QString());
    // Eight inserted minus the one deleted leaves seven, so both blank app ids deleted nothing.
    EXPECT_EQ(count("T_DB_APP_MESSAGE"), 7);
    KZAppMsgOperation::deleteAppAllMsgs("A");
    // Only "b-u1" belongs to app B, so one row is left.
    EXPECT_EQ(count("T_DB_APP_MESSAGE"), 1);
    EXPECT_EQ(contents(KZAppMsgOperation::queryAllAppMsg("B", "u1")), QStringList{"b-u1"});

    // After the drop, the insert and the delete return false and the query returns an empty list.
    ASSERT_TRUE(sql("DROP TABLE T_DB_APP_MESSAGE"));
    EXPECT_FALSE(KZAppMsgOperation::insetAppMsg("A", appMessage("x", "p")));
    EXPECT_TRUE(KZAppMsgOperation::queryAllAppMsg("B", "u1").isEmpty());
    EXPECT_FALSE(KZAppMsgOperation::deleteAppMsg("B", 1));
}

TEST_F(DBTest, NoticesWithoutAPageListedReadAndDeleted)
{
    // An empty table gives an empty list.
    EXPECT_TRUE(KZAppNoUrlMsgOperations::queryAppMsgWithoutUrl("A").isEmpty());

    KZAppMsgModel titled = appMessage("通知 1", QString());
    titled.title = "O'Neil";
    titled.subtitle = "副标题";
    titled.version = "1.0";
    titled.additionInfo = true;
    titled.type = 2;
    ASSERT_TRUE(KZAppNoUrlMsgOperations::insetAppMsg("A", titled));
    // "with-page" has an address and never shows up in the lists below. The B notice's address is
    // a single space and is listed.
    ASSERT_TRUE(KZAppNoUrlMsgOperations::insetAppMsg("A", appMessage("with-page", "p/1")));
    KZAppMsgModel readAlready = appMessage("通知 2", "");
    readAlready.isReaded = true;
    // Inserted already read, so the unread query leaves it out.
    ASSERT_TRUE(KZAppNoUrlMsgOperations::insetAppMsg("A", readAlready));
    ASSERT_TRUE(KZAppNoUrlMsgOperations::insetAppMsg("B", appMessage("b 通知", " ")));
    ASSERT_TRUE(KZAppNoUrlMsgOperations::insetAppMsg("A", appMessage("通知 3", QString())));

    struct Case {
        QString appId;
        bool unreadOnly;
        QStringList expected;
    };
    const auto check = [](const QList<Case> &cases) {
        for (const Case &c : cases) {
            const auto list = c.unreadOnly ? KZAppNoUrlMsgOperations::queryUnReadedMsgByAppId(c.appId)
                                           : KZAppNoUrlMsgOperations::queryAppMsgWithoutUrl(c.appId);
            EXPECT_EQ(contents(list), c.expected) << c.appId.toStdString() << " unread " << c.unreadOnly;
        }
    };
    // Notices keep their insertion order per app, and the unread list is the full list without the
    // read ones.
    check({{"A", false, {"通知 1", "通知 2", "通知 3"}},
           {"A", true, {"通知 1", "通知 3"}},
           {"B", false, {"b 通知"}},
           {"B", true, {"b 通知"}},
           {"C", false, {}}});

    const KZAppMsgModel first = KZAppNoUrlMsgOperations::queryAppMsgWithoutUrl("A").first();
    EXPECT_EQ(first.title, "O'Neil");
    EXPECT_EQ(first.subtitle, "副标题");
    EXPECT_EQ(first.version, "1.0");
    EXPECT_EQ(first.type, 2);
    EXPECT_TRUE(first.additionInfo);
    EXPECT_TRUE(first.address.isNull());
    // The userId of these notices reads back null even though appMessage gave an empty one.
    EXPECT_TRUE(first.userId.isNull()); // not kept for these notices

    // Marking "通知 1" read and deleting the last notice, "通知 3", leaves no unread notice for A.
    EXPECT_TRUE(KZAppNoUrlMsgOperations::setMessageReaded(first.messageId));
    EXPECT_TRUE(KZAppNoUrlMsgOperations::deleteMsgByMsgId(
        KZAppNoUrlMsgOperations::queryAppMsgWithoutUrl("A").last().messageId));
    check({{"A", false, {"通知 1", "通知 2"}}, {"A", true, {}}});
    EXPECT_TRUE(KZAppNoUrlMsgOperations::queryAppMsgWithoutUrl("A").first().isReaded);

    // An empty app id returns true but leaves B's notice, and deleting A's notices leaves only
    // that one row.
    EXPECT_TRUE(KZAppNoUrlMsgOperations::deleteAppMsgByAppId(""));
    EXPECT_TRUE(KZAppNoUrlMsgOperations::deleteAppMsgByAppId("A"));
    check({{"A", false, {}}, {"B", false, {"b 通知"}}});
    EXPECT_EQ(count("T_DB_NOURL_MSG"), 1);

    // Every writer returns false once the table is gone, and both lists read empty.
    ASSERT_TRUE(sql("DROP TABLE T_DB_NOURL_MSG"));
    EXPECT_FALSE(KZAppNoUrlMsgOperations::insetAppMsg("A", appMessage("x", "")));
    EXPECT_FALSE(KZAppNoUrlMsgOperations::setMessageReaded(1));
    EXPECT_FALSE(KZAppNoUrlMsgOperations::deleteMsgByMsgId(1));
    EXPECT_FALSE(KZAppNoUrlMsgOperations::deleteAppMsgByAppId("B"));
    check({{"B", false, {}}, {"B", true, {}}});
}

TEST_F(DBTest, LegacyRowsReadNullTextAsAbsent)
{
    // Older files wrote "(null)" for an absent text.
    ASSERT_TRUE(sql("INSERT INTO T_DB_NOURL_MSG (appId, timeStamp, content, type, additionInfo, title, version, "
                    "address, subtitle, isReaded) VALUES ('A', '(null)', ?, '1', '0', '(null)', '(null)', '(null)', "
                    "'(null)', 0)",
                    {KZThreeDESCrypt::encrypt("旧")}));
    // A userId of '(null)' counts as absent, so the row matches neither "u1" nor the empty userId
    // meant for everybody.
    ASSERT_TRUE(sql("INSERT INTO T_DB_APP_MESSAGE (userId, appId, content, type, address) "
                    "VALUES ('(null)', 'A', 'plain', 1, 'p/1')"));
    const auto list = KZAppNoUrlMsgOperations::queryAppMsgWithoutUrl("A");
    ASSERT_EQ(list.size(), 1);
    EXPECT_TRUE(list[0].title.isNull());
    EXPECT_TRUE(list[0].timeStamp.isNull());
    EXPECT_EQ(list[0].content, "旧");
    EXPECT_EQ(list[0].type, 1);
    // Neither the user's nor everybody's.
    EXPECT_TRUE(KZAppMsgOperation::queryAllAppMsg("A", "u1").isEmpty());
}

// The counts the list pages show come from one query each and agree with
// the lists, blanks of every kind included.
TEST_F(DBTest, UnreadCountsAgreeWithTheLists)
{
    // U+3000 is a blank that is not ASCII whitespace. The final count of 2 holds only if it is
    // treated like " \t".
    const QString ideographicBlank(QChar(0x3000));
    struct Row {
        const char *appId;
        QString userId;
        QString address;
        bool read;
    };
    // Each row goes into both tables. " p/6" is not blank despite its leading space, while
    // "(null)" counts as no address.
    const Row rows[] = {
        {"A", "u1", "p/1", false},     {"A", "", "p/2", false},   {"A", "u2", "p/3", false},
        {"A", "u1", "p/4", true},      {"A", "u1", " \t", false}, {"A", "u1", ideographicBlank, false},
        {"A", "u1", QString(), false}, {"B", "u1", "p/5", false}, {"B", "u1", QString(" p/6"), false},
        {"B", "u1", "(null)", false}, // older files' absent address
    };
    for (const Row &row : rows) {
        KZAppMsgModel m = appMessage(QStringLiteral("m"), row.address, row.userId);
        // The app-message rows carry their read state in additionInfo, and the counting loop below
        // reads it from there.
        m.additionInfo = row.read;
        ASSERT_TRUE(KZAppMsgOperation::insetAppMsg(row.appId, m));
        // Set only after the app-message insert, so isReaded matters only for the notice table.
        m.isReaded = row.read;
        ASSERT_TRUE(KZAppNoUrlMsgOperations::insetAppMsg(row.appId, m));
    }
    const QHash<QString, qint64> noticeCounts = KZAppNoUrlMsgOperations::countUnreadMsgByApp();
    for (const char *appId : {"A", "B", "C"}) {
        for (const char *userId : {"u1", "u2", "", "nobody"}) {
            qint64 unread = 0;
            const QList<KZAppMsgModel> all = KZAppMsgOperation::queryAllAppMsg(appId, userId);
            for (const KZAppMsgModel &m : all)
                unread += m.additionInfo ? 0 : 1;
            EXPECT_EQ(KZAppMsgOperation::countUnreadAppMsg(appId, userId), unread) << appId << "/" << userId;
            EXPECT_EQ(KZAppMsgOperation::countAppMsg(appId, userId), all.size()) << appId << "/" << userId;
            // A page is the same slice of the same list.
            QList<qint64> ids, paged;
            // mid(1, 2) takes the second and third entries. For A/u1 the list is p/1, p/2 and p/4,
            // so the page must give the ids of p/2 and p/4.
            for (const KZAppMsgModel &m : all.mid(1, 2))
                ids << m.messageId;
            for (const KZAppMsgModel &m : KZAppMsgOperation::queryAppMsgPage(appId, userId, 1, 2))
                paged << m.messageId;
            EXPECT_EQ(paged, ids) << appId << "/" << userId;
        }
        // noticeCounts comes from one call before the loop. QHash::value gives 0 for app "C",
        // which has no rows, matching its empty list.
        EXPECT_EQ(noticeCounts.value(appId), KZAppNoUrlMsgOperations::queryUnReadedMsgByAppId(appId).size()) << appId;
    }
    // For A/u1 these are p/1 and the empty-user p/2. p/4 is read, and the blank and null addresses
    // are excluded.
    EXPECT_EQ(KZAppMsgOperation::countUnreadAppMsg("A", "u1"), 2);
    // A's three unread notices without an address are " \t", U+3000 and null. p/4 is read, and the
    // p/ rows are excluded because they have an address.
    EXPECT_EQ(noticeCounts.value("A"), 3);
}
