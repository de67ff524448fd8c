#pragma once

// Names of the notifications posted by downloads, uploads and reachability,
// always on the main thread. Their texts are fixed: web apps and stored data
// may match on them.
namespace NetNotifications {
// A package download's progress; user info: KZDownLoadManager's keys.
inline constexpr char kUpadteAppProgress[] = "kUpadteAppProgress";
// A package was installed; user info as above.
inline constexpr char kUpdateAppSuccess[] = "kUpdateAppSuccess";
// A download or installation failed; user info as above.
inline constexpr char kUpdateAppFailed[] = "kUpdateAppFailed";
// A download was cancelled; user info as above.
inline constexpr char kCancelDownLoadApp[] = "kCancelDownLoadApp";
// A chunked upload's progress; object: the percentage text.
inline constexpr char kUploadProgress[] = "KUPLOAD_GETINFO_PROGRESS";
// The platform already holds the file; object: its local path.
inline constexpr char kUploadExist[] = "KUPLOAD_EXIST";
// The last chunk was accepted; object: the file record.
inline constexpr char kUploadSuccess[] = "KUPLOAD_SUCCESS";
// An upload failed; object: the local path.
inline constexpr char kUploadFailed[] = "KUPLOAD_GETINFO_FAILED";
// Object: the status (0 none, 1 cellular, 2 Wi-Fi).
inline constexpr char kNetworkStateChanged[] = "kNetworkStateChangedNotification";
} // namespace NetNotifications
