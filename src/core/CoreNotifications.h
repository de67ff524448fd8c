#pragma once

// Names of the notifications core posts. The text is fixed.
namespace CoreNotifications {
// Object: the new theme's key.
inline constexpr char kThemeDidChange[] = "kThemeDidChangeNotification";
} // namespace CoreNotifications
