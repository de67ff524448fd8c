/*
 * Checks FileMD5Hash against QCryptographicHash. It covers file digests for sizes around 4096
 * bytes, an empty file, unreadable paths that give std::nullopt, and md5 of text hashing the UTF-8
 * bytes.
 */
#include "FileMD5Hash.h"
#include "AppPaths.h"
#include "TestKit.h"

#include <QCryptographicHash>

#include <random>

namespace {
class FileMD5HashTest : public FreshHomeTest {};
} // namespace

TEST_F(FileMD5HashTest, FileDigestMatchesAcrossChunkBoundaries)
{
    // A fixed seed gives the same file contents on every run.
    std::mt19937 random(7);
    // Sizes around 4096 are the boundaries the test name refers to: empty, one byte, one under,
    // exactly at and one over 4096, and 3*4096+17 = 12305 for several whole blocks plus a tail.
    for (const qsizetype size : {0, 1, 4095, 4096, 4097, 3 * 4096 + 17}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &b : bytes)
            b = static_cast<char>(random());
        const QString path = AppPaths::tmp() + QStringLiteral("/file-%1").arg(size);
        ASSERT_TRUE(TestKit::writeFile(path, bytes));
        SCOPED_TRACE(size);
        EXPECT_EQ(FileMD5Hash::computeMD5HashOfFileInPath(path),
                  QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
    }
}

TEST_F(FileMD5HashTest, EmptyFileHasTheDigestOfNoBytes)
{
    const QString path = AppPaths::tmp() + QStringLiteral("/empty");
    ASSERT_TRUE(TestKit::writeFile(path, QByteArray()));
    EXPECT_EQ(FileMD5Hash::computeMD5HashOfFileInPath(path), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

TEST_F(FileMD5HashTest, UnreadablePathsGiveNoDigest)
{
    EXPECT_EQ(FileMD5Hash::computeMD5HashOfFileInPath(AppPaths::tmp() + QStringLiteral("/missing")), std::nullopt);
    // A directory and an empty path both count as unreadable.
    EXPECT_EQ(FileMD5Hash::computeMD5HashOfFileInPath(AppPaths::tmp()), std::nullopt);
    EXPECT_EQ(FileMD5Hash::computeMD5HashOfFileInPath(QString()), std::nullopt);
}

TEST_F(FileMD5HashTest, TextDigestIsOfTheUtf8Bytes)
{
    const std::pair<const char *, const char *> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {"中文", "a7bac2239fcdcb3a067903d8077c4a07"},
    };
    // The non-ASCII case fixes the encoding: its digest is that of the UTF-8 bytes, not of another
    // encoding of the same text.
    for (const auto &[text, digest] : cases)
        EXPECT_EQ(FileMD5Hash::md5(QString::fromUtf8(text)), QLatin1String(digest)) << text;
}
