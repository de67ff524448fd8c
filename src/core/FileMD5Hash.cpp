/*
 * Computes MD5 digests through OpenSSL's EVP interface for a file given by path, for an already
 * open descriptor, and for a text. Each entry point opens an OpenSslErrorScope, takes a fresh
 * context from startDigest, feeds it bytes with EVP_DigestUpdate, and ends with finishDigest,
 * which turns the raw digest into lower-case hex. All contexts share one algorithm object, fetched
 * once per process.
 */
#include "FileMD5Hash.h"

#include "Logging.h"
#include "OpenSslErrorScope.h"

#include <QByteArray>
#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

// Size of the stack buffer that each read fills; the memory needed stays the same for any file
// size.
constexpr qint64 kChunkLength = 4096;

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// Fetched once: an implicit fetch on every init costs more than digesting a
// short text.
const EVP_MD *md5Algorithm()
{
    // Function-local static: the lambda runs once, even when several threads arrive together. If
    // the explicit fetch gives null, OpenSSL's built-in MD5 object is used instead.
    static const EVP_MD *const algorithm = [] {
        const EVP_MD *fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return fetched ? fetched : EVP_md5();
    }();
    return algorithm;
}

DigestContext startDigest()
{
    DigestContext ctx(EVP_MD_CTX_new());
    // A context that fails to initialise is dropped, so callers handle allocation failure and init
    // failure with one null check.
    if (ctx && EVP_DigestInit_ex(ctx.get(), md5Algorithm(), nullptr) != 1)
        ctx.reset();
    return ctx;
}

std::optional<QString> finishDigest(EVP_MD_CTX *ctx)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &length) != 1)
        return std::nullopt;
    // MD5's 16 bytes become 32 hex characters. fromRawData wraps the stack array without copying
    // it, and toHex builds its own copy before the array goes out of scope.
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(length)).toHex());
}

} // namespace

std::optional<QString> FileMD5Hash::computeMD5HashOfFileInPath(const QString &path)
{
    const OpenSslErrorScope clean;
    QFile file(path);
    // Unbuffered: each read goes straight into the chunk, with no second QFile buffer.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        KZLOG_WARN("cannot open {} for its digest: {}", path, file.errorString());
        return std::nullopt;
    }
    DigestContext ctx = startDigest();
    if (!ctx)
        return std::nullopt;
    char chunk[kChunkLength];
    for (;;) {
        const qint64 got = file.read(chunk, kChunkLength);
        if (got < 0) {
            KZLOG_WARN("cannot read {} for its digest: {}", path, file.errorString());
            return std::nullopt;
        }
        // A read of 0 bytes is end of file; an empty file gives the digest of no data.
        if (got == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), chunk, static_cast<size_t>(got)) != 1)
            return std::nullopt;
    }
    return finishDigest(ctx.get());
}

std::optional<QString> FileMD5Hash::computeMD5HashOfFile(int fd)
{
    const OpenSslErrorScope clean;
    DigestContext ctx = startDigest();
    if (!ctx)
        return std::nullopt;
    char chunk[kChunkLength];
    // at is the next offset to read, advanced by the bytes each pread returns, so the descriptor's
    // own offset is never moved.
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, chunk, size_t(kChunkLength), at);
        // An interrupted read consumed nothing, so the same offset is read again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            KZLOG_WARN("cannot read a package for its digest: {}", std::strerror(errno));
            return std::nullopt;
        }
        if (got == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), chunk, static_cast<size_t>(got)) != 1)
            return std::nullopt;
        at += got;
    }
    return finishDigest(ctx.get());
}

QString FileMD5Hash::md5(const QString &text)
{
    const OpenSslErrorScope clean;
    const QByteArray bytes = text.toUtf8();
    DigestContext ctx = startDigest();
    if (!ctx || EVP_DigestUpdate(ctx.get(), bytes.constData(), static_cast<size_t>(bytes.size())) != 1)
        return {};
    // Any failure here gives an empty string rather than nullopt.
    return finishDigest(ctx.get()).value_or(QString());
}
