#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sys/types.h>

// The virtual file store: up to 64 named files inside one package file.
//
// Package layout: bytes 0 to 8,191 hold 64 records of 128 bytes (name
// right-aligned in 104 characters, then offset, capacity and length, each
// right-aligned in 8 decimal characters); from 8,192 on, one block per record
// that has held data, in whole 4,096-byte steps. Every byte of records and
// data is scrambled with a one-byte key (b stays when it is 0 or the key, else
// b ^ key). The key comes from a configured phrase and only hides the bytes
// from a casual look: it is obfuscation, not encryption, and the one package
// is shared by every web app.
//
// One thread only (the file-store plug-in's); no locks. Every change is written to the package in the
// same call and is on the disk when the call answers, so that every file is
// old or new after a kill or a power cut at any point: data goes where no
// record names it (a freed block, new space, or behind a file's old bytes)
// and is synced before a record names it; that record is synced before an
// old one lets go of the file. An answer says what the disk holds: a record
// that cannot be written or synced is written back as it was, and the call
// answers the write's error; when even that fails, the store takes no more
// changes until it is opened again, and that open reads the file as it was.
// The 60 MiB limit counts the files' blocks as they are after a change, each
// file holding the whole blocks its data needs; the space of deleted and
// moved files, and the rest of a freed block a smaller file went into, is
// taken again before the package grows. A record's numbers are 8 digits, so
// every block starts before byte 100,000,000: other files are moved aside
// when that is the only way to place a block, and a write that cannot be
// placed so is refused (-8) with every file as it was.
namespace vfs {

inline constexpr int kHeadSize = 8192;
inline constexpr int kRecordSize = 128;
inline constexpr int kRecordCount = 64;
inline constexpr int kNameWidth = 104;
inline constexpr int kNumberWidth = 8;
inline constexpr int kBlockSize = 4096;
inline constexpr qint64 kPackageLimit = 62914560;  // 60 MiB of capacities
inline constexpr qint64 kLargestNumber = 99999999; // what a record's 8-digit field holds
inline constexpr char kFreeName = '?';
// Data is scrambled on its way to the package in pieces of this size, into
// a buffer the store keeps, instead of a scrambled copy of the whole file
// first: one write call per piece (each costs microseconds in the file
// system), and the buffer's pages are touched only once.
inline constexpr qint64 kPieceSize = 1024 * 1024;

enum Code : int {
    Done = 0,
    AppendFailed = -1, // an in-place append could not write its data
    NoSuchFile = -2,
    CannotOpen = -3,  // the package cannot be created, opened, written or synced (a full disk too)
    BadHead = -4,     // the head area does not parse
    Refused = -5,     // the name exists without overwrite, or no record takes the data
    BadArgument = -7, // null or refused argument, or no store
    OverLimit = -8,
};

// Stored byte for plain byte b, and back: the same rule both ways.
void scramble(char *bytes, qsizetype size, unsigned char key);
void scrambleCopy(const char *from, char *to, qsizetype size, unsigned char key);
QByteArray scrambled(const QByteArray &bytes, unsigned char key);
// The key of a phrase: its bytes combined by exclusive-or.
unsigned char keyOfPhrase(const QByteArray &phrase);
// The name field of a free record: "?" right-aligned.
QByteArray freeField();

// The 104-byte name field for a name, or nullopt when the name cannot be
// stored: empty (leading spaces do not count), the free mark "?", longer than
// 104 bytes, holding "|", ";" or a control character, or not UTF-8.
std::optional<QByteArray> nameField(const QByteArray &name);
// The whole blocks that length bytes take; a file of no bytes takes one.
qint64 roundUpToBlock(qint64 length);

} // namespace vfs

// Where the store's writes and syncs of the package go: the system's calls,
// or, in tests, a layer that records or fails them.
class VfsIo {
public:
    virtual ~VfsIo() = default;
    virtual ssize_t pwrite(int fd, const char *bytes, size_t size, off_t offset);
    virtual int fdatasync(int fd);
    // A folder's names made durable.
    virtual int fsync(int fd);
    virtual int rename(const char *from, const char *to);
    virtual int link(const char *from, const char *to);
    virtual int unlink(const char *path);
    static VfsIo &system();
};

namespace vfs {
// Writes all of the bytes at the offset, through the layer; false on an error.
bool writeAll(VfsIo &io, int fd, const char *bytes, qint64 size, qint64 offset);
} // namespace vfs

// One head record in memory.
struct VfsFileNode {
    QByteArray name; // the 104-byte field, right-aligned
    qint32 offset = 0;
    qint32 capacity = 0;
    qint32 _iIndex = -1; // record number, 0 to 63
    qint32 length = 0;

    bool isFree() const;
    // Free and never given a block.
    bool isNeverUsed() const { return isFree() && capacity == 0; }
    // The 128 plain bytes of the record.
    QByteArray recordText() const;
    // Whether the record is 128 bytes: a name field and numbers that fit theirs.
    bool fitsRecord() const;
    // The name without its leading spaces.
    QByteArray plainName() const;
};

// The records in record order.
class VfsNodeList {
public:
    // The first record of an empty list (number 0).
    void addFirst(VfsFileNode node);
    // Behind the last record, numbered after it.
    void addLast(VfsFileNode node);
    void clear() { m_nodes.clear(); }
    bool isEmpty() const { return m_nodes.empty(); }
    int count() const { return int(m_nodes.size()); }
    VfsFileNode &at(int index) { return m_nodes.at(size_t(index)); }
    const VfsFileNode &at(int index) const { return m_nodes.at(size_t(index)); }

    // The first record with that name field, or null.
    VfsFileNode *search(const QByteArray &field);
    // The first never-used record, or null.
    VfsFileNode *searchNilNode();
    // The free record with a block of the smallest capacity of at least
    // length (the first in record order among equals), or null.
    VfsFileNode *searchResetNode(qint64 length);
    // The sum of all capacities, freed blocks included.
    qint64 getPackageSize() const;
    // The sum of the capacities of the files, what the package limit counts.
    qint64 liveSize() const;
    // "name|length;" for every file in record order.
    QByteArray getFileAttList() const;

private:
    std::vector<VfsFileNode> m_nodes;
};

class VfsStore {
public:
    VfsStore() = default;

    // The process-wide store the entry functions use, made on first use.
    static VfsStore &getInstace();
    // Puts another store in its place (tests); returns the one before.
    static VfsStore *setInstance(VfsStore *store);

    // The first call opens or creates the package and answers its result;
    // every later call answers that same result whatever the path. A package
    // that is empty, whose head does not parse, that is shorter than a block
    // its records name, whose files take more than the limit, or that is a
    // folder is set aside as "<path>.damaged-<time>" and a new one takes its
    // place with every file that can still be told, as many as the limit
    // holds (with none when they cannot be written). The new one is whole on
    // the disk before it does, and the user's notice is kept as
    // "<path>.notice" until it is told, so a cut at any point leaves the
    // damaged package (salvaged again) or the new one, and the notice. One
    // that cannot be read or replaced (-3), or cannot be set aside (-4),
    // leaves the store without records and is never written. A "<path>.new"
    // an earlier run left is removed first.
    int vfsInit(const QString &path);
    // An earlier version kept a replacement's notice both as "<path>.notice"
    // and in the home's list of notices (DamagedFiles), for a moment: a start
    // cut then left it in both. While the list holds it, the file goes (on
    // the disk before this answers), and the list's is the one told. The
    // app's start calls this before its first telling; every open does first.
    static void dropNoticeNotedElsewhere(const QString &path);
    // Writes a file; overwrite bit 0 allows replacing an existing one.
    int vfsWrite(const QByteArray &name, const QByteArray &data, int overwrite);
    int vfsRead(const QByteArray &name, QByteArray *data);
    // 1 when a file was deleted, 0 when there is no such file, the write's
    // error when its record could not be written (the file stays).
    int resetFileNode(const QByteArray &name);
    int vfsAppData2File(const QByteArray &name, const QByteArray &data);
    QByteArray getFileAttList() const { return m_list.getFileAttList(); }

    bool isInitialised() const { return m_initialised; }
    QString path() const { return m_path; }
    unsigned char key() const { return m_key; }
    const VfsNodeList &list() const { return m_list; }
    // The layer the package's writes and syncs go through (null: the system).
    void setIo(VfsIo *io) { m_io = io ? io : &VfsIo::system(); }
    // Tighter bounds than the package's own (tests): the limit on the files'
    // blocks, and the last offset at which a block may start.
    void setBounds(qint64 packageLimit, qint64 lastOffset)
    {
        m_limit = packageLimit;
        m_lastOffset = lastOffset;
    }

private:
    // Store state that every operation tests first; Done when usable.
    int usable() const;
    void initHeadArea();
    // Writes a package of free records to the path, whole or not at all.
    int createPackage();
    // Removes the scratch file of a create that an earlier run left.
    void removeLeftoverScratch() const;
    // A file that can still be read from a damaged package: its name field
    // and where its stored bytes lie there.
    struct Salvaged {
        QByteArray field;
        qint64 offset = 0;
        qint64 length = 0;
    };
    // The files of a damaged package that can be told: their records parse
    // and their bytes lie whole in its size bytes, in blocks no other record
    // names; as many, in record order, as the package limit holds.
    std::vector<Salvaged> salvage(const QByteArray &head, qint64 size) const;
    // Whether a record an earlier version wrote with a nine-digit offset can
    // have put that digit over the byte behind it as its length's last.
    bool mayHavePushed(const char *record, char digit) const;
    // Where the data of a block ends as its padding tells: past the last
    // byte that is not a space from the from'th on (from itself when there
    // is none); nullopt when the block cannot be read whole.
    std::optional<qint64> dataEnd(qint64 offset, qint64 capacity, qint64 from) const;
    // Opens, creates or replaces the package at the store's path.
    int openPackage();
    // Makes a new package that holds the salvaged files, keeps the notice,
    // sets the damaged package (or folder) aside and puts the new one in
    // its place, in that order.
    int replaceDamaged(const char *why, const std::vector<Salvaged> &files, bool folder = false);
    // Writes a whole package at the path with the salvaged files, copied
    // from the damaged package a piece at a time.
    int buildPackage(const QString &path, const std::vector<Salvaged> &files);
    // Writes a head of free records into a new file at the path.
    int writeNewHead(const QByteArray &path);
    // Makes the names in the package's folder durable.
    bool syncFolder() const;
    // Hands a replacement's kept notice to be told; it goes once it is taken.
    void tellKeptNotice();
    int parse2Link(const QByteArray &head);
    // Frees all but the shortest of records that share a name (left by a
    // move that was cut short or whose record writes failed: the copy from
    // before the move is always the shorter one).
    void dropDuplicates();
    // Gives back the blocks past what each file's data needs.
    void trimBlocks();
    // How data handed to the writes below is stored.
    enum class Bytes { Stored, Plain }; // Plain: scrambled on the way to the package

    // Puts the data under the name into a freed block or a new one and
    // points *placed at its record; Refused when no record can take it, the
    // write's error when a write fails.
    int place(const QByteArray &field, const QByteArray &data, Bytes bytes, VfsFileNode **placed = nullptr);
    // Gives the file of that record the data in a new block, then frees the
    // record.
    int move(int index, const QByteArray &field, const QByteArray &data, Bytes bytes);
    // Replaces a file's content with data that its own block could hold.
    int rewrite(VfsFileNode &node, const QByteArray &data);
    // Space for data that no file's block holds: offset, capacity, and the
    // freed records whose blocks it takes (let go before it is written).
    struct Space {
        qint64 offset = 0;
        qint64 capacity = 0;
        std::vector<int> freed;
    };
    // Where a block of that capacity goes, and the files moved out of its
    // way first (record, new offset).
    struct Plan {
        qint64 offset = 0;
        std::vector<std::pair<int, qint64>> moves;
    };
    std::optional<Plan> planSpace(qint64 capacity) const;
    // Finds space for length bytes, moving files aside when it must;
    // OverLimit when no block can start where its record can say.
    int makeSpace(qint64 length, Space *space);
    // Gives the file of that record a copy of its block at the offset.
    int relocate(int index, qint64 offset);
    // The freed records whose blocks overlap the bytes.
    std::vector<int> freedIn(qint64 offset, qint64 capacity) const;
    // A block there can start before the last offset, and a copy of it could
    // be placed before or right behind it.
    bool roomyAt(qint64 offset, qint64 capacity) const;
    // A freed record's block for length bytes, when one is roomy.
    VfsFileNode *freedBlockFor(qint64 length);
    // Lets go of the blocks of the freed records that space takes.
    int releaseFreed(const Space &space);
    // Makes the package's written bytes durable.
    int sync() const;
    int addFile2ResetNode(VfsFileNode &node, const QByteArray &field, const QByteArray &data, Bytes bytes);
    int addFile2End(VfsFileNode &node, const QByteArray &field, const QByteArray &data, Bytes bytes);
    int writeRecord(const VfsFileNode &node) const;
    // Writes and syncs the changed record, then takes it into the node; on
    // failure the node's record is written back and the store stops taking
    // changes when that fails too.
    int commitRecord(VfsFileNode &node, const VfsFileNode &changed);
    // The data followed by spaces up to the capacity, at the offset.
    int writeBlock(qint64 offset, const QByteArray &data, qint64 capacity, Bytes bytes = Bytes::Stored) const;

    // Exactly length bytes from the offset (or fewer, at the package's end,
    // when not exact), unscrambled when asked; nullopt when the package
    // cannot be opened or read.
    std::optional<QByteArray> ioRead(qint64 offset, qint64 length, bool exact = true, bool unscramble = false) const;
    int ioWrite(const QByteArray &bytes, qint64 offset) const;

    // The package's descriptor for one read or write: the operation's, else
    // one opened (and closed) for it; -1 when it cannot be opened.
    struct Handle {
        Handle(const VfsStore &store, int mode);
        ~Handle();
        int fd = -1;

    private:
        bool m_owned = false;
    };
    // Keeps the package open while an operation runs.
    class Operation {
    public:
        explicit Operation(VfsStore &store);
        ~Operation();

    private:
        VfsStore &m_store;
        bool m_owned = false;
    };

    VfsNodeList m_list;
    QString m_path;
    unsigned char m_key = 0;
    bool m_initialised = false;
    int m_initCode = vfs::BadArgument;
    // The disk may no longer hold what the records in memory say.
    bool m_stuck = false;
    // Writing a package no one reads yet: synced once, when it is whole.
    bool m_building = false;
    VfsIo *m_io = &VfsIo::system();
    qint64 m_limit = vfs::kPackageLimit;
    qint64 m_lastOffset = vfs::kLargestNumber;
    mutable int m_fd = -1; // open while an operation runs
    // Where data is scrambled on its way to the package, files of more than
    // one piece unscrambled on their way out, and a damaged package's files
    // copied; made on first use.
    mutable std::unique_ptr<char[]> m_piece;
    char *piece() const;
};

// The entry functions over the process-wide store.
int vfsApiInit(const QString &path);
int vfsApiWrite(const QByteArray &name, const QByteArray &data, int overwrite);
// The file's bytes; nullopt for a null name or when the read fails.
std::optional<QByteArray> vfsApiRead(const QByteArray &name);
int vfsApiDelete(const QByteArray &name);
int vfsApiAppend(const QByteArray &name, const QByteArray &data);
QByteArray vfsApiFileAtt();
