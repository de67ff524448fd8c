#include "InstallFolders.h"

#include "AppPaths.h"
#include "KZAppOperations.h"
#include "KZFileManager.h"
#include "KZWebOrigin.h"
#include "Logging.h"
#include "WebAppManifest.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QLatin1String kAsidePrefix(".");
constexpr QLatin1String kReplacedSuffix(".replaced");
constexpr QLatin1String kRemovingSuffix(".removing");
// Kept items are looked at again on each start; a chain of folders each
// standing at another's path is bounded by this.
constexpr int kMostGivenBackInARow = 64;

std::atomic<void (*)(const char *)> g_discardingHook{nullptr};

QByteArray encoded(const QString &name)
{
    return QFile::encodeName(name);
}

int openDocuments()
{
    const int documents = ::open(encoded(AppPaths::documents()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (documents < 0)
        KZLOG_ERROR("cannot open {}: {}", AppPaths::documents(), std::strerror(errno));
    return documents;
}

// A folder of that name in Documents, held without following a link.
int holdFolder(int documents, const QString &name)
{
    return ::openat(documents, encoded(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool standsAt(int documents, const QString &name)
{
    struct stat status {};
    return ::fstatat(documents, encoded(name).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

bool renameIn(int documents, const QString &from, const QString &to, unsigned flags)
{
    return ::renameat2(documents, encoded(from).constData(), documents, encoded(to).constData(), flags) == 0;
}

bool syncDocuments(int documents)
{
    if (::fsync(documents) == 0)
        return true;
    KZLOG_ERROR("cannot sync {} to the disk: {}", AppPaths::documents(), std::strerror(errno));
    return false;
}

// The names in the held folder; nullopt when it cannot be read.
std::optional<std::vector<std::string>> namesIn(int folder)
{
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// Deletes what the held folder holds, each item reached from the folder
// that holds it and never through a link, the item named `last` (if any)
// after all the others; true when all of it is gone.
bool emptyHeld(int folder, const char *last = nullptr)
{
    std::optional<std::vector<std::string>> names = namesIn(folder);
    if (!names)
        return false;
    if (last)
        std::stable_partition(names->begin(), names->end(), [last](const std::string &name) { return name != last; });
    bool ok = true;
    for (const std::string &name : *names) {
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = ok && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            const int child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                ok = false;
                continue;
            }
            ok = emptyHeld(child) && ok;
            ::close(child);
        }
        if (::unlinkat(folder, name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
            ok = false;
    }
    return ok;
}

// Moves the item of that name in Documents to a kept place of its own and
// syncs the move; the kept name, empty when it could not move.
QString keep(int documents, const QString &name)
{
    struct stat status {};
    const QString base =
        QLatin1String(InstallFolders::kKeptPrefix) +
        QString::number(::fstatat(documents, encoded(name).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
                            ? quint64(status.st_ino)
                            : quint64(0));
    for (int n = 0; n < 100; ++n) {
        const QString kept = n == 0 ? base : base + QLatin1Char('-') + QString::number(n);
        if (renameIn(documents, name, kept, RENAME_NOREPLACE)) {
            syncDocuments(documents);
            return kept;
        }
        if (errno != EEXIST)
            break;
    }
    KZLOG_ERROR("{} in {} cannot be moved to a kept place: {}", name, AppPaths::documents(), std::strerror(errno));
    return {};
}

// Whether a folder set aside by a cut-off install or uninstall of the app is
// the app's: the installation its record names, or (the record may name the
// new one by now) one whose description names the app and that no other
// app's record names. The installer sets aside nothing else.
bool wasTheInstall(int folder, const QString &folderId)
{
    const QString identity = KZFileManager::folderIdentity(folder);
    if (identity.isEmpty())
        return false;
    if (KZAppOperations::recordedInstall(folderId) == identity)
        return true;
    const std::optional<QString> described = InstallFolders::describedAppId(folder);
    const QString holder = KZAppOperations::installRecordedAt(identity);
    return described && InstallFolders::describesFolder(*described, folderId) &&
           (holder.isEmpty() || holder == folderId);
}

// An item a cut-off install or uninstall left beside the app's path: deleted
// where it was the app's, else kept.
bool settle(int documents, const QString &name, const QString &folderId)
{
    const int held = holdFolder(documents, name);
    const std::optional<std::vector<std::string>> names = held >= 0 ? namesIn(held) : std::nullopt;
    // An empty one is what a deletion cut off after its last item left, and
    // holds nothing to keep.
    const bool empty = names && names->empty();
    if (held >= 0 && (empty || wasTheInstall(held, folderId))) {
        if (empty)
            KZLOG_WARN("{} in {} is empty: deleted", name, AppPaths::documents());
        // Its record first, as an uninstall drops it: a record left behind
        // could name a later folder that takes its inode.
        const QString identity = KZFileManager::folderIdentity(held);
        if (!identity.isEmpty() && KZAppOperations::recordedInstall(folderId) == identity)
            KZAppOperations::deleteInstallRecord(folderId);
        InstallFolders::Vacated vacated{.name = name, .folder = held};
        return InstallFolders::discard(documents, vacated);
    }
    if (held >= 0)
        ::close(held);
    const QString kept = keep(documents, name);
    if (!kept.isEmpty())
        KZLOG_WARN("{} in {} is not the installation of {}: kept as {}", name, AppPaths::documents(), folderId, kept);
    return !kept.isEmpty();
}

// A kept item goes back to the app it proves, where that app's path holds
// nothing of its own; what stood there takes its kept name and is looked at
// in turn.
void giveBack(int documents, const QString &name)
{
    for (int round = 0; round < kMostGivenBackInARow; ++round) {
        const int held = holdFolder(documents, name);
        if (held < 0)
            return;
        const std::optional<QString> described = InstallFolders::describedAppId(held);
        const std::optional<KZAppModel> app =
            described && KZFileManager::isValidAppId(*described) ? KZAppOperations::queryApp(*described) : std::nullopt;
        QString folderId;
        if (app)
            folderId = app->appName == QLatin1String(KZFileManager::kHomePageId)
                           ? QString::fromLatin1(KZFileManager::kHomePageId)
                           : app->appId;
        const bool installed = app && (app->state == KZAppStateInstalled || app->state == KZAppStateUpdatable);
        const bool proven = installed && InstallFolders::isProven(held, folderId);
        ::close(held);
        if (!proven)
            return;
        if (!standsAt(documents, folderId)) {
            if (renameIn(documents, name, folderId, RENAME_NOREPLACE)) {
                syncDocuments(documents);
                KZLOG_WARN("the kept folder {} is the installation of {}: put back at its path", name, folderId);
            }
            return;
        }
        const int standing = holdFolder(documents, folderId);
        const bool itsOwn = standing >= 0 && InstallFolders::isProven(standing, folderId);
        if (standing >= 0)
            ::close(standing);
        if (itsOwn || !renameIn(documents, name, folderId, RENAME_EXCHANGE))
            return;
        syncDocuments(documents);
        KZLOG_WARN(
            "the kept folder {} is the installation of {}: put back at its path, and what stood there kept as {}", name,
            folderId, name);
    }
}

} // namespace

std::optional<QString> InstallFolders::describedAppId(int folder)
{
    const int file = ::openat(folder, WebAppManifest::kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return errno == ENOENT ? std::nullopt : std::optional<QString>(QString());
    struct stat status {};
    QByteArray bytes;
    if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode)) {
        QFile read;
        if (read.open(file, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            bytes = read.readAll();
    }
    ::close(file);
    return WebAppManifest::fromData(bytes).appId().value_or(QString()).trimmed();
}

bool InstallFolders::describesFolder(const QString &described, const QString &folderId)
{
    if (described.isEmpty())
        return false;
    if (folderId != QLatin1String(KZFileManager::kHomePageId))
        return described == folderId;
    const std::optional<KZAppModel> app = KZAppOperations::queryApp(described);
    return app && app->appName == QLatin1String(KZFileManager::kHomePageId);
}

bool InstallFolders::isProven(int folder, const QString &folderId)
{
    const QString identity = KZFileManager::folderIdentity(folder);
    if (identity.isEmpty())
        return false;
    const QString recorded = KZAppOperations::recordedInstall(folderId);
    if (!recorded.isEmpty())
        return recorded == identity;
    const std::optional<QString> described = describedAppId(folder);
    return described && describesFolder(*described, folderId) && KZAppOperations::installRecordedAt(identity).isEmpty();
}

std::optional<InstallFolders::Vacated> InstallFolders::vacate(int documents, const QString &folderId)
{
    const QString aside = kAsidePrefix + folderId + kReplacedSuffix;
    // Left by a run that ended mid-way, and not settled by the start.
    if (standsAt(documents, aside) && (!settle(documents, aside, folderId) || standsAt(documents, aside))) {
        KZLOG_ERROR(" ________  removeItemAtPath  error :{}", aside);
        return std::nullopt;
    }
    if (!renameIn(documents, folderId, aside, RENAME_NOREPLACE)) {
        if (errno == ENOENT)
            return Vacated{};
        KZLOG_ERROR(" ________  removeItemAtPath  error :{} ({})", folderId, std::strerror(errno));
        return std::nullopt;
    }
    // Judged as it stands aside, through the descriptor that also deletes it.
    Vacated vacated{.name = aside, .folder = holdFolder(documents, aside)};
    if (vacated.folder >= 0 && isProven(vacated.folder, folderId))
        return vacated;
    if (vacated.folder >= 0)
        ::close(std::exchange(vacated.folder, -1));
    const QString kept = keep(documents, aside);
    if (kept.isEmpty()) {
        if (!renameIn(documents, aside, folderId, RENAME_NOREPLACE))
            KZLOG_ERROR("{} cannot be put back at the path of {}", aside, folderId);
        return std::nullopt;
    }
    KZLOG_WARN("what stood at the path of {} is not its installation: kept as {}", folderId, kept);
    vacated.name = kept;
    vacated.kept = true;
    return vacated;
}

bool InstallFolders::putBack(int documents, Vacated &vacated, const QString &folderId)
{
    if (vacated.folder >= 0)
        ::close(std::exchange(vacated.folder, -1));
    return vacated.name.isEmpty() || renameIn(documents, vacated.name, folderId, RENAME_NOREPLACE);
}

bool InstallFolders::discard(int documents, Vacated &vacated)
{
    if (vacated.folder < 0)
        return vacated.name.isEmpty();
    if (void (*hook)(const char *) = g_discardingHook.load())
        hook(encoded(vacated.name).constData());
    // The description last: what a cut-off deletion leaves still tells
    // whose it was, and the next start finishes it.
    bool gone = emptyHeld(vacated.folder, WebAppManifest::kFileName);
    // The name goes only while it gives the folder emptied (an empty folder).
    struct stat held {};
    struct stat named {};
    if (gone && ::fstat(vacated.folder, &held) == 0 &&
        ::fstatat(documents, encoded(vacated.name).constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        gone = ::unlinkat(documents, encoded(vacated.name).constData(), AT_REMOVEDIR) == 0;
    else if (gone)
        KZLOG_WARN("{} in {} is no longer the folder deleted: left", vacated.name, AppPaths::documents());
    if (!gone)
        KZLOG_ERROR(" ________  removeItemAtPath  error :{}", vacated.name);
    ::close(std::exchange(vacated.folder, -1));
    return gone;
}

bool InstallFolders::uninstall(const QString &folderId)
{
    // A later installation of that id is another folder.
    KZFileManager::noteInstall(folderId, -1);
    if (!KZFileManager::isValidFolderId(folderId)) {
        KZLOG_WARN("{}", "no app's folder has that name: nothing uninstalled");
        return false;
    }
    // Its pages' storage goes with it: a later app of that id starts empty.
    KZWebOrigin::dropStorage(folderId);
    const int documents = openDocuments();
    if (documents < 0)
        return false;
    const QString removing = kAsidePrefix + folderId + kRemovingSuffix;
    if (standsAt(documents, removing))
        settle(documents, removing, folderId);
    bool gone = false;
    if (!renameIn(documents, folderId, removing, RENAME_NOREPLACE)) {
        gone = errno == ENOENT;
        if (gone) {
            KZLOG_WARN("_____ -------  removeAppInPathWithAppId app already deleted !!!");
            KZAppOperations::deleteInstallRecord(folderId);
        } else {
            KZLOG_ERROR("______ ------- removeAppInPathWithAppId error :{} ({})", folderId, std::strerror(errno));
        }
        ::close(documents);
        return gone;
    }
    const int held = holdFolder(documents, removing);
    const bool proven = held >= 0 && isProven(held, folderId);
    // Before the folder goes: a record left behind could name a later folder
    // that takes its inode.
    KZAppOperations::deleteInstallRecord(folderId);
    if (proven) {
        Vacated vacated{.name = removing, .folder = held};
        gone = discard(documents, vacated);
    } else {
        if (held >= 0)
            ::close(held);
        const QString kept = keep(documents, removing);
        gone = !kept.isEmpty();
        if (gone)
            KZLOG_WARN("what stood at the path of {} is not its installation: kept as {}", folderId, kept);
    }
    ::close(documents);
    return gone;
}

int InstallFolders::repairAtStart()
{
    const int documents = openDocuments();
    if (documents < 0)
        return 0;
    int restored = 0;
    const QStringList names =
        QDir(AppPaths::documents()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const bool replaced = name.endsWith(kReplacedSuffix);
        if (!name.startsWith(kAsidePrefix) || (!replaced && !name.endsWith(kRemovingSuffix)))
            continue;
        const QString folderId =
            name.mid(kAsidePrefix.size(),
                     name.size() - kAsidePrefix.size() - (replaced ? kReplacedSuffix.size() : kRemovingSuffix.size()));
        if (!KZFileManager::isValidFolderId(folderId))
            continue; // not a name an install could have made
        if (replaced && !standsAt(documents, folderId)) {
            if (renameIn(documents, name, folderId, RENAME_NOREPLACE)) {
                syncDocuments(documents);
                KZLOG_WARN("an update of {} was cut off; the installed version was put back", folderId);
                ++restored;
            } else {
                KZLOG_ERROR("an update of {} was cut off and {} cannot be put back", folderId, name);
            }
            continue;
        }
        // The rename that put the new version in place reaches the disk
        // before the old version leaves it.
        if (syncDocuments(documents))
            settle(documents, name, folderId);
    }
    // Kept now or by an earlier run.
    const QStringList kept = QDir(AppPaths::documents())
                                 .entryList({QLatin1String(kKeptPrefix) + QLatin1Char('*')},
                                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : kept) {
        giveBack(documents, name);
    }
    ::close(documents);
    return restored;
}

void InstallFolders::setDiscardingHook(void (*hook)(const char *name))
{
    g_discardingHook = hook;
}
