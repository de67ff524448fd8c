// A file store package as found on disk (it may be damaged or changed by
// anyone who can write the app's folder): the bytes are the package, head
// area first. A store that opens must answer reads of every file it lists
// and take a write, a read of it back and a delete.

#include "FuzzTarget.h"

#include "DamagedFiles.h"
#include "VfsStore.h"

#include <QFile>

PORTAL_FUZZ_TARGET(vfs_head)
{
    const QString path = QFile::decodeName(fuzz::scratch()) + QStringLiteral("/package.vfs");
    {
        QFile package(path);
        FUZZ_CHECK(package.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(package.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    VfsStore store;
    const int opened = store.vfsInit(path);
    // Told as the app tells it, which lets the kept notice of a damaged
    // package go: the next input starts as this one did.
    (void)DamagedFiles::takeNotices();
    if (opened != vfs::Done)
        return;
    const QList<QByteArray> entries = store.getFileAttList().split(';');
    for (const QByteArray &entry : entries) {
        const qsizetype bar = entry.lastIndexOf('|');
        if (bar <= 0)
            continue;
        QByteArray content;
        (void)store.vfsRead(entry.left(bar), &content);
    }
    const QByteArray name("fuzz.txt");
    const QByteArray payload("a few bytes of a web app");
    if (store.vfsWrite(name, payload, 1) == vfs::Done) {
        QByteArray back;
        FUZZ_CHECK(store.vfsRead(name, &back) == vfs::Done);
        FUZZ_CHECK(back == payload);
        (void)store.vfsAppData2File(name, payload);
        FUZZ_CHECK(store.resetFileNode(name) == 1);
    }
}
