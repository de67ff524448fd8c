#include "ExitDeadline.h"

#include <cstdlib>
#include <system_error>
#include <thread>

void endProcessWithin(std::chrono::milliseconds limit, int status)
{
    try {
        // Detached: a normal exit ends it long before it wakes.
        std::thread([limit, status] {
            std::this_thread::sleep_for(limit);
            std::_Exit(status);
        }).detach();
    } catch (const std::system_error &) {
        // No thread: the exit takes as long as it takes.
    }
}
