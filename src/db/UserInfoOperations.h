#pragma once

#include "UserInfoModel.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// The account and its customer numbers in T_DB_USER. Every text is stored
// enciphered with the default key, so conditions compare enciphered values.
// The password and the gesture code are never kept: their columns hold the
// enciphered empty text. Lists come in the order the rows were stored; single
// reads return the last match, or a new record when nothing matches (never
// null).
class UserInfoOperations {
public:
    using Record = std::shared_ptr<UserInfoModel>;

    // False, writing nothing, when the userId is stored already.
    static bool addUserInfo(const UserInfoModel &user);
    static Record selectUserInfo(const QString &userId, const QString &roleType);
    static Record selectUserInfo(const QString &userId);
    // Rewrites every column but oauthId of the rows with the record's userId.
    static bool updateUserInfo(const UserInfoModel &user);
    // The stored userId, or nullopt when no row has it.
    static std::optional<QString> queryUserIsAlreadyExist(const QString &userId);
    static QList<Record> queryAllUserInfo();
    static bool updateUserIsDefaultState(const QString &userId, quint64 state);
    static bool deleteUserByUserId(const QString &userId);
    // The customer numbers of the account type that the current mode may use:
    // roleType "1" when logged in, "0" for a guest.
    static QList<Record> queryAllBindAccout(const QString &aType);
    static bool clearAllUser();
    static bool clearBindAccount(const QString &roleType);
};
