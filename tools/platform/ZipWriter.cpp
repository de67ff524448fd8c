/*
 * Builds zip archives through minizip from entries that the add methods only collect. `write`
 * opens a new archive at a path, passes each entry to `writeEntry` in the order it was added, and
 * then closes the archive. `fileInfo` gives every entry the same timestamp, and puts a Unix mode
 * chosen by kind in the high 16 bits of the external attributes. Entries with a forged size or CRC
 * are written stored and raw, so those values reach the headers unchanged. `bytes` builds the
 * archive in a temporary folder and reads it back.
 */
#include "ZipWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <minizip/zip.h>
#include <zlib.h>

#include <sys/stat.h>

namespace testplatform {

namespace {

// Unix host, zip 3.0: the external attributes hold the file mode.
constexpr uLong kVersionMadeBy = (3u << 8) | 30u;
// General-purpose flag bit 11 tells readers the entry name is UTF-8, matching the `toUtf8`
// conversion in `writeEntry`.
constexpr uLong kUtf8NameFlag = 1u << 11;

zip_fileinfo fileInfo(ZipWriter::Kind kind)
{
    zip_fileinfo info{};
    info.tmz_date.tm_year = 2026;
    info.tmz_date.tm_mon = 0; // January
    info.tmz_date.tm_mday = 1;
    info.tmz_date.tm_hour = 8;
    switch (kind) {
    case ZipWriter::Kind::File:
        // The mode fills the upper half of the field: S_IFREG|0644 is 0100644 octal, which is
        // 0x81A4, so the stored value is 0x81A40000.
        info.external_fa = uLong(S_IFREG | 0644) << 16;
        break;
    case ZipWriter::Kind::Directory:
        info.external_fa = (uLong(S_IFDIR | 0755) << 16) | 0x10; // and the DOS folder bit
        break;
    case ZipWriter::Kind::Symlink:
        info.external_fa = uLong(S_IFLNK | 0777) << 16;
        break;
    }
    return info;
}

bool writeEntry(zipFile zip, const ZipWriter::Entry &entry)
{
    const QByteArray name = entry.name.toUtf8();
    const zip_fileinfo info = fileInfo(entry.kind);
    const bool forged = entry.forgedSize || entry.forgedCrc;
    // Only plain files with compress set and nothing forged are deflated. Directories, links and
    // forged entries are stored as method 0, so a forged entry's bytes are exactly `entry.data`.
    const int method = (entry.compress && !forged && entry.kind == ZipWriter::Kind::File) ? Z_DEFLATED : 0;
    const int level = method == Z_DEFLATED ? Z_DEFAULT_COMPRESSION : 0;
    // The raw flag for forged entries stops minizip from computing size and CRC itself; they are
    // supplied when the entry is closed. -MAX_WBITS asks for the headerless deflate stream that
    // zip uses.
    if (zipOpenNewFileInZip4_64(zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, method, level,
                                forged ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                kVersionMadeBy, kUtf8NameFlag, 0) != ZIP_OK)
        return false;
    if (!entry.data.isEmpty() &&
        zipWriteInFileInZip(zip, entry.data.constData(), unsigned(entry.data.size())) != ZIP_OK) {
        // The entry is closed before returning, so the handle is in a state `zipClose` in `write`
        // can still finish.
        zipCloseFileInZip(zip);
        return false;
    }
    if (forged) {
        // Each forged field falls back to the true value when unset, so forging only the CRC keeps
        // the real size.
        const quint32 crc = entry.forgedCrc.value_or(
            quint32(crc32(0, reinterpret_cast<const Bytef *>(entry.data.constData()), uInt(entry.data.size()))));
        const quint64 size = entry.forgedSize.value_or(quint64(entry.data.size()));
        return zipCloseFileInZipRaw64(zip, size, crc) == ZIP_OK;
    }
    return zipCloseFileInZip(zip) == ZIP_OK;
}

} // namespace

ZipWriter &ZipWriter::addDirectory(const QString &name)
{
    return addEntry({name, Kind::Directory, {}, false, {}, {}});
}

ZipWriter &ZipWriter::addFile(const QString &name, const QByteArray &data, bool compress)
{
    return addEntry({name, Kind::File, data, compress, {}, {}});
}

ZipWriter &ZipWriter::addSymlink(const QString &name, const QString &target)
{
    return addEntry({name, Kind::Symlink, target.toUtf8(), false, {}, {}});
}

ZipWriter &ZipWriter::addEntry(const Entry &entry)
{
    m_entries.append(entry);
    return *this;
}

bool ZipWriter::write(const QString &path) const
{
    // The old file is removed first, so a failed open does not leave an earlier package at the
    // path.
    QFile::remove(path);
    const QByteArray nativePath = QFile::encodeName(path);
    zipFile zip = zipOpen64(nativePath.constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const Entry &entry : m_entries) {
        if (!writeEntry(zip, entry)) {
            ok = false;
            break;
        }
    }
    // `zipClose` is called before `ok` is tested, so the handle is closed even after a failed
    // entry; the result is false if either step failed.
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    return ok;
}

QByteArray ZipWriter::bytes() const
{
    // The temporary folder and the archive in it are deleted when `dir` leaves scope, after
    // `readAll` has copied the bytes.
    QTemporaryDir dir;
    if (!dir.isValid())
        return {};
    const QString path = dir.filePath(QStringLiteral("package.zip"));
    if (!write(path))
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace testplatform
