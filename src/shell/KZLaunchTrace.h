#pragma once

#include <QString>

class QWidget;

// Names a file that gets one line per launch step (tests).
inline constexpr const char *kLaunchTraceVariable = "PORTAL_LAUNCH_TRACE";

// Appends a step to the launch trace file named by PORTAL_LAUNCH_TRACE, when
// one is named (tests follow the launch order with it).
void launchTrace(const QString &step);

// Adds the step "firstFrame" once the window has painted for the first time
// (benchmarks time the launch with it).
void traceFirstFrame(QWidget *window);
