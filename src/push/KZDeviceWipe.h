#pragma once

#include <QString>

// The wipe of this device's data that the push service can order. Once the
// order is taken it is kept on disk, in the keychain (which the wipe leaves),
// until the user has been told: closing its alert another way or the end of
// the process cannot escape it, the next start wipes and tells. Main thread.
namespace KZDeviceWipe {

inline constexpr const char *kPendingItem = "com.app.wipe.pending";

// What the user is told, and the button that says it was read.
QString notice();
QString noticeButton();

// Keeps the order on disk; false when it could not be written.
bool recordPending();
bool isPending();
// The user has been told: the order is done with.
void clearPending();

// Closes the database and removes every stored default, the Documents folder
// and the download cache.
void removeData();

} // namespace KZDeviceWipe
