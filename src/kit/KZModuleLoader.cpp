/*
 * Tries each candidate path in turn: the file beside the program first, then the build path. For
 * each file that exists, it resolves the entry, calls it and accepts the table only if its leading
 * int equals the version wanted. It collects a reason for every rejected file.
 */
#include "KZModuleLoader.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

namespace {

// Every table starts with its version.
struct TableHead {
    int version;
};

} // namespace

const void *KZModuleLoader::load(const QString &fileName, const QString &buildPath, const char *entry, int version,
                                 const char *purpose)
{
    QStringList candidates{QCoreApplication::applicationDirPath() + QLatin1Char('/') + fileName};
    if (!buildPath.isEmpty())
        candidates << buildPath;
    QStringList failures;
    for (const QString &path : candidates) {
        if (!QFileInfo::exists(path))
            continue;
        // Never unloaded: objects and threads of the module outlive any owner.
        auto *library = new QLibrary(path);
        library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        using Entry = const void *(*)();
        auto function = reinterpret_cast<Entry>(library->resolve(entry));
        const void *table = function ? function() : nullptr;
        // Is -1 when the entry point returns null, so that case is logged as version -1.
        const int found = table ? static_cast<const TableHead *>(table)->version : -1;
        if (table && found == version) {
            KZLOG_INFO("{} loaded from {}", purpose, path);
            return table;
        }
        failures << (function ? QStringLiteral("%1: version %2, wanted %3").arg(path).arg(found).arg(version)
                              : library->errorString());
        delete library;
    }
    // When no file was found at all, the log lists the paths tried; otherwise it lists each
    // failure.
    KZLOG_ERROR("no {} module ({})", purpose,
                failures.isEmpty() ? candidates.join(QStringLiteral(", ")) : failures.join(QStringLiteral("; ")));
    return nullptr;
}
