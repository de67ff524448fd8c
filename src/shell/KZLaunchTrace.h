#pragma once

#include <QString>

#include <functional>

class QWidget;

// Names a file that gets one line per launch step (tests).
inline constexpr const char *kLaunchTraceVariable = "PORTAL_LAUNCH_TRACE";

// Appends a step to the launch trace file named by PORTAL_LAUNCH_TRACE, when
// one is named (tests follow the launch order with it).
void launchTrace(const QString &step);

// Once the window (or anything in it) has painted for the first time: adds
// the step "firstFrame" (benchmarks time the launch with it), then runs
// `then`, the part of the launch the first screen does not need.
void afterFirstFrame(QWidget *window, std::function<void()> then);
