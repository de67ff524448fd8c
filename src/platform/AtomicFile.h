#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Replaces a whole file so that readers, and the next start after a crash or
// a full disk, see either the old content or the new: the bytes go to a
// temporary file beside it, which is written, synced and closed with every
// result checked (a full disk shows up at any of these), given the mode and
// then renamed over the old file. On failure the old file stays as it was and
// the reason comes back.
namespace AtomicFile {

std::optional<QString> write(const QString &path, const QByteArray &bytes, unsigned mode = 0600);

} // namespace AtomicFile
