#pragma once

#include <QList>
#include <QString>

#include <optional>

// Program versions such as "2.0.41": dot-separated whole numbers compared
// part by part, so "2.10" is newer than "2.9" and "2.0" equals "2.0.0".
namespace KZVersionRule {

// The parts of a version; none for a blank text or any part that is not a
// run of decimal digits ("2.a", "2..1", "-1", " 2.0").
std::optional<QList<quint64>> parse(const QString &version);

// Whether `candidate` is strictly newer than `current`; false when either
// cannot be read.
bool isNewer(const QString &candidate, const QString &current);

} // namespace KZVersionRule
