#pragma once

#include <chrono>
#include <functional>

class QWidget;

// How long work waits for a first frame that does not come (a hidden or
// minimised window) before it runs anyway.
inline constexpr std::chrono::milliseconds kFirstFrameFallback{250};

// Runs `work` once on the window's thread: right after the window's first
// paint has been handled (the frame is out), or after `fallback` when no
// paint has come by then. Dropped when the window goes first.
void runAfterFirstFrame(QWidget *window, std::function<void()> work,
                        std::chrono::milliseconds fallback = kFirstFrameFallback);
