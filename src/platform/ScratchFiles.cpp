#include "ScratchFiles.h"

#include "AppPaths.h"
#include "DamagedFiles.h"
#include "InstanceLock.h"
#include "Logging.h"
#include "ReservedNames.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// mkstemp's six characters (QTemporaryFile's too).
const QString kScratchSuffix = QStringLiteral("[A-Za-z0-9]{6}");

struct ScratchPlace {
    QString folder;
    QRegularExpression names;
};

bool isRealScratchFolder(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

QStringList ScratchFiles::removeStale(const InstanceLock &held)
{
    if (!held.held())
        return {};
    const ScratchPlace places[] = {
        // AtomicFile's temporary beside the defaults; the scratch files that
        // give the INI text, and Qt's lock and save files of a scratch file.
        {AppPaths::preferences(),
         QRegularExpression(
             QStringLiteral("\\AUserDefaults\\.ini\\.(?:%1|scratch-[0-9]{1,10}-[0-9]{1,20}(?:\\.%1|\\.lock)?)\\z")
                 .arg(kScratchSuffix))},
        // AtomicFile's temporary beside the notices not yet shown.
        {AppPaths::preferences(),
         QRegularExpression(
             QStringLiteral("\\A%1\\.%2\\z")
                 .arg(QRegularExpression::escape(QLatin1String(DamagedFiles::kNoticesFileName)), kScratchSuffix))},
        // AtomicFile's temporary beside a keychain item.
        {AppPaths::keychain(),
         QRegularExpression(QStringLiteral("\\A[0-9a-f]{64}\\.item\\.%1\\z").arg(kScratchSuffix))},
        // AtomicFile's temporary beside the push message ids seen.
        {AppPaths::documents() + QLatin1Char('/') + QLatin1String(ReservedNames::kUserFolder),
         QRegularExpression(QStringLiteral("\\Apkid\\.plist\\.%1\\z").arg(kScratchSuffix))},
        // A compressed picture staged before it replaces the shared one, and
        // AtomicFile's temporary of it.
        {AppPaths::documents() + QLatin1Char('/') + QLatin1String(ReservedNames::kCompressedPictures),
         QRegularExpression(QStringLiteral("\\A\\.[0-9a-f]{32}\\.part(?:\\.%1)?\\z").arg(kScratchSuffix))},
        // AtomicFile's temporary beside the tunnel's client certificate.
        {AppPaths::documents(), QRegularExpression(QStringLiteral("\\Aclient\\.p12\\.%1\\z").arg(kScratchSuffix))},
        // The copy of a damaged database whose list of tables a salvage
        // writes anew (with the journal it never has, but for a failed
        // switch to none).
        {AppPaths::tmp(),
         QRegularExpression(QStringLiteral("\\Asalvage-%1\\.sqlite(?:-journal)?\\z").arg(kScratchSuffix))},
    };
    QStringList removed;
    for (const ScratchPlace &place : places) {
        if (!isRealScratchFolder(place.folder))
            continue;
        const QStringList names =
            QDir(place.folder).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoSymLinks);
        for (const QString &name : names) {
            if (!place.names.match(name).hasMatch())
                continue;
            const QString path = place.folder + QLatin1Char('/') + name;
            const QByteArray encoded = QFile::encodeName(path);
            struct stat info {};
            if (::lstat(encoded.constData(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
            if (::unlink(encoded.constData()) != 0) {
                KZLOG_WARN("cannot remove the stale scratch file {}: {}", path, std::strerror(errno));
                continue;
            }
            removed << path;
        }
    }
    if (!removed.isEmpty())
        KZLOG_INFO("removed {} scratch files left by an earlier run", removed.size());
    return removed;
}
