/*
 * Reads and writes the user rows of T_DB_USER through KZDBManager. Every text is enciphered with
 * KZThreeDESCrypt before it is bound as a value or compared in a condition. Every text read back
 * is deciphered through KZStoredText. Reads go through selectRows in rowid order, and
 * single-record reads take the last row. addUserInfo runs its lookup and insert inside one
 * KZDBManager transaction. The other writes are single statements.
 */
#include "UserInfoOperations.h"

#include "GlobalData.h"
#include "KZDBManager.h"
#include "KZDBTables.h"
#include "KZStoredText.h"
#include "KZThreeDESCrypt.h"
#include "Logging.h"
#include "StringUtility.h"

using KZDBTables::T_DB_USER;

namespace {

// Conditions compare this output with stored values, so they match only when the same text always
// enciphers to the same stored text.
QString encipher(const QString &text)
{
    return KZThreeDESCrypt::encrypt(text);
}

// Reads the named column as text and deciphers it.
QString column(const SqlRow &row, const char *name)
{
    return KZStoredText::decipher(row.text(QLatin1String(name)));
}

// The password and gesture code columns are never read back.
UserInfoOperations::Record userFrom(const SqlRow &row)
{
    // A fresh record on each call. isDefault is read as a flag, not deciphered, since the writers
    // store a plain 1 or 0.
    auto user = std::make_shared<UserInfoModel>();
    user->userId = column(row, "userId");
    user->oauthId = column(row, "oauthId");
    user->userName = column(row, "username");
    user->roleType = column(row, "roleType");
    user->mobile = column(row, "mobile");
    user->nickName = column(row, "nickName");
    user->email = column(row, "email");
    user->userAddr = column(row, "userAddr");
    user->consSortCode = column(row, "consSortCode");
    user->orgNo = column(row, "orgNo");
    user->voltCode = column(row, "voltCode");
    user->contractCap = column(row, "contractCap");
    user->orgName = column(row, "orgName");
    user->elecType = column(row, "elecType");
    user->countyCode = column(row, "countyCode");
    user->isDefault = row.flag(QStringLiteral("isDefault"));
    user->aType = column(row, "aType");
    user->aTypeName = column(row, "aTypeName");
    return user;
}

// The condition is spliced into the text, while the values are bound as parameters. With no
// condition every row is returned, lowest rowid first.
QList<SqlRow> selectRows(const QString &condition = QString(), const QVariantList &values = {})
{
    return KZDBManager::query(
        QStringLiteral("SELECT * FROM %1 %2 ORDER BY rowid").arg(QLatin1String(T_DB_USER), condition), values);
}

UserInfoOperations::Record lastUser(const QList<SqlRow> &rows)
{
    // An empty result gives a new blank record rather than null.
    return rows.isEmpty() ? std::make_shared<UserInfoModel>() : userFrom(rows.last());
}

QString lastUserId(const std::optional<QList<SqlRow>> &rows)
{
    // A failed query (nullopt) and an empty result both give a null string, which counts as blank
    // for addUserInfo.
    return rows && !rows->isEmpty() ? column(rows->last(), "userId") : QString();
}

const QString kWhereUserId = QStringLiteral("WHERE userId = ?");

} // namespace

bool UserInfoOperations::addUserInfo(const UserInfoModel &user)
{
    // Enciphered once and used both for the existence lookup and as the inserted userId.
    const QString storedUserId = encipher(user.userId);
    // Bound at the password and gespwd positions, the 4th and 6th values.
    const QString empty = encipher(QString());
    // The 20 values must follow the INSERT's column list one for one.
    const QVariantList values = {storedUserId,
                                 encipher(user.oauthId),
                                 encipher(user.userName),
                                 empty,
                                 encipher(user.roleType),
                                 empty,
                                 encipher(user.mobile),
                                 encipher(user.nickName),
                                 encipher(user.email),
                                 encipher(user.userAddr),
                                 encipher(user.consSortCode),
                                 encipher(user.orgNo),
                                 encipher(user.voltCode),
                                 encipher(user.contractCap),
                                 encipher(user.orgName),
                                 encipher(user.elecType),
                                 encipher(user.countyCode),
                                 user.isDefault ? 1 : 0,
                                 encipher(user.aType),
                                 encipher(user.aTypeName)};
    // The existence test and the insert are one step, so two callers racing
    // with the same userId cannot both add it. A stored empty userId reads as
    // blank and does not count.
    bool inserted = false;
    // The lambda sets inserted; it stays false when the lookup fails or finds the userId.
    KZDBManager::transaction([&](SqliteDatabase &db) {
        const auto rows =
            db.query(QStringLiteral("SELECT * FROM %1 %2 ORDER BY rowid").arg(T_DB_USER, kWhereUserId), {storedUserId});
        // A failed lookup inserts nothing, just as a stored userId does.
        if (!rows || !StringUtility::isBlankString(lastUserId(rows)))
            return false;
        // The result of the insert is both the lambda's result and the method's.
        inserted = db.execute(
            QStringLiteral("INSERT INTO %1 (userId,oauthId,username,password,roleType,gespwd,mobile,nickName,email,"
                           "userAddr,consSortCode,orgNo,voltCode,contractCap,orgName,elecType,countyCode,isDefault,"
                           "aType,aTypeName) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
                .arg(T_DB_USER),
            values);
        return inserted;
    });
    return inserted;
}

UserInfoOperations::Record UserInfoOperations::selectUserInfo(const QString &userId, const QString &roleType)
{
    // Both userId and roleType must match, each compared enciphered.
    return lastUser(
        selectRows(QStringLiteral("WHERE userId = ? and roleType = ?"), {encipher(userId), encipher(roleType)}));
}

UserInfoOperations::Record UserInfoOperations::selectUserInfo(const QString &userId)
{
    return lastUser(selectRows(kWhereUserId, {encipher(userId)}));
}

bool UserInfoOperations::updateUserInfo(const UserInfoModel &user)
{
    // Bound to both password and gespwd, so an update also blanks them.
    const QString empty = encipher(QString());
    // The enciphered userId, bound last, selects the rows. oauthId is absent from the SET list and
    // so keeps its stored value.
    return KZDBManager::execute(
        QStringLiteral("UPDATE %1 SET username = ?,password = ?,roleType = ?,gespwd = ?,mobile = ?,nickName = ?,"
                       "email = ?,userAddr = ?,consSortCode = ?,orgNo = ?,voltCode = ?,contractCap = ?,orgName = ?,"
                       "elecType = ?,countyCode = ?,isDefault = ?,aType = ?,aTypeName = ? WHERE userId = ?")
            .arg(T_DB_USER),
        {encipher(user.userName), empty, encipher(user.roleType), empty, encipher(user.mobile), encipher(user.nickName),
         encipher(user.email), encipher(user.userAddr), encipher(user.consSortCode), encipher(user.orgNo),
         encipher(user.voltCode), encipher(user.contractCap), encipher(user.orgName), encipher(user.elecType),
         encipher(user.countyCode), user.isDefault ? 1 : 0, encipher(user.aType), encipher(user.aTypeName),
         encipher(user.userId)});
}

std::optional<QString> UserInfoOperations::queryUserIsAlreadyExist(const QString &userId)
{
    // Only the last match, by rowid, is looked at.
    const auto rows = selectRows(kWhereUserId, {encipher(userId)});
    if (rows.isEmpty())
        return std::nullopt;
    const QString stored = column(rows.last(), "userId");
    // A stored value that deciphers to a null string counts as absent; an empty but non-null one
    // is returned.
    if (stored.isNull())
        return std::nullopt;
    return stored;
}

QList<UserInfoOperations::Record> UserInfoOperations::queryAllUserInfo()
{
    QList<Record> users;
    // One record per row, in rowid order.
    for (const SqlRow &row : selectRows())
        users.append(userFrom(row));
    return users;
}

bool UserInfoOperations::updateUserIsDefaultState(const QString &userId, quint64 state)
{
    // A blank userId is only logged; the update still runs with its enciphered form.
    if (StringUtility::isBlankString(userId))
        KZLOG_WARN("------> userId is nil!!!");
    const bool ok = KZDBManager::execute(QStringLiteral("UPDATE %1 SET isDefault = ? where userId = ?").arg(T_DB_USER),
                                         {qint64(state), encipher(userId)});
    if (!ok)
        KZLOG_ERROR("update Failed!!!");
    return ok;
}

bool UserInfoOperations::deleteUserByUserId(const QString &userId)
{
    // As in the update above, a blank userId is logged and the delete still runs.
    if (StringUtility::isBlankString(userId))
        KZLOG_WARN("deleteUserByUserId: userId is blank");
    const bool ok =
        KZDBManager::execute(QStringLiteral("DELETE FROM %1 %2").arg(T_DB_USER, kWhereUserId), {encipher(userId)});
    if (!ok)
        KZLOG_ERROR("delete User is Failed!!!");
    return ok;
}

QList<UserInfoOperations::Record> UserInfoOperations::queryAllBindAccout(const QString &aType)
{
    // Read once per call, so a login during the loop does not change the filter.
    const QString wantedRole = GlobalData::shareInstance().isLogin ? QStringLiteral("1") : QStringLiteral("0");
    QList<Record> users;
    // Every row is loaded and deciphered; the filtering happens here, not in SQL.
    for (const SqlRow &row : selectRows()) {
        // Compared deciphered, row by row; an absent type keeps nothing.
        if (aType.isNull() || column(row, "roleType") != wantedRole)
            continue;
        const QString storedType = column(row, "aType");
        // A row whose type deciphers to null never matches.
        if (storedType.isNull() || storedType != aType)
            continue;
        users.append(userFrom(row));
    }
    return users;
}

bool UserInfoOperations::clearAllUser()
{
    // No condition: every row of the table goes.
    const bool ok = KZDBManager::execute(QStringLiteral("DELETE FROM %1").arg(T_DB_USER));
    if (!ok)
        KZLOG_ERROR("delete User is Failed!!!");
    return ok;
}

bool UserInfoOperations::clearBindAccount(const QString &roleType)
{
    // Removes only rows whose enciphered roleType equals the enciphered argument.
    const bool ok =
        KZDBManager::execute(QStringLiteral("DELETE FROM %1 WHERE roleType = ?").arg(T_DB_USER), {encipher(roleType)});
    if (!ok)
        KZLOG_ERROR("delete User is Failed!!!");
    return ok;
}
