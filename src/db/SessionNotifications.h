#pragma once

// Names of the session's notifications: posted by whoever changes the
// session (the login pages, the log-off sheet, the node refresh, the push
// dispatch, the number switch), observed across the program and by web apps
// through their plug-ins. Their texts are fixed.
namespace SessionNotifications {
// A login ended in a platform session.
inline constexpr char kLoginSuccess[] = "loginSuccess";
// The session ended; the session state is cleared by its observers.
inline constexpr char kLogoffSuccess[] = "logoffSuccess";
// Another customer number is now the one in use.
inline constexpr char kAccountSwitch[] = "KAccountSwitch";
} // namespace SessionNotifications
