#pragma once

// Names of the notifications the shell posts. The text is fixed.
namespace ShellNotifications {
// The window was shaken (shake-to-open).
inline constexpr char kDeviceShaked[] = "kDeviceShaked";
} // namespace ShellNotifications
