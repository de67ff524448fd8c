// The files of a database opened for outside statements, against the
// library's own behaviour side by side: every file it derives from the
// database's name, and every delete, stays within the database's folder and
// passes the checks; descriptors the file system keeps are taken again; a
// FIFO in a file's place is refused without blocking; the folder is held,
// so nothing on the way is followed.

#include "OutsideFiles.h"
#include "SqliteDatabase.h"
#include "TempFileDeadline.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace outside_files_test {

QByteArray bytesOf(const QString &path)
{
    return QFile::encodeName(path);
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The file's bytes as another program reads them: a close of any
// descriptor of a file in this process lets go of this process's locks on it.
QByteArray contentsElsewhere(const QString &path)
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return "(no pipe)";
    const QByteArray name = bytesOf(path);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe[1], STDOUT_FILENO);
        ::close(STDERR_FILENO);
        ::execlp("cat", "cat", name.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(pipe[1]);
    QByteArray bytes;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, got);
    ::close(pipe[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "(missing)";
    return bytes;
}

// The descriptors this process has open.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// The descriptors this process has open of the file at `path` (looked at
// through each descriptor's link, which opens nothing).
int descriptorsOf(const QString &path)
{
    struct stat file {};
    if (::stat(QFile::encodeName(path).constData(), &file) != 0)
        return -1;
    int count = 0;
    for (const QString &fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        struct stat status {};
        const QByteArray link = "/proc/self/fd/" + fd.toLatin1();
        count += ::stat(link.constData(), &status) == 0 && status.st_dev == file.st_dev && status.st_ino == file.st_ino;
    }
    return count;
}

// The open of `path` through the checks that follows its look is refused
// after it has opened the file: the file gains a second name there (the
// second time the checks' hook sees the path), which goes with this.
class RefusedAfterItsOpen {
public:
    RefusedAfterItsOpen(const QString &path, const QString &second)
    {
        s_path = QFile::encodeName(path);
        s_second = QFile::encodeName(second);
        s_seen = 0;
        ::OutsideFiles::setOpenedHook([](const char *opened) {
            if (s_path == opened && ++s_seen == 2)
                ::link(s_path.constData(), s_second.constData());
        });
    }
    ~RefusedAfterItsOpen()
    {
        ::OutsideFiles::setOpenedHook(nullptr);
        ::unlink(s_second.constData());
    }
    RefusedAfterItsOpen(const RefusedAfterItsOpen &) = delete;
    RefusedAfterItsOpen &operator=(const RefusedAfterItsOpen &) = delete;
    static bool happened() { return s_seen >= 2; }

private:
    static inline QByteArray s_path;
    static inline QByteArray s_second;
    static inline int s_seen = 0;
};

// BEGIN IMMEDIATE on the file from another program (the library's shell,
// which keeps no state of this process's): SQLITE_OK, SQLITE_BUSY, or -1.
int beginImmediateElsewhere(const QString &path)
{
    const QByteArray name = bytesOf(path);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe[1], STDERR_FILENO);
        ::execlp("sqlite3", "sqlite3", "-bail", name.constData(), "BEGIN IMMEDIATE;", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(pipe[1]);
    QByteArray said;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, got);
    ::close(pipe[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    if (WEXITSTATUS(status) == 0)
        return SQLITE_OK;
    return said.contains("locked") ? SQLITE_BUSY : -1;
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A rollback journal whose trailer names `superJournal` as its
// super-journal, as a hot journal does after a multi-file commit.
QByteArray hotJournalNaming(const QByteArray &superJournal)
{
    static const unsigned char magic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    QByteArray journal(4096, '\0');
    std::copy(magic, magic + 8, journal.begin());
    const auto length = quint32(superJournal.size());
    quint32 sum = 0;
    for (const char c : superJournal)
        sum += quint32(static_cast<signed char>(c));
    const qsizetype at = journal.size() - 16 - superJournal.size();
    std::copy(superJournal.begin(), superJournal.end(), journal.begin() + at);
    for (int i = 0; i < 4; ++i) {
        journal[journal.size() - 16 + i] = char(length >> (24 - 8 * i));
        journal[journal.size() - 12 + i] = char(sum >> (24 - 8 * i));
    }
    std::copy(magic, magic + 8, journal.end() - 8);
    return journal;
}

// A connection of the library's through the checks, as it opens the file
// (in its own rollback mode, read-only when asked).
struct Outside {
    explicit Outside(const QString &path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
    {
        // The checks' file system, registered by its first use.
        opened = sqlite3_open_v2(bytesOf(path).constData(), &db, flags, TempFileDeadline::vfsName()) == SQLITE_OK;
    }
    ~Outside() { sqlite3_close_v2(db); }
    bool run(const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    sqlite3 *db = nullptr;
    bool opened = false;
};

// A plain connection of the library's, on its default file system.
struct Plain {
    explicit Plain(const QString &path)
    {
        sqlite3_open_v2(bytesOf(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    ~Plain() { sqlite3_close_v2(db); }
    bool run(const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    sqlite3 *db = nullptr;
};

// A folder whose file system is served here (FUSE), so that what the looks
// at its files give while a rename in it is under way is what a test says:
// "own.db" is another file's second name (node 2, two names) and "next" the
// own file (node 3) until the rename of "next" onto "own.db" is carried out.
// The kernel holds the folder while that rename waits for its answer, which
// comes once node 2 is opened, or after a second; meanwhile node 2 has one
// name already (as the kernel lowers the link count of the file a rename
// replaces before the name stops giving it) and "own.db" still gives it.
class RenameUnderWay {
public:
    // The file system on /dev/fuse; mounted() says whether it is at `at`
    // (in the calling thread's mount namespace).
    explicit RenameUnderWay(const QString &at) : m_at(QFile::encodeName(at))
    {
        m_fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (m_fuse < 0)
            return;
        const std::string options = "fd=" + std::to_string(m_fuse) +
                                    ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                                    ",group_id=" + std::to_string(::getgid());
        m_mounted = ::mount("renameunderway", m_at.constData(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (m_mounted)
            m_thread = std::thread([this] { serve(); });
    }
    ~RenameUnderWay()
    {
        if (m_mounted)
            ::umount2(m_at.constData(), MNT_DETACH);
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fuse >= 0)
            ::close(m_fuse);
    }
    RenameUnderWay(const RenameUnderWay &) = delete;
    RenameUnderWay &operator=(const RenameUnderWay &) = delete;

    bool mounted() const { return m_mounted; }
    std::atomic<bool> renameWaits{false};
    std::atomic<bool> otherFileOpened{false};

private:
    static constexpr uint64_t kFolder = 1;
    static constexpr uint64_t kOther = 2;
    static constexpr uint64_t kOwn = 3;

    fuse_attr attrOf(uint64_t node) const
    {
        fuse_attr attr{};
        attr.ino = node;
        attr.mode = node == kFolder ? S_IFDIR | 0755 : S_IFREG | 0644;
        attr.nlink = node == kFolder ? 2 : node == kOther && !renameWaits ? 2 : 1;
        attr.size = node == kFolder ? 0 : 4096;
        attr.blksize = 4096;
        attr.uid = ::getuid();
        attr.gid = ::getgid();
        return attr;
    }
    void reply(uint64_t unique, int error, const void *body = nullptr, size_t size = 0)
    {
        fuse_out_header out{};
        out.len = uint32_t(sizeof out + size);
        out.error = -error;
        out.unique = unique;
        iovec parts[2] = {{&out, sizeof out}, {const_cast<void *>(body), size}};
        (void)!::writev(m_fuse, parts, size ? 2 : 1);
    }
    void serve()
    {
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
        uint64_t held = 0;
        auto heldSince = std::chrono::steady_clock::now();
        while (!m_stop) {
            if (held && (otherFileOpened || std::chrono::steady_clock::now() - heldSince > std::chrono::seconds(1))) {
                m_renamed = true;
                reply(std::exchange(held, 0), 0);
            }
            pollfd ready{m_fuse, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const ssize_t got = ::read(m_fuse, buffer.data(), buffer.size());
            if (got < ssize_t(sizeof(fuse_in_header))) {
                if (got < 0 && errno == ENODEV)
                    return;
                continue;
            }
            const auto *in = reinterpret_cast<const fuse_in_header *>(buffer.data());
            const char *body = buffer.data() + sizeof *in;
            switch (in->opcode) {
            case FUSE_INIT: {
                const auto *init = reinterpret_cast<const fuse_init_in *>(body);
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = std::min<uint32_t>(init->minor, FUSE_KERNEL_MINOR_VERSION);
                out.max_readahead = init->max_readahead;
                out.max_background = 16;
                out.congestion_threshold = 12;
                out.max_write = 65536;
                out.time_gran = 1;
                reply(in->unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_LOOKUP: {
                const std::string name(body);
                uint64_t node = 0;
                if (in->nodeid == kFolder && name == "own.db")
                    node = m_renamed ? kOwn : kOther;
                else if (in->nodeid == kFolder && name == "next" && !m_renamed)
                    node = kOwn;
                if (!node) {
                    reply(in->unique, ENOENT);
                    break;
                }
                fuse_entry_out out{};
                out.nodeid = node;
                out.generation = 1;
                out.attr = attrOf(node);
                reply(in->unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_GETATTR: {
                fuse_attr_out out{};
                out.attr = attrOf(in->nodeid);
                reply(in->unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_OPEN:
            case FUSE_OPENDIR: {
                if (in->nodeid == kOther)
                    otherFileOpened = true;
                fuse_open_out out{};
                out.fh = in->nodeid;
                reply(in->unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_READ: {
                const auto *read = reinterpret_cast<const fuse_read_in *>(body);
                const std::vector<char> zeros(
                    std::min<size_t>(read->size, read->offset < 4096 ? 4096 - read->offset : 0));
                reply(in->unique, 0, zeros.data(), zeros.size());
                break;
            }
            case FUSE_RENAME:
            case FUSE_RENAME2:
                held = in->unique;
                heldSince = std::chrono::steady_clock::now();
                renameWaits = true;
                break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break;
            case FUSE_RELEASE:
            case FUSE_RELEASEDIR:
            case FUSE_FLUSH:
            case FUSE_FSYNC:
                reply(in->unique, 0);
                break;
            default:
                reply(in->unique, ENOSYS);
                break;
            }
        }
    }

    const QByteArray m_at;
    int m_fuse = -1;
    bool m_mounted = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_renamed{false};
    std::thread m_thread;
};

class OutsideFiles : public ::testing::Test {
protected:
    void TearDown() override
    {
        ::OutsideFiles::setOpenedHook(nullptr);
        ::OutsideFiles::setCheckingHook(nullptr);
    }

    QString file(const QString &name) const { return folder.filePath(name); }
    // A database with one table, made by a plain connection in the
    // library's own rollback mode.
    void makeDatabase(const QString &path)
    {
        Plain plain(path);
        ASSERT_TRUE(plain.run("CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
    }
    // Another app's database, with what no page of ours may read.
    void makeSecret(const QString &path)
    {
        Plain other(path);
        ASSERT_TRUE(other.run("CREATE TABLE s(v); INSERT INTO s VALUES ('secret')"));
    }
    static std::string why(const SqliteDatabase &db) { return db.lastError().toStdString(); }
    static int rowsIn(const QString &path)
    {
        SqliteDatabase db;
        if (!db.openReadOnly(path))
            return -1;
        const auto rows = db.query(QStringLiteral("SELECT count(*) AS n FROM t"));
        return rows ? int(rows->first().integer(QStringLiteral("n"))) : -1;
    }

    QTemporaryDir folder;
};

// The library takes a file named in a hot journal's trailer for a
// super-journal and deletes it once the journal is rolled back; from
// outside, no name but the database's own derived ones is seen, opened or
// deleted: not an absolute path, nor one relative to the working folder.
TEST_F(OutsideFiles, AHotJournalNamesNoFileTheLibraryThenDeletes)
{
    QTemporaryDir working;
    QTemporaryDir otherApp;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    // Another app's database, open meanwhile: a name derived from it is
    // still not this connection's.
    const QString other = otherApp.filePath("o.db");
    SqliteDatabase otherOpen;
    ASSERT_TRUE(otherOpen.openForOutside(other) && otherOpen.execute(QStringLiteral("CREATE TABLE o(x)")))
        << why(otherOpen);
    const QString othersSuper = other + "-mj0A1B2C9FF";
    const struct {
        const char *name;
        QString victim;   // where it is; %1 stands for the database
        QByteArray named; // as the journal names it
        bool deleted;     // by the library; from outside, emptied in place
    } cases[] = {
        {"absolute", file("victim"), bytesOf(file("victim")), false},
        {"relative to the working folder", working.filePath("victim"), "victim", false},
        {"another open database's super-journal", othersSuper, bytesOf(othersSuper), false},
        {"its own super-journal", QStringLiteral("%1-mj0A1B2C9FF"), QByteArray(), true},
    };
    for (const auto &c : cases) {
        for (const bool plain : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (plain ? ", plain" : ", outside"));
            const QString database = file(plain ? "plain.db" : "d.db");
            const QString victim = c.victim.contains(QLatin1String("%1")) ? c.victim.arg(database) : c.victim;
            QFile::remove(database);
            makeDatabase(database);
            ASSERT_TRUE(write(victim, "precious"));
            ASSERT_TRUE(write(database + "-journal", hotJournalNaming(c.named.isEmpty() ? bytesOf(victim) : c.named)));
            if (plain) {
                Plain db(database);
                db.run("SELECT count(*) FROM t");
                EXPECT_FALSE(QFile::exists(victim)) << "the library's own behaviour";
                QFile::remove(victim);
                continue;
            }
            SqliteDatabase db;
            ASSERT_TRUE(db.openForOutside(database)) << why(db);
            EXPECT_TRUE(db.query(QStringLiteral("SELECT count(*) FROM t"))) << why(db);
            db.close();
            if (c.deleted)
                EXPECT_EQ(contentsOf(victim), "") << "its own super-journal, as the library deletes it";
            else
                EXPECT_EQ(contentsOf(victim), "precious");
            QFile::remove(victim);
        }
    }
    EXPECT_TRUE(otherOpen.query(QStringLiteral("SELECT count(*) FROM o"))) << why(otherOpen);
    ASSERT_TRUE(QDir::setCurrent(before));
}

// The files a database's name derives are never deleted, by the library's
// closes or its deletes: the log and the shared memory stay at their names
// as the same files (the log emptied by the last close, once written into
// the database), and the journal the library is done with is emptied in
// place, which the library takes for none. Nothing else is made beside them.
TEST_F(OutsideFiles, TheDerivedFilesStayAtTheirNamesEmptied)
{
    const QString database = file("d.db");
    const QString derived[] = {database + "-journal", database + "-wal", database + "-shm"};
    const auto identities = [&] {
        std::vector<ino_t> inodes;
        for (const QString &name : derived) {
            struct stat status {};
            inodes.push_back(::stat(bytesOf(name).constData(), &status) == 0 ? status.st_ino : 0);
        }
        return inodes;
    };
    std::vector<ino_t> first;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            SqliteDatabase db;
            ASSERT_TRUE(db.openForOutside(database) && db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS t(x)")))
                << why(db);
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO t VALUES (randomblob(3000))"))) << why(db);
            EXPECT_GT(QFileInfo(database + "-wal").size(), 0);
            EXPECT_EQ(QFileInfo(database + "-journal").size(), 0) << "the log's switch is done with it";
            if (round == 0)
                first = identities();
        }
        EXPECT_EQ(identities(), first) << "a file deleted and made again";
        EXPECT_EQ(std::count(first.begin(), first.end(), ino_t(0)), 0);
        EXPECT_EQ(QFileInfo(database + "-wal").size(), 0) << "the log is written into the database and emptied";
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                  (QStringList{"d.db", "d.db-journal", "d.db-shm", "d.db-wal"}));
    }
    EXPECT_EQ(rowsIn(database), 40);
    // The close acts on its own log through its descriptor, never by the
    // name: a file put at the log's name meanwhile is not touched.
    {
        SqliteDatabase db;
        ASSERT_TRUE(db.openForOutside(database) && db.execute(QStringLiteral("INSERT INTO t VALUES (1)"))) << why(db);
        ASSERT_EQ(::rename(bytesOf(database + "-wal").constData(), bytesOf(file("own-wal")).constData()), 0);
        ASSERT_TRUE(write(database + "-wal", "precious"));
    }
    EXPECT_EQ(contentsOf(database + "-wal"), "precious");
    EXPECT_EQ(QFileInfo(file("own-wal")).size(), 0) << "its own log, emptied";
    EXPECT_EQ(rowsIn(database), 41);
}

// What the library deletes (a journal it is done with, a log beside a
// database of no page, a super-journal whose journals are rolled back) is
// emptied as the file the delete looked at: another database's file, which
// the process holds, renamed to the name between that look and the
// emptying is not touched (the hook renames it there).
TEST_F(OutsideFiles, ADeleteEmptiesTheFileItLookedAtNotOneRenamedToItsName)
{
    QTemporaryDir otherApp;
    const QString other = otherApp.filePath("b.db");
    SqliteDatabase holder;
    ASSERT_TRUE(holder.openForOutside(other) && holder.execute(QStringLiteral("CREATE TABLE o(x)")) &&
                holder.execute(QStringLiteral("INSERT INTO o VALUES ('its own')")))
        << why(holder);
    struct Case {
        const char *name;
        const char *suffix;
        void (*prepare)(const QString &database);
    };
    const Case cases[] = {
        {.name = "the journal of a new database's first commit",
         .suffix = "-journal",
         .prepare = [](const QString &) {}},
        {.name = "a log beside a database of no page",
         .suffix = "-wal",
         .prepare =
             [](const QString &database) {
                 write(database, QByteArray());
                 write(database + "-wal", QByteArray(4096, 'w'));
             }},
        {.name = "a super-journal whose journal is rolled back",
         .suffix = "-mj0A1B2C9FF",
         .prepare =
             [](const QString &database) {
                 {
                     Plain plain(database);
                     plain.run("CREATE TABLE t(x); INSERT INTO t VALUES (1)");
                 }
                 write(database + "-mj0A1B2C9FF", bytesOf(database + "-journal") + '\0');
                 write(database + "-journal", hotJournalNaming(bytesOf(database + "-mj0A1B2C9FF")));
             }},
    };
    static QByteArray s_other, s_place;
    static int s_renames;
    s_other = bytesOf(other);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString database = file(QStringLiteral("d%1.db").arg(c.suffix));
        c.prepare(database);
        const QByteArray bytes = contentsElsewhere(other);
        s_place = bytesOf(database + c.suffix);
        s_renames = 0;
        ::OutsideFiles::setDeletingHook([](const char *path) {
            if (s_place == path && s_renames++ == 0)
                ::rename(s_other.constData(), s_place.constData());
        });
        {
            SqliteDatabase db;
            if (db.openForOutside(database))
                db.query(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        }
        ::OutsideFiles::setDeletingHook(nullptr);
        EXPECT_GE(s_renames, 1) << "the library deleted nothing there";
        EXPECT_EQ(contentsElsewhere(database + c.suffix), bytes) << "the held file renamed there was touched";
        ASSERT_EQ(::rename(s_place.constData(), s_other.constData()), 0);
        const auto rows = holder.query(QStringLiteral("SELECT x FROM o"));
        ASSERT_TRUE(rows) << why(holder);
        ASSERT_EQ(rows->size(), 1);
        EXPECT_EQ(rows->first().text(QStringLiteral("x")), QStringLiteral("its own"));
    }
}

// The file system's own calls, each on its own: a name that is no file of
// an open database's is not there, not opened in any of the kinds the
// library opens derived files as, and not deleted.
TEST_F(OutsideFiles, OnlyADatabasesDerivedNamesReachTheFileSystem)
{
    SqliteDatabase db;
    ASSERT_TRUE(db.openForOutside(file("d.db"))) << why(db);
    ASSERT_TRUE(db.execute(QStringLiteral("CREATE TABLE t(x)"))) << why(db);
    sqlite3_vfs *vfs = sqlite3_vfs_find("kz-temp-deadline");
    ASSERT_TRUE(vfs);
    QTemporaryDir elsewhere;
    const QString victims[] = {elsewhere.filePath("other.db"), file("other.db"), file("d.db-mjX"),
                               file("d.db-journal-journal"), file("d.dbx-wal")};
    for (const QString &victim : victims) {
        SCOPED_TRACE(victim.toStdString());
        ASSERT_TRUE(write(victim, "precious"));
        const QByteArray name = bytesOf(victim);
        int exists = -1;
        EXPECT_EQ(vfs->xAccess(vfs, name.constData(), SQLITE_ACCESS_EXISTS, &exists), SQLITE_OK);
        EXPECT_EQ(exists, 0);
        for (const int kind : {SQLITE_OPEN_SUPER_JOURNAL, SQLITE_OPEN_MAIN_JOURNAL, SQLITE_OPEN_WAL}) {
            std::vector<char> room(size_t(vfs->szOsFile));
            auto *opened = reinterpret_cast<sqlite3_file *>(room.data());
            int out = 0;
            const int rc = vfs->xOpen(vfs, name.constData(), opened, kind | SQLITE_OPEN_READONLY, &out);
            EXPECT_NE(rc, SQLITE_OK) << kind;
            if (rc == SQLITE_OK)
                opened->pMethods->xClose(opened);
        }
        EXPECT_NE(vfs->xDelete(vfs, name.constData(), 0), SQLITE_OK);
        EXPECT_EQ(contentsOf(victim), "precious");
    }
    // The database's own derived names are the library's to use, for the
    // connection whose statement runs: not for another's (nor for none).
    sqlite3 *own = nullptr;
    ASSERT_EQ(sqlite3_open_v2(bytesOf(file("e.db")).constData(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              "kz-temp-deadline"),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(own, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    const QByteArray super = bytesOf(file("e.db-mj0A1B2C9FF"));
    ASSERT_TRUE(write(file("e.db-mj0A1B2C9FF"), "x"));
    int exists = -1;
    EXPECT_EQ(vfs->xAccess(vfs, super.constData(), SQLITE_ACCESS_EXISTS, &exists), SQLITE_OK);
    EXPECT_EQ(exists, 0) << "no connection asks";
    EXPECT_NE(vfs->xDelete(vfs, super.constData(), 0), SQLITE_OK);
    {
        sqlite3 *another = nullptr;
        ASSERT_EQ(sqlite3_open_v2(bytesOf(file("f.db")).constData(), &another,
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "kz-temp-deadline"),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(another, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
        const ::OutsideFiles::Asking asking(another);
        EXPECT_EQ(vfs->xAccess(vfs, super.constData(), SQLITE_ACCESS_EXISTS, &exists), SQLITE_OK);
        EXPECT_EQ(exists, 0) << "another connection asks";
        EXPECT_NE(vfs->xDelete(vfs, super.constData(), 0), SQLITE_OK);
        sqlite3_close_v2(another);
    }
    EXPECT_EQ(contentsOf(file("e.db-mj0A1B2C9FF")), "x");
    {
        const ::OutsideFiles::Asking asking(own);
        EXPECT_EQ(vfs->xAccess(vfs, super.constData(), SQLITE_ACCESS_EXISTS, &exists), SQLITE_OK);
        EXPECT_EQ(exists, 1);
        // Emptied in place, which the library takes for none.
        EXPECT_EQ(vfs->xDelete(vfs, super.constData(), 0), SQLITE_OK);
        EXPECT_EQ(vfs->xAccess(vfs, super.constData(), SQLITE_ACCESS_EXISTS, &exists), SQLITE_OK);
        EXPECT_EQ(exists, 0);
    }
    EXPECT_EQ(contentsOf(file("e.db-mj0A1B2C9FF")), "");
    sqlite3_close_v2(own);
}

// A file named as a database's journal, log, shared memory or
// super-journal is not opened as a database.
TEST_F(OutsideFiles, ADerivedNameIsNoDatabase)
{
    // Nor one an earlier version set such a file aside under while it
    // deleted it, which a kill may have left, holding any file.
    for (const char *name : {"d.db-journal", "d.db-wal", "d.db-shm", "d.db-mj0A1B2C9FF", "d.db-mj1f",
                             "d.db-wal.deleting-4242-7", "d.db-shm.kept-4242-12"}) {
        SqliteDatabase db;
        EXPECT_FALSE(db.openForOutside(file(name))) << name;
        EXPECT_FALSE(QFile::exists(file(name))) << name;
    }
    // Not derived, and names the library reads no meaning into in a path
    // that is no URI: each a file of that name in the folder.
    for (const char *name : {"d.db-mjolnir", "d.journal", "wal", "d.db-shm.db", "d.db?mode=memory", "x#y.db",
                             "file:z.db", ":memory:", "d.db.deleting-7", "d.db.kept-x-1", "d.deleting-1-2.db"}) {
        const QString path = folder.path() + QLatin1Char('/') + QLatin1String(name);
        SqliteDatabase db;
        EXPECT_TRUE(db.openForOutside(path) && db.execute(QStringLiteral("CREATE TABLE t(x)")))
            << name << ": " << why(db);
        db.close();
        EXPECT_EQ(rowsIn(path), 0) << name;
    }
}

// The file system keeps a closed descriptor while another connection of
// the process holds locks on the file, and hands it to the next open
// without opening the file: three connections, in every order of opening
// and closing, each reopened after each close, as plain ones can be.
TEST_F(OutsideFiles, ThreeConnectionsOpenAndCloseInAnyOrder)
{
    std::array<int, 3> opening{0, 1, 2};
    int orders = 0;
    do {
        std::array<int, 3> closing{0, 1, 2};
        do {
            SCOPED_TRACE(testing::Message() << "open " << opening[0] << opening[1] << opening[2] << ", close "
                                            << closing[0] << closing[1] << closing[2]);
            // The library's own connections first, on a file of their own.
            {
                std::array<std::unique_ptr<Plain>, 3> plain;
                for (const int i : opening) {
                    plain[i] = std::make_unique<Plain>(file("plain.db"));
                    ASSERT_TRUE(plain[i]->run("PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t(x)"));
                }
                for (const int i : closing) {
                    plain[i] = std::make_unique<Plain>(file("plain.db"));
                    ASSERT_TRUE(plain[i]->run("SELECT count(*) FROM t"));
                }
            }
            std::array<SqliteDatabase, 3> connections;
            for (const int i : opening) {
                ASSERT_TRUE(connections[i].openForOutside(file("three.db"))) << why(connections[i]);
                ASSERT_TRUE(connections[i].execute(QStringLiteral("CREATE TABLE IF NOT EXISTS t(x)")))
                    << why(connections[i]);
                ASSERT_TRUE(connections[i].execute(QStringLiteral("INSERT INTO t VALUES (?)"), {i}))
                    << why(connections[i]);
            }
            for (const int i : closing) {
                connections[i].close();
                ASSERT_TRUE(connections[i].openForOutside(file("three.db"))) << "reopened: " << why(connections[i]);
                ASSERT_TRUE(connections[i].query(QStringLiteral("SELECT count(*) FROM t"))) << why(connections[i]);
                connections[i].close();
            }
            ++orders;
        } while (std::next_permutation(closing.begin(), closing.end()));
    } while (std::next_permutation(opening.begin(), opening.end()));
    EXPECT_EQ(orders, 36);
    EXPECT_EQ(rowsIn(file("three.db")), 36 * 3);
}

// A kept descriptor that no check saw opened (a plain connection's) is not
// taken from outside.
TEST_F(OutsideFiles, AKeptDescriptorOfAnUncheckedOpenIsNotTaken)
{
    makeDatabase(file("plain.db"));
    Plain holder(file("plain.db"));
    ASSERT_TRUE(holder.run("PRAGMA journal_mode=WAL; SELECT count(*) FROM t"));
    {
        Plain other(file("plain.db"));
        ASSERT_TRUE(other.run("SELECT count(*) FROM t"));
    }
    SqliteDatabase db;
    EXPECT_FALSE(db.openForOutside(file("plain.db")) && db.query(QStringLiteral("SELECT count(*) FROM t")));
}

// The library opens a file read-only when its read-write open fails, and
// such an open of a FIFO waits for a writer: a FIFO in place of the
// database, its journal or its log fails the call at once.
TEST_F(OutsideFiles, AFifoInAFilesPlaceIsRefusedWithoutWaiting)
{
    for (const char *suffix : {"", "-journal", "-wal"}) {
        SCOPED_TRACE(suffix);
        const QString database = file(QStringLiteral("f%1.db").arg(QLatin1String(suffix).mid(1)));
        if (*suffix) {
            // A database with content, in the mode that reads the file.
            SqliteDatabase made;
            ASSERT_TRUE(made.openForOutside(database)) << why(made);
            ASSERT_TRUE(made.execute(QStringLiteral("CREATE TABLE t(x)"))) << why(made);
            made.close();
            if (QLatin1String(suffix) == QLatin1String("-journal")) {
                Plain plain(database);
                ASSERT_TRUE(plain.run("PRAGMA journal_mode=DELETE"));
            }
        }
        const QByteArray fifo = bytesOf(database + QLatin1String(suffix));
        // The empty file the first connection left at the name, taken away.
        ASSERT_EQ(QFileInfo(QFile::decodeName(fifo)).size(), 0);
        ::unlink(fifo.constData());
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        auto call = std::async(std::launch::async, [&]() -> bool {
            SqliteDatabase db;
            return db.openForOutside(database) && db.query(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        });
        // A blocked open waits for a writer: given one, so that the test ends.
        if (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the call waited on the FIFO";
            const int writer = ::open(fifo.constData(), O_RDWR | O_NONBLOCK);
            call.wait();
            ::close(writer);
        }
        EXPECT_FALSE(call.get());
        ::unlink(fifo.constData());
    }
}

// An open that takes long (a slow disk, a file that blocks) holds the
// connection's lock; abandoning the connection from another thread does
// not wait for it.
TEST_F(OutsideFiles, AbandoningDoesNotWaitForAnOpen)
{
    static std::mutex mutex;
    static std::condition_variable changed;
    static bool entered = false;
    static bool released = false;
    entered = released = false;
    ::OutsideFiles::setOpenedHook([](const char *) {
        std::unique_lock<std::mutex> hold(mutex);
        if (entered)
            return;
        entered = true;
        changed.notify_all();
        // Let go by the test, or at last by this bound if the test is stuck
        // (which then finds it let go already).
        changed.wait_for(hold, std::chrono::seconds(20), [] { return released; });
        released = true;
    });
    SqliteDatabase db;
    std::thread opener([&] { db.openForOutside(file("slow.db")); });
    {
        std::unique_lock<std::mutex> hold(mutex);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [] { return entered; }));
    }
    db.abandon();
    bool releasedByTheTest = false;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        releasedByTheTest = !released;
        released = true;
        changed.notify_all();
    }
    opener.join();
    ::OutsideFiles::setOpenedHook(nullptr);
    EXPECT_TRUE(releasedByTheTest) << "abandon() waited for the open";
    EXPECT_FALSE(db.execute(QStringLiteral("SELECT 1"))) << "abandoned";
}

// A link, symbolic or hard, at the journal's or the log's name: the
// library's writes to either never reach the file it leads to. (It opens
// them with O_NOFOLLOW itself, so a symbolic link stops there too.)
TEST_F(OutsideFiles, ALinkAtTheJournalOrTheLogIsNotWrittenThrough)
{
    const QString victim = file("victim");
    for (const char *suffix : {"-journal", "-wal"}) {
        for (const bool symbolic : {true, false}) {
            SCOPED_TRACE(std::string(suffix) + (symbolic ? ", symbolic" : ", hard"));
            const QString database = file(QStringLiteral("l%1%2.db").arg(QLatin1String(suffix)).arg(symbolic));
            if (QLatin1String(suffix) == QLatin1String("-wal")) {
                // Already in the log's mode: the next write goes to the log.
                SqliteDatabase made;
                ASSERT_TRUE(made.openForOutside(database)) << why(made);
                ASSERT_TRUE(made.execute(QStringLiteral("CREATE TABLE t(x)"))) << why(made);
            } else {
                // Switching from the rollback mode writes the journal.
                makeDatabase(database);
            }
            ASSERT_TRUE(write(victim, QByteArray(8192, 'v')));
            const QByteArray link = bytesOf(database + QLatin1String(suffix));
            // The empty file the first connection left at the name, taken away.
            ASSERT_EQ(QFileInfo(QFile::decodeName(link)).size(), 0);
            ::unlink(link.constData());
            ASSERT_EQ(symbolic ? ::symlink(bytesOf(victim).constData(), link.constData())
                               : ::link(bytesOf(victim).constData(), link.constData()),
                      0);
            SqliteDatabase db;
            if (db.openForOutside(database))
                db.execute(QStringLiteral("INSERT INTO t VALUES (randomblob(5000))"));
            db.close();
            EXPECT_EQ(contentsOf(victim), QByteArray(8192, 'v'));
            ::unlink(link.constData());
        }
    }
}

// The file a name gives is looked at before and after its descriptor: a
// second name of another file, through which the library opened it and
// which is taken away before the checks (leaving that file one name), does
// not pass, and nothing of that file is read. The open is hooked so that
// this happens every time.
TEST_F(OutsideFiles, AFileWhoseNameWasTakenAwayAfterTheOpenIsRefused)
{
    const QString victim = file("victim.db");
    ASSERT_NO_FATAL_FAILURE(makeSecret(victim));
    const QString own = file("own.db");
    makeDatabase(own);
    static QByteArray s_own, s_aside;
    static bool s_swapped = false;
    s_own = bytesOf(own);
    s_aside = bytesOf(file("aside.db"));
    s_swapped = false;
    ASSERT_EQ(::rename(s_own.constData(), s_aside.constData()), 0);
    ASSERT_EQ(::link(bytesOf(victim).constData(), s_own.constData()), 0);
    ::OutsideFiles::setOpenedHook([](const char *path) {
        if (s_swapped || s_own != path)
            return;
        s_swapped = true;
        ::unlink(s_own.constData());
        ::rename(s_aside.constData(), s_own.constData());
    });
    SqliteDatabase db;
    const bool opened = db.openForOutside(own);
    ::OutsideFiles::setOpenedHook(nullptr);
    EXPECT_TRUE(s_swapped);
    EXPECT_FALSE(opened && db.query(QStringLiteral("SELECT v FROM s"))) << "the other file read";
}

// Another file's second name at the database's name, put back or taken
// away between the check's looks (the hooks flip the name between that
// link and the own file): the look at the name and the one at the link
// count are two moments, in either order, and the kernel lowers the link
// count of a file a rename replaces before the name stops giving it. No
// such flip lets the other file be opened; the open is refused with a
// reason.
TEST_F(OutsideFiles, AFileWhoseSecondNameComesOrGoesBetweenTheLooksIsRefused)
{
    const QString victim = file("victim.db");
    ASSERT_NO_FATAL_FAILURE(makeSecret(victim));
    const QByteArray victimBefore = contentsOf(victim);
    const QString own = file("own.db");
    makeDatabase(own);
    static QByteArray s_own, s_aside, s_victim;
    static bool s_flipAtOpen;
    static int s_flips;
    s_own = bytesOf(own);
    s_aside = bytesOf(file("aside.db"));
    s_victim = bytesOf(victim);
    // The own file aside and the link at its name, or the own file back.
    static const auto flip = [](const char *path) {
        if (s_own != path)
            return;
        ++s_flips;
        struct stat named {};
        struct stat other {};
        if (::stat(s_own.constData(), &named) == 0 && ::stat(s_victim.constData(), &other) == 0 &&
            named.st_ino == other.st_ino) {
            ::rename(s_aside.constData(), s_own.constData());
        } else {
            ::rename(s_own.constData(), s_aside.constData());
            ::link(s_victim.constData(), s_own.constData());
        }
    };
    struct Case {
        const char *name;
        bool flipAtOpen; // the link put back after the look at the count
    };
    for (const Case c : {Case{"taken away after the look at the name", false},
                         Case{"put back after the look at the link count", true}}) {
        SCOPED_TRACE(c.name);
        // The link at the name when the file is opened.
        ASSERT_EQ(::rename(s_own.constData(), s_aside.constData()), 0);
        ASSERT_EQ(::link(s_victim.constData(), s_own.constData()), 0);
        s_flipAtOpen = c.flipAtOpen;
        s_flips = 0;
        ::OutsideFiles::setOpenedHook([](const char *path) {
            if (s_flipAtOpen)
                flip(path);
        });
        ::OutsideFiles::setCheckingHook([](const char *path) { flip(path); });
        ::OutsideFiles::takeRefusal();
        SqliteDatabase db;
        const bool opened = db.openForOutside(own);
        const ::OutsideFiles::Refusal why = ::OutsideFiles::takeRefusal();
        ::OutsideFiles::setOpenedHook(nullptr);
        ::OutsideFiles::setCheckingHook(nullptr);
        EXPECT_GT(s_flips, 0);
        EXPECT_FALSE(opened && db.query(QStringLiteral("SELECT v FROM s"))) << "the other file read";
        EXPECT_FALSE(opened);
        EXPECT_NE(why, ::OutsideFiles::Refusal::None);
        db.close();
        EXPECT_EQ(contentsOf(victim), victimBefore);
        // The own file back at its name.
        struct stat named {};
        struct stat other {};
        ASSERT_EQ(::stat(s_own.constData(), &named), 0);
        ASSERT_EQ(::stat(s_victim.constData(), &other), 0);
        if (named.st_ino == other.st_ino) {
            ASSERT_EQ(::rename(s_aside.constData(), s_own.constData()), 0);
        }
        EXPECT_EQ(rowsIn(own), 1);
    }
}

// A change of the file while it is looked at (here of its mode, as the
// library changes a new file's once) is an event of the watch: the look is
// taken again, and the open goes on once a look sees none; a change at each
// of three looks refuses the open (and the read-only one the library tries
// after it).
TEST_F(OutsideFiles, ALookThatSawAChangeIsTakenAgain)
{
    const QString own = file("own.db");
    makeDatabase(own);
    static QByteArray s_own;
    static int s_changes, s_looks;
    s_own = bytesOf(own);
    struct Case {
        const char *name;
        int changes;
        bool opened;
    };
    for (const Case c : {Case{"a change at the first look", 1, true}, Case{"a change at each look", 100, false}}) {
        SCOPED_TRACE(c.name);
        s_changes = c.changes;
        s_looks = 0;
        ::OutsideFiles::setCheckingHook([](const char *path) {
            if (s_own == path && ++s_looks <= s_changes)
                ::chmod(s_own.constData(), s_looks % 2 ? 0600 : 0644);
        });
        ::OutsideFiles::takeRefusal();
        SqliteDatabase db;
        const bool opened = db.openForOutside(own) && db.query(QStringLiteral("SELECT count(*) FROM t"));
        const ::OutsideFiles::Refusal refusal = ::OutsideFiles::takeRefusal();
        ::OutsideFiles::setCheckingHook(nullptr);
        // Refused, the library tries again read-only: three looks more.
        EXPECT_EQ(s_looks, c.opened ? 2 : 6);
        EXPECT_EQ(opened, c.opened) << why(db);
        EXPECT_EQ(refusal, c.opened ? ::OutsideFiles::Refusal::None : ::OutsideFiles::Refusal::NotItsFile);
    }
    EXPECT_EQ(rowsIn(own), 1);
}

// The library opens a file read-only when its read-write open fails; a
// database or a log so taken would fail every later write (a log's after
// the statement that opened it) with no refusal left to tell. One the checks
// refused read-write is opened read-write once more, and refused when that
// falls back to read-only too; the shared memory, which the library opens
// itself, is refused read-only after that.
TEST_F(OutsideFiles, AFileRefusedReadWriteIsNeverTakenReadOnly)
{
    const QString own = file("own.db");
    {
        SqliteDatabase db;
        ASSERT_TRUE(db.openForOutside(own) && db.execute(QStringLiteral("CREATE TABLE t(x)")) &&
                    db.execute(QStringLiteral("INSERT INTO t VALUES (1)")))
            << why(db);
    }
    ASSERT_TRUE(QFileInfo::exists(own + "-wal"));
    static QByteArray s_path;
    static int s_looks;
    static std::set<int> s_changedAt;
    struct Case {
        const char *suffix;
        std::set<int> changedAt; // the looks that see a change (three refuse an open); none: every look
        bool opened;
        int looks = 0; // 0: as many as the library's own tries take
    };
    const Case cases[] = {
        // Refused read-write, passed read-only, passed read-write.
        {.suffix = "", .changedAt = {1, 2, 3}, .opened = true, .looks = 5},
        {.suffix = "-wal", .changedAt = {1, 2, 3}, .opened = true, .looks = 5},
        // Both read-write opens refused.
        {.suffix = "", .changedAt = {1, 2, 3, 5, 6, 7}, .opened = false, .looks = 8},
        {.suffix = "-wal", .changedAt = {}, .opened = false},
        // The shared memory's read-only open after a refused read-write one
        // is refused too, and the library tries again, read-write.
        {.suffix = "-shm", .changedAt = {1, 2, 3}, .opened = true, .looks = 4},
        {.suffix = "-shm", .changedAt = {}, .opened = false},
    };
    int rows = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("own.db") + c.suffix + ", changes at " +
                     (c.changedAt.empty() ? std::string("every") : std::to_string(c.changedAt.size())) + " looks");
        s_path = bytesOf(own + QLatin1String(c.suffix));
        s_looks = 0;
        s_changedAt = c.changedAt;
        ::OutsideFiles::setCheckingHook([](const char *path) {
            if (s_path == path && (s_changedAt.count(++s_looks) || s_changedAt.empty()))
                ::chmod(path, s_looks % 2 ? 0600 : 0644);
        });
        ::OutsideFiles::takeRefusal();
        SqliteDatabase db;
        const bool opened = db.openForOutside(own) && db.query(QStringLiteral("SELECT count(*) FROM t")) &&
                            db.execute(QStringLiteral("INSERT INTO t VALUES (2)"));
        const ::OutsideFiles::Refusal refusal = ::OutsideFiles::takeRefusal();
        ::OutsideFiles::setCheckingHook(nullptr);
        if (c.looks > 0) {
            EXPECT_EQ(s_looks, c.looks);
        }
        EXPECT_EQ(opened, c.opened) << why(db);
        if (!c.opened) {
            EXPECT_EQ(refusal, ::OutsideFiles::Refusal::NotItsFile) << "a failure without its reason";
        }
        rows += opened;
        // Unrefused, the next statement writes.
        if (!db.isOpen()) {
            ASSERT_TRUE(db.openForOutside(own)) << why(db);
        }
        EXPECT_TRUE(db.execute(QStringLiteral("INSERT INTO t VALUES (3)"))) << why(db);
        ++rows;
    }
    EXPECT_EQ(rowsIn(own), rows);
}

// The same flips made by another thread as fast as it can, while the
// database is opened again and again: a rename that replaces the link is
// under way in the kernel while the checks look (the link count already
// lowered, the name still giving the link's file). The other file is never
// opened.
TEST_F(OutsideFiles, AFileWhoseSecondNameComesAndGoesInALoopIsNeverOpened)
{
    const QString victim = file("victim.db");
    ASSERT_NO_FATAL_FAILURE(makeSecret(victim));
    const QString own = file("own.db");
    makeDatabase(own);
    const QByteArray name = bytesOf(own);
    const QByteArray aside = bytesOf(file("aside.db"));
    const QByteArray next = bytesOf(file("next.db"));
    const QByteArray target = bytesOf(victim);
    std::atomic<bool> stop{false};
    std::atomic<int> flips{0};
    std::thread swapper([&] {
        while (!stop) {
            ::rename(name.constData(), aside.constData());
            if (::link(target.constData(), next.constData()) == 0)
                ::rename(next.constData(), name.constData());
            ::rename(aside.constData(), name.constData());
            ++flips;
        }
    });
    int opened = 0;
    int other = 0;
    for (int i = 0; i < 6000; ++i) {
        SqliteDatabase db;
        if (!db.openForOutside(own))
            continue;
        ++opened;
        other += db.query(QStringLiteral("SELECT v FROM s")).has_value();
    }
    stop = true;
    swapper.join();
    EXPECT_GT(flips.load(), 100);
    EXPECT_EQ(other, 0) << "opened the other file " << other << " times (the own file " << opened << " times)";
    EXPECT_EQ(rowsIn(own), 1);
}

// A rename under way in the folder while the file is looked at: here the
// rename of the own file onto its name, which is still another file's
// second name, waits in the file system (its folder held by the kernel)
// while the looks see that name give the other file, of one name already.
// The look waits for the folder, sees the rename's event and looks again:
// the other file is never opened. (A file system of the test's, mounted in
// a mount namespace of its own thread.)
TEST_F(OutsideFiles, ALookWaitsForARenameUnderWayInTheFolder)
{
    QTemporaryDir at;
    bool mounted = false;
    bool opened = false;
    bool otherOpened = false;
    bool renameWaited = false;
    int renamed = -1;
    std::thread inItsOwnMounts([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        RenameUnderWay folder(at.path());
        mounted = folder.mounted();
        if (!mounted)
            return;
        const QByteArray next = bytesOf(at.filePath("next"));
        const QByteArray own = bytesOf(at.filePath("own.db"));
        std::thread renamer([&] { renamed = ::rename(next.constData(), own.constData()); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!folder.renameWaits && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        renameWaited = folder.renameWaits;
        SqliteDatabase db;
        opened = db.openForOutside(at.filePath("own.db"));
        db.close();
        otherOpened = folder.otherFileOpened;
        renamer.join();
    });
    inItsOwnMounts.join();
    ASSERT_TRUE(mounted) << "a file system of the test's own needs /dev/fuse and root";
    EXPECT_TRUE(renameWaited);
    EXPECT_EQ(renamed, 0);
    EXPECT_FALSE(otherOpened) << "the other file was opened";
    // The open tried again finds the own file there.
    EXPECT_TRUE(opened);
}

// The folder is held: a folder put in its place afterwards (another app's,
// renamed, or a link to it) is not where the files are opened, the shared
// memory's included.
TEST_F(OutsideFiles, TheHeldFolderIsWhereItsFilesAre)
{
    const QString app = file("app");
    const QString other = file("other");
    ASSERT_TRUE(QDir().mkpath(app) && QDir().mkpath(other));
    makeDatabase(app + "/a.db");
    makeDatabase(other + "/a.db");
    int written = 0;
    for (const bool symbolic : {true, false}) {
        SCOPED_TRACE(symbolic ? "a link in its place" : "renamed into its place");
        const int held = ::open(bytesOf(app).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        const QByteArray aside = bytesOf(file("aside"));
        ASSERT_EQ(::rename(bytesOf(app).constData(), aside.constData()), 0);
        if (symbolic)
            ASSERT_EQ(::symlink(bytesOf(other).constData(), bytesOf(app).constData()), 0);
        else
            ASSERT_EQ(::rename(bytesOf(other).constData(), bytesOf(app).constData()), 0);
        {
            // The library refuses a name with a link on its way; a folder
            // renamed is no link.
            SqliteDatabase db;
            const bool opened = db.openForOutside(app + "/a.db", QString(), held);
            EXPECT_TRUE(opened || symbolic) << why(db);
            if (opened && db.execute(QStringLiteral("INSERT INTO t VALUES (2)")))
                ++written;
        }
        ::close(held);
        if (symbolic)
            ASSERT_EQ(::unlink(bytesOf(app).constData()), 0);
        else
            ASSERT_EQ(::rename(bytesOf(app).constData(), bytesOf(other).constData()), 0);
        ASSERT_EQ(::rename(aside.constData(), bytesOf(app).constData()), 0);
        EXPECT_EQ(rowsIn(other + "/a.db"), 1) << "rows in the other folder's file";
    }
    EXPECT_GE(written, 1);
    EXPECT_EQ(rowsIn(app + "/a.db"), 1 + written);
}

// The shared memory is opened by the file system itself, by its name,
// when it first maps it: a second name of another file made in advance in
// its place is not written through.
TEST_F(OutsideFiles, TheSharedMemoryIsCheckedToo)
{
    const QString victim = file("victim");
    ASSERT_TRUE(write(victim, QByteArray(100, 'v')));
    const QString database = file("s.db");
    {
        SqliteDatabase made;
        ASSERT_TRUE(made.openForOutside(database)) << why(made);
        ASSERT_TRUE(made.execute(QStringLiteral("CREATE TABLE t(x)"))) << why(made);
    }
    // The shared memory the last close left at its name, taken away.
    ASSERT_EQ(::unlink(bytesOf(database + "-shm").constData()), 0);
    ASSERT_EQ(QFileInfo(database + "-wal").size(), 0) << "the last close empties its log";
    ASSERT_EQ(::link(bytesOf(victim).constData(), bytesOf(database + "-shm").constData()), 0);
    SqliteDatabase db;
    if (db.openForOutside(database))
        db.execute(QStringLiteral("INSERT INTO t VALUES (1)"));
    db.close();
    EXPECT_EQ(contentsOf(victim), QByteArray(100, 'v'));
}

// The program's own database, once seen at its path, renamed into the
// folder: not opened under its new name either.
TEST_F(OutsideFiles, TheProgramsDatabaseRenamedIntoTheFolderIsNotOpened)
{
    QTemporaryDir elsewhere;
    const QString program = elsewhere.filePath("program.db");
    makeDatabase(program);
    // As the program does when it opens its own.
    ::OutsideFiles::neverOutside(bytesOf(program).toStdString());
    ASSERT_EQ(::rename(bytesOf(program).constData(), bytesOf(file("p.db")).constData()), 0);
    // A page's open after that, the program's path naming no file or
    // another, does not make the renamed file a page's.
    {
        SqliteDatabase before;
        ASSERT_TRUE(before.openForOutside(file("x.db"), program)) << why(before);
    }
    SqliteDatabase db;
    EXPECT_FALSE(db.openForOutside(file("p.db"), program) && db.query(QStringLiteral("SELECT count(*) FROM t")));
    // A file of its own at that name is the page's.
    makeDatabase(file("q.db"));
    EXPECT_TRUE(db.openForOutside(file("q.db"), program) && db.query(QStringLiteral("SELECT count(*) FROM t")))
        << why(db);
}

// The walk from a held folder, by openat2 and by the parts of the path
// where the kernel has none: no link anywhere on the way, the last part
// included, and nothing outside the folder.
TEST_F(OutsideFiles, TheWalkFollowsNoLinkAndStaysBeneath)
{
    ASSERT_TRUE(QDir().mkpath(file("top/sub")));
    ASSERT_TRUE(write(file("top/sub/f"), "f"));
    ASSERT_TRUE(write(file("outside"), "o"));
    ASSERT_EQ(::symlink("sub", bytesOf(file("top/link")).constData()), 0);
    ASSERT_EQ(::symlink("f", bytesOf(file("top/sub/last")).constData()), 0);
    const int top = ::open(bytesOf(file("top")).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(top, 0);
    const struct {
        const char *path;
        bool opens;
    } cases[] = {
        {"sub/f", true},
        {"./sub/f", true},
        {"sub//f", true},
        {"link/f", false},
        {"sub/last", false},
        {"../outside", false},
        {"sub/../../outside", false},
        {"/etc/hostname", false},
        {"sub/missing", false},
    };
    for (const auto &c : cases) {
        for (const bool walking : {false, true}) {
            const int fd = walking ? ::OutsideFiles::openWalking(top, c.path, O_RDONLY | O_CLOEXEC)
                                   : ::OutsideFiles::openBeneath(top, c.path, O_RDONLY | O_CLOEXEC);
            EXPECT_EQ(fd >= 0, c.opens) << c.path << (walking ? " walking" : " openat2");
            if (fd >= 0)
                ::close(fd);
        }
    }
    ::close(top);
}

// A descriptor the file system kept (a connection holds the file's locks,
// another opened and closed it) is handed to the next open without an
// open of the file: once the file has gained a second name, it is not
// taken.
TEST_F(OutsideFiles, AKeptDescriptorOfAFileThatGainedANameIsNotTaken)
{
    SqliteDatabase holder;
    ASSERT_TRUE(holder.openForOutside(file("k.db")) && holder.execute(QStringLiteral("CREATE TABLE t(x)")))
        << why(holder);
    {
        SqliteDatabase other;
        ASSERT_TRUE(other.openForOutside(file("k.db")) && other.query(QStringLiteral("SELECT count(*) FROM t")))
            << why(other);
    }
    ASSERT_EQ(::link(bytesOf(file("k.db")).constData(), bytesOf(file("second")).constData()), 0);
    static std::atomic<int> opens;
    opens = 0;
    ::OutsideFiles::setOpenedHook([](const char *path) {
        if (QByteArray(path).endsWith("/k.db"))
            ++opens;
    });
    SqliteDatabase db;
    const bool opened = db.openForOutside(file("k.db")) && db.query(QStringLiteral("SELECT count(*) FROM t"));
    ::OutsideFiles::setOpenedHook(nullptr);
    EXPECT_EQ(opens.load(), 0) << "the file system opened the file: no kept descriptor was handed out";
    EXPECT_FALSE(opened) << "a file of two names was taken";
}

// An app's update sets its folder aside and moves a new one in, whose
// database has the same path: a connection of each, each holding its own
// folder, writes only its own file, its own journal, log and shared memory,
// while the other is open (the old one before the new, or after).
TEST_F(OutsideFiles, TwoFoldersOfOneNameShareNoDerivedFile)
{
    const QString app = file("app");
    const QString aside = file("app.aside");
    for (const bool oldFirst : {true, false}) {
        SCOPED_TRACE(oldFirst ? "the old folder's connection opened first" : "the new folder's first");
        ASSERT_TRUE(QDir().mkpath(app));
        const QString database = app + "/a.db";
        const int oldFolder = ::open(bytesOf(app).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(oldFolder, 0);
        SqliteDatabase old;
        SqliteDatabase young;
        const auto openOld = [&] {
            ASSERT_TRUE(old.openForOutside(database, QString(), oldFolder)) << why(old);
            ASSERT_TRUE(old.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS t(x)"))) << why(old);
        };
        if (oldFirst)
            openOld();
        else
            makeDatabase(database);
        ASSERT_EQ(::rename(bytesOf(app).constData(), bytesOf(aside).constData()), 0);
        ASSERT_TRUE(QDir().mkpath(app));
        const int newFolder = ::open(bytesOf(app).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(newFolder, 0);
        ASSERT_TRUE(young.openForOutside(database, QString(), newFolder)) << why(young);
        ASSERT_TRUE(young.execute(QStringLiteral("CREATE TABLE u(x)"))) << why(young);
        if (!oldFirst)
            openOld();
        for (int i = 0; i < 50; ++i) {
            EXPECT_TRUE(young.execute(QStringLiteral("INSERT INTO u VALUES (?)"), {i})) << i << ": " << why(young);
            EXPECT_TRUE(old.execute(QStringLiteral("INSERT INTO t VALUES (?)"), {i})) << i << ": " << why(old);
        }
        old.close();
        young.close();
        ::close(oldFolder);
        ::close(newFolder);
        {
            Plain was(aside + "/a.db");
            Plain is(database);
            EXPECT_TRUE(was.run("SELECT count(*) FROM t"));
            EXPECT_FALSE(was.run("SELECT count(*) FROM u")) << "the new folder's table in the old file";
            EXPECT_FALSE(is.run("SELECT count(*) FROM t")) << "the old folder's table in the new file";
        }
        EXPECT_EQ(rowsIn(aside + "/a.db"), oldFirst ? 50 : 51);
        EXPECT_TRUE(QDir(aside).removeRecursively());
        EXPECT_TRUE(QDir(app).removeRecursively());
    }
}

// Another database file put at an open database's path (renamed over it):
// a connection opening it there would map the shared memory the first has
// mapped and truncate it (its locks are the process's, so it finds no one
// else there), or take its locks away when closed. It is not opened; the
// first goes on with every row.
TEST_F(OutsideFiles, NoConnectionTakesTheSharedMemoryAnotherFileHasMapped)
{
    const QString database = file("m.db");
    SqliteDatabase first;
    ASSERT_TRUE(first.openForOutside(database) && first.execute(QStringLiteral("CREATE TABLE t(x)"))) << why(first);
    ASSERT_TRUE(first.execute(QStringLiteral("INSERT INTO t VALUES (1)"))) << why(first);
    {
        Plain made(file("n.db"));
        ASSERT_TRUE(made.run("PRAGMA journal_mode=WAL; CREATE TABLE t(x)"));
    }
    ASSERT_EQ(::rename(bytesOf(file("n.db")).constData(), bytesOf(database).constData()), 0);
    const qint64 mapped = QFileInfo(database + "-shm").size();
    ASSERT_GE(mapped, 32768);
    {
        SqliteDatabase second;
        if (second.openForOutside(database)) {
            EXPECT_FALSE(second.execute(QStringLiteral("INSERT INTO t VALUES (2)")));
        }
    }
    EXPECT_EQ(QFileInfo(database + "-shm").size(), mapped);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(first.execute(QStringLiteral("INSERT INTO t VALUES (1)"))) << why(first);
    const auto rows = first.query(QStringLiteral("SELECT count(*) AS n FROM t"));
    ASSERT_TRUE(rows) << why(first);
    EXPECT_EQ(rows->first().integer(QStringLiteral("n")), 101);
}

// The library syncs the folder after it makes a journal or a log, opening
// it by its path: a FIFO put at the folder's path (the folder held, renamed
// aside) is not opened, and the connection's calls and close go on with
// the held folder.
TEST_F(OutsideFiles, TheFolderSyncedIsTheHeldOne)
{
    const QString app = file("app");
    ASSERT_TRUE(QDir().mkpath(app));
    makeDatabase(app + "/s.db");
    {
        Plain plain(app + "/s.db");
        ASSERT_TRUE(plain.run("PRAGMA journal_mode=DELETE"));
    }
    const int held = ::open(bytesOf(app).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const QByteArray fifo = bytesOf(app);
    const QByteArray aside = bytesOf(file("aside"));
    auto call = std::async(std::launch::async, [&]() -> bool {
        SqliteDatabase db;
        if (!db.openForOutside(app + "/s.db", QString(), held))
            return false;
        // Rollback mode for this statement's journal, which is synced with
        // its folder; the log comes with the next.
        if (::rename(fifo.constData(), aside.constData()) != 0 || ::mkfifo(fifo.constData(), 0600) != 0)
            return false;
        const bool written = db.execute(QStringLiteral("PRAGMA journal_mode=DELETE")) &&
                             db.execute(QStringLiteral("INSERT INTO t VALUES (2)")) &&
                             db.execute(QStringLiteral("PRAGMA journal_mode=WAL")) &&
                             db.execute(QStringLiteral("INSERT INTO t VALUES (3)"));
        db.close();
        return written;
    });
    if (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the call waited on the FIFO";
        // Both ends held open meanwhile: no open of it waits any more, however
        // many come.
        const int ends = ::open(fifo.constData(), O_RDWR | O_NONBLOCK);
        call.wait();
        ::close(ends);
    }
    EXPECT_TRUE(call.get());
    ::close(held);
    ::unlink(fifo.constData());
    ASSERT_EQ(::rename(aside.constData(), fifo.constData()), 0);
    EXPECT_EQ(rowsIn(app + "/s.db"), 3);
}

// The shared memory's name made a second name of a file the process holds
// (another app's open database, its log, the program's database): every
// statement fails, and no descriptor is kept for it, under a limit of 1,024
// descriptors and 5,000 statements; the other files, the program's database
// and new sockets go on, and the process has as many descriptors after the
// page closes as before.
TEST_F(OutsideFiles, ASharedMemoryNamingAHeldFileKeepsNoDescriptor)
{
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const struct rlimit before = limit;
    limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    const struct Restore {
        struct rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{before};

    QTemporaryDir otherApp;
    QTemporaryDir programFolder;
    const QString program = programFolder.filePath("program.db");
    makeDatabase(program);
    ::OutsideFiles::neverOutside(bytesOf(program).toStdString());
    Plain programOpen(program);
    ASSERT_TRUE(programOpen.run("SELECT count(*) FROM t"));
    SqliteDatabase other;
    const QString otherDatabase = otherApp.filePath("b.db");
    ASSERT_TRUE(other.openForOutside(otherDatabase) && other.execute(QStringLiteral("CREATE TABLE t(x)")))
        << why(other);
    ASSERT_TRUE(other.execute(QStringLiteral("INSERT INTO t VALUES (1)"))) << why(other);
    ASSERT_TRUE(QFile::exists(otherDatabase + "-wal"));
    const QString database = file("a.db");
    {
        SqliteDatabase made;
        ASSERT_TRUE(made.openForOutside(database) && made.execute(QStringLiteral("CREATE TABLE t(x)"))) << why(made);
    }
    // The shared memory the last close left at its name, taken away.
    ASSERT_EQ(::unlink(bytesOf(database + "-shm").constData()), 0);
    const int atStart = openDescriptors();
    const QString targets[] = {otherDatabase, otherDatabase + "-wal", program};
    for (const QString &target : targets) {
        SCOPED_TRACE(target.toStdString());
        ASSERT_EQ(::link(bytesOf(target).constData(), bytesOf(database + "-shm").constData()), 0);
        {
            SqliteDatabase page;
            int answered = 0;
            if (page.openForOutside(database))
                for (int i = 0; i < 5000; ++i)
                    answered += page.query(QStringLiteral("SELECT count(*) FROM t")).has_value();
            EXPECT_EQ(answered, 0);
            EXPECT_LE(openDescriptors(), atStart + 8) << "descriptors kept while the page is open";
            EXPECT_TRUE(other.execute(QStringLiteral("INSERT INTO t VALUES (2)"))) << why(other);
            EXPECT_TRUE(programOpen.run("INSERT INTO t VALUES (2)"));
            const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            EXPECT_GE(socket, 0);
            ::close(socket);
            SqliteDatabase another;
            EXPECT_TRUE(another.openForOutside(file("c.db")) &&
                        another.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS t(x)")))
                << why(another);
        }
        ASSERT_EQ(::unlink(bytesOf(database + "-shm").constData()), 0);
        EXPECT_LE(openDescriptors(), atStart + 2) << "descriptors kept after the page closed";
    }
    const auto rows = other.query(QStringLiteral("SELECT count(*) AS n FROM t"));
    ASSERT_TRUE(rows) << why(other);
    EXPECT_EQ(rows->first().integer(QStringLiteral("n")), 4);
}

// A file the process holds a lock on, opened and refused after its open
// (it gained a second name between its look and its open): the descriptor
// is kept, so another process still finds the lock (BEGIN IMMEDIATE gets
// SQLITE_BUSY); it is handed to the next open of that file that passes,
// and closed once the file's last connection closes.
TEST_F(OutsideFiles, ALockHeldAcrossARefusedOpenStaysHeld)
{
    QTemporaryDir otherApp;
    const QString held = otherApp.filePath("b.db");
    SqliteDatabase holder;
    ASSERT_TRUE(holder.openForOutside(held) && holder.execute(QStringLiteral("PRAGMA journal_mode=DELETE")))
        << why(holder);
    ASSERT_TRUE(holder.execute(QStringLiteral("CREATE TABLE t(x)"))) << why(holder);
    ASSERT_TRUE(holder.beginTransaction()) << why(holder);
    ASSERT_TRUE(holder.execute(QStringLiteral("INSERT INTO t VALUES (1)"))) << why(holder);
    ASSERT_EQ(beginImmediateElsewhere(held), SQLITE_BUSY);
    const int atStart = openDescriptors();
    // The held file under a name of the page's folder, of one name.
    static QByteArray s_page, s_second;
    static int s_opens = 0;
    s_page = bytesOf(file("p.db"));
    s_second = bytesOf(file("second"));
    s_opens = 0;
    ASSERT_EQ(::rename(bytesOf(held).constData(), s_page.constData()), 0);
    ::OutsideFiles::setOpenedHook([](const char *path) {
        // After the look at the file, at its open: a second name.
        if (s_page == path && ++s_opens == 2)
            ::link(s_page.constData(), s_second.constData());
    });
    for (int round = 0; round < 3; ++round) {
        SqliteDatabase page;
        EXPECT_FALSE(page.openForOutside(file("p.db")) && page.query(QStringLiteral("SELECT count(*) FROM t")));
    }
    ::OutsideFiles::setOpenedHook(nullptr);
    EXPECT_GE(s_opens, 2);
    EXPECT_EQ(beginImmediateElsewhere(file("p.db")), SQLITE_BUSY) << "the lock went with a refused descriptor";
    EXPECT_LE(openDescriptors(), atStart + 1);
    ASSERT_TRUE(holder.commit()) << why(holder);
    ASSERT_EQ(::unlink(s_second.constData()), 0);
    {
        // The kept descriptor handed out again.
        SqliteDatabase page;
        EXPECT_TRUE(page.openForOutside(file("p.db")) && page.query(QStringLiteral("SELECT count(*) FROM t")))
            << why(page);
        EXPECT_LE(openDescriptors(), atStart + 3);
    }
    holder.close();
    EXPECT_LE(openDescriptors(), atStart - 1) << "the kept descriptor outlived the file's connections";
    EXPECT_EQ(beginImmediateElsewhere(file("p.db")), SQLITE_OK);
}

// A file of an open connection that gains a second name (its log or its
// shared memory in the log's mode, its journal within a transaction): its
// next statement does not run on it.
TEST_F(OutsideFiles, AnOpenLogOrJournalThatGainsANameIsNotUsedAgain)
{
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        SCOPED_TRACE(suffix);
        const bool wal = QLatin1String(suffix) != QLatin1String("-journal");
        const QString database = file(QStringLiteral("g%1.db").arg(QLatin1String(suffix).mid(1)));
        SqliteDatabase db;
        ASSERT_TRUE(db.openForOutside(database)) << why(db);
        ASSERT_TRUE(
            db.execute(wal ? QStringLiteral("PRAGMA journal_mode=WAL") : QStringLiteral("PRAGMA journal_mode=PERSIST")))
            << why(db);
        ASSERT_TRUE(db.execute(QStringLiteral("CREATE TABLE t(x)"))) << why(db);
        if (!wal) {
            ASSERT_TRUE(db.beginTransaction()) << why(db);
            ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO t VALUES (1)"))) << why(db);
        }
        EXPECT_TRUE(db.isStillItsOwnFile());
        const QString own = database + QLatin1String(suffix);
        ASSERT_TRUE(QFile::exists(own));
        ASSERT_EQ(::link(bytesOf(own).constData(), bytesOf(file("second")).constData()), 0);
        EXPECT_FALSE(db.isStillItsOwnFile());
        ::unlink(bytesOf(file("second")).constData());
    }
}

// The program's database's path briefly holds a page's file (renamed
// there) while another page opens its own: the first page's file is not
// taken for the program's, and opens afterwards as before.
TEST_F(OutsideFiles, APagesFileAtTheProgramsPathDuringAnOpenStaysThePages)
{
    QTemporaryDir programFolder;
    const QString program = programFolder.filePath("program.db");
    makeDatabase(program);
    ::OutsideFiles::neverOutside(bytesOf(program).toStdString());
    makeDatabase(file("first.db"));
    const QByteArray aside = bytesOf(programFolder.filePath("aside.db"));
    ASSERT_EQ(::rename(bytesOf(program).constData(), aside.constData()), 0);
    ASSERT_EQ(::rename(bytesOf(file("first.db")).constData(), bytesOf(program).constData()), 0);
    {
        SqliteDatabase second;
        EXPECT_TRUE(second.openForOutside(file("second.db"), program) &&
                    second.execute(QStringLiteral("CREATE TABLE t(x)")))
            << why(second);
    }
    ASSERT_EQ(::rename(bytesOf(program).constData(), bytesOf(file("first.db")).constData()), 0);
    ASSERT_EQ(::rename(aside.constData(), bytesOf(program).constData()), 0);
    SqliteDatabase first;
    EXPECT_TRUE(first.openForOutside(file("first.db"), program) &&
                first.execute(QStringLiteral("INSERT INTO t VALUES (2)")))
        << why(first);
}

// A file the process holds (another app's database, in a transaction, or
// the program's database) renamed, not linked, into a page's -shm, -wal or
// -journal place: one name, as a file of the page's own has, before the
// page opens, or while the page has its own such file open (set aside).
// The page never opens it, writes it or deletes it (the library deletes a
// log, a journal and the shared memory by name), and the other connection
// keeps its lock and its rows.
TEST_F(OutsideFiles, AHeldFileRenamedIntoADerivedPlaceIsNeitherUsedNorDeleted)
{
    for (const char *place : {"-shm", "-wal", "-journal"}) {
        for (const bool whileOpen : {false, true}) {
            for (const bool programs : {false, true}) {
                SCOPED_TRACE(std::string(place) + (whileOpen ? ", while its own is open" : ", before the open") +
                             (programs ? ", the program's database" : ", another app's database"));
                const bool journal = QLatin1String(place) == QLatin1String("-journal");
                QTemporaryDir otherApp;
                QTemporaryDir programFolder;
                const QString program = programFolder.filePath("program.db");
                makeDatabase(program);
                ::OutsideFiles::neverOutside(bytesOf(program).toStdString());
                Plain programOpen(program);
                ASSERT_TRUE(programOpen.run("SELECT count(*) FROM t"));
                const QString other = otherApp.filePath("b.db");
                SqliteDatabase holder;
                ASSERT_TRUE(holder.openForOutside(other) &&
                            holder.execute(QStringLiteral("PRAGMA journal_mode=DELETE")))
                    << why(holder);
                ASSERT_TRUE(holder.execute(QStringLiteral("CREATE TABLE t(x)"))) << why(holder);
                ASSERT_TRUE(holder.beginTransaction()) << why(holder);
                ASSERT_TRUE(holder.execute(QStringLiteral("INSERT INTO t VALUES (1)"))) << why(holder);
                ASSERT_EQ(beginImmediateElsewhere(other), SQLITE_BUSY);

                const QString database = file(QStringLiteral("a%1%2%3.db").arg(place).arg(whileOpen).arg(programs));
                {
                    SqliteDatabase made;
                    ASSERT_TRUE(made.openForOutside(database) && made.execute(QStringLiteral("CREATE TABLE t(x)")))
                        << why(made);
                    if (journal) {
                        ASSERT_TRUE(made.execute(QStringLiteral("PRAGMA journal_mode=DELETE"))) << why(made);
                    }
                }
                // Left in place by the close (a journal or a log empty).
                ASSERT_TRUE(QFile::exists(database + place));
                if (!QLatin1String(place).endsWith(QLatin1String("-shm"))) {
                    ASSERT_EQ(QFileInfo(database + place).size(), 0);
                }
                const QString target = programs ? program : other;
                const QByteArray bytes = contentsElsewhere(target);
                const QByteArray there = bytesOf(database + place);
                SqliteDatabase page;
                if (whileOpen) {
                    // Its own file of that kind open, then set aside.
                    ASSERT_TRUE(page.openForOutside(database)) << why(page);
                    if (journal) {
                        // A page's connection opens in the log's mode.
                        ASSERT_TRUE(page.execute(QStringLiteral("PRAGMA journal_mode=DELETE"))) << why(page);
                        ASSERT_TRUE(page.beginTransaction()) << why(page);
                    }
                    ASSERT_TRUE(page.execute(QStringLiteral("INSERT INTO t VALUES (1)"))) << why(page);
                    ASSERT_TRUE(QFile::exists(database + place));
                    ASSERT_EQ(::rename(there.constData(), bytesOf(database + "-aside").constData()), 0);
                }
                ASSERT_EQ(::rename(bytesOf(target).constData(), there.constData()), 0);
                if (whileOpen || page.openForOutside(database)) {
                    if (journal && !whileOpen) {
                        page.execute(QStringLiteral("PRAGMA journal_mode=DELETE"));
                        page.beginTransaction();
                    }
                    for (int i = 0; i < 3; ++i)
                        page.execute(QStringLiteral("INSERT INTO t VALUES (randomblob(3000))"));
                    if (journal)
                        page.commit();
                }
                page.close();
                const QByteArray after = contentsElsewhere(database + place);
                EXPECT_TRUE(after == bytes) << (after == "(missing)" ? "deleted" : "written");
                if (::rename(there.constData(), bytesOf(target).constData()) != 0)
                    continue;
                EXPECT_EQ(beginImmediateElsewhere(other), SQLITE_BUSY) << "the other connection's lock let go of";
                EXPECT_TRUE(holder.commit()) << why(holder);
                holder.close();
                EXPECT_EQ(rowsIn(other), 1);
                EXPECT_EQ(rowsIn(program), 1);
            }
        }
    }
}

// A descriptor refused after its open (its file gained a second name in
// between) is closed when the process holds nothing of its file; it is
// kept while a checked connection holds the file, or a lock of the
// process's is on it, whose locks a close would let go of (taken through an
// unchecked connection too, which the kernel's list of locks tells); it is
// closed with the file's last checked descriptor.
TEST_F(OutsideFiles, ARefusedDescriptorIsKeptOnlyWhileItsFileIsHeld)
{
    const QString second = file("second");
    {
        SCOPED_TRACE("a file nothing holds");
        makeDatabase(file("u.db"));
        {
            const RefusedAfterItsOpen refused(file("u.db"), second);
            SqliteDatabase page;
            EXPECT_FALSE(page.openForOutside(file("u.db")) && page.query(QStringLiteral("SELECT count(*) FROM t")));
            EXPECT_TRUE(RefusedAfterItsOpen::happened());
        }
        EXPECT_EQ(descriptorsOf(file("u.db")), 0) << "kept for a file nothing holds";
    }
    {
        SCOPED_TRACE("a file an unchecked connection holds a lock on");
        makeDatabase(file("l.db"));
        Plain locker(file("l.db"));
        ASSERT_TRUE(locker.run("BEGIN IMMEDIATE; INSERT INTO t VALUES (2)"));
        ASSERT_EQ(beginImmediateElsewhere(file("l.db")), SQLITE_BUSY);
        {
            const RefusedAfterItsOpen refused(file("l.db"), second);
            SqliteDatabase page;
            EXPECT_FALSE(page.openForOutside(file("l.db")) && page.query(QStringLiteral("SELECT count(*) FROM t")));
            EXPECT_TRUE(RefusedAfterItsOpen::happened());
        }
        EXPECT_EQ(beginImmediateElsewhere(file("l.db")), SQLITE_BUSY) << "the lock went with a refused descriptor";
        EXPECT_EQ(descriptorsOf(file("l.db")), 2) << "the connection's and the one kept";
        EXPECT_TRUE(locker.run("COMMIT"));
    }
    {
        SCOPED_TRACE("a file two checked connections hold, then one");
        makeDatabase(file("k.db"));
        auto first = std::make_unique<Outside>(file("k.db"));
        auto last = std::make_unique<Outside>(file("k.db"));
        ASSERT_TRUE(first->opened && first->run("SELECT count(*) FROM t") && last->opened &&
                    last->run("SELECT count(*) FROM t"));
        {
            const RefusedAfterItsOpen refused(file("k.db"), second);
            Outside page(file("k.db"));
            EXPECT_FALSE(page.opened && page.run("SELECT count(*) FROM t"));
            EXPECT_TRUE(RefusedAfterItsOpen::happened());
        }
        EXPECT_EQ(descriptorsOf(file("k.db")), 3);
        first.reset();
        EXPECT_EQ(descriptorsOf(file("k.db")), 2) << "closed while a checked connection holds the file";
        last.reset();
        EXPECT_EQ(descriptorsOf(file("k.db")), 0) << "kept past the file's last checked descriptor";
    }
}

// A kept descriptor is handed to the next open of its file that passes,
// and only to one of its access: a read-only one is not written through.
TEST_F(OutsideFiles, AKeptDescriptorGoesToTheNextOpenOfItsAccess)
{
    makeDatabase(file("h.db"));
    Outside holder(file("h.db"));
    ASSERT_TRUE(holder.opened && holder.run("SELECT count(*) FROM t"));
    {
        const RefusedAfterItsOpen refused(file("h.db"), file("second"));
        Outside reader(file("h.db"), SQLITE_OPEN_READONLY);
        EXPECT_FALSE(reader.opened && reader.run("SELECT count(*) FROM t"));
        EXPECT_TRUE(RefusedAfterItsOpen::happened());
    }
    ASSERT_EQ(descriptorsOf(file("h.db")), 2) << "the holder's and the read-only one kept";
    {
        Outside writer(file("h.db"));
        EXPECT_TRUE(writer.opened && writer.run("INSERT INTO t VALUES (2)")) << sqlite3_errmsg(writer.db);
        EXPECT_EQ(descriptorsOf(file("h.db")), 3) << "the read-only one handed to a read-write open";
    }
    {
        const RefusedAfterItsOpen refused(file("h.db"), file("second"));
        Outside refusedWriter(file("h.db"));
        EXPECT_FALSE(refusedWriter.opened && refusedWriter.run("SELECT count(*) FROM t"));
    }
    ASSERT_EQ(descriptorsOf(file("h.db")), 3) << "the holder's and one of each access kept";
    Outside writer(file("h.db"));
    EXPECT_TRUE(writer.opened && writer.run("INSERT INTO t VALUES (3)")) << sqlite3_errmsg(writer.db);
    EXPECT_EQ(descriptorsOf(file("h.db")), 3) << "the kept read-write one not handed out";
    EXPECT_EQ(rowsIn(file("h.db")), 3);
}

// A log that the process comes to hold as another file (a database opened
// from it under another name) between the look at it and its open for a
// page, or before its look: refused, so it is not written as the page's log.
TEST_F(OutsideFiles, AFileHeldAsAnotherAtItsOpenIsRefused)
{
    for (const int at : {1, 2}) {
        SCOPED_TRACE(at == 1 ? "before its look" : "between its look and its open");
        const QString database = file(QStringLiteral("a%1.db").arg(at));
        {
            SqliteDatabase made;
            ASSERT_TRUE(made.openForOutside(database) && made.execute(QStringLiteral("CREATE TABLE t(x)")))
                << why(made);
        }
        // Another database's file at the log's name, of one name.
        makeDatabase(file("x.db"));
        ASSERT_EQ(::rename(bytesOf(file("x.db")).constData(), bytesOf(database + "-wal").constData()), 0);
        const QByteArray bytes = contentsElsewhere(database + "-wal");
        static QByteArray s_log, s_other;
        static std::unique_ptr<Outside> s_holder;
        static int s_at = 0, s_seen = 0;
        s_log = bytesOf(database + "-wal");
        s_other = bytesOf(file("x.db"));
        s_at = at;
        s_seen = 0;
        ::OutsideFiles::setOpenedHook([](const char *path) {
            if (s_log != path || ++s_seen != s_at)
                return;
            ::rename(s_log.constData(), s_other.constData());
            s_holder = std::make_unique<Outside>(QFile::decodeName(s_other));
            s_holder->run("SELECT count(*) FROM t");
            ::rename(s_other.constData(), s_log.constData());
        });
        {
            SqliteDatabase page;
            if (page.openForOutside(database))
                page.execute(QStringLiteral("INSERT INTO t VALUES (randomblob(3000))"));
        }
        ::OutsideFiles::setOpenedHook(nullptr);
        ASSERT_TRUE(s_holder && s_holder->opened);
        EXPECT_TRUE(contentsElsewhere(database + "-wal") == bytes) << "written as the page's log";
        // Seen held before the open: never opened. Opened, then refused: the
        // descriptor kept while the holder holds the file.
        EXPECT_EQ(descriptorsOf(database + "-wal"), at == 1 ? 1 : 2);
        EXPECT_TRUE(s_holder->run("SELECT count(*) FROM t"));
        s_holder.reset();
    }
}

} // namespace outside_files_test
