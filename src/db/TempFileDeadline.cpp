/*
 * Builds an SQLite file system, registered by name, that copies the default one but replaces its
 * open, delete and access calls. Temporary files (temp journals, transient and temp databases,
 * subjournals) are wrapped. Each wrapped file keeps our header first and the default system's file
 * at kRealAt. Reads and writes fail once passed() is true. Every other file is opened, deleted and
 * checked through OutsideFiles. The deadline is per thread: constructing a TempFileDeadline makes
 * it the current one, destroying it restores the one it replaced, and passed() looks only at the
 * current one.
 */
#include "TempFileDeadline.h"

#include "OutsideFiles.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>

namespace {

// The innermost live deadline on this thread. Because objects link through m_outer, they must be
// destroyed in reverse order of construction on the same thread.
thread_local const TempFileDeadline *t_current = nullptr;

// A temporary file: our header, then the default system's file.
struct TempFile {
    sqlite3_file base;
    sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(this) + kRealAt); }
    // Rounds the header size up to the strictest alignment, so the default system's file starts
    // suitably aligned. Example: an 8-byte sqlite3_file with 16-byte max alignment gives
    // (8+15)/16*16 = 16.
    static constexpr size_t kRealAt =
        (sizeof(sqlite3_file) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
};

// Set once by vfsName(); every forwarding call below depends on it.
sqlite3_vfs *g_default = nullptr;

sqlite3_file *realOf(sqlite3_file *file)
{
    return reinterpret_cast<TempFile *>(file)->real();
}

int tempClose(sqlite3_file *file)
{
    // Forwards only when the default xOpen left methods on the real file; otherwise there is
    // nothing to close.
    return realOf(file)->pMethods ? realOf(file)->pMethods->xClose(realOf(file)) : SQLITE_OK;
}
int tempRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    // Checked before every read, so a long sort or index build fails at its next I/O instead of
    // running on.
    if (TempFileDeadline::passed())
        return SQLITE_IOERR_READ;
    return realOf(file)->pMethods->xRead(realOf(file), buffer, amount, offset);
}
int tempWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    if (TempFileDeadline::passed())
        return SQLITE_IOERR_WRITE;
    return realOf(file)->pMethods->xWrite(realOf(file), buffer, amount, offset);
}
int tempTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    return realOf(file)->pMethods->xTruncate(realOf(file), size);
}
int tempSync(sqlite3_file *file, int flags)
{
    return realOf(file)->pMethods->xSync(realOf(file), flags);
}
int tempFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return realOf(file)->pMethods->xFileSize(realOf(file), size);
}
int tempLock(sqlite3_file *file, int lock)
{
    return realOf(file)->pMethods->xLock(realOf(file), lock);
}
int tempUnlock(sqlite3_file *file, int lock)
{
    return realOf(file)->pMethods->xUnlock(realOf(file), lock);
}
int tempCheckReservedLock(sqlite3_file *file, int *out)
{
    return realOf(file)->pMethods->xCheckReservedLock(realOf(file), out);
}
int tempFileControl(sqlite3_file *file, int op, void *argument)
{
    return realOf(file)->pMethods->xFileControl(realOf(file), op, argument);
}
int tempSectorSize(sqlite3_file *file)
{
    return realOf(file)->pMethods->xSectorSize(realOf(file));
}
int tempDeviceCharacteristics(sqlite3_file *file)
{
    return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
}

// Version 1: a temporary file is neither shared nor mapped.
const sqlite3_io_methods kTempMethods = {
    1,
    tempClose,
    tempRead,
    tempWrite,
    tempTruncate,
    tempSync,
    tempFileSize,
    tempLock,
    tempUnlock,
    tempCheckReservedLock,
    tempFileControl,
    tempSectorSize,
    tempDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Open flags that mark a temporary file; the main database, its journal and the rest go to
// OutsideFiles.
constexpr int kTempKinds =
    SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_SUBJOURNAL;

// Other files are the default system's, opened in our (larger) room and
// checked; a temporary one is wrapped.
int openFile(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    if ((flags & kTempKinds) == 0)
        return OutsideFiles::open(g_default, name, file, flags, outFlags);
    sqlite3_file *real = realOf(file);
    // Cleared first, so that it is the default xOpen alone, failing or not, that decides whether
    // the real file has methods to close.
    real->pMethods = nullptr;
    const int rc = g_default->xOpen(g_default, name, real, flags, outFlags);
    // Closed through us whenever the default system wants it closed.
    file->pMethods = real->pMethods ? &kTempMethods : nullptr;
    return rc;
}

int deleteFile(sqlite3_vfs *, const char *name, int syncFolder)
{
    return OutsideFiles::remove(g_default, name, syncFolder);
}

int accessFile(sqlite3_vfs *, const char *name, int flags, int *result)
{
    return OutsideFiles::access(g_default, name, flags, result);
}

} // namespace

TempFileDeadline::TempFileDeadline(Clock::time_point deadline, const std::atomic<bool> *abandoned)
    : m_outer(t_current), m_deadline(deadline), m_abandoned(abandoned)
{
    t_current = this;
}

TempFileDeadline::~TempFileDeadline()
{
    // Restores the deadline that was current before this one.
    t_current = m_outer;
}

bool TempFileDeadline::passed()
{
    const TempFileDeadline *current = t_current;
    // No current deadline means never passed. A null abandoned flag leaves only the clock.
    return current && ((current->m_abandoned && current->m_abandoned->load()) || Clock::now() >= current->m_deadline);
}

const char *TempFileDeadline::vfsName()
{
    static sqlite3_vfs vfs;
    // Runs once, on the first call. A failure is kept, so every later call returns null without
    // retrying.
    static const bool registered = [] {
        g_default = sqlite3_vfs_find(nullptr);
        if (!g_default || !OutsideFiles::install(g_default))
            return false;
        vfs = *g_default;
        // The copy carries the default's list link, which registration must not inherit.
        // Registered with makeDefault 0, so only connections naming it use it.
        vfs.pNext = nullptr;
        vfs.zName = "kz-temp-deadline";
        // Room for whichever needs more, our header or OutsideFiles. Example: a header of 16 and a
        // room of 8 add 16 to the default size.
        vfs.szOsFile = g_default->szOsFile + std::max(int(TempFile::kRealAt), OutsideFiles::room(g_default));
        vfs.xOpen = openFile;
        vfs.xDelete = deleteFile;
        vfs.xAccess = accessFile;
        return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    }();
    return registered ? vfs.zName : nullptr;
}
