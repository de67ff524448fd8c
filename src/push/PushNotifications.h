#pragma once

// Names of the notifications the push dispatch posts for what arrives. Their
// texts are fixed: web apps and stored data may match on them.
namespace PushNotifications {
// A system message was stored; object: the message record.
inline constexpr char kMessage[] = "kMessageNotification";
// A message for the message centre; object: app id and message.
inline constexpr char kMsgCenterNew[] = "kMsgCenterNewNotification";
// An installed app has an update; object: its app id.
inline constexpr char kAppUpdate[] = "kAPPUPDATE_MSG_NOTIFY";
// The web home page has an update; object: its record.
inline constexpr char kDynamicMainUpdate[] = "kDynamicMainUpdateNotification";
// An app's message count changed; object: the app record, if any.
inline constexpr char kAppMessage[] = "kAPPMessageNotification";
// The platform took an app off line; object: its app id.
inline constexpr char kAppOffline[] = "KAppOffline";
// An off-line notice for an app that is not installed; object: its app id.
inline constexpr char kAppOfflineNot[] = "KAppOfflineNot";
} // namespace PushNotifications
