#pragma once

#include <string>

struct sqlite3;
struct sqlite3_file;
struct sqlite3_vfs;

// The files of a database whose statements come from outside (a web app's
// page) are opened only as what they were checked to be: the database, its
// rollback journal and its write-ahead log each a regular file of one name,
// reached through no link, and not a given file (the program's own
// database), compared by device and inode. The checks run on the
// descriptor the library's own file system opened, inside its open, so no
// file can be swapped in between the check and the open. The library
// refuses a link on the way to the file (SQLITE_OPEN_NOFOLLOW) and opens
// with O_NOFOLLOW itself.
namespace OutsideFiles {

// For the database a connection opens on this thread while it lives (that
// is, inside sqlite3_open_v2()): the file none of its files may be.
class Opening {
public:
    explicit Opening(std::string notThis);
    ~Opening();
    Opening(const Opening &) = delete;
    Opening &operator=(const Opening &) = delete;

    // This thread's, or null.
    static const Opening *current();
    const std::string &notThis() const { return m_notThis; }

private:
    std::string m_notThis;
    const Opening *m_outer;
};

// Has the real file system's opens come through the checks; once, before
// the first connection opens with open() below. True when they do.
bool install(sqlite3_vfs *real);
// Room each file takes past the real file system's own.
int room(const sqlite3_vfs *real);
// The real file system's open, checked for the database, its journal and
// its log; the other kinds pass straight through.
int open(sqlite3_vfs *real, const char *name, sqlite3_file *file, int flags, int *outFlags);
// Whether the connection's open database, journal and log still pass the
// checks, and its path still names its file: before each statement.
bool stillPass(sqlite3 *db);
// The connection is closing: its database's name is let go of.
void closing(sqlite3 *db);

} // namespace OutsideFiles
