#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// Starts a program for the user (a browser, a mail composer, a partner app)
// as the user's own start would have: detached (in a session of its own, no
// child of the app, so it outlives the app), with the environment, umask,
// blocked and ignored signals and resource limits the app was started with
// (UserEnvironment), and the app's descriptors 0-2 alone: nothing the app,
// the engine or a library holds open reaches it, whatever they opened
// without close-on-exec. On the calling thread; waits only until the
// program runs.
namespace UserProgram {

// How the program stood when the app stopped waiting for it.
struct Ending {
    enum class Kind {
        Running,   // still running at the bound: a browser the user reads in
        Exited,    // ended by itself: `value` is its exit status
        Signalled, // ended by a signal: `value` is its number
        Unknown,   // no word came back (the waiting child was killed)
    };
    Kind kind = Kind::Unknown;
    int value = 0;
};
using Ended = std::function<void(const Ending &)>;

// False, with errno set, when the program could not be started (it cannot
// be executed, or no process could be made).
//
// With `ended`, the program's own ending is learnt too, without holding the
// caller: the child between the app and the program waits for the program,
// for `bound` at most, holding no descriptor but the pipe it answers on,
// and the calling thread's event loop reads that answer and calls `ended`
// once (never from within this call; not at all when the start failed).
// The calling thread needs a running event loop.
bool startDetached(const QString &program, const QStringList &arguments, Ended ended = {},
                   std::chrono::milliseconds bound = std::chrono::milliseconds(0));

} // namespace UserProgram
