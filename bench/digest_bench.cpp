// Digest throughput, the sides alternated round by round: our SM3 beside
// OpenSSL's on the same buffers, and the file MD5 (read through the file
// system in its chunks) beside a plain reader of the same file in 64 KiB
// reads into OpenSSL's MD5. Every digest is checked against the other side's.

#include "FileMD5Hash.h"
#include "SideBySide.h"
#include "sm3.h"

#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Fills a buffer of the given size from a Mersenne Twister seeded with that size, keeping each
// output's low byte, so every run and both sides of a comparison see the same bytes for the same
// size.
std::vector<unsigned char> randomBytes(std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    std::mt19937 random(static_cast<unsigned>(size));
    for (unsigned char &b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

// Turns raw digest bytes into the lowercase hex text that QByteArray::toHex gives, so the plain
// reader's result can be compared as a string with the file MD5's.
QString hex(const unsigned char *bytes, unsigned length)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), int(length)).toHex());
}

// The same work repeated until it takes a few milliseconds, so one round is
// not a single clock tick.
int repeatsFor(std::size_t size)
{
    // Sixteen MiB divided by the buffer size, at least one: 16 KiB gives 1024 repeats, 1 MiB gives
    // 16, 4 KiB gives 4096.
    return int(std::max<std::size_t>(1, (16u << 20) / size));
}

void compareSm3(std::size_t size, const char *label, int roundCount)
{
    const auto input = randomBytes(size);
    EVP_MD *md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    const int repeats = repeatsFor(size);
    unsigned char ours[32];
    unsigned char theirs[EVP_MAX_MD_SIZE];
    // EVP_Digest sets this on each call; it stays 0 if OpenSSL's side never completed a digest,
    // and then the length check below fails.
    unsigned length = 0;
    const std::string path = std::string("SM3 ") + label;
    const bench::Rounds rounds = bench::alternate(
        path, roundCount,
        [&]() -> std::optional<double> {
            return bench::timed([&] {
                for (int i = 0; i < repeats; ++i)
                    sm3_digest(input.data(), static_cast<int>(input.size()), ours);
                return true;
            });
        },
        [&]() -> std::optional<double> {
            return bench::timed([&] {
                for (int i = 0; i < repeats; ++i)
                    if (EVP_Digest(input.data(), input.size(), theirs, &length, md, nullptr) != 1)
                        return false;
                return true;
            });
        });
    EVP_MD_free(md);
    // Compared once, after all rounds, because both lambdas leave their last digest in these
    // buffers; 32 is the SM3 digest length.
    if (length != 32 || std::memcmp(ours, theirs, 32) != 0)
        bench::fail(path, "the digests differ");
    // Each round times `repeats` digests, so seconds per round times 1000 / repeats gives
    // milliseconds per digest; with 16 repeats the factor is 62.5.
    bench::report(path, "OpenSSL SM3", rounds, {"ms", 1000.0 / repeats}, bench::Ratio::SpeedOfOurs, 0.9,
                  std::string("SM3 of one ") + label + " buffer in memory, beside OpenSSL's SM3 of the same buffer");
}

std::optional<QString> plainFileMd5(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
    // Static storage keeps the 64 KiB buffer off the stack and shares it between calls.
    static char buffer[64 * 1024];
    // Stops at end of file, where read returns 0; a negative return clears ok, which also ends the
    // loop.
    for (ssize_t n; ok && (n = ::read(fd, buffer, sizeof buffer)) != 0;)
        ok = n > 0 && EVP_DigestUpdate(ctx, buffer, std::size_t(n)) == 1;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    EVP_MD_CTX_free(ctx);
    ::close(fd);
    // Returns a digest only if opening, every read and update, and finalising all succeeded.
    return ok ? std::optional<QString>(hex(digest, length)) : std::nullopt;
}

void compareFileMd5(std::size_t size, const char *label, const QTemporaryDir &dir, int roundCount)
{
    const auto input = randomBytes(size);
    // The size in the file name keeps the 4 KiB and 1 MiB inputs apart in the shared folder.
    const QString path = dir.filePath(QStringLiteral("input%1").arg(size));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char *>(input.data()), qint64(input.size())) != qint64(input.size()))
        bench::fail("file MD5", "cannot write the input file");
    file.close();
    const int repeats = repeatsFor(size);
    std::optional<QString> ours, theirs;
    const std::string name = std::string("file MD5 ") + label;
    const bench::Rounds rounds = bench::alternate(
        name, roundCount,
        [&]() -> std::optional<double> {
            return bench::timed([&] {
                for (int i = 0; i < repeats; ++i)
                    if (!(ours = FileMD5Hash::computeMD5HashOfFileInPath(path)))
                        return false;
                return true;
            });
        },
        [&]() -> std::optional<double> {
            return bench::timed([&] {
                for (int i = 0; i < repeats; ++i)
                    if (!(theirs = plainFileMd5(QFile::encodeName(path))))
                        return false;
                return true;
            });
        });
    // Checks the last digest each side produced against the other's.
    if (*ours != *theirs)
        bench::fail(name, "the digests differ");
    bench::report(name, "read() + OpenSSL MD5", rounds, {"ms", 1000.0 / repeats}, bench::Ratio::SpeedOfOurs, 0,
                  std::string("MD5 of a ") + label +
                      " file, beside plain read() in 64 KiB pieces into OpenSSL's MD5 of the same file");
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = bench::roundsArgument(argc, argv, 9);
    compareSm3(16 << 10, "16 KiB", rounds);
    compareSm3(1 << 20, "1 MiB", rounds);
    // Both file comparisons write their inputs here; the folder is removed when main returns.
    QTemporaryDir dir;
    compareFileMd5(4 << 10, "4 KiB", dir, rounds);
    compareFileMd5(1 << 20, "1 MiB", dir, rounds);
    return 0;
}
