// The records of each connection's open database, and of the descriptors
// opened through the checks: which connection a name the library passes
// belongs to, and which files the process holds.

#include "OutsideFilesRecords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <utility>

namespace OutsideFiles::Records {

// Each of these per-thread pointers is set by a scope or call that saves the previous value and
// puts it back when it ends, so nested opens, maps and closes on one thread see the innermost one,
// and other threads see none of them.
thread_local Checking *t_checking = nullptr;
thread_local const Record *t_mapping = nullptr;
thread_local const char *t_asking = nullptr;
thread_local const Opening *t_opening = nullptr;
thread_local const Database *t_closing = nullptr;
thread_local Refusal t_refusal = Refusal::None;
thread_local const char *t_usedUp = "";

// Returns false so that a check can record its reason and fail in one expression, as in `return
// refused(...)` or `pass = refused(...)`.
bool refused(Refusal why)
{
    t_refusal = why;
    return false;
}

// These counters change under the tables' lock together with their tables, but callers read them
// without it, so that they can skip the lock entirely while a table is empty.
std::atomic<int> g_count{0};
std::atomic<int> g_checkedCount{0};
std::atomic<int> g_neverOutsideCount{0};

Tables &tables()
{
    // A function-local static is made once, even when threads race. The object is never deleted,
    // so no destructor runs at exit.
    static Tables *const all = new Tables;
    return *all;
}

// Device and inode only, with no birth time: any stat of the same inode matches.
bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Birth time is left out, so identities built with born 0 still match the recorded ones.
bool sameInode(const Identity &a, const Identity &b)
{
    return a.device == b.device && a.inode == b.inode;
}

// Nanoseconds since the epoch. For example, a birth time of 5 s and 250 ns gives 5000000250. The
// result is 0 when statx fails or the file system does not report a birth time.
long long bornOf(int at, const char *path, int flags)
{
    struct statx status {};
    if (::statx(at, path, flags, STATX_BTIME, &status) != 0 || !(status.stx_mask & STATX_BTIME))
        return 0;
    return status.stx_btime.tv_sec * 1000000000LL + status.stx_btime.tv_nsec;
}

Identity identityOf(int fd, const struct stat &status)
{
    // With an empty path and AT_EMPTY_PATH, statx looks at the descriptor itself.
    return Identity{status.st_dev, status.st_ino, bornOf(fd, "", AT_EMPTY_PATH)};
}

// `rest` is what follows the database's path. For example, "/d/x.db-wal" against the path
// "/d/x.db" gives "-wal", which is Wal, and a name equal to the path gives the empty rest, which
// is Database. The super-journal case takes upper-case digits only.
Kind kindOf(std::string_view rest)
{
    if (rest.empty())
        return Kind::Database;
    if (rest == "-journal")
        return Kind::Journal;
    if (rest == "-wal")
        return Kind::Wal;
    if (rest == "-shm")
        return Kind::Shm;
    // The library names a super-journal "-mj" and nine hexadecimal digits.
    if (rest.size() == 12 && rest.substr(0, 3) == "-mj" &&
        rest.substr(3).find_first_not_of("0123456789ABCDEF") == std::string_view::npos)
        return Kind::SuperJournal;
    return Kind::None;
}

bool wasNeverOutside(int at, const char *path, int flags, const struct stat &status)
{
    if (g_neverOutsideCount.load() == 0)
        return false;
    Tables &t = tables();
    {
        // The birth time is asked for only of a file whose inode matches.
        const std::lock_guard<std::mutex> hold(t.mutex);
        // With born set to LLONG_MIN, the search key sorts before every entry with this device and
        // inode, so lower_bound lands on the first such entry when there is one.
        const auto it = t.neverOutside.lower_bound(Identity{status.st_dev, status.st_ino, LLONG_MIN});
        if (it == t.neverOutside.end() || it->device != status.st_dev || it->inode != status.st_ino)
            return false;
    }
    // The birth time is taken while the lock is not held. The exact lookup then needs the birth
    // time to match too, so a new file that only reuses the inode number is not counted.
    const Identity identity{status.st_dev, status.st_ino, bornOf(at, path, flags)};
    const std::lock_guard<std::mutex> hold(t.mutex);
    return t.neverOutside.count(identity) > 0;
}

bool wasNeverOutside(int fd, const struct stat &status)
{
    return wasNeverOutside(fd, "", AT_EMPTY_PATH, status);
}

// The caller holds t.mutex. The scan is linear and compares by inode only. For example, a file
// held as the Wal of database X and asked for as the Shm of X gives true, and so does the same
// file asked for as the Wal of another database.
bool heldAsAnotherLocked(const Tables &t, const Identity &file, Kind kind, const Identity &database)
{
    for (const auto &[fd, held] : t.checkedDescriptors)
        if (sameInode(held.file, file) && (held.kind != kind || !sameInode(held.database, database)))
            return true;
    return false;
}

bool heldAsAnother(const Identity &file, Kind kind, const Identity &database)
{
    if (g_checkedCount.load() == 0)
        return false;
    Tables &t = tables();
    const std::lock_guard<std::mutex> hold(t.mutex);
    return heldAsAnotherLocked(t, file, kind, database);
}

Identity databaseOf(const Derived &file, const Identity &itself)
{
    if (file.kind == Kind::Database)
        return itself;
    Tables &t = tables();
    const std::lock_guard<std::mutex> hold(t.mutex);
    // `file` is written under this lock once the database's own open has passed, so it is read
    // under the lock as well.
    return file.database->file;
}

// The newest first: an address given again after a close is the newer
// connection's.
std::optional<Derived> byAddress(const char *name)
{
    // This compares pointers, not text: only the exact address the connection's name, journal or
    // log text was made at matches.
    if (!name || g_count.load() == 0)
        return std::nullopt;
    Tables &t = tables();
    const std::lock_guard<std::mutex> hold(t.mutex);
    for (auto it = t.databases.rbegin(); it != t.databases.rend(); ++it) {
        const Database &database = *it->second;
        if (name == database.name)
            return Derived{it->second, Kind::Database, database.leaf};
        if (name == database.journal)
            return Derived{it->second, Kind::Journal, database.leaf + "-journal"};
        if (name == database.wal)
            return Derived{it->second, Kind::Wal, database.leaf + "-wal"};
    }
    return std::nullopt;
}

// A prefix match on the database's path, followed by kindOf on the remainder. For example,
// "/d/x.db-journal" gives Journal with the leaf "x.db-journal", and "/d/x.dbz" gives nullopt.
std::optional<Derived> byText(const std::shared_ptr<const Database> &database, const char *name)
{
    if (!database || !name)
        return std::nullopt;
    const std::string_view text(name);
    const std::string &path = database->path;
    if (text.size() < path.size() || text.compare(0, path.size(), path) != 0)
        return std::nullopt;
    const std::string_view rest = text.substr(path.size());
    const Kind kind = kindOf(rest);
    if (kind == Kind::None)
        return std::nullopt;
    return Derived{database, kind, database->leaf + std::string(rest)};
}

// Turns a raw pointer kept in a Record back into the shared owner in the tables. The result is
// null once Closing has erased that entry.
std::shared_ptr<const Database> databaseAt(const Database *database)
{
    if (!database)
        return nullptr;
    Tables &t = tables();
    const std::lock_guard<std::mutex> hold(t.mutex);
    for (const auto &[serial, open] : t.databases)
        if (open.get() == database)
            return open;
    return nullptr;
}

// Never another connection's by the same text (two folders, an update).
std::optional<Derived> resolve(const char *name)
{
    // The resolution order is the address first, then the text derived from this thread's checked
    // open, then its mapping, then its statement. The statement's database must itself resolve by
    // address as a Database.
    if (!name || g_count.load() == 0)
        return std::nullopt;
    if (std::optional<Derived> own = byAddress(name))
        return own;
    if (const Checking *checking = t_checking)
        if (std::optional<Derived> derived = byText(checking->derived->database, name))
            return derived;
    if (const Record *mapping = t_mapping)
        if (std::optional<Derived> derived = byText(databaseAt(mapping->database), name))
            return derived;
    if (const char *asking = t_asking)
        if (const std::optional<Derived> database = byAddress(asking); database && database->kind == Kind::Database)
            return byText(database->database, name);
    return std::nullopt;
}

// The descriptors to release are returned instead of closed, so that the caller closes them
// without holding the lock.
std::vector<int> forget(int fd)
{
    std::vector<int> released;
    if (g_checkedCount.load() == 0)
        return released;
    Tables &t = tables();
    const std::lock_guard<std::mutex> hold(t.mutex);
    const auto it = t.checkedDescriptors.find(fd);
    if (it == t.checkedDescriptors.end())
        return released;
    const Identity file = it->second.file;
    t.checkedDescriptors.erase(it);
    --g_checkedCount;
    // As the library's file system closes the descriptors it kept once the
    // file's last connection lets go: the process holds no lock through the
    // checked ones any more.
    for (const auto &[other, held] : t.checkedDescriptors)
        if (sameInode(held.file, file))
            return released;
    // Parked descriptors of a file that was the program's database are kept. erase returns the
    // next element, so the loop advances only when nothing is erased.
    for (auto kept = t.parked.begin(); kept != t.parked.end();) {
        if (sameInode(kept->file, file) && !t.neverOutside.count(kept->file)) {
            released.push_back(kept->fd);
            kept = t.parked.erase(kept);
        } else {
            ++kept;
        }
    }
    return released;
}

} // namespace OutsideFiles::Records

const OutsideFiles::Opening *OutsideFiles::Opening::current()
{
    return Records::t_opening;
}

// This is a stack: the constructor pushes this object and the destructor pops back to m_outer.
// Each Opening must therefore end on its own thread in reverse order.
OutsideFiles::Opening::Opening(std::string notThis, int folder)
    : m_notThis(std::move(notThis)), m_folder(folder), m_outer(Records::t_opening)
{
    Records::t_opening = this;
}

// m_folder is -1 here because newDatabase uses the held folder whenever there is one.
OutsideFiles::Opening::Opening(std::string notThis, std::shared_ptr<const HeldFolder> folder)
    : m_notThis(std::move(notThis)), m_folder(-1), m_held(std::move(folder)), m_outer(Records::t_opening)
{
    Records::t_opening = this;
}

OutsideFiles::Opening::~Opening()
{
    Records::t_opening = m_outer;
}

OutsideFiles::Asking::Asking(sqlite3 *db) : m_outer(Records::t_asking)
{
    // resolve later matches this pointer by address against each database's name. A null db sets
    // null, which resolve skips.
    Records::t_asking = db ? sqlite3_db_filename(db, "main") : nullptr;
}

OutsideFiles::Asking::~Asking()
{
    Records::t_asking = m_outer;
}

// Only regular files are recorded. stat and the birth-time lookup both follow links. A file
// already in the set does not raise the counter again.
void OutsideFiles::neverOutside(const std::string &path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    const Records::Identity identity{status.st_dev, status.st_ino, Records::bornOf(AT_FDCWD, path.c_str(), 0)};
    Records::Tables &t = Records::tables();
    const std::lock_guard<std::mutex> hold(t.mutex);
    if (t.neverOutside.insert(identity).second)
        ++Records::g_neverOutsideCount;
}

namespace {

// "<name>.deleting-<digits>-<digits>" or "<name>.kept-<digits>-<digits>".
bool isSetAsideName(std::string_view text)
{
    // This captures `text` by reference and cuts off one trailing "-digits" from it, so the second
    // call looks at what is left. For example, "a.db.kept-12-34" becomes "a.db.kept-12" and then
    // "a.db.kept".
    const auto digitsBefore = [&text](char separator) {
        const size_t at = text.rfind(separator);
        if (at == std::string_view::npos || at + 1 == text.size() ||
            text.substr(at + 1).find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        text = text.substr(0, at);
        return true;
    };
    if (!digitsBefore('-') || !digitsBefore('-'))
        return false;
    for (const std::string_view why : {".deleting", ".kept"})
        if (text.size() > why.size() && text.substr(text.size() - why.size()) == why)
            return true;
    return false;
}

} // namespace

bool OutsideFiles::isDerivedName(const std::string &name)
{
    const std::string_view text(name);
    // The name must be longer than the suffix, so a name of just "-wal" is not derived.
    for (const std::string_view suffix : {"-journal", "-wal", "-shm"})
        if (text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix)
            return true;
    if (isSetAsideName(text))
        return true;
    // "-mj" and hexadecimal digits to the end, in either case.
    const size_t at = text.rfind("-mj");
    // This uses the last "-mj". It needs something before it and at least one digit after it. For
    // example, "x-mjAb12" gives true.
    return at != std::string_view::npos && at > 0 && text.size() > at + 3 &&
           text.substr(at + 3).find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
}

OutsideFiles::Closing::Closing(sqlite3 *db) : m_asking(db), m_token(0), m_outer(Records::t_closing)
{
    const char *name = sqlite3_db_filename(db, "main");
    Records::Tables &t = Records::tables();
    const std::lock_guard<std::mutex> hold(t.mutex);
    // When several entries share the name's address, the last one, which has the highest serial,
    // wins. Constructing m_asking has already set t_asking.
    for (const auto &[serial, database] : t.databases) {
        if (name && database->name == name) {
            m_token = serial;
            Records::t_closing = database.get();
        }
    }
}

OutsideFiles::Closing::~Closing()
{
    Records::t_closing = static_cast<const Records::Database *>(m_outer);
    Records::Tables &t = Records::tables();
    const std::lock_guard<std::mutex> hold(t.mutex);
    // Its name is let go of once the close has emptied its log.
    if (m_token && t.databases.erase(m_token) > 0)
        --Records::g_count;
}

OutsideFiles::Refusal OutsideFiles::lastRefusal()
{
    return Records::t_refusal;
}

OutsideFiles::Refusal OutsideFiles::takeRefusal()
{
    // Returns the reason and clears it to None, unlike lastRefusal.
    return std::exchange(Records::t_refusal, Refusal::None);
}

const char *OutsideFiles::usedUpLimit()
{
    // This is set when a look cannot get a watch, and points at a string literal, so it stays
    // valid.
    return Records::t_usedUp;
}
