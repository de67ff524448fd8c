#pragma once

// Hands the accounts' and settings' pages what lives in the shell: the
// settings page for the "mine" tab, the province picker and the gesture
// password page for the settings page. Set while the application delegate
// lives; main thread.
namespace KZPageHooks {

void install();
void remove();

} // namespace KZPageHooks
