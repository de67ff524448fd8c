// Opening the file store's package: reading and checking its head area,
// making a new package, and setting a damaged one aside with the files that
// can still be read.

#include "VfsStore.h"

#include "AppConfig.h"
#include "DamagedFiles.h"
#include "Logging.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace vfs;

namespace {

const char *const kDamagedNotice = "应用共享的文件存储已损坏并已重建，应用保存的文件可能已丢失。";

// A number field: spaces, then at least one digit. The store pads with
// spaces, never with zeros: digits that start with a 0 (other than "0" itself)
// are not a field it wrote, but one read across a number an earlier version
// wrote with a ninth digit, which pushed the digits that followed one place on.
std::optional<qint32> parseNumber(const char *field)
{
    int i = 0;
    while (i < kNumberWidth && field[i] == ' ')
        ++i;
    if (i == kNumberWidth || (field[i] == '0' && i + 1 < kNumberWidth))
        return std::nullopt;
    qint64 value = 0;
    for (; i < kNumberWidth; ++i) {
        if (field[i] < '0' || field[i] > '9')
            return std::nullopt;
        value = value * 10 + (field[i] - '0');
    }
    return qint32(value);
}

// Where the store can start a block: a whole number of blocks past the head,
// at an offset the record's digits can say. An earlier version wrote a ninth
// digit into the next record, which reads back as an offset no block has.
bool blockCanStartAt(qint64 offset)
{
    return offset >= kHeadSize && offset <= kLargestNumber && (offset - kHeadSize) % kBlockSize == 0;
}

// One plain record, when its numbers parse and its block is one the store
// could have made.
std::optional<VfsFileNode> parseRecord(const char *record)
{
    const auto offset = parseNumber(record + kNameWidth);
    const auto capacity = parseNumber(record + kNameWidth + kNumberWidth);
    const auto length = parseNumber(record + kNameWidth + 2 * kNumberWidth);
    if (!offset || !capacity || !length)
        return std::nullopt;
    if (*capacity % kBlockSize != 0 || *length > *capacity || (*capacity > 0 && !blockCanStartAt(*offset)))
        return std::nullopt;
    return VfsFileNode{
        .name = QByteArray(record, kNameWidth), .offset = *offset, .capacity = *capacity, .length = *length};
}

// A record as an earlier version wrote an offset past byte 99,999,999: nine
// digits, which pushed its capacity and length one place on and the length's
// last digit into the first byte of the next record (next). A record the
// store writes never reads so: its offset read with its capacity's first
// digit as a ninth is a block start only when that digit is a 0.
bool hasANinthDigit(const char *record, char next)
{
    const char *offset = record + kNameWidth;
    if (offset[0] < '1' || offset[0] > '9')
        return false;
    qint64 value = 0;
    for (int i = 0; i <= kNumberWidth; ++i) {
        if (offset[i] < '0' || offset[i] > '9')
            return false;
        value = value * 10 + (offset[i] - '0');
    }
    char length[kNumberWidth];
    std::memcpy(length, offset + 2 * kNumberWidth + 1, kNumberWidth - 1);
    length[kNumberWidth - 1] = next;
    const auto capacity = parseNumber(offset + kNumberWidth + 1);
    const auto held = parseNumber(length);
    return capacity && held && *capacity % kBlockSize == 0 && *held <= *capacity &&
           (value - kHeadSize) % kBlockSize == 0;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A record written with a nine-digit offset, whatever digit it pushed on
// (the record behind may have been written again since and taken its first
// byte back): read with a 0 there, its length is the least it can be.
bool wroteANinthDigit(const char *record)
{
    return hasANinthDigit(record, '0');
}

// The numbers of a record hasANinthDigit() takes, its length read with the
// digit given as its last.
struct NineDigits {
    qint64 offset = 0;
    qint64 capacity = 0;
    qint64 length = 0;
};

NineDigits nineDigitsOf(const char *record, char last)
{
    const char *numbers = record + kNameWidth;
    NineDigits read;
    for (int i = 0; i <= kNumberWidth; ++i)
        read.offset = read.offset * 10 + (numbers[i] - '0');
    read.capacity = *parseNumber(numbers + kNumberWidth + 1);
    char length[kNumberWidth];
    std::memcpy(length, numbers + 2 * kNumberWidth + 1, kNumberWidth - 1);
    length[kNumberWidth - 1] = last;
    read.length = *parseNumber(length);
    return read;
}

// The block a record names, when its numbers say one the store can have
// made, whatever its name holds: what was written there may be the bytes
// of another record's file.
struct Block {
    qint64 offset = 0;
    qint64 capacity = 0;
    int record = -1;
};

std::optional<Block> blockOf(const char *record, int index)
{
    if (wroteANinthDigit(record)) {
        const NineDigits read = nineDigitsOf(record, '0');
        return Block{.offset = read.offset, .capacity = read.capacity, .record = index};
    }
    const auto offset = parseNumber(record + kNameWidth);
    const auto capacity = parseNumber(record + kNameWidth + kNumberWidth);
    if (!offset || !capacity || *capacity <= 0 || *capacity % kBlockSize != 0 || !blockCanStartAt(*offset))
        return std::nullopt;
    return Block{.offset = *offset, .capacity = *capacity, .record = index};
}

bool overlap(const VfsFileNode &a, const VfsFileNode &b)
{
    return a.capacity > 0 && b.capacity > 0 && qint64(a.offset) < qint64(b.offset) + b.capacity &&
           qint64(b.offset) < qint64(a.offset) + a.capacity;
}

qint64 blockEnd(const VfsFileNode &node)
{
    return qint64(node.offset) + node.capacity;
}

// What the limit counts of a file a store holds: the blocks its data needs.
// An empty file needs none: a version that counted the blocks already
// there and the new data's bytes took one into a store at its limit.
qint64 heldBlocks(qint64 length)
{
    return length > 0 ? roundUpToBlock(length) : 0;
}

// The same for the files of the records, counting a file that a cut move
// left under two records once, as the copy the open keeps (the shorter,
// the first of two alike).
qint64 heldOnce(const VfsNodeList &list)
{
    qint64 held = 0;
    for (int i = 0; i < list.count(); ++i) {
        const VfsFileNode &node = list.at(i);
        bool counted = !node.isFree();
        for (int j = 0; counted && j < list.count(); ++j)
            counted = j == i || list.at(j).name != node.name || list.at(j).length > node.length ||
                      (list.at(j).length == node.length && j > i);
        if (counted)
            held += heldBlocks(node.length);
    }
    return held;
}

QString noticePath(const QString &path)
{
    return path + QStringLiteral(".notice");
}

QString scratchPath(const QString &path)
{
    return path + QStringLiteral(".new");
}

// A name beside the path for its damaged copy, as every set-aside file has.
QString asidePath(const QString &path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    return aside;
}

// A copy an earlier start already set aside of this very file (a cut
// between its set-aside and the new package taking its place).
std::optional<QString> earlierAside(const QString &path, const struct stat &package)
{
    const QFileInfo info(path);
    const QStringList names =
        QDir(info.path()).entryList({info.fileName() + QStringLiteral(".damaged-*")}, QDir::Files | QDir::System);
    for (const QString &name : names) {
        const QString aside = info.path() + QLatin1Char('/') + name;
        struct stat other {};
        if (::lstat(QFile::encodeName(aside).constData(), &other) == 0 && other.st_dev == package.st_dev &&
            other.st_ino == package.st_ino)
            return aside;
    }
    return std::nullopt;
}

// Removes what stands at the path (a file, a link, an empty folder), or
// sets it aside; false when it is still there.
bool clearAway(VfsIo &io, const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    return io.unlink(encoded.constData()) == 0 || ::rmdir(encoded.constData()) == 0 || errno == ENOENT ||
           io.rename(encoded.constData(), QFile::encodeName(asidePath(path)).constData()) == 0;
}

// Makes the names in the path's folder durable.
bool syncFolderOf(VfsIo &io, const QString &path)
{
    const int folder =
        ::open(QFile::encodeName(QFileInfo(path).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = folder >= 0 && io.fsync(folder) == 0;
    if (folder >= 0)
        ::close(folder);
    return synced;
}

void dropEarlierNotice(VfsIo &io, const QString &package)
{
    const QString path = noticePath(package);
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 ||
        !DamagedFiles::isNoted(QString::fromUtf8(kDamagedNotice)))
        return;
    // Gone from the disk before the list's is told: a power cut must not
    // bring it back to be told again.
    if (clearAway(io, path) && syncFolderOf(io, path))
        KZLOG_WARN("vfsInit: removed {}: its notice is noted in the home, and told from there", path);
    else
        KZLOG_ERROR("vfsInit: cannot remove {}: {}", path, std::strerror(errno));
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

void VfsStore::dropNoticeNotedElsewhere(const QString &path)
{
    dropEarlierNotice(VfsIo::system(), path);
}

int VfsStore::vfsInit(const QString &path)
{
    if (m_initialised)
        return m_initCode;
    m_initialised = true;
    if (path.isNull()) {
        m_initCode = BadArgument;
        return m_initCode;
    }
    m_path = path;
    m_key = keyOfPhrase(AppConfig::shared().vfsScramblePhrase().toUtf8());
    m_list.clear();
    dropEarlierNotice(*m_io, m_path);
    removeLeftoverScratch();
    m_initCode = openPackage();
    tellKeptNotice();
    return m_initCode;
}

int VfsStore::openPackage()
{
    const QByteArray encoded = QFile::encodeName(m_path);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0) {
        if (errno != ENOENT) {
            KZLOG_ERROR("vfsInit: cannot look at the package: {}", std::strerror(errno));
            return CannotOpen;
        }
        return createPackage();
    }
    // A folder in the package's place holds nothing of the store's.
    if (S_ISDIR(info.st_mode))
        return replaceDamaged("a folder is in its place", {}, true);

    const std::optional<QByteArray> head = ioRead(0, kHeadSize, false);
    struct stat target {};
    if (!head || ::stat(encoded.constData(), &target) != 0) {
        // Never use, and never write over, a package we cannot read.
        return CannotOpen;
    }
    const QByteArray plain = scrambled(*head, m_key);
    int code = parse2Link(plain);
    const char *why = head->isEmpty() ? "it is empty" : "its head area does not parse";
    if (code == Done) {
        // Every block a record names, freed ones too, was written whole
        // before the record was: a package shorter than one was cut.
        for (int i = 0; i < m_list.count(); ++i)
            if (m_list.at(i).capacity > 0 && blockEnd(m_list.at(i)) > target.st_size) {
                KZLOG_ERROR("vfsInit: record {} names bytes up to {}, and the package ends at {}", i,
                            blockEnd(m_list.at(i)), qint64(target.st_size));
                code = BadHead;
                why = "it is cut short";
                break;
            }
    }
    qint64 held = 0;
    if (code == Done) {
        // A file under a name no page can give is one no page can read or
        // delete: it was not written by the store.
        for (int i = 0; i < m_list.count(); ++i) {
            const VfsFileNode &node = m_list.at(i);
            if (node.isFree())
                continue;
            if (nameField(node.plainName()) != node.name) {
                KZLOG_ERROR("vfsInit: record {} holds a name that no page can use", i);
                code = BadHead;
                why = "a file's name cannot be used";
                break;
            }
            held += heldBlocks(node.length);
        }
    }
    // Every version kept its files within the limit: a store that holds
    // more is not one it wrote, and its reads would hold more than that. Of
    // a file a cut move left twice, only the copy kept counts: looked for
    // only in a store that seems over it, so that an open costs no more.
    if (code == Done && held > m_limit) {
        held = heldOnce(m_list);
        if (held > m_limit) {
            KZLOG_ERROR("vfsInit: the files take {} bytes, more than the store's {}", held, m_limit);
            code = BadHead;
            why = "its files take more than the store's limit";
        }
    }
    if (code != Done) {
        m_list.clear();
        if (!S_ISREG(info.st_mode)) {
            KZLOG_ERROR("vfsInit: the package's head area does not parse ({})", code);
            return code;
        }
        return replaceDamaged(why, salvage(plain, target.st_size));
    }
    dropDuplicates();
    trimBlocks();
    return Done;
}

void VfsStore::trimBlocks()
{
    // Earlier versions gave a small file the whole of a larger freed block:
    // the blocks past what its data needs go back to the space between files.
    // Not waited for: a record that still names the whole block loses
    // nothing, and the sync of the next change that takes that space carries
    // this record to the disk before the change's own.
    if (m_stuck)
        return;
    for (int i = 0; i < m_list.count(); ++i) {
        VfsFileNode &node = m_list.at(i);
        const qint64 needed = roundUpToBlock(node.length);
        if (node.isFree() || node.capacity <= needed)
            continue;
        VfsFileNode trimmed = node;
        trimmed.capacity = qint32(needed);
        if (writeRecord(trimmed) == Done)
            node = trimmed;
    }
}

void VfsStore::removeLeftoverScratch() const
{
    // The store only ever makes a file there, and puts it in place at once;
    // what is left is a create cut short. Anything in its place would stop
    // every new package from being made: an empty folder goes too, any
    // other folder is set aside.
    const QString scratch = scratchPath(m_path);
    const QByteArray encoded = QFile::encodeName(scratch);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode) ? ::rmdir(encoded.constData()) == 0 : ::unlink(encoded.constData()) == 0) {
        KZLOG_WARN("vfsInit: removed {}, left by an earlier run", scratch);
        return;
    }
    if (S_ISDIR(info.st_mode))
        DamagedFiles::setAside(scratch, QString::fromUtf8(kDamagedNotice));
}

int VfsStore::writeNewHead(const QByteArray &path)
{
    initHeadArea();
    QByteArray head;
    head.reserve(kHeadSize);
    for (int i = 0; i < m_list.count(); ++i)
        head += m_list.at(i).recordText();
    head = scrambled(head, m_key);
    const Fd fd(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        KZLOG_ERROR("vfsInit: cannot create the package: {}", std::strerror(errno));
        return CannotOpen;
    }
    if (!writeAll(*m_io, fd.get(), head.constData(), head.size(), 0) || m_io->fdatasync(fd.get()) != 0) {
        KZLOG_ERROR("vfsInit: cannot write the head area: {}", std::strerror(errno));
        return CannotOpen;
    }
    return Done;
}

bool VfsStore::syncFolder() const
{
    if (!syncFolderOf(*m_io, m_path)) {
        KZLOG_WARN("vfsInit: cannot sync the folder of {}", m_path);
        return false;
    }
    return true;
}

int VfsStore::createPackage()
{
    // Made whole under another name and renamed: a package is never there
    // half-written, whatever ends the write (a full disk, a kill, a power cut).
    const QByteArray encoded = QFile::encodeName(m_path);
    const QByteArray temporary = QFile::encodeName(scratchPath(m_path));
    ::unlink(temporary.constData());
    int code = writeNewHead(temporary);
    if (code == Done && m_io->rename(temporary.constData(), encoded.constData()) != 0) {
        KZLOG_ERROR("vfsInit: cannot put the new package in place: {}", std::strerror(errno));
        code = CannotOpen;
    }
    if (code != Done) {
        ::unlink(temporary.constData());
        m_list.clear();
        return code;
    }
    // The new name is on the disk before any file is written into it.
    syncFolder();
    return Done;
}

std::optional<qint64> VfsStore::dataEnd(qint64 offset, qint64 capacity, qint64 from) const
{
    // Padding is never scrambled: a space there is the byte 0x20.
    const Handle handle(*this, O_RDONLY);
    if (handle.fd < 0)
        return std::nullopt;
    qint64 end = from;
    for (qint64 at = from; at < capacity;) {
        const ssize_t n = ::pread(handle.fd, piece(), size_t(std::min(kPieceSize, capacity - at)), off_t(offset + at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        for (ssize_t i = n; i > 0; --i)
            if (m_piece[size_t(i - 1)] != ' ') {
                end = at + i;
                break;
            }
        at += n;
    }
    return end;
}

bool VfsStore::mayHavePushed(const char *record, char digit) const
{
    if (!hasANinthDigit(record, digit))
        return false;
    const NineDigits read = nineDigitsOf(record, digit);
    // A freed record holds no bytes.
    if (QByteArrayView(record, kNameWidth) == freeField())
        return read.length == 0;
    // Every version wrote a block as its data and then spaces up to its
    // capacity: the length is where the spaces start, or past it when the
    // data ends in stored spaces. A block that does not read so tells nothing.
    const qint64 tens = nineDigitsOf(record, '0').length;
    const std::optional<qint64> end = dataEnd(read.offset, read.capacity, tens);
    return !end || *end > tens + 9 || read.length >= *end;
}

std::vector<VfsStore::Salvaged> VfsStore::salvage(const QByteArray &head, qint64 size) const
{
    const int records = std::min<int>(kRecordCount, int(head.size() / kRecordSize));
    const auto recordAt = [&](int i) { return head.constData() + i * kRecordSize; };
    // Whether an earlier version wrote nine-digit records here, each over
    // the first byte of the record behind it. Only one that is still there
    // shows: one written again with eight, or freed, leaves its digit where
    // it went and nothing else.
    std::vector<bool> nine(size_t(records), false);
    std::vector<Block> blocks;
    for (int i = 0; i < records; ++i) {
        nine[size_t(i)] = wroteANinthDigit(recordAt(i));
        if (const std::optional<Block> block = blockOf(recordAt(i), i))
            blocks.push_back(*block);
    }
    const bool ninthDigits = std::find(nine.begin(), nine.end(), true) != nine.end();
    std::vector<VfsFileNode> files;
    std::vector<bool> undone; // of each file: a digit in front of its name was taken away
    for (int i = 0; i < records; ++i) {
        const char *record = recordAt(i);
        if (std::memchr(record, 0, kRecordSize))
            continue;
        if (nine[size_t(i)]) {
            KZLOG_WARN("vfsInit: record {} has a nine-digit offset an earlier version wrote; its file is not kept", i);
            continue;
        }
        std::optional<VfsFileNode> node = parseRecord(record);
        // A file whose own bytes are all there is kept, even when the rest of
        // its block was cut.
        if (!node || node->capacity <= 0 || qint64(node->offset) + node->length > size)
            continue;
        // In a store that holds nine-digit records, a digit in front of a name
        // is the name's own (of 104 bytes) or one the record before pushed
        // over its first byte. A nine-digit record still there tells only
        // where it cannot have written that digit: then it is the name's.
        // Otherwise, with two spaces or more behind it, the name is the one
        // without it (of 101 bytes or fewer); with one or none, either may
        // be, and the file is not kept. Nothing is pushed into the first
        // record.
        const bool pushed = i > 0 && ninthDigits && isDigit(record[0]) &&
                            (!nine[size_t(i - 1)] || mayHavePushed(recordAt(i - 1), record[0]));
        if (pushed && (record[1] != ' ' || record[2] != ' ')) {
            KZLOG_WARN("vfsInit: record {}'s name may start with a digit an earlier version pushed there; its file "
                       "is not kept",
                       i);
            continue;
        }
        if (pushed)
            node->name[0] = ' ';
        if (node->isFree() || nameField(node->plainName()) != node->name)
            continue;
        node->_iIndex = i;
        files.push_back(*node);
        undone.push_back(pushed);
    }
    // A name without its digit that another record holds (as it stands, or
    // without a digit too) may be a file written again once the first name
    // read otherwise: which copy is the later cannot be told, and the one
    // without the digit is not kept.
    std::vector<bool> collides(files.size(), false);
    for (size_t f = 0; f < files.size(); ++f) {
        for (int j = 0; undone[f] && !collides[f] && j < records; ++j)
            collides[f] = j != files[f]._iIndex && QByteArrayView(recordAt(j), kNameWidth) == files[f].name;
        for (size_t g = 0; undone[f] && !collides[f] && g < files.size(); ++g)
            collides[f] = g != f && undone[g] && files[g].name == files[f].name;
        if (collides[f])
            KZLOG_WARN("vfsInit: record {}'s name without the digit an earlier version pushed in front of it is "
                       "another record's too; its file is not kept",
                       files[f]._iIndex);
    }
    for (size_t f = files.size(); f-- > 0;)
        if (collides[f])
            files.erase(files.begin() + qsizetype(f));
    // The last record's ninth digit went over the first byte behind the head:
    // the file whose block starts there reads as it was written only when
    // that record cannot have written the byte it holds.
    if (records == kRecordCount && nine[kRecordCount - 1]) {
        const std::optional<QByteArray> first = ioRead(kHeadSize, 1, false, true);
        if (first && first->size() == 1 && mayHavePushed(recordAt(kRecordCount - 1), first->at(0))) {
            std::erase_if(files, [](const VfsFileNode &node) {
                const bool overwritten = node.offset == kHeadSize && node.length > 0;
                if (overwritten)
                    KZLOG_WARN("vfsInit: the first byte of record {}'s file may be a digit of the last record's",
                               node._iIndex);
                return overwritten;
            });
        }
    }
    // Of two records whose blocks overlap, the one written last changed the
    // other's bytes, and which that was cannot be told: neither file is
    // given another's bytes.
    std::erase_if(files, [&](const VfsFileNode &node) {
        for (const Block &block : blocks)
            if (block.record != node._iIndex && block.offset < blockEnd(node) &&
                qint64(node.offset) < block.offset + block.capacity) {
                KZLOG_WARN("vfsInit: record {}'s block overlaps record {}'s; its file is not kept", node._iIndex,
                           block.record);
                return true;
            }
        return false;
    });
    std::vector<bool> drop(files.size(), false);
    for (size_t i = 0; i < files.size(); ++i)
        for (size_t j = i + 1; j < files.size(); ++j)
            if (files[i].name == files[j].name) // a move cut short: the copy before it is the shorter
                drop[files[j].length < files[i].length ? i : j] = true;
    // What a store holds, whatever the damaged one's records claimed.
    std::vector<Salvaged> salvaged;
    qint64 taken = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (drop[i])
            continue;
        const qint64 blocksOf = heldBlocks(files[i].length);
        if (taken + blocksOf > m_limit) {
            KZLOG_WARN("vfsInit: record {}'s file would take the store past its limit; it is not kept",
                       files[i]._iIndex);
            continue;
        }
        taken += blocksOf;
        salvaged.push_back({.field = files[i].name, .offset = files[i].offset, .length = files[i].length});
    }
    return salvaged;
}

int VfsStore::buildPackage(const QString &path, const std::vector<Salvaged> &files)
{
    const QByteArray encoded = QFile::encodeName(path);
    ::unlink(encoded.constData());
    // The files' stored bytes go over as they are, a piece at a time: the
    // salvage holds no more than a piece, whatever the records claimed.
    const Fd damaged(files.empty() ? -1 : ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC));
    // No one reads this package until it is whole: one sync at the end.
    const QString real = std::exchange(m_path, path);
    m_building = true;
    int code = writeNewHead(encoded);
    const Fd built(code == Done ? ::open(encoded.constData(), O_RDWR | O_CLOEXEC) : -1);
    if (code == Done && (built.get() < 0 || (!files.empty() && damaged.get() < 0)))
        code = CannotOpen;
    m_fd = built.get();
    qint64 offset = kHeadSize;
    int record = 0;
    for (const Salvaged &file : files) {
        if (code != Done)
            break;
        const qint64 capacity = roundUpToBlock(file.length);
        bool read = true;
        for (qint64 at = 0; code == Done && read && at < file.length;) {
            const ssize_t n = ::pread(damaged.get(), piece(), size_t(std::min(kPieceSize, file.length - at)),
                                      off_t(file.offset + at));
            if (n < 0 && errno == EINTR)
                continue;
            read = n > 0;
            if (read && !writeAll(*m_io, m_fd, m_piece.get(), n, offset + at))
                code = CannotOpen;
            at += std::max<ssize_t>(n, 0);
        }
        if (!read) {
            KZLOG_ERROR("vfsInit: cannot read the file of {} bytes at {}; it is not kept", file.length, file.offset);
            continue;
        }
        if (code == Done)
            code = writeBlock(offset + file.length, {}, capacity - file.length);
        VfsFileNode &node = m_list.at(record);
        VfsFileNode placed = node;
        placed.name = file.field;
        placed.offset = qint32(offset);
        placed.capacity = qint32(capacity);
        placed.length = qint32(file.length);
        if (code == Done)
            code = writeRecord(placed);
        if (code == Done)
            node = placed;
        ++record;
        offset += capacity;
    }
    m_building = false;
    if (code == Done)
        code = sync();
    m_fd = -1;
    m_path = real;
    if (code != Done) {
        KZLOG_ERROR("vfsInit: cannot write a new package with the files that still read ({})", code);
        ::unlink(encoded.constData());
        m_list.clear();
    }
    return code;
}

int VfsStore::replaceDamaged(const char *why, const std::vector<Salvaged> &files, bool folder)
{
    // Each step is on the disk before the next: a cut before the last one
    // leaves the damaged package in its place, which the next start
    // salvages again, and the notice; after it, the new package, whole.
    const QString scratch = scratchPath(m_path);
    const QByteArray encoded = QFile::encodeName(m_path);
    const QByteArray scratchName = QFile::encodeName(scratch);
    KZLOG_ERROR("vfsInit: the package {} is damaged ({}); {} of its files still read", m_path, why, files.size());
    int code = buildPackage(scratch, files);
    if (code != Done && !files.empty()) {
        // The damaged package keeps them: set aside and told, it never stops
        // the store at every start.
        KZLOG_ERROR("vfsInit: the new package is made without them; they stay in the damaged one");
        code = buildPackage(scratch, {});
    }
    if (code != Done)
        return code;
    const VfsNodeList built = m_list;
    int kept = 0;
    for (int i = 0; i < built.count(); ++i)
        kept += built.at(i).isFree() ? 0 : 1;
    m_list.clear();
    const QByteArray notice = QFile::encodeName(noticePath(m_path));
    // A notice kept by an earlier start: its replacement was cut short and
    // may have set this package aside already.
    struct stat info {};
    const bool cutShort = ::lstat(notice.constData(), &info) == 0;
    {
        // Made anew, so that nothing in its place is followed or written.
        const Fd fd(cutShort && !clearAway(*m_io, noticePath(m_path))
                        ? -1
                        : ::open(notice.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0 || !writeAll(*m_io, fd.get(), why, qint64(std::strlen(why)), 0) ||
            m_io->fdatasync(fd.get()) != 0 || !syncFolder()) {
            KZLOG_ERROR("vfsInit: cannot keep the notice of the damaged package: {}", std::strerror(errno));
            ::unlink(scratchName.constData());
            return CannotOpen;
        }
    }
    // The damaged package keeps its place until the new one takes it: the
    // copy aside is a second name for it. A folder is moved.
    std::optional<QString> aside;
    if (!folder && cutShort && ::lstat(encoded.constData(), &info) == 0)
        aside = earlierAside(m_path, info);
    if (!aside) {
        const QString name = asidePath(m_path);
        const QByteArray nameBytes = QFile::encodeName(name);
        if ((folder ? m_io->rename(encoded.constData(), nameBytes.constData())
                    : m_io->link(encoded.constData(), nameBytes.constData())) != 0 ||
            !syncFolder()) {
            KZLOG_ERROR("vfsInit: the package {} cannot be set aside: {}", m_path, std::strerror(errno));
            ::unlink(scratchName.constData());
            return BadHead;
        }
        aside = name;
    }
    if (m_io->rename(scratchName.constData(), encoded.constData()) != 0) {
        KZLOG_ERROR("vfsInit: cannot put the new package in place: {}", std::strerror(errno));
        ::unlink(scratchName.constData());
        return CannotOpen;
    }
    syncFolder();
    m_list = built;
    KZLOG_WARN("vfsInit: the damaged package is kept as {}; the new one holds {} of its files", *aside, kept);
    return Done;
}

void VfsStore::tellKeptNotice()
{
    // Told only once the store is in use again: before, the damaged
    // package is still in its place and is salvaged at the next start.
    if (m_initCode != Done)
        return;
    const QString path = noticePath(m_path);
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0)
        return;
    // The kept file stays the notice's one record until the notice is told,
    // and goes then: no copy of it is ever saved beside it.
    DamagedFiles::tellKept(path, QString::fromUtf8(kDamagedNotice));
}

void VfsStore::initHeadArea()
{
    m_list.clear();
    for (int i = 0; i < kRecordCount; ++i) {
        VfsFileNode node{.name = freeField()};
        if (i == 0)
            m_list.addFirst(node);
        else
            m_list.addLast(node);
    }
}

int VfsStore::parse2Link(const QByteArray &head)
{
    if (head.isNull())
        return BadArgument;
    if (head.size() != kHeadSize || head.contains('\0'))
        return BadHead;
    VfsNodeList list;
    for (int i = 0; i < kRecordCount; ++i) {
        const std::optional<VfsFileNode> node = parseRecord(head.constData() + i * kRecordSize);
        if (!node) {
            KZLOG_ERROR("vfsInit: record {} does not parse, or names a block the store cannot have made", i);
            return BadHead;
        }
        if (i == 0)
            list.addFirst(*node);
        else
            list.addLast(*node);
    }
    // Blocks must not overlap, or one file's write would change another.
    for (int i = 0; i < kRecordCount; ++i)
        for (int j = i + 1; j < kRecordCount; ++j)
            if (overlap(list.at(i), list.at(j)))
                return BadHead;
    m_list = std::move(list);
    return Done;
}

void VfsStore::dropDuplicates()
{
    for (int i = 0; i < m_list.count(); ++i) {
        if (m_list.at(i).isFree())
            continue;
        for (int j = i + 1; j < m_list.count(); ++j) {
            VfsFileNode &a = m_list.at(i);
            VfsFileNode &b = m_list.at(j);
            if (b.name != a.name)
                continue;
            // A move that did not finish: its new copy is the longer one and
            // goes, so that a move answered as failed reads as it was.
            VfsFileNode &moved = a.length > b.length ? a : b;
            KZLOG_WARN("vfsInit: record {} repeats the name of record {}; freeing record {}", j, i, moved._iIndex);
            VfsFileNode freed = moved;
            freed.name = freeField();
            freed.length = 0;
            if (commitRecord(moved, freed) != Done) {
                m_stuck = true; // two records of one name, and the reads would take the first
                return;
            }
            if (a.isFree())
                break;
        }
    }
}
