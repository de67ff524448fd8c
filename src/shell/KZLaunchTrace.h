#pragma once

#include <QString>

// Appends a step to the launch trace file named by PORTAL_LAUNCH_TRACE, when
// one is named (tests follow the launch order with it).
void launchTrace(const QString &step);
