/*
 * Reads a database file's pages directly, by the file format, checking every size and offset
 * against its page before use. `open` reads the 100-byte file header and sets the page size,
 * usable bytes, page count, free-list start, auto-vacuum flag and text encoding, so it must
 * succeed before any other member is used. `unreferencedRoots` scans every page and reports tree
 * pages that no interior page names. `walkTable` descends one table tree, where `leafRecord`
 * decodes each cell through `payload`, `varint`, `fieldSize` and `fieldValue`. The static
 * `clearListOfTables` works on its own file handle and rewrites only the first 108 bytes of a
 * file.
 */
#include "SqlitePages.h"

#include <QBitArray>
#include <QSet>

#include <cstring>

namespace {

// Tree page kinds, the first byte of a page's header.
constexpr quint8 kIndexInterior = 2;
constexpr quint8 kTableInterior = 5;
constexpr quint8 kIndexLeaf = 10;
constexpr quint8 kTableLeaf = 13;
// No tree is deeper: a page holds at least two keys.
constexpr int kDeepest = 40;

// Big-endian, most significant byte first: bytes 0x10 0x00 give 4096. Callers keep `at + 1` inside
// `bytes`.
quint32 u16(const QByteArray &bytes, qsizetype at)
{
    return (quint32(quint8(bytes[at])) << 8) | quint8(bytes[at + 1]);
}

// Two big-endian halves make one big-endian four-byte number.
quint32 u32(const QByteArray &bytes, qsizetype at)
{
    return (u16(bytes, at) << 16) | u16(bytes, at + 2);
}

// A variable-length integer at `at`, not past `end`; `at` moves past it.
std::optional<quint64> varint(const QByteArray &bytes, qsizetype &at, qsizetype end)
{
    // Each of the first eight bytes adds its low seven bits and, with its top bit set, says
    // another byte follows. For example, 0x81 0x00 gives (1 << 7) | 0 = 128.
    quint64 value = 0;
    for (int i = 0; i < 9; ++i) {
        // Running out before the last byte is a damaged value. `at` has still moved.
        if (at >= end)
            return std::nullopt;
        const quint8 byte = quint8(bytes[at++]);
        // The ninth byte gives all eight bits, so nine bytes cover 8 * 7 + 8 = 64 bits.
        if (i == 8)
            return (value << 8) | byte;
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80))
            return value;
    }
    return std::nullopt;
}

// Bytes of a field of this serial type; nullopt for the two reserved ones.
std::optional<quint64> fieldSize(quint64 type)
{
    // Types 0 to 9 have fixed sizes. Type 0 is null, types 1 to 6 are integers of 1, 2, 3, 4, 6
    // and 8 bytes, type 7 is an eight-byte real, and types 8 and 9 are the constants 0 and 1 with
    // no bytes.
    static const quint64 sizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    if (type < 10)
        return sizes[type];
    if (type < 12)
        return std::nullopt;
    // From type 12 up, even types are blobs and odd types are text, both (type - 12) / 2 bytes
    // long. For example, type 25 is six bytes of text.
    return (type - 12) / 2;
}

QVariant fieldValue(quint64 type, const char *data, int encoding)
{
    const auto *bytes = reinterpret_cast<const quint8 *>(data);
    if (type == 0)
        return QVariant();
    if (type == 8 || type == 9)
        return QVariant(qint64(type - 8));
    if (type <= 7) {
        const quint64 size = *fieldSize(type);
        // Starting from all ones when the first byte's top bit is set sign-extends a short
        // integer. For example, type 1 with byte 0xFF gives -1.
        quint64 raw = bytes[0] & 0x80 && type != 7 ? ~quint64(0) : 0;
        for (quint64 i = 0; i < size; ++i)
            raw = (raw << 8) | bytes[i];
        if (type == 7) {
            double real = 0;
            // The bits were assembled most significant first, so copying them gives the stored
            // real.
            std::memcpy(&real, &raw, sizeof real);
            return QVariant(real);
        }
        return QVariant(qint64(raw));
    }
    const qsizetype size = qsizetype(*fieldSize(type));
    if (type % 2 == 0)
        return QVariant(QByteArray(data, size));
    // Encoding 1 is UTF-8. Encodings 2 and 3 are UTF-16, little-endian and big-endian, as decoded
    // below, and an odd last byte is dropped.
    if (encoding == 1)
        return QVariant(QString::fromUtf8(data, size));
    QString text(size / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < size / 2; ++i)
        text[i] = encoding == 2 ? QChar(char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)))
                                : QChar(char16_t((bytes[2 * i] << 8) | bytes[2 * i + 1]));
    return QVariant(text);
}

} // namespace

bool SqlitePages::open(const QString &path)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = m_file.read(100);
    // Sixteen bytes: the text and its terminating zero.
    if (header.size() < 100 || !header.startsWith(QByteArray("SQLite format 3", 16)))
        return false;
    // A stored 1 stands for 65536, which does not fit in two bytes.
    const quint32 size = u16(header, 16);
    m_pageSize = size == 1 ? 65536 : size;
    // The size must be a power of two of at least 512. The reserved bytes counted at offset 20
    // must leave at least 480 usable bytes.
    if (m_pageSize < 512 || (m_pageSize & (m_pageSize - 1)) != 0 || quint8(header[20]) > m_pageSize - 480)
        return false;
    m_usable = m_pageSize - quint8(header[20]);
    // Pages are counted from the actual file length, dropping a partial last page. The cap keeps
    // `int(m_pages) + 1` within an int for the bit arrays.
    m_pages = quint32(std::min<qint64>(m_file.size() / m_pageSize, 0x7fffffff));
    m_freeTrunk = u32(header, 32);
    m_freeCount = u32(header, 36);
    m_autoVacuum = u32(header, 52) != 0;
    m_encoding = int(u32(header, 56));
    // An unknown encoding is read as UTF-8.
    if (m_encoding < 1 || m_encoding > 3)
        m_encoding = 1;
    return true;
}

std::optional<SqlitePages::Page> SqlitePages::readPage(quint32 number)
{
    // Pages are numbered from 1, and the seek offset is computed in 64 bits.
    if (number < 1 || number > m_pages || !m_file.seek(qint64(number - 1) * m_pageSize))
        return std::nullopt;
    Page page;
    page.number = number;
    page.bytes = m_file.read(m_pageSize);
    if (page.bytes.size() != qsizetype(m_pageSize))
        return std::nullopt;
    // Page 1 carries the 100-byte file header before its tree header.
    page.header = number == 1 ? 100 : 0;
    page.type = quint8(page.bytes[page.header]);
    return page;
}

bool SqlitePages::parseTreePage(Page &page) const
{
    const bool interior = page.type == kIndexInterior || page.type == kTableInterior;
    if (!interior && page.type != kIndexLeaf && page.type != kTableLeaf)
        return false;
    // Interior headers are 12 bytes, since they add the right-most child at +8; leaf headers are
    // 8.
    const qsizetype headerEnd = page.header + (interior ? 12 : 8);
    if (headerEnd > qsizetype(m_usable))
        return false;
    page.cells = int(u16(page.bytes, page.header + 3));
    quint32 contentStart = u16(page.bytes, page.header + 5);
    // A content start of 0 means 65536.
    if (contentStart == 0)
        contentStart = 65536;
    const qsizetype pointersEnd = headerEnd + 2 * qsizetype(page.cells);
    // The cell pointer array must end before the content area, and the content area must lie
    // within the usable bytes.
    if (pointersEnd > qsizetype(contentStart) || contentStart > m_usable)
        return false;
    for (int cell = 0; cell < page.cells; ++cell) {
        const int at = cellOffset(page, cell);
        // Each cell must start after the pointers and leave four bytes in bounds, enough for an
        // interior cell's child number.
        if (at < pointersEnd || at + 4 > int(m_usable))
            return false;
    }
    return true;
}

int SqlitePages::cellOffset(const Page &page, int cell) const
{
    const int headerSize = page.type == kIndexInterior || page.type == kTableInterior ? 12 : 8;
    return int(u16(page.bytes, page.header + headerSize + 2 * cell));
}

std::optional<QList<quint32>> SqlitePages::children(const Page &page) const
{
    QList<quint32> list;
    // Each interior cell begins with its left child's page number.
    for (int cell = 0; cell < page.cells; ++cell)
        list << u32(page.bytes, cellOffset(page, cell));
    list << u32(page.bytes, page.header + 8);
    for (const quint32 child : std::as_const(list))
        if (child < 2 || child > m_pages)
            return std::nullopt;
    return list;
}

// Table-leaf rule. With 4096 usable bytes, `most` is 4061 and `least` is 4084 * 32 / 255 - 23 =
// 489. A 10000-byte payload keeps 489 + 9511 % 4092 = 1816 bytes on the page, and the rest
// overflows.
quint64 SqlitePages::localSize(quint64 payload) const
{
    const quint64 usable = m_usable;
    const quint64 most = usable - 35;
    if (payload <= most)
        return payload;
    const quint64 least = (usable - 12) * 32 / 255 - 23;
    const quint64 local = least + (payload - least) % (usable - 4);
    return local <= most ? local : least;
}

std::optional<QByteArray> SqlitePages::payload(const Page &page, int at, quint64 size, quint64 local)
{
    // The local bytes, plus the four-byte first overflow number when there is one, must fit in the
    // usable area.
    if (quint64(at) + local + (size > local ? 4 : 0) > m_usable)
        return std::nullopt;
    QByteArray bytes = page.bytes.mid(at, qsizetype(local));
    if (size == local)
        return bytes;
    quint32 next = u32(page.bytes, at + qsizetype(local));
    // Revisiting a page means the overflow chain loops.
    QSet<quint32> seen;
    while (quint64(bytes.size()) < size) {
        if (seen.contains(next))
            return std::nullopt;
        seen.insert(next);
        const std::optional<Page> overflow = readPage(next);
        if (!overflow)
            return std::nullopt;
        // Each overflow page holds a four-byte next-page number, then up to `m_usable - 4` bytes;
        // the last page gives only what is still missing.
        const quint64 take = std::min<quint64>(size - quint64(bytes.size()), m_usable - 4);
        bytes += overflow->bytes.mid(4, qsizetype(take));
        next = u32(overflow->bytes, 0);
    }
    return bytes;
}

std::optional<SqlitePages::Record> SqlitePages::leafRecord(const Page &page, int cell, bool values)
{
    qsizetype at = cellOffset(page, cell);
    // A table leaf cell is the payload size, then the row id, both varints.
    const std::optional<quint64> size = varint(page.bytes, at, m_usable);
    const std::optional<quint64> rowId = size ? varint(page.bytes, at, m_usable) : std::nullopt;
    // Payloads over 2^31 bytes are refused, bounding every later allocation and cast.
    if (!rowId || *size > quint64(1) << 31)
        return std::nullopt;
    const quint64 local = localSize(*size);
    if (quint64(at) + local > m_usable)
        return std::nullopt;
    // The record's header, and its values where asked: the header mostly
    // fits in the page's part of the payload.
    qsizetype headerAt = at;
    const std::optional<quint64> headerSize = varint(page.bytes, headerAt, at + qsizetype(local));
    std::optional<QByteArray> bytes;
    // The whole payload, overflow included, is assembled when values are wanted or when the header
    // does not lie within the local bytes. Otherwise the local bytes hold every serial type.
    if (values || !headerSize || *headerSize > local) {
        bytes = payload(page, int(at), *size, local);
        if (!bytes)
            return std::nullopt;
    } else {
        bytes = page.bytes.mid(at, qsizetype(local));
    }
    qsizetype read = 0;
    const std::optional<quint64> header = varint(*bytes, read, bytes->size());
    // The header size counts its own varint and must fit in the payload.
    if (!header || *header > *size || *header > quint64(bytes->size()))
        return std::nullopt;
    Record record;
    record.rowId = qint64(*rowId);
    // Field contents start right after the header.
    quint64 content = *header;
    while (read < qsizetype(*header)) {
        const std::optional<quint64> type = varint(*bytes, read, qsizetype(*header));
        const std::optional<quint64> fieldBytes = type ? fieldSize(*type) : std::nullopt;
        if (!fieldBytes)
            return std::nullopt;
        if (values)
            record.values << fieldValue(*type, bytes->constData() + content, m_encoding);
        record.types << *type;
        content += *fieldBytes;
        if (content > *size)
            return std::nullopt;
    }
    // The fields must fill the payload exactly. For header 03 01 0F, the payload must be 3 + 1 + 1
    // = 5 bytes.
    if (content != *size)
        return std::nullopt;
    return record;
}

SqlitePages::Roots SqlitePages::unreferencedRoots()
{
    // Both arrays are indexed by page number, hence `m_pages + 1` bits.
    QBitArray notTree(int(m_pages) + 1);
    QBitArray referenced(int(m_pages) + 1);
    // The free list: trunk pages, each naming leaves.
    quint32 trunk = m_freeTrunk;
    // The walk stops at an out-of-range trunk, a trunk already seen, or after `m_pages` steps, so
    // a looping list ends.
    for (quint32 steps = 0; trunk >= 2 && trunk <= m_pages && !notTree.testBit(int(trunk)) && steps < m_pages;
         ++steps) {
        notTree.setBit(int(trunk));
        const std::optional<Page> page = readPage(trunk);
        if (!page)
            break;
        // A trunk holds the next trunk at 0, its leaf count at 4 and the leaf numbers from 8. Leaf
        // reads stay within the usable bytes.
        const quint32 leaves = u32(page->bytes, 4);
        for (quint32 i = 0; i < leaves && 8 + 4 * qsizetype(i) + 4 <= qsizetype(m_usable); ++i) {
            const quint32 leaf = u32(page->bytes, 8 + 4 * qsizetype(i));
            if (leaf >= 2 && leaf <= m_pages)
                notTree.setBit(int(leaf));
        }
        trunk = u32(page->bytes, 0);
    }
    // Pointer-map pages of a file that vacuums itself: page 2, and one
    // after each stretch of pages the one before maps.
    if (m_autoVacuum)
        for (quint64 map = 2; map <= m_pages; map += m_usable / 5 + 1)
            notTree.setBit(int(map));
    QList<std::pair<quint32, bool>> trees; // with whether it is a table's
    for (quint32 number = 1; number <= m_pages; ++number) {
        if (notTree.testBit(int(number)))
            continue;
        std::optional<Page> page = readPage(number);
        // Pages that do not parse as tree pages are passed over, neither roots nor parents.
        if (!page || !parseTreePage(*page))
            continue;
        // Only interior pages mark children. An interior page whose children do not parse is
        // dropped entirely.
        if (page->type == kTableInterior || page->type == kIndexInterior) {
            const std::optional<QList<quint32>> below = children(*page);
            if (!below)
                continue;
            for (const quint32 child : *below)
                referenced.setBit(int(child));
        }
        trees.append({number, page->type == kTableInterior || page->type == kTableLeaf});
    }
    Roots roots;
    // A root is a parsed tree page that no interior page names, page 1 aside.
    for (const auto &[number, table] : std::as_const(trees))
        if (number != 1 && !referenced.testBit(int(number)))
            (table ? roots.tables : roots.indexes) << number;
    return roots;
}

SqlitePages::Walk SqlitePages::walkTable(quint32 root, bool values, const std::function<bool(const Record &)> &each)
{
    Walk walk;
    QSet<quint32> seen;
    // Depth first, children in key order: the stack holds them reversed.
    QList<std::pair<quint32, int>> stack{{root, 0}};
    while (!stack.isEmpty()) {
        const auto [number, depth] = stack.takeLast();
        // A page reached twice, through a shared child or a cycle, or too deep, is skipped and the
        // walk is marked incomplete.
        if (seen.contains(number) || depth > kDeepest) {
            walk.whole = false;
            continue;
        }
        seen.insert(number);
        std::optional<Page> page = readPage(number);
        if (!page || !parseTreePage(*page) || (page->type != kTableInterior && page->type != kTableLeaf)) {
            walk.whole = false;
            continue;
        }
        if (page->type == kTableInterior) {
            const std::optional<QList<quint32>> below = children(*page);
            if (!below) {
                walk.whole = false;
                continue;
            }
            // Children are pushed in reverse so that the left-most is popped first, giving key
            // order.
            for (auto child = below->crbegin(); child != below->crend(); ++child)
                stack.append({*child, depth + 1});
            continue;
        }
        for (int cell = 0; cell < page->cells; ++cell) {
            const std::optional<Record> record = leafRecord(*page, cell, values);
            // A damaged cell is skipped, and the page's other cells are still read.
            if (!record) {
                walk.whole = false;
                continue;
            }
            ++walk.records;
            // Stopping early returns the counts so far; `whole` covers only the pages reached.
            if (!each(*record))
                return walk;
        }
    }
    return walk;
}

bool SqlitePages::clearListOfTables(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    // The 100-byte file header, then page 1's eight-byte leaf header.
    QByteArray header = file.read(108);
    if (header.size() < 108 || !header.startsWith(QByteArray("SQLite format 3", 16)))
        return false;
    const quint32 size = u16(header, 16);
    const quint32 usable = (size == 1 ? 65536 : size) - quint8(header[20]);
    // Offsets 18 and 19 are the write and read format versions; 1 selects the rollback journal.
    header[18] = header[19] = 1;           // rollback journal, not the write-ahead log
    std::memset(header.data() + 32, 0, 8); // no free list: new pages go at the end
    std::memset(header.data() + 52, 0, 4); // no pointer-map pages to keep
    std::memset(header.data() + 64, 0, 4); // nor incremental vacuum
    // An empty table leaf: no free block, no cells, and the content area starting at the end of
    // the usable bytes. With 65536 usable bytes, both content bytes are 0, which reads back as
    // 65536.
    const char leaf[8] = {char(kTableLeaf), 0, 0, 0, 0, char((usable >> 8) & 0xff), char(usable & 0xff), 0};
    std::memcpy(header.data() + 100, leaf, sizeof leaf);
    // Only these 108 bytes are rewritten. The rest of page 1, including old cell bytes beyond the
    // zero cell count, stays as it was.
    return file.seek(0) && file.write(header) == header.size() && file.flush();
}
