#pragma once

#include <QString>
#include <QStringList>

// Starts a program for the user (a browser, a mail composer, a partner app)
// as the user's own start would have: detached (in a session of its own, no
// child of the app, so it outlives the app), with the environment, umask,
// blocked and ignored signals and resource limits the app was started with
// (UserEnvironment), and the app's descriptors 0-2 alone: nothing the app,
// the engine or a library holds open reaches it, whatever they opened
// without close-on-exec. On the calling thread; waits only until the
// program runs.
namespace UserProgram {

// False, with errno set, when the program could not be started (it cannot
// be executed, or no process could be made).
bool startDetached(const QString &program, const QStringList &arguments);

} // namespace UserProgram
