#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Replaces a whole file so that readers, and the next start after a crash or
// a full disk, see either the old content or the new: the bytes go to a
// temporary file beside it, which is written, synced and closed with every
// result checked (a full disk shows up at any of these), given the mode and
// then renamed over the old file. On failure the old file stays as it was and
// the reason comes back. A file compared and written again at each start
// may skip the syncs: a crash may then leave it short or empty, and the next
// start writes it again.
namespace AtomicFile {

enum class Sync { Yes, No };

std::optional<QString> write(const QString &path, const QByteArray &bytes, unsigned mode = 0600, Sync sync = Sync::Yes);

} // namespace AtomicFile
