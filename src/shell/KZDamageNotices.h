#pragma once

// Tells the user of files found damaged and set aside (DamagedFiles): those
// found while starting once, over the first window, and those found later
// (the web apps' file store, on first use) as they are found. Main thread.
namespace KZDamageNotices {

// Called once the first window is shown.
void start();
// Called as the application delegate goes: nothing is told after.
void stop();

} // namespace KZDamageNotices
