// A sub-app package: the bytes as a zip file, unpacked with small limits.
// Whatever the central directory says, nothing may land outside the folder
// it is unpacked in.

#include "FuzzTarget.h"

#include "KZZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

PORTAL_FUZZ_TARGET(zip_directory)
{
    const QString scratch = QFile::decodeName(fuzz::scratch());
    const QString zipPath = scratch + QStringLiteral("/package.zip");
    const QString destination = scratch + QStringLiteral("/unpacked");
    QDir(destination).removeRecursively();
    QDir().mkpath(destination);
    {
        QFile zip(zipPath);
        FUZZ_CHECK(zip.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(zip.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    KZZipArchive::Limits limits;
    limits.maxEntries = 64;
    limits.maxTotalBytes = 1 << 20;
    limits.ratioExemptBytes = 64 * 1024;
    const KZZipArchive::Result result = KZZipArchive::unzipFile(zipPath, destination, limits);
    if (result.ok && !result.topFolder.isEmpty())
        FUZZ_CHECK(QFileInfo(result.topFolder).canonicalFilePath().startsWith(destination + QLatin1Char('/')));
    // Only the package and the destination in the scratch folder, and no
    // link below the destination.
    const QStringList top = QDir(scratch).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    FUZZ_CHECK(top.size() == 2);
    QDirIterator walk(destination, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo entry(walk.next());
        FUZZ_CHECK(!entry.isSymLink());
        FUZZ_CHECK(entry.absoluteFilePath().startsWith(destination + QLatin1Char('/')));
    }
    QDir(destination).removeRecursively();
}
