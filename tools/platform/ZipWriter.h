#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace testplatform {

// Builds zip packages with minizip: the demo web apps the platform serves and
// the fixtures of tests, hostile ones included (any entry name, link entries,
// forged sizes and checksums). Every entry carries the same fixed date, so
// the same entries give the same bytes.
class ZipWriter {
public:
    enum class Kind { File, Directory, Symlink };

    struct Entry {
        QString name; // written as given, UTF-8
        Kind kind = Kind::File;
        QByteArray data; // file content, or a link's target
        bool compress = true;
        // Written stored and raw with these values in the headers instead of
        // the true ones.
        std::optional<quint64> forgedSize;
        std::optional<quint32> forgedCrc;
    };

    ZipWriter &addDirectory(const QString &name);
    ZipWriter &addFile(const QString &name, const QByteArray &data, bool compress = true);
    ZipWriter &addSymlink(const QString &name, const QString &target);
    ZipWriter &addEntry(const Entry &entry);

    const QList<Entry> &entries() const { return m_entries; }

    // Writes the package to the file, replacing it; false on any error.
    bool write(const QString &path) const;
    // The package's bytes; empty on error.
    QByteArray bytes() const;

private:
    QList<Entry> m_entries;
};

} // namespace testplatform
