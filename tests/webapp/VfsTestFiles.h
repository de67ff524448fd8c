#pragma once

// What the file store's tests share: data of a known pattern and a store's
// files as it reads them.

#include "VfsStore.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace vfstest {

using Files = std::map<QByteArray, QByteArray>;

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
