#pragma once

#include "KZReachabilitySource.h"

// A network whose state the test sets: up (Wi-Fi and internet) or down.
class ScriptedNetwork : public KZReachabilitySource {
public:
    int internetStatus() override { return up ? 2 : 0; }
    int localWiFiStatus() override { return up ? 2 : 0; }
    bool up = true;
};
