/*
 * Implements AtomicFile::write by writing to a temporary sibling and renaming it over the target,
 * returning the failing step and errno text.
 */
#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

QString reason(const char *step, const QString &path)
{
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(step), path, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

std::optional<QString> write(const QString &path, const QByteArray &bytes, unsigned mode, Sync sync)
{
    // mkstemp replaces XXXXXX with unique characters and creates the file exclusively. Keeping it
    // beside the target keeps the rename on one filesystem.
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return reason("cannot make a temporary file beside", path);
    const QString temporaryName = QFile::decodeName(temporary);
    // Formats the reason before close and unlink so that errno still belongs to the failing step.
    auto fail = [&](const char *step) {
        const QString why = reason(step, temporaryName);
        ::close(fd);
        ::unlink(temporary.constData());
        return why;
    };
    qsizetype written = 0;
    while (written < bytes.size()) {
        // Loops over short writes and retries EINTR; a zero-byte write counts as failure rather
        // than looping forever.
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot write");
        written += n;
    }
    // The mode is set before the rename, so the final name never carries the temporary's mode.
    if (::fchmod(fd, mode_t(mode)) != 0)
        return fail("cannot set the mode of");
    if (sync == Sync::Yes && ::fsync(fd) != 0)
        return fail("cannot sync");
    // The descriptor is gone after close, even on failure, so fail() cannot be used here.
    if (::close(fd) != 0) {
        const QString why = reason("cannot close", temporaryName);
        ::unlink(temporary.constData());
        return why;
    }
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const QString why = reason("cannot rename over", path);
        ::unlink(temporary.constData());
        return why;
    }
    if (sync == Sync::No)
        return std::nullopt;
    // The rename itself reaches the disk with the folder.
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return std::nullopt;
}

} // namespace AtomicFile
