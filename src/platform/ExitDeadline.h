#pragma once

#include <chrono>

// Ends the process with `status` when what is left of its exit takes longer
// than `limit`. For the end of main, once the app's own services have
// closed: Qt's teardown joins its host-name lookups (every request or socket
// to a host name makes one), and a quit during a slow lookup must not wait
// for the resolver.
void endProcessWithin(std::chrono::milliseconds limit, int status);
