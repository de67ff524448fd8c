#include "VfsStore.h"

#include "Logging.h"

#include <QByteArrayView>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace vfs;

namespace {

VfsStore *sVfsInstance = nullptr;

} // namespace

qint64 vfs::roundUpToBlock(qint64 length)
{
    // Every named file owns at least one block, so no two blocks share an offset.
    const qint64 blocks = length <= 0 ? 1 : (length + kBlockSize - 1) / kBlockSize;
    return blocks * kBlockSize;
}

namespace {

// Large read buffers are asked for huge pages: a 50 MiB file read into new
// memory otherwise spends most of its time faulting in 4 KiB pages.
void preferHugePages(char *bytes, qint64 size)
{
#ifdef MADV_HUGEPAGE
    constexpr quintptr kHuge = 2 * 1024 * 1024;
    const quintptr start = (quintptr(bytes) + kHuge - 1) & ~(kHuge - 1);
    const quintptr end = (quintptr(bytes) + quintptr(size)) & ~(kHuge - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
    Q_UNUSED(bytes);
    Q_UNUSED(size);
#endif
}

} // namespace

bool vfs::writeAll(VfsIo &io, int fd, const char *bytes, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = io.pwrite(fd, bytes, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= n;
        offset += n;
    }
    return true;
}

QByteArray vfs::freeField()
{
    return QByteArray(kNameWidth - 1, ' ') + kFreeName;
}

ssize_t VfsIo::pwrite(int fd, const char *bytes, size_t size, off_t offset)
{
    return ::pwrite(fd, bytes, size, offset);
}

int VfsIo::fdatasync(int fd)
{
    return ::fdatasync(fd);
}

int VfsIo::fsync(int fd)
{
    return ::fsync(fd);
}

int VfsIo::rename(const char *from, const char *to)
{
    return ::rename(from, to);
}

int VfsIo::link(const char *from, const char *to)
{
    return ::link(from, to);
}

int VfsIo::unlink(const char *path)
{
    return ::unlink(path);
}

VfsIo &VfsIo::system()
{
    static VfsIo io;
    return io;
}

namespace {

void scrambleTail(const char *from, char *to, qsizetype i, qsizetype size, unsigned char key)
{
    for (; i < size; ++i) {
        const auto b = static_cast<unsigned char>(from[i]);
        to[i] = char(b == 0 || b == key ? b : b ^ key);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void scrambleAvx2(const char *from, char *to, qsizetype size, unsigned char key)
{
    qsizetype i = 0;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i keys = _mm256_set1_epi8(char(key));
    for (; i + 32 <= size; i += 32) {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + i));
        const __m256i keep = _mm256_or_si256(_mm256_cmpeq_epi8(b, zero), _mm256_cmpeq_epi8(b, keys));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + i), _mm256_xor_si256(b, _mm256_andnot_si256(keep, keys)));
    }
    scrambleTail(from, to, i, size, key);
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

} // namespace

void vfs::scrambleCopy(const char *from, char *to, qsizetype size, unsigned char key)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (kHasAvx2) {
        scrambleAvx2(from, to, size, key);
        return;
    }
#endif
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i keys = _mm_set1_epi8(char(key));
    for (; i + 16 <= size; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
        const __m128i keep = _mm_or_si128(_mm_cmpeq_epi8(b, zero), _mm_cmpeq_epi8(b, keys));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), _mm_xor_si128(b, _mm_andnot_si128(keep, keys)));
    }
#endif
    scrambleTail(from, to, i, size, key);
}

void vfs::scramble(char *bytes, qsizetype size, unsigned char key)
{
    scrambleCopy(bytes, bytes, size, key);
}

QByteArray vfs::scrambled(const QByteArray &bytes, unsigned char key)
{
    QByteArray out(bytes.size(), Qt::Uninitialized);
    scrambleCopy(bytes.constData(), out.data(), bytes.size(), key);
    return out;
}

unsigned char vfs::keyOfPhrase(const QByteArray &phrase)
{
    unsigned char key = 0;
    for (const char c : phrase)
        key ^= static_cast<unsigned char>(c);
    return key;
}

std::optional<QByteArray> vfs::nameField(const QByteArray &name)
{
    qsizetype start = 0;
    while (start < name.size() && name.at(start) == ' ')
        ++start;
    const QByteArray bare = name.mid(start);
    if (bare.isEmpty() || bare.size() > kNameWidth || bare == QByteArray(1, kFreeName))
        return std::nullopt;
    for (const char c : bare) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f || c == '|' || c == ';')
            return std::nullopt;
    }
    // A page names files with text: bytes that are not UTF-8 name nothing it can ask for.
    if (!QByteArrayView(bare).isValidUtf8())
        return std::nullopt;
    return QByteArray(kNameWidth - bare.size(), ' ') + bare;
}

bool VfsFileNode::isFree() const
{
    return name == freeField();
}

QByteArray VfsFileNode::recordText() const
{
    QByteArray text = name;
    text += QByteArray::number(offset).rightJustified(kNumberWidth, ' ');
    text += QByteArray::number(capacity).rightJustified(kNumberWidth, ' ');
    text += QByteArray::number(length).rightJustified(kNumberWidth, ' ');
    return text;
}

bool VfsFileNode::fitsRecord() const
{
    const auto fits = [](qint64 n) { return n >= 0 && n <= kLargestNumber; };
    return name.size() == kNameWidth && fits(offset) && fits(capacity) && fits(length);
}

QByteArray VfsFileNode::plainName() const
{
    qsizetype start = 0;
    while (start < name.size() && name.at(start) == ' ')
        ++start;
    return name.mid(start);
}

void VfsNodeList::addFirst(VfsFileNode node)
{
    node._iIndex = 0;
    m_nodes.insert(m_nodes.begin(), std::move(node));
}

void VfsNodeList::addLast(VfsFileNode node)
{
    node._iIndex = m_nodes.empty() ? 0 : m_nodes.back()._iIndex + 1;
    m_nodes.push_back(std::move(node));
}

VfsFileNode *VfsNodeList::search(const QByteArray &field)
{
    for (VfsFileNode &node : m_nodes)
        if (node.name == field)
            return &node;
    return nullptr;
}

VfsFileNode *VfsNodeList::searchNilNode()
{
    for (VfsFileNode &node : m_nodes)
        if (node.isNeverUsed())
            return &node;
    return nullptr;
}

VfsFileNode *VfsNodeList::searchResetNode(qint64 length)
{
    VfsFileNode *best = nullptr;
    for (VfsFileNode &node : m_nodes)
        if (node.isFree() && node.capacity > 0 && node.capacity >= length && (!best || node.capacity < best->capacity))
            best = &node;
    return best;
}

qint64 VfsNodeList::getPackageSize() const
{
    qint64 size = 0;
    for (const VfsFileNode &node : m_nodes)
        if (node.capacity > 0)
            size += node.capacity;
    return size;
}

qint64 VfsNodeList::liveSize() const
{
    qint64 size = 0;
    for (const VfsFileNode &node : m_nodes)
        if (!node.isFree() && node.capacity > 0)
            size += node.capacity;
    return size;
}

QByteArray VfsNodeList::getFileAttList() const
{
    QByteArray list;
    for (const VfsFileNode &node : m_nodes) {
        if (node.isFree())
            continue;
        list += node.plainName();
        list += '|';
        list += QByteArray::number(node.length);
        list += ';';
    }
    return list;
}

VfsStore &VfsStore::getInstace()
{
    if (!sVfsInstance) {
        static VfsStore instance;
        sVfsInstance = &instance;
        KZLOG_VERBOSE("getInstace: sVfsInstance is new.");
    }
    return *sVfsInstance;
}

VfsStore *VfsStore::setInstance(VfsStore *store)
{
    return std::exchange(sVfsInstance, store);
}

int VfsStore::usable() const
{
    if (!m_initialised)
        return BadArgument;
    if (m_initCode == Done && m_stuck)
        return CannotOpen;
    return m_initCode;
}

int VfsStore::writeRecord(const VfsFileNode &node) const
{
    // A wider number would run into the next record.
    if (!node.fitsRecord()) {
        KZLOG_ERROR("ioWrite: record {} does not fit its 128 bytes (offset {})", node._iIndex, node.offset);
        return OverLimit;
    }
    return ioWrite(scrambled(node.recordText(), m_key), qint64(node._iIndex) * kRecordSize);
}

int VfsStore::commitRecord(VfsFileNode &node, const VfsFileNode &changed)
{
    int code = writeRecord(changed);
    if (code == Done)
        code = sync();
    if (code == Done) {
        node = changed;
        return Done;
    }
    KZLOG_ERROR("ioWrite: cannot write record {} of {}", changed._iIndex, m_path);
    // Whether the disk holds the new record is not known: the old one is
    // written again, or nothing more is written until the package is read
    // again at the next start.
    if (writeRecord(node) != Done || sync() != Done) {
        KZLOG_ERROR("ioWrite: cannot write record {} of {} back; the store takes no more changes", node._iIndex,
                    m_path);
        m_stuck = true;
    }
    return code;
}

int VfsStore::writeBlock(qint64 offset, const QByteArray &data, qint64 capacity, Bytes bytes) const
{
    static const QByteArray spaces(64 * 1024, ' ');
    const Handle handle(*this, O_WRONLY);
    if (handle.fd < 0) {
        KZLOG_ERROR("ioWrite: open file={} failed.", m_path);
        return CannotOpen;
    }
    bool written = true;
    if (bytes == Bytes::Stored) {
        written = writeAll(*m_io, handle.fd, data.constData(), data.size(), offset);
    } else {
        for (qint64 at = 0; written && at < data.size(); at += kPieceSize) {
            const qint64 size = std::min<qint64>(kPieceSize, data.size() - at);
            scrambleCopy(data.constData() + at, piece(), size, m_key);
            written = writeAll(*m_io, handle.fd, m_piece.get(), size, offset + at);
        }
    }
    for (qint64 at = offset + data.size(); written && at < offset + capacity; at += spaces.size())
        written =
            writeAll(*m_io, handle.fd, spaces.constData(), std::min<qint64>(spaces.size(), offset + capacity - at), at);
    if (!written) {
        KZLOG_ERROR("ioWrite: write to {} failed.", m_path);
        return CannotOpen;
    }
    return Done;
}

int VfsStore::vfsWrite(const QByteArray &name, const QByteArray &data, int overwrite)
{
    const Operation operation(*this);
    if (const int state = usable(); state != Done)
        return state;
    if (name.isNull() || data.isNull())
        return BadArgument;
    const std::optional<QByteArray> field = nameField(name);
    if (!field)
        return BadArgument;
    VfsFileNode *node = m_list.search(*field);
    if (node && !(overwrite & 1))
        return Refused;
    // The files count as they are after the write, not the space deleted ones
    // left: that is taken again. A file takes at least a block, an empty one
    // too; an overwrite's old copy is not counted, as it is freed.
    const qint64 length = data.size();
    if (m_list.liveSize() - (node ? std::max<qint64>(node->capacity, 0) : 0) + roundUpToBlock(length) > m_limit)
        return OverLimit;
    if (node && node->capacity >= length)
        return rewrite(*node, data);
    if (!node)
        return place(*field, data, Bytes::Plain);
    return move(node->_iIndex, *field, data, Bytes::Plain);
}

int VfsStore::move(int index, const QByteArray &field, const QByteArray &data, Bytes bytes)
{
    // The new copy and its record are on the disk before the old record lets
    // go: a cut in between leaves two records of the name, of which the open
    // keeps the longer, the moved copy. The old content stays when nothing
    // can take the new one.
    VfsFileNode *placed = nullptr;
    if (const int code = place(field, data, bytes, &placed); code != Done)
        return code;
    VfsFileNode &old = m_list.at(index);
    VfsFileNode freed = old;
    freed.name = freeField();
    freed.length = 0;
    if (const int code = commitRecord(old, freed); code != Done) {
        // The old record still names the file: the new one lets go again.
        VfsFileNode undone = *placed;
        undone.name = freeField();
        undone.length = 0;
        if (commitRecord(*placed, undone) != Done)
            m_stuck = true;
        return code;
    }
    return Done;
}

int VfsStore::rewrite(VfsFileNode &node, const QByteArray &data)
{
    // The new content goes where nothing live is and is on the disk before
    // the file's one record switches to it; only then is the old block let
    // go. A kill at any point leaves the record naming a whole old or a
    // whole new file, and no two records ever name the same block.
    const qint64 length = data.size();
    VfsFileNode *keeper = freedBlockFor(length); // takes the old block in the end
    qint64 offset = 0;
    qint64 capacity = 0;
    if (keeper) {
        // Only what the data needs: the rest of a larger block is no one's,
        // and is taken again as space between files.
        offset = keeper->offset;
        capacity = roundUpToBlock(length);
        // The freed record lets go of its block before that block is written.
        VfsFileNode emptied = *keeper;
        emptied.offset = 0;
        emptied.capacity = 0;
        emptied.length = 0;
        if (const int code = writeRecord(emptied); code != Done)
            return code;
        *keeper = emptied;
    } else {
        Space space;
        if (const int code = makeSpace(length, &space); code != Done)
            return code;
        if (const int code = releaseFreed(space); code != Done)
            return code;
        keeper = m_list.searchNilNode();
        offset = space.offset;
        capacity = space.capacity;
    }
    if (const int code = writeBlock(offset, data, capacity, Bytes::Plain); code != Done)
        return code;
    if (const int code = sync(); code != Done)
        return code;
    VfsFileNode switched = node;
    switched.offset = qint32(offset);
    switched.capacity = qint32(capacity);
    switched.length = qint32(length);
    const VfsFileNode old = node;
    if (const int code = commitRecord(node, switched); code != Done)
        return code;
    // The old block is named free only once no record on the disk can still
    // name it as the file's. Without a record to hold it, it is unrecorded
    // space that a later overwrite takes. Losing this record to a power cut
    // loses nothing else, so it is not waited for.
    if (!keeper || old.capacity <= 0)
        return Done;
    VfsFileNode freed = *keeper;
    freed.name = freeField();
    freed.offset = old.offset;
    freed.capacity = old.capacity;
    freed.length = 0;
    if (writeRecord(freed) == Done)
        *keeper = freed;
    else
        KZLOG_ERROR("vfsWrite: cannot write record {}", freed._iIndex);
    return Done;
}

bool VfsStore::roomyAt(qint64 offset, qint64 capacity) const
{
    // A block that the next rewrite can put its new copy before or behind,
    // while the old one stays. Only blocks of more than half the offsets'
    // span can lie where neither fits.
    return offset <= m_lastOffset && (offset - kHeadSize >= capacity || offset + capacity <= m_lastOffset);
}

VfsFileNode *VfsStore::freedBlockFor(qint64 length)
{
    VfsFileNode *node = m_list.searchResetNode(length);
    return node && roomyAt(node->offset, roundUpToBlock(length)) ? node : nullptr;
}

std::vector<int> VfsStore::freedIn(qint64 offset, qint64 capacity) const
{
    std::vector<int> freed;
    for (int i = 0; i < m_list.count(); ++i) {
        const VfsFileNode &node = m_list.at(i);
        if (node.isFree() && node.capacity > 0 && node.offset < offset + capacity &&
            node.offset + node.capacity > offset)
            freed.push_back(i);
    }
    return freed;
}

std::optional<VfsStore::Plan> VfsStore::planSpace(qint64 capacity) const
{
    // Runs of space between files' blocks: freed blocks side by side and
    // stretches no record names (left by a kill, or by an overwrite with no
    // record to keep the old block) count as one. The smallest run that
    // holds the data, else the end of the last file, so that the package
    // grows only when no run is large enough. A block must start where its
    // record can say: when no run does, the files in the way of the
    // cheapest stretch are moved to runs outside it, each where no file is,
    // so that every file stays whole at every point of the move.
    constexpr qint64 kEndless = std::numeric_limits<qint64>::max();
    std::vector<std::pair<qint64, qint64>> files; // start, end
    std::vector<int> records;
    {
        std::vector<std::pair<qint64, int>> blocks;
        for (int i = 0; i < m_list.count(); ++i)
            if (const VfsFileNode &node = m_list.at(i); !node.isFree() && node.capacity > 0)
                blocks.emplace_back(node.offset, i);
        std::sort(blocks.begin(), blocks.end());
        for (const auto &[start, index] : blocks) {
            files.emplace_back(start, start + m_list.at(index).capacity);
            records.push_back(index);
        }
    }
    struct Rank {
        bool cramped = false;
        qint64 moved = 0;
        qint64 run = 0;
        qint64 start = 0;
        auto operator<=>(const Rank &) const = default;
    };
    std::optional<Plan> best;
    Rank bestRank;
    std::vector<qint64> starts{kHeadSize};
    for (const auto &file : files)
        starts.push_back(file.second);
    for (const qint64 at : starts) {
        if (at > m_lastOffset)
            continue;
        const qint64 end = at + capacity;
        std::vector<size_t> inWay;
        Rank rank{.cramped = !roomyAt(at, capacity), .run = kEndless, .start = at};
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i].first < end && files[i].second > at) {
                inWay.push_back(i);
                rank.moved += files[i].second - files[i].first;
            } else if (files[i].first >= end && rank.run == kEndless && inWay.empty()) {
                rank.run = files[i].first - at;
            }
        }
        if (best && !(rank < bestRank))
            continue;
        Plan plan{.offset = at, .moves = {}};
        if (!inWay.empty()) {
            // The runs outside the stretch, and largest files first, each
            // into the smallest run that takes it.
            std::vector<std::pair<qint64, qint64>> runs;
            const auto addRun = [&](qint64 from, qint64 to) {
                for (const auto &[a, b] : {std::pair{from, std::min(to, at)}, std::pair{std::max(from, end), to}})
                    if (a < b && a <= m_lastOffset)
                        runs.emplace_back(a, b);
            };
            qint64 free = kHeadSize;
            for (const auto &file : files) {
                addRun(free, file.first);
                free = file.second;
            }
            addRun(free, kEndless);
            std::sort(inWay.begin(), inWay.end(), [&](size_t a, size_t b) {
                return files[a].second - files[a].first > files[b].second - files[b].first;
            });
            bool placed = true;
            for (const size_t i : inWay) {
                const qint64 size = files[i].second - files[i].first;
                auto into = runs.end();
                for (auto run = runs.begin(); run != runs.end(); ++run)
                    if (run->first <= m_lastOffset && run->second - run->first >= size &&
                        (into == runs.end() || run->second - run->first < into->second - into->first))
                        into = run;
                if (into == runs.end()) {
                    placed = false;
                    break;
                }
                plan.moves.emplace_back(records[i], into->first);
                into->first += size;
            }
            if (!placed)
                continue;
        }
        best = std::move(plan);
        bestRank = rank;
    }
    return best;
}

int VfsStore::makeSpace(qint64 length, Space *space)
{
    space->capacity = roundUpToBlock(length);
    const std::optional<Plan> plan = planSpace(space->capacity);
    if (!plan) {
        KZLOG_WARN("vfsWrite: no block of {} bytes can start before byte {}", space->capacity, m_lastOffset + 1);
        return OverLimit;
    }
    for (const auto &[index, offset] : plan->moves)
        if (const int code = relocate(index, offset); code != Done)
            return code;
    space->offset = plan->offset;
    space->freed = freedIn(space->offset, space->capacity);
    return Done;
}

int VfsStore::relocate(int index, qint64 offset)
{
    // The copy is on the disk before the record names it; the old block is
    // then space no record names.
    VfsFileNode &node = m_list.at(index);
    const std::optional<QByteArray> stored = ioRead(node.offset, node.length);
    if (!stored)
        return CannotOpen;
    const Space space{.offset = offset, .capacity = node.capacity, .freed = freedIn(offset, node.capacity)};
    if (const int code = releaseFreed(space); code != Done)
        return code;
    if (const int code = writeBlock(offset, *stored, node.capacity); code != Done)
        return code;
    if (const int code = sync(); code != Done)
        return code;
    VfsFileNode moved = node;
    moved.offset = qint32(offset);
    return commitRecord(node, moved);
}

int VfsStore::releaseFreed(const Space &space)
{
    // No record may name a block that overlaps another: the freed records
    // let go first. The data's sync puts these on the disk before a record
    // names the new block.
    for (const int index : space.freed) {
        VfsFileNode &node = m_list.at(index);
        VfsFileNode released = node;
        released.offset = 0;
        released.capacity = 0;
        released.length = 0;
        if (const int code = writeRecord(released); code != Done)
            return code;
        node = released;
    }
    return Done;
}

int VfsStore::sync() const
{
    if (m_building)
        return Done;
    const Handle handle(*this, O_WRONLY);
    if (handle.fd < 0 || m_io->fdatasync(handle.fd) != 0) {
        KZLOG_ERROR("ioWrite: cannot sync {}", m_path);
        return CannotOpen;
    }
    return Done;
}

int VfsStore::place(const QByteArray &field, const QByteArray &data, Bytes bytes, VfsFileNode **placed)
{
    VfsFileNode *node = freedBlockFor(data.size());
    int code = Refused;
    if (node) {
        code = addFile2ResetNode(*node, field, data, bytes);
    } else {
        // A record that never held a block, else a freed one: its block is
        // space like any other between files.
        node = m_list.searchNilNode();
        if (!node)
            node = m_list.searchResetNode(0);
        if (node)
            code = addFile2End(*node, field, data, bytes);
    }
    if (code == Done && placed)
        *placed = node;
    return code;
}

// In both: the data is on the disk before a record names its block, and the
// record before the call answers.
int VfsStore::addFile2ResetNode(VfsFileNode &node, const QByteArray &field, const QByteArray &data, Bytes bytes)
{
    // The file takes the blocks its data needs from the start of the freed
    // block; once its record says so, the rest is space between files that
    // later writes take (the limit counts what files hold).
    const qint64 capacity = roundUpToBlock(data.size());
    if (const int code = writeBlock(node.offset, data, capacity, bytes); code != Done)
        return code;
    if (const int code = sync(); code != Done)
        return code;
    VfsFileNode placed = node;
    placed.name = field;
    placed.capacity = qint32(capacity);
    placed.length = qint32(data.size());
    return commitRecord(node, placed);
}

int VfsStore::addFile2End(VfsFileNode &node, const QByteArray &field, const QByteArray &data, Bytes bytes)
{
    Space space;
    if (const int code = makeSpace(data.size(), &space); code != Done)
        return code;
    if (const int code = releaseFreed(space); code != Done)
        return code;
    VfsFileNode placed = node;
    placed.name = field;
    placed.offset = qint32(space.offset);
    placed.capacity = qint32(space.capacity);
    placed.length = qint32(data.size());
    if (const int code = writeBlock(placed.offset, data, placed.capacity, bytes); code != Done)
        return code;
    if (const int code = sync(); code != Done)
        return code;
    return commitRecord(node, placed);
}

int VfsStore::vfsRead(const QByteArray &name, QByteArray *data)
{
    const Operation operation(*this);
    if (const int state = usable(); state != Done)
        return state;
    if (name.isNull())
        return BadArgument;
    const std::optional<QByteArray> field = nameField(name);
    VfsFileNode *node = field ? m_list.search(*field) : nullptr;
    if (!node)
        return NoSuchFile;
    std::optional<QByteArray> plain = ioRead(node->offset, node->length, true, true);
    if (!plain)
        return CannotOpen;
    if (data)
        *data = std::move(*plain);
    return Done;
}

int VfsStore::resetFileNode(const QByteArray &name)
{
    const Operation operation(*this);
    if (usable() != Done || name.isNull())
        return 0;
    const std::optional<QByteArray> field = nameField(name);
    VfsFileNode *node = field ? m_list.search(*field) : nullptr;
    if (!node)
        return 0;
    VfsFileNode freed = *node;
    freed.name = freeField();
    freed.length = 0;
    if (const int code = commitRecord(*node, freed); code != Done)
        return code;
    return 1;
}

int VfsStore::vfsAppData2File(const QByteArray &name, const QByteArray &data)
{
    const Operation operation(*this);
    if (const int state = usable(); state != Done)
        return state;
    if (name.isNull() || data.isNull())
        return BadArgument;
    const std::optional<QByteArray> field = nameField(name);
    VfsFileNode *node = field ? m_list.search(*field) : nullptr;
    if (!node)
        return NoSuchFile;
    const qint64 added = data.size();
    const qint64 held = node->length;
    // As for a write: the file's blocks after the append count.
    const qint64 after = held + added <= node->capacity ? node->capacity : roundUpToBlock(held + added);
    if (m_list.liveSize() - std::max<qint64>(node->capacity, 0) + after > m_limit)
        return OverLimit;
    const QByteArray stored = scrambled(data, m_key);

    if (held + added <= node->capacity) {
        // The record says the old length until the new bytes are on the disk.
        if (ioWrite(stored, qint64(node->offset) + held) != Done || sync() != Done)
            return AppendFailed;
        VfsFileNode grown = *node;
        grown.length = qint32(held + added);
        return commitRecord(*node, grown);
    }

    const std::optional<QByteArray> old = ioRead(node->offset, held);
    if (!old)
        return CannotOpen;
    return move(node->_iIndex, *field, *old + stored, Bytes::Stored);
}

char *VfsStore::piece() const
{
    if (!m_piece)
        m_piece = std::make_unique<char[]>(size_t(kPieceSize));
    return m_piece.get();
}

VfsStore::Handle::Handle(const VfsStore &store, int mode)
{
    if (store.m_fd >= 0) {
        fd = store.m_fd;
        return;
    }
    if (store.m_path.isNull())
        return;
    fd = ::open(QFile::encodeName(store.m_path).constData(), mode | O_CLOEXEC);
    m_owned = fd >= 0;
}

VfsStore::Handle::~Handle()
{
    if (m_owned)
        ::close(fd);
}

VfsStore::Operation::Operation(VfsStore &store) : m_store(store)
{
    // One opening of the package for every read and write of the operation.
    if (store.m_fd < 0 && !store.m_path.isNull() && store.m_initCode == Done)
        store.m_fd = ::open(QFile::encodeName(store.m_path).constData(), O_RDWR | O_CLOEXEC);
    m_owned = store.m_fd >= 0;
}

VfsStore::Operation::~Operation()
{
    if (m_owned) {
        ::close(m_store.m_fd);
        m_store.m_fd = -1;
    }
}

std::optional<QByteArray> VfsStore::ioRead(qint64 offset, qint64 length, bool exact, bool unscramble) const
{
    if (m_path.isNull() || offset < 0 || length < 0) {
        KZLOG_ERROR("ioRead: input param execption");
        return std::nullopt;
    }
    const Handle handle(*this, O_RDONLY);
    if (handle.fd < 0) {
        KZLOG_ERROR("ioRead: open file={} failed.", m_path);
        return std::nullopt;
    }
    QByteArray bytes(length, Qt::Uninitialized);
    preferHugePages(bytes.data(), length);
    // A file of more than one piece is read through the kept piece buffer and
    // unscrambled on its way into the caller's bytes, so those are written
    // once; read in place and unscrambled there, a 50 MiB file cost a third
    // more than the plain read. One piece is unscrambled in place.
    const bool bounce = unscramble && length > kPieceSize;
    if (bounce)
        piece();
    qint64 done = 0;
    while (done < length) {
        const qint64 want = unscramble ? std::min(kPieceSize, length - done) : length - done;
        char *into = bounce ? m_piece.get() : bytes.data() + done;
        const ssize_t n = ::pread(handle.fd, into, size_t(want), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            KZLOG_ERROR("ioRead: read of {} failed: {}", m_path, std::strerror(errno));
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (unscramble)
            scrambleCopy(into, bytes.data() + done, n, m_key);
        done += n;
    }
    if (!exact) {
        bytes.truncate(done);
        return bytes;
    }
    if (done != length) {
        // A short package would hand back made-up bytes: count it unreadable.
        KZLOG_ERROR("ioRead: the package ends before byte {}", offset + length);
        return std::nullopt;
    }
    return bytes;
}

int VfsStore::ioWrite(const QByteArray &bytes, qint64 offset) const
{
    if (m_path.isNull() || offset < 0)
        return BadArgument;
    return writeBlock(offset, bytes, 0);
}

int vfsApiInit(const QString &path)
{
    return path.isNull() ? BadArgument : VfsStore::getInstace().vfsInit(path);
}

int vfsApiWrite(const QByteArray &name, const QByteArray &data, int overwrite)
{
    return VfsStore::getInstace().vfsWrite(name, data, overwrite);
}

std::optional<QByteArray> vfsApiRead(const QByteArray &name)
{
    QByteArray data;
    if (name.isNull() || VfsStore::getInstace().vfsRead(name, &data) != Done)
        return std::nullopt;
    return data;
}

int vfsApiDelete(const QByteArray &name)
{
    return VfsStore::getInstace().resetFileNode(name);
}

int vfsApiAppend(const QByteArray &name, const QByteArray &data)
{
    return VfsStore::getInstace().vfsAppData2File(name, data);
}

QByteArray vfsApiFileAtt()
{
    return VfsStore::getInstace().getFileAttList();
}
