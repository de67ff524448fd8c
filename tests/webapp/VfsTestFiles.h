#pragma once

// What the file store's tests share: data of a known pattern and a store's
// files as it reads them.

#include "AppConfig.h"
#include "VfsStore.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <vector>

namespace vfstest {

using Files = std::map<QByteArray, QByteArray>;

inline constexpr qint64 kMiB = 1024 * 1024;

// A record of the package's head, read independently of the store's code.
struct Record {
    QByteArray name; // without the leading spaces
    qint64 offset = -1;
    qint64 capacity = -1;
    qint64 length = -1;
    bool operator==(const Record &) const = default;
};

inline void PrintTo(const Record &r, std::ostream *out)
{
    *out << "{" << r.name.toStdString() << ", " << r.offset << ", " << r.capacity << ", " << r.length << "}";
}

// The key of the package's byte scrambling, and the scrambling itself (an
// involution: zero bytes and the key's own stay as they are).
inline unsigned char testKey()
{
    unsigned char key = 0;
    for (const char c : AppConfig::shared().vfsScramblePhrase().toUtf8())
        key ^= static_cast<unsigned char>(c);
    return key;
}

inline QByteArray flip(QByteArray bytes)
{
    const unsigned char key = testKey();
    for (char &c : bytes)
        if (c != 0 && static_cast<unsigned char>(c) != key)
            c = char(static_cast<unsigned char>(c) ^ key);
    return bytes;
}

// seed + i % 23 at byte i. The tests ask for gigabytes of it: the first
// period is written and then copied over in doubling runs, not byte by byte
// through QByteArray's checked operator[].
inline QByteArray patterned(qint64 size, char seed)
{
    constexpr qint64 kPeriod = 23;
    QByteArray data(size, Qt::Uninitialized);
    char *out = data.data();
    for (qint64 i = 0; i < std::min(size, kPeriod); ++i)
        out[i] = char(seed + i);
    for (qint64 filled = kPeriod; filled < size; filled *= 2)
        std::memcpy(out + filled, out, size_t(std::min(filled, size - filled)));
    return data;
}

// A package laid out by hand with records of any numbers, the others free:
// each record's data written at its offset, scrambled, and the rest of the
// package's size bytes a hole (zeros, as the store reads a file of zeros).
struct LaidRecord {
    int index = 0;
    QByteArray name;
    qint64 offset = 0;
    qint64 capacity = 0;
    qint64 length = 0;
    QByteArray data; // the first bytes of the file's
};

inline bool layRecords(const QString &path, const std::vector<LaidRecord> &records, qint64 size)
{
    QByteArray head;
    for (int i = 0; i < 64; ++i)
        head +=
            QByteArray(103, ' ') + "?" + QByteArray(7, ' ') + "0" + QByteArray(7, ' ') + "0" + QByteArray(7, ' ') + "0";
    for (const LaidRecord &record : records) {
        QByteArray text = QByteArray(104 - record.name.size(), ' ') + record.name;
        for (const qint64 n : {record.offset, record.capacity, record.length})
            text += QByteArray::number(n).rightJustified(8, ' ');
        head.replace(record.index * 128, 128, text);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(flip(head)) != head.size())
        return false;
    for (const LaidRecord &record : records)
        if (!file.seek(record.offset) || file.write(flip(record.data)) != record.data.size())
            return false;
    return file.resize(size);
}

inline Files filesOf(VfsStore &store)
{
    Files files;
    for (int i = 0; i < store.list().count(); ++i) {
        const VfsFileNode &node = store.list().at(i);
        if (node.isFree())
            continue;
        QByteArray data;
        EXPECT_EQ(store.vfsRead(node.plainName(), &data), vfs::Done) << node.plainName().toStdString();
        files[node.plainName()] = data;
    }
    return files;
}

} // namespace vfstest
