#pragma once

// What the file store's tests share: data of a known pattern and a store's
// files as it reads them.

#include "AppConfig.h"
#include "VfsStore.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>

namespace vfstest {

using Files = std::map<QByteArray, QByteArray>;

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
