#pragma once

// Names of the notifications the store and the app centre post. Their texts
// are fixed.
namespace StoreNotifications {
// The app centre was left; the strip and lists reload.
inline constexpr char kUpdateAppsList[] = "KUPDATE_APPSQLIST";
// A native app was added to the installed list.
inline constexpr char kThirdAppAddSuccess[] = "kThirdAppAddSuccess";
} // namespace StoreNotifications
