#pragma once

// Names of the notifications the settings pages listen for. The guide, which
// the about page opens, posts kRemoveGuideView as it goes; the name lives here
// because settings cannot see the shell. The text is fixed.
namespace SettingsNotifications {
inline constexpr char kRemoveGuideView[] = "removeGuideView";
} // namespace SettingsNotifications
