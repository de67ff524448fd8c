// Opening the file store's package: reading and checking its head area,
// making a new package, and setting a damaged one aside with the files that
// can still be read.

#include "VfsStore.h"

#include "AppConfig.h"
#include "DamagedFiles.h"
#include "Logging.h"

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

// A number field: spaces, then at least one digit.
std::optional<qint32> parseNumber(const char *field)
{
    int i = 0;
    while (i < kNumberWidth && field[i] == ' ')
        ++i;
    if (i == kNumberWidth)
        return std::nullopt;
    qint64 value = 0;
    for (; i < kNumberWidth; ++i) {
        if (field[i] < '0' || field[i] > '9')
            return std::nullopt;
        value = value * 10 + (field[i] - '0');
    }
    return qint32(value);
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
    if (*capacity % kBlockSize != 0 || *length > *capacity || (*capacity > 0 && *offset < kHeadSize))
        return std::nullopt;
    return VfsFileNode{
        .name = QByteArray(record, kNameWidth), .offset = *offset, .capacity = *capacity, .length = *length};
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
    removeLeftoverScratch();

    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0) {
        if (errno != ENOENT) {
            KZLOG_ERROR("vfsInit: cannot look at the package: {}", std::strerror(errno));
            m_initCode = CannotOpen;
            return m_initCode;
        }
        m_initCode = createPackage();
        return m_initCode;
    }
    // A folder in the package's place holds nothing of the store's.
    if (S_ISDIR(info.st_mode)) {
        m_initCode = replaceDamaged("a folder is in its place", {});
        return m_initCode;
    }

    const std::optional<QByteArray> head = ioRead(0, kHeadSize, false);
    struct stat target {};
    if (!head || ::stat(encoded.constData(), &target) != 0) {
        // Never use, and never write over, a package we cannot read.
        m_initCode = CannotOpen;
        return m_initCode;
    }
    const QByteArray plain = scrambled(*head, m_key);
    m_initCode = parse2Link(plain);
    const char *why = head->isEmpty() ? "it is empty" : "its head area does not parse";
    if (m_initCode == Done) {
        // Every block a record names, freed ones too, was written whole
        // before the record was: a package shorter than one was cut.
        for (int i = 0; i < m_list.count(); ++i)
            if (m_list.at(i).capacity > 0 && blockEnd(m_list.at(i)) > target.st_size) {
                KZLOG_ERROR("vfsInit: record {} names bytes up to {}, and the package ends at {}", i,
                            blockEnd(m_list.at(i)), qint64(target.st_size));
                m_initCode = BadHead;
                why = "it is cut short";
                break;
            }
    }
    if (m_initCode != Done) {
        m_list.clear();
        if (!S_ISREG(info.st_mode)) {
            KZLOG_ERROR("vfsInit: the package's head area does not parse ({})", m_initCode);
            return m_initCode;
        }
        m_initCode = replaceDamaged(why, salvage(plain, target.st_size));
        return m_initCode;
    }
    dropDuplicates();
    return m_initCode;
}

void VfsStore::removeLeftoverScratch() const
{
    // The store only ever makes a file there, and puts it in place at once;
    // what is left is a create cut short. Anything in its place would stop
    // every new package from being made: an empty folder goes too, any
    // other folder is set aside.
    const QString scratch = m_path + QStringLiteral(".new");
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

int VfsStore::createPackage()
{
    // Made whole under another name and renamed: a package is never there
    // half-written, whatever ends the write (a full disk, a kill, a power cut).
    const QByteArray encoded = QFile::encodeName(m_path);
    const QByteArray temporary = encoded + ".new";
    ::unlink(temporary.constData());
    initHeadArea();
    QByteArray head;
    head.reserve(kHeadSize);
    for (int i = 0; i < m_list.count(); ++i)
        head += m_list.at(i).recordText();
    head = scrambled(head, m_key);
    bool made = false;
    {
        const Fd fd(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            KZLOG_ERROR("vfsInit: cannot create the package: {}", std::strerror(errno));
        else if (!writeAll(*m_io, fd.get(), head.constData(), head.size(), 0) || ::fsync(fd.get()) != 0)
            KZLOG_ERROR("vfsInit: cannot write the head area: {}", std::strerror(errno));
        else
            made = true;
    }
    if (made && ::rename(temporary.constData(), encoded.constData()) != 0) {
        KZLOG_ERROR("vfsInit: cannot put the new package in place: {}", std::strerror(errno));
        made = false;
    }
    if (!made) {
        ::unlink(temporary.constData());
        m_list.clear();
        return CannotOpen;
    }
    // The new name is on the disk before any file is written into it.
    const Fd folder(
        ::open(QFile::encodeName(QFileInfo(m_path).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || ::fsync(folder.get()) != 0)
        KZLOG_WARN("vfsInit: cannot sync the folder of {}", m_path);
    return Done;
}

std::vector<VfsStore::Salvaged> VfsStore::salvage(const QByteArray &head, qint64 size) const
{
    std::vector<VfsFileNode> files;
    for (int i = 0; i < kRecordCount && (i + 1) * kRecordSize <= head.size(); ++i) {
        const char *record = head.constData() + i * kRecordSize;
        if (std::memchr(record, 0, kRecordSize))
            continue;
        std::optional<VfsFileNode> node = parseRecord(record);
        if (!node || node->isFree() || nameField(node->plainName()) != node->name || node->capacity <= 0 ||
            blockEnd(*node) > size)
            continue;
        node->_iIndex = i;
        files.push_back(*node);
    }
    // Blocks that overlap cannot both be right, and which is cannot be told.
    std::vector<bool> drop(files.size(), false);
    for (size_t i = 0; i < files.size(); ++i)
        for (size_t j = i + 1; j < files.size(); ++j) {
            if (overlap(files[i], files[j]))
                drop[i] = drop[j] = true;
            else if (files[i].name == files[j].name) // a move cut short: the moved copy is the longer
                drop[files[j].length > files[i].length ? i : j] = true;
        }
    std::vector<Salvaged> salvaged;
    for (size_t i = 0; i < files.size(); ++i) {
        if (drop[i])
            continue;
        if (std::optional<QByteArray> stored = ioRead(files[i].offset, files[i].length))
            salvaged.push_back({.field = files[i].name, .stored = std::move(*stored)});
    }
    return salvaged;
}

int VfsStore::replaceDamaged(const char *why, const std::vector<Salvaged> &files)
{
    const std::optional<QString> aside = DamagedFiles::setAside(m_path, QString::fromUtf8(kDamagedNotice));
    if (!aside) {
        KZLOG_ERROR("vfsInit: the package {} is damaged ({}) and cannot be set aside", m_path, why);
        return BadHead;
    }
    KZLOG_ERROR("vfsInit: the package {} is damaged ({}); it is kept as {} and a new one is made", m_path, why, *aside);
    if (const int code = createPackage(); code != Done)
        return code;
    int kept = 0;
    for (const Salvaged &file : files) {
        if (place(file.field, file.stored, Bytes::Stored) == Done)
            ++kept;
        else
            KZLOG_ERROR("vfsInit: cannot keep {} in the new package", file.field.trimmed());
    }
    KZLOG_WARN("vfsInit: {} of the damaged package's files could still be read and were kept", kept);
    return Done;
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
        if (!node)
            return BadHead;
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
            VfsFileNode &older = b.length > a.length ? a : b;
            KZLOG_WARN("vfsInit: record {} repeats the name of record {}; freeing record {}", j, i, older._iIndex);
            VfsFileNode freed = older;
            freed.name = freeField();
            freed.length = 0;
            if (commitRecord(older, freed) != Done) {
                m_stuck = true; // two records of one name, and the reads would take the first
                return;
            }
            if (a.isFree())
                break;
        }
    }
}
