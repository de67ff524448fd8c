#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Files of the app home found damaged are moved aside rather than deleted:
// kept beside the original as "<name>.damaged-<date>-<time>", named in the
// log, and noted so that the user can be told once, in plain words, what was
// lost.
namespace DamagedFiles {

// Moves the file (or a folder or anything else in its place) aside; the new
// path, or nothing when it cannot be moved. `notice` is the sentence shown to
// the user.
std::optional<QString> setAside(const QString &path, const QString &notice);

// The notices of files set aside since the last call, oldest first.
QStringList takeNotices();

} // namespace DamagedFiles
