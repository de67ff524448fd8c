#pragma once

#include <QString>

// Names a file that gets one line per launch step (tests).
inline constexpr const char *kLaunchTraceVariable = "PORTAL_LAUNCH_TRACE";

// Appends a step to the launch trace file named by PORTAL_LAUNCH_TRACE, when
// one is named (tests follow the launch order with it).
void launchTrace(const QString &step);
