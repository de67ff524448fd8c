#pragma once

#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_file;
struct sqlite3_vfs;

// The files of a database whose statements come from outside (a web app's
// page) are opened only as what they were checked to be: the database and
// every file the library derives from its name (rollback journal,
// write-ahead log, shared memory, super-journal) each a regular file of one
// name, reached from a held descriptor of the database's folder without
// following a link (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or
// an O_NOFOLLOW walk where the kernel has no openat2), and not a given file
// (the program's own database), compared by device and inode. Each file is
// looked at through a descriptor that opens nothing (O_PATH) and opened
// through it once it passes, so a FIFO or a device in a file's place is
// never opened, and a refused file leaves no descriptor behind. That the
// name gives the file and that the file has one name are looked at while
// the file is watched for changes of its names, and after the folder's
// changes under way have ended: one moment's truth. The checks
// run again on the descriptor the library's own file system got, inside its
// open; a descriptor the file system kept from an earlier checked open and
// hands out again is checked again. The library's deletes
// and its questions whether a file exists reach only those derived names:
// a name it read from a file (a hot journal's super-journal) that is none of
// them is a file that is not there. No name is ever deleted: a delete
// empties the file its name gave when looked at, through the descriptor of
// that look, and the log and the shared memory stay at their names. Each derived name is resolved from the
// connection that asks for it (by the address of the text the library made
// for its database, or as a name derived from the database of the open, the
// shared memory mapping or the statement under way on the thread), never by
// matching its text against other connections' databases: two databases
// whose paths read the same in two folders share no file.
namespace OutsideFiles {

// A folder's descriptor, closed with the last holder: held while a database
// in it is open, so its files are reached from the same folder throughout.
struct HeldFolder {
    int fd = -1;
    explicit HeldFolder(int held) : fd(held) {}
    ~HeldFolder();
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;
};

// For the database a connection opens on this thread while it lives (that
// is, inside sqlite3_open_v2()): the file none of its files may be (the
// file at that path when it is checked; the program's own database is
// known besides by what neverOutside() was told), and the
// folder its files are reached from (a descriptor the caller keeps open
// meanwhile; -1 for the folder its path names).
class Opening {
public:
    explicit Opening(std::string notThis, int folder = -1);
    // The same with the folder's holder, which the database then shares.
    Opening(std::string notThis, std::shared_ptr<const HeldFolder> folder);
    ~Opening();
    Opening(const Opening &) = delete;
    Opening &operator=(const Opening &) = delete;

    // This thread's, or null.
    static const Opening *current();
    const std::string &notThis() const { return m_notThis; }
    int folder() const { return m_held ? m_held->fd : m_folder; }
    const std::shared_ptr<const HeldFolder> &heldFolder() const { return m_held; }

private:
    std::string m_notThis;
    int m_folder;
    std::shared_ptr<const HeldFolder> m_held;
    const Opening *m_outer;
};

// For the statements of an open connection run on this thread while it
// lives: the connection whose derived names (a super-journal's) are the
// ones the library may reach. Null for none.
class Asking {
public:
    explicit Asking(sqlite3 *db);
    ~Asking();
    Asking(const Asking &) = delete;
    Asking &operator=(const Asking &) = delete;

private:
    const char *m_outer;
};

// For the close of a connection on this thread while it lives: the names
// its close would delete (its log, its journal, its shared memory) are
// resolved from it, its log is written into its own file even where that
// file has moved (its descriptor is that file, and the log left at the name
// would be taken, or emptied, by the next database at the name), and its
// database's name is let go of once it has closed.
class Closing {
public:
    explicit Closing(sqlite3 *db);
    ~Closing();
    Closing(const Closing &) = delete;
    Closing &operator=(const Closing &) = delete;

private:
    Asking m_asking;
    unsigned long long m_token;
    const void *m_outer;
};

// Why the checks last refused a file on this thread.
enum class Refusal {
    None,
    SecondName, // the file has another name too
    NotItsFile, // its name gives another file, none, or no plain file
    Held,       // the process holds it as another database's file, or as the program's
    Unwatched,  // it could not be watched while it was looked at: a limit of the system's is used up
};
// This thread's last; take...() clears it.
Refusal lastRefusal();
Refusal takeRefusal();
// For this thread's last Unwatched: the limit that was used up, in words
// that name it (e.g. "the inotify limit fs.inotify.max_user_watches").
const char *usedUpLimit();

// The file at `path` (the program's own database) is never opened from
// outside, under this name or any other it is given later.
void neverOutside(const std::string &path);

// Has the real file system's opens come through the checks; once, before
// the first connection opens with open() below. True when they do.
bool install(sqlite3_vfs *real);
// Room each file takes past the real file system's own.
int room(const sqlite3_vfs *real);
// The real file system's open, checked for the database and the files
// derived from its name; the other kinds pass straight through.
int open(sqlite3_vfs *real, const char *name, sqlite3_file *file, int flags, int *outFlags);
// The library's delete, for a journal, log or super-journal of an open
// database only: the file its name gives is emptied as the checks saw it,
// and stays (an empty one is none to the library); any other name is left,
// and refused. The real file system's access, for a derived name of an open
// database only: any other name is not there.
int remove(sqlite3_vfs *real, const char *name, int syncFolder);
int access(sqlite3_vfs *real, const char *name, int flags, int *result);
// Whether the connection's open database, journal or log and shared memory
// are still each the file its name in the held folder gives, of that one
// name, and none the program's database: before each statement, one look
// at each name (what the descriptors give cannot change).
bool stillPass(sqlite3 *db);
// Whether the connection's files are reached from the folder `folder`
// gives (the same folder, by device and inode).
bool isFrom(sqlite3 *db, int folder);

// Whether a file name (no folder) ends as a name the library derives from a
// database's: "-journal", "-wal", "-shm" or a super-journal's "-mj…"; or
// as a name an earlier version set such a file aside under while it deleted
// it (".deleting-<process>-<n>", ".kept-<process>-<n>"), which may be left
// by a kill and may hold another database's file.
bool isDerivedName(const std::string &name);

// Opens `relative` (a path without "..") beneath the folder `folder` without
// following a link on the way, the last part included; -1 with errno
// otherwise.
int openBeneath(int folder, const char *relative, int flags, unsigned mode = 0);
// The same as a walk of the path's parts, each opened from the one before
// with O_NOFOLLOW: what openBeneath() does where the kernel has no openat2.
int openWalking(int folder, const char *relative, int flags, unsigned mode = 0);

// For tests: called with a checked file's path right after each open of it
// (the look through O_PATH, then the open for the library) and before the
// checks of that open; null for none.
void setOpenedHook(void (*hook)(const char *path));
// For tests: called with a derived file's path between the look at the file
// a delete empties and its emptying; null for none.
void setDeletingHook(void (*hook)(const char *path));
// For tests: called with a checked file's path between the check's look at
// the file its name gives and its look at the file's link count; null for
// none.
void setCheckingHook(void (*hook)(const char *path));

} // namespace OutsideFiles
