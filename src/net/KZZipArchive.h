#pragma once

#include <QString>
#include <QtGlobal>

// Unpacks zip packages of sub-apps (minizip). Packages come from the network
// and from the user, so the whole central directory is checked before a byte
// is written: no absolute names, drive prefixes, ".." components (also with
// "\" as separator), links, encrypted entries, methods other than stored and
// deflated, two entries of one name, an end record that disagrees with the
// directory, or more entries or bytes than the limits allow. Each call keeps
// its own state; safe on any thread.
class KZZipArchive {
public:
    struct Limits {
        qint64 maxEntries = 10000;
        qint64 maxTotalBytes = qint64(512) * 1024 * 1024;
        // An entry, and the package as a whole, may expand at most this many
        // times its stored size (a zip bomb expands thousands of times);
        // small entries and small packages are exempt. Stored sizes are the
        // bytes really in the package file, not what its headers claim, and
        // the bytes written are counted against them as they are written.
        qint64 maxExpansionRatio = 200;
        qint64 ratioExemptBytes = 1024 * 1024;
    };

    struct Result {
        bool ok = false;
        // Full path of the top folder of the first entry: the package's folder.
        // Empty when the first entry is a plain file at the top.
        QString topFolder;
        QString error; // why it failed; for the log
    };

    // Synced: every file written and every folder holding them, destination
    // included, is on the disk before the call answers ok, so that a rename
    // of the unpacked tree cannot outlive its content through a power cut.
    enum class Sync { None, ToDisk };

    // Extracts every entry below destination, which must exist. Files are
    // inflated and written on up to `threads` threads (0: up to 4, as the
    // processors allow), only after every entry has been judged. On failure
    // the files already written stay below destination; callers unpack into
    // a folder of their own and delete it.
    static Result unzipFile(const QString &zipPath, const QString &destination, const Limits &limits, int threads = 0,
                            Sync sync = Sync::None);
    static Result unzipFile(const QString &zipPath, const QString &destination)
    {
        return unzipFile(zipPath, destination, Limits());
    }
    // The same for a package already open: every byte is read through this
    // descriptor (with pread; its offset is left alone), so what is unpacked
    // is the file that was opened, whatever takes its path meanwhile.
    static Result unzipOpenFile(int fd, const QString &destination, const Limits &limits, int threads = 0,
                                Sync sync = Sync::None);

    // Syncs one file's data, or one folder's entries; false when the disk
    // could not take them.
    static bool syncPath(const QString &path);

    // The entry name with "\" turned into "/", or empty when the name could
    // lead outside the folder it is unpacked in.
    static QString safeEntryName(const QString &rawName);
};
