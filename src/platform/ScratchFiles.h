#pragma once

#include <QStringList>

class InstanceLock;

// Files the app writes beside the real ones and renames or removes when done:
// a kill in the middle leaves them behind, and nothing else ever would remove
// them. Only exact names of the app's own making are removed, and only in the
// app's own folders: the user defaults' temporary and scratch files (with the
// lock and save files Qt makes for a scratch file) in Library/Preferences,
// the temporary files of keychain items in Library/Keychain, of the push
// message ids in Documents/USER_ID and of the tunnel's certificate in
// Documents, the staged compressed pictures in Documents/ContentCompression,
// and the copy of a damaged database a salvage makes in tmp.
namespace ScratchFiles {

// Removes the stale ones: regular files only (a link is never followed nor
// removed), in folders that are real folders. The caller holds the home's
// instance lock, so no other instance is writing any of them; nothing is
// removed otherwise. The paths removed.
QStringList removeStale(const InstanceLock &held);

} // namespace ScratchFiles
