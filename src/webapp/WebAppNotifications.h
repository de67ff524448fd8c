#pragma once

// Names of the notifications the web-app container and its plug-ins post.
// Their texts are fixed: web apps may match on them.
namespace WebAppNotifications {
// The page asked to close; object: its command.
inline constexpr char kQuitApp[] = "QUITAPP_NOTIFICATION";
// A page asked to open an app; object: its app id.
inline constexpr char kOpenApp[] = "kOpenApp_NSNOTIFICATION";
// A page asked for an app's details.
inline constexpr char kOpenAppDetail[] = "kOpenAppDetailFromMain_NSNOTIFICATION";
// The more pop-up asked for the binding page.
inline constexpr char kEnterBindView[] = "enterBindView";
// A page asked for the login page.
inline constexpr char kAutoLogin[] = "AUTOLOGIN_NSNOTIFICATION";
// A page bound another customer number.
inline constexpr char kUpdateBindAccount[] = "KUpdateBindAccount";
// A QQ authorisation made for sharing.
inline constexpr char kQQShareAuth[] = "qqDidAuthForShare";
// Web apps' own test of the user-change callback.
inline constexpr char kTestNotification[] = "testNotification";
} // namespace WebAppNotifications
