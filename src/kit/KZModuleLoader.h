#pragma once

#include <QString>

// Loads a module of the program (a shared library that links a heavy Qt
// module so the programs need not) and returns the function table its one
// entry point hands out, or null with the reason logged. Modules are looked
// for beside the program first (an installed app), then at the path the build
// put them; they are never unloaded.
namespace KZModuleLoader {

const void *load(const QString &fileName, const QString &buildPath, const char *entry, int version,
                 const char *purpose);

} // namespace KZModuleLoader
