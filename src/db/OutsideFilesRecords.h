#pragma once

// What the parts of OutsideFiles share: the records of each connection's
// open database and of the descriptors opened through the checks
// (OutsideFilesRecords.cpp), the library's file shim that makes and checks
// them (OutsideFilesShim.cpp) and the system-call hooks the library's file
// system calls (OutsideFilesHooks.cpp).

#include "OutsideFiles.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace OutsideFiles::Records {

// A file by device, inode and birth time (where the file system keeps one),
// so that an inode number given again to a new file is another file.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    long long born = 0;
    bool operator<(const Identity &other) const
    {
        return std::tie(device, inode, born) < std::tie(other.device, other.inode, other.born);
    }
};

bool sameFile(const struct stat &a, const struct stat &b);
bool sameInode(const Identity &a, const Identity &b);
Identity identityOf(int fd, const struct stat &status);
// The birth time of the file a descriptor or a path gives; 0 when unknown.
long long bornOf(int at, const char *path, int flags);

// What a file's name is to the database it is derived from.
enum class Kind { Database, Journal, Wal, Shm, SuperJournal, None };

// An open database of one connection: the texts the library passes for it
// and its journal and log (each kept by its address, which belongs to that
// connection alone), and where its files are reached from.
struct Database {
    const char *name = nullptr;    // the connection's own text
    const char *journal = nullptr; // the library's text for its journal
    const char *wal = nullptr;     // and for its log
    std::string path;              // the text of the name
    std::string leaf;              // its file's name in its folder
    Identity notThisFile;          // what the path none of its files may be gave at its open
    std::shared_ptr<const HeldFolder> folder;
    // Its file, once that has passed (before any file derived from it is
    // opened); written and read under the tables' lock.
    mutable Identity file;
};

Kind kindOf(std::string_view rest);

// A descriptor opened through the checks: its file, what that is to the
// database it was opened for, and that database's file. The library shares
// a log's, a journal's or a shared memory's contents between the connections
// of one database file (by device and inode); the same file opened as
// another kind, or for another database, would be written as that (a shared
// memory truncated under the first's mapping, a database overwritten by a
// log's frames), deleted by its name, or let go of its locks when closed.
struct Held {
    Identity file;
    Kind kind;
    Identity database;
};

// A descriptor refused after its open while the process held its file (a
// close would let go of the process's locks on it): kept, at most one per
// file and access, handed to the next open of that file that passes, and
// closed once no checked descriptor holds the file.
struct Parked {
    Identity file;
    int access; // O_RDONLY, O_WRONLY or O_RDWR
    int fd;
};

// The tables live as long as the process: a page's connection may close on
// a thread of its own while the process's statics are torn down.
struct Tables {
    std::mutex mutex;
    std::map<unsigned long long, std::shared_ptr<const Database>> databases; // by serial
    unsigned long long serial = 0;
    std::map<int, Held> checkedDescriptors; // opened through the checks, not yet closed
    // Files that were the program's own database: none of them is opened
    // from outside under another name either (renamed into an app's folder).
    std::set<Identity> neverOutside;
    std::vector<Parked> parked;
};

Tables &tables();

extern std::atomic<int> g_count;             // of the databases, read without the lock
extern std::atomic<int> g_checkedCount;      // of the checked descriptors, the same
extern std::atomic<int> g_neverOutsideCount; // the same

// Whether the file `status` gives (looked at as `path` from `at` with
// `flags`, for its birth time) was the program's database.
bool wasNeverOutside(int at, const char *path, int flags, const struct stat &status);
bool wasNeverOutside(int fd, const struct stat &status);
// Whether the process holds the file as anything but `kind` of the database
// file `database`: a checked descriptor of it as another kind, or for
// another database (by device and inode).
bool heldAsAnother(const Identity &file, Kind kind, const Identity &database);
bool heldAsAnotherLocked(const Tables &t, const Identity &file, Kind kind, const Identity &database);

struct Derived {
    std::shared_ptr<const Database> database;
    Kind kind = Kind::None;
    std::string leaf; // the derived file's name in the folder
};

// The identity of the database a file of this kind is to be of: the file
// itself for a database.
Identity databaseOf(const Derived &file, const Identity &itself);

// The open database whose own text (or its journal's or log's) the library
// passes, by the address of the text.
std::optional<Derived> byAddress(const char *name);
// A name the library made as text as one of `database`'s derived names.
std::optional<Derived> byText(const std::shared_ptr<const Database> &database, const char *name);
std::shared_ptr<const Database> databaseAt(const Database *database);

// One open of a checked file, while the real file system opens it.
struct Checking {
    const char *name;
    const Derived *derived;
    int fd = -1;     // what the checked open gave
    int reused = -1; // the descriptor looked at first, when no open came
};
extern thread_local Checking *t_checking;

// Kept with each checked file, past the real file system's own part.
struct Record {
    const sqlite3_io_methods *methods; // the file's while it is open
    int fd;
    Kind kind;
    const Database *database; // while the file is open, its connection's
    Identity file;            // what fd gives
};

// The database whose shared memory the library maps on this thread, the
// connection that runs a statement on it, and the one closing.
extern thread_local const Record *t_mapping;
extern thread_local const char *t_asking;
extern thread_local const Opening *t_opening;
extern thread_local const Database *t_closing;

// Why the checks refused a file on this thread last, and for Unwatched the
// limit that was used up.
extern thread_local Refusal t_refusal;
extern thread_local const char *t_usedUp;
bool refused(Refusal why);

// A name the library passes for a file of a connection's: by the address
// of its text, or as a name derived from the database of the open, the
// mapping or the statement under way on this thread.
std::optional<Derived> resolve(const char *name);

// The descriptor is closed: forgotten, and the descriptors kept for its
// file closed once no checked descriptor holds it. Returns those to close.
std::vector<int> forget(int fd);

// The shim's, read by the hooks.
extern sqlite3_vfs *g_real;
extern bool g_installed;
extern std::atomic<void (*)(const char *)> g_openedHook;
extern std::atomic<void (*)(const char *)> g_deletingHook;
extern std::atomic<void (*)(const char *)> g_checkingHook;
int openChecked(const Derived &file, const char *path, int flags, int mode);
// Makes the watch the checks look at files' names under; false when it
// cannot be had (the checks then refuse every file, and try again).
bool startWatching();
// What stands for a delete of the derived file's name: nothing for the
// shared memory; a journal's, a log's or a super-journal's file is emptied
// when it passes the checks of an open and the process holds it as nothing
// but that kind of the connection's database: looked at through a
// descriptor, and emptied through it (synced when `sync`). No name is
// deleted. 0, or -1 with errno (ENOENT: nothing there; EPERM when it may
// not be touched).
int emptyChecked(const Derived &file, const char *path, bool sync);

} // namespace OutsideFiles::Records
