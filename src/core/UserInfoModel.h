#pragma once

#include <QString>

// A platform account or an electricity customer number bound to it (or to the
// device of a guest). Texts are empty until filled; accountId stays absent
// until the customer-number list gives it.
class UserInfoModel {
public:
    QString oauthId = QStringLiteral("");
    QString mobile = QStringLiteral("");
    // The row key: the logged-in user's name code (or the customer number the
    // login answer gives), or the bound customer number itself.
    QString userId = QStringLiteral("");
    QString userName = QStringLiteral("");
    // As the platform's answers give them; never kept readable on the device.
    QString userPasswd = QStringLiteral("");
    QString createDate = QStringLiteral("");
    QString status = QStringLiteral("");
    QString nickName = QStringLiteral("");
    QString email = QStringLiteral("");
    // "1002" the logged-in user's own row, "1" a number bound while logged in,
    // "0" a number bound by a guest.
    QString roleType = QStringLiteral("");
    QString gespwd = QStringLiteral("");
    QString isLocked = QStringLiteral("");
    QString isDel = QStringLiteral("");
    QString isFixed = QStringLiteral("");
    QString appStoreVersion = QStringLiteral("");
    QString userHeadImg = QStringLiteral("");
    // Customer data, as the platform gives it.
    QString userAddr = QStringLiteral("");
    QString consSortCode = QStringLiteral("");
    QString orgNo = QStringLiteral("");
    QString voltCode = QStringLiteral("");
    QString contractCap = QStringLiteral("");
    QString orgName = QStringLiteral("");
    QString elecType = QStringLiteral("");
    QString countyCode = QStringLiteral("");
    bool isDefault = false; // the default number of its account type
    QString aType = QStringLiteral("");
    QString aTypeName = QStringLiteral("");
    QString accountId; // the binding's id at the platform, used to unbind
};
