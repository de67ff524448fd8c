#pragma once

#include <QString>

// An app's eight-character type id: the first four digits are the user type,
// the last four the app type ("01020304": user type 102, app type 304). A
// type id of another length gives 0 (and an error in the log).
namespace KZTypeId {
inline constexpr qsizetype kLength = 8;
qint32 userType(const QString &typeId);
qint32 appType(const QString &typeId);
} // namespace KZTypeId
