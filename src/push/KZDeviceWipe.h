#pragma once

#include <QString>

// The wipe of this device's data that the push service can order. Once the
// order is taken it is kept on disk, in the keychain, until the user has been
// told: closing its alert another way or the end of the process cannot escape
// it, the next start wipes and tells. Main thread.
namespace KZDeviceWipe {

inline constexpr const char *kPendingItem = "com.app.wipe.pending";
// The device's own keychain items (its id and the remote lock's flag), which
// the wipe leaves: the platform knows the device by that id, and a wipe must
// not lift a lock it ordered. Each holds the flag under kDeviceLockItem.
inline constexpr const char *kDeviceItem = "com.app.outside";
inline constexpr const char *kDeviceLockItem = "com.app.outside.locked";
// The nodes a locked device asks about its lock: the wipe leaves them only
// while the lock is up, so that the platform can still lift it.
inline constexpr const char *kDeviceNodesItem = "com.app.outside.nodes";

// The remote lock's flag is up in either of the device's items.
bool lockIsUp();

// What the user is told, and the button that says it was read.
QString notice();
QString noticeButton();

// Keeps the order on disk; false when it could not be written.
bool recordPending();
bool isPending();
// The user has been told: the order is done with (synced to disk).
void clearPending();

// Closes the database and removes every stored default, the Documents folder,
// the download cache and every keychain item but the device's own, the
// lock's nodes while the lock is up, and the order; then syncs the folders
// they were in.
void removeData();

} // namespace KZDeviceWipe
