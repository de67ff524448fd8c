// Packages whose central directory says something other than their bytes, or
// than the unpacker can follow: each is refused as a whole, on one thread and
// on several, and the bombs among them before a byte is written.

#include "KZZipArchive.h"
#include "TestKit.h"
#include "ZipWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace {

using testplatform::ZipWriter;

quint32 u16(const QByteArray &zip, qsizetype at)
{
    return quint32(quint8(zip[at])) | quint32(quint8(zip[at + 1])) << 8;
}

quint32 u32(const QByteArray &zip, qsizetype at)
{
    return u16(zip, at) | u16(zip, at + 2) << 16;
}

void put16(QByteArray &zip, qsizetype at, quint32 value)
{
    zip[at] = char(value);
    zip[at + 1] = char(value >> 8);
}

void put32(QByteArray &zip, qsizetype at, quint32 value)
{
    put16(zip, at, value & 0xffff);
    put16(zip, at + 2, value >> 16);
}

qsizetype endRecord(const QByteArray &zip)
{
    return zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
}

// The offsets of the central directory's headers, in order.
QList<qsizetype> centralHeaders(const QByteArray &zip)
{
    const qsizetype end = endRecord(zip);
    QList<qsizetype> headers;
    qsizetype at = u32(zip, end + 16);
    for (quint32 i = 0; i < u16(zip, end + 10); ++i) {
        headers << at;
        at += 46 + u16(zip, at + 28) + u16(zip, at + 30) + u16(zip, at + 32);
    }
    return headers;
}

QByteArray nameAt(const QByteArray &zip, qsizetype header)
{
    return zip.mid(header + 46, u16(zip, header + 28));
}

// A top folder with a description and a page, as an app's package has.
ZipWriter smallApp()
{
    ZipWriter zip;
    zip.addDirectory(QStringLiteral("top/"))
        .addFile(QStringLiteral("top/config.xml"), "<widget><appid>shape.app</appid></widget>")
        .addFile(QStringLiteral("top/index.html"), "<html></html>");
    return zip;
}

// Bytes deflate cannot shrink.
QByteArray noise(int size, unsigned seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 random(seed);
    for (char &b : bytes)
        b = char(random());
    return bytes;
}

struct ShapeCase {
    const char *name;
    std::function<QByteArray()> package;
    // What the refusal says.
    const char *error;
    // Refused on the directory alone: not a folder made, not a byte written.
    bool beforeAnyWrite;
};

void PrintTo(const ShapeCase &row, std::ostream *out)
{
    *out << row.name;
}

const ShapeCase kShapes[] = {
    // The end record counts 2 of the directory's 23 entries: the rest, the
    // page among them, would not be unpacked.
    {"EndRecordCountsFewer",
     [] {
         ZipWriter writer = smallApp();
         for (int i = 0; i < 20; ++i)
             writer.addFile(QStringLiteral("top/f%1.txt").arg(i), "f");
         QByteArray zip = writer.bytes();
         const qsizetype end = endRecord(zip);
         put16(zip, end + 8, 2);
         put16(zip, end + 10, 2);
         return zip;
     },
     "end record does not match its directory", true},
    // bzip2, which the unpacker does not inflate: it would be copied raw.
    {"UnsupportedMethod",
     [] {
         ZipWriter writer = smallApp();
         writer.addFile(QStringLiteral("top/packed.bin"), "BZh91AY&SY not really", false);
         QByteArray zip = writer.bytes();
         for (const qsizetype header : centralHeaders(zip)) {
             if (nameAt(zip, header) == "top/packed.bin") {
                 put16(zip, header + 10, 12);
                 put16(zip, u32(zip, header + 42) + 8, 12);
             }
         }
         return zip;
     },
     "compression method 12 is not supported", true},
    {"OneNameTwice",
     [] {
         ZipWriter writer = smallApp();
         writer.addFile(QStringLiteral("top/index.html"), "<html>second</html>");
         return writer.bytes();
     },
     "two entries name", true},
    // Two names of invalid UTF-8 that both decode to "top/a\uFFFD.js".
    {"NamesAlikeOnceDecoded",
     [] {
         ZipWriter writer = smallApp();
         writer.addFile(QStringLiteral("top/aX.js"), "first").addFile(QStringLiteral("top/aY.js"), "second");
         QByteArray zip = writer.bytes();
         zip.replace("top/aX.js", "top/a\xff.js");
         zip.replace("top/aY.js", "top/a\xfe.js");
         return zip;
     },
     "two entries name", true},
    // 16 MiB of zeros (about 1,000 times its 16 KB) beside enough noise that
    // the package as a whole expands only about 100 times.
    {"BombEntryPaddedWithNoise",
     [] {
         ZipWriter writer = smallApp();
         writer.addFile(QStringLiteral("top/bomb.bin"), QByteArray(16 << 20, '\0'))
             .addFile(QStringLiteral("top/noise.bin"), noise(160 * 1024, 3), false);
         return writer.bytes();
     },
     "refused entry \"top/bomb.bin\": it expands", true},
    // 64 directory entries share the data of one local header: 64 MiB from
    // about 8 KB. Each entry alone expands some 130 times; the shared bytes
    // count once.
    {"ManyEntriesOnOneLocalHeader",
     [] {
         ZipWriter writer = smallApp();
         const QByteArray data = noise(7 * 1024, 5) + QByteArray((1 << 20) - 7 * 1024, '\0');
         for (int i = 0; i < 64; ++i)
             writer.addFile(QStringLiteral("top/z%1.bin").arg(i, 2, 10, QLatin1Char('0')), data);
         QByteArray zip = writer.bytes();
         qsizetype first = -1;
         for (const qsizetype header : centralHeaders(zip)) {
             if (!nameAt(zip, header).startsWith("top/z"))
                 continue;
             if (first < 0)
                 first = qsizetype(u32(zip, header + 42));
             put32(zip, header + 42, quint32(first));
         }
         return zip;
     },
     "refused package: it expands", true},
    // Declares 1 MiB and inflates to 4 MiB: never more than the declared
    // size is written, and the entry is refused.
    {"EntryInflatesPastItsDeclaredSize",
     [] {
         ZipWriter writer = smallApp();
         writer.addFile(QStringLiteral("top/lie.bin"), noise(64 * 1024, 7) + QByteArray(4 << 20, 'l'));
         QByteArray zip = writer.bytes();
         for (const qsizetype header : centralHeaders(zip)) {
             if (nameAt(zip, header) == "top/lie.bin") {
                 put32(zip, header + 24, 1 << 20);
                 put32(zip, u32(zip, header + 42) + 22, 1 << 20);
             }
         }
         return zip;
     },
     "top/lie.bin", false},
};

class PackageShape : public ::testing::TestWithParam<ShapeCase> {};

} // namespace

TEST_P(PackageShape, IsRefusedAsAWhole)
{
    const ShapeCase &row = GetParam();
    QTemporaryDir dir;
    const QString zip = dir.filePath(QStringLiteral("p.zip"));
    ASSERT_TRUE(TestKit::writeFile(zip, row.package()));
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const QString out = dir.filePath(QStringLiteral("out%1").arg(threads));
        ASSERT_TRUE(QDir().mkpath(out));
        const KZZipArchive::Result result = KZZipArchive::unzipFile(zip, out, {}, threads);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.error.contains(QLatin1String(row.error))) << result.error.toStdString();
        if (row.beforeAnyWrite) {
            EXPECT_TRUE(QDir(out).isEmpty()) << "refused before a folder is made";
        }
        // Whatever was written before the refusal is held to the sizes the
        // directory declares.
        const QFileInfo lie(out + QStringLiteral("/top/lie.bin"));
        if (lie.exists()) {
            EXPECT_LE(lie.size(), 1 << 20);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Packages, PackageShape, ::testing::ValuesIn(kShapes), TestKit::RowName());

// The same package, well formed, unpacks: the shapes above are refused for
// what was changed in them, not for what they hold.
TEST(PackageShapeBase, TheUnchangedPackagesUnpack)
{
    QTemporaryDir dir;
    ZipWriter writer = smallApp();
    for (int i = 0; i < 20; ++i)
        writer.addFile(QStringLiteral("top/f%1.txt").arg(i), "f");
    writer.addFile(QStringLiteral("top/aX.js"), "first").addFile(QStringLiteral("top/aY.js"), "second");
    writer.addFile(QStringLiteral("top/noise.bin"), noise(160 * 1024, 3), false);
    const QString zip = dir.filePath(QStringLiteral("p.zip"));
    ASSERT_TRUE(writer.write(zip));
    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    const KZZipArchive::Result result = KZZipArchive::unzipFile(zip, out);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/top/f19.txt")).isFile());
    EXPECT_EQ(TestKit::readFile(out + QStringLiteral("/top/aY.js")), "second");
}

// What is unpacked is the file that was opened (and digested): a package
// renamed into its path afterwards is not read.
TEST(PackageShapeBase, TheOpenedFileIsUnpackedWhateverTakesItsPath)
{
    QTemporaryDir dir;
    const QString zip = dir.filePath(QStringLiteral("p.zip"));
    ZipWriter digested = smallApp();
    digested.addFile(QStringLiteral("top/which.txt"), "digested");
    ASSERT_TRUE(digested.write(zip));
    const int fd = ::open(QFile::encodeName(zip).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ZipWriter swapped = smallApp();
    swapped.addFile(QStringLiteral("top/which.txt"), "swapped");
    const QString other = dir.filePath(QStringLiteral("other.zip"));
    ASSERT_TRUE(swapped.write(other));
    ASSERT_TRUE(QFile::remove(zip));
    ASSERT_TRUE(QFile::rename(other, zip));

    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    const KZZipArchive::Result result = KZZipArchive::unzipOpenFile(fd, out, {}, 4);
    ::close(fd);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(TestKit::readFile(out + QStringLiteral("/top/which.txt")), "digested");
}
