#pragma once

// What the file store's tests share: data of a known pattern and a store's
// files as it reads them.

#include "VfsStore.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <map>

namespace vfstest {

using Files = std::map<QByteArray, QByteArray>;

inline QByteArray patterned(qint64 size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(seed + i % 23);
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
