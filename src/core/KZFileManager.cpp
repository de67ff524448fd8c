/*
 * Maps app ids to folders under the Documents and download roots, and refuses any id or path that
 * would lead outside them. childPath checks the id, then uses resolvedPath, which follows links
 * even for paths that do not exist yet, to make sure the result lies strictly inside its root. A
 * mutex-guarded table records each installation folder's device and inode, so a later folder with
 * the same id can be told apart from it. Removal, placing the bridge script, and the size helpers
 * all build on these checked paths.
 */
#include "KZFileManager.h"

#include "AppPaths.h"
#include "DamagedFiles.h"
#include "KZWebOrigin.h"
#include "Logging.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>

#include <mutex>
#include <utility>

namespace {

// Printable and short, so an id cannot forge log lines.
QString forLog(const QString &text)
{
    QString out;
    // Keeps the first 64 characters and replaces any non-printable one with '?'. A 100-character
    // id is logged as 64 characters followed by "...".
    for (const QChar c : text.left(64))
        out += c.isPrint() ? c : QLatin1Char('?');
    return text.size() > 64 ? out + QStringLiteral("...") : out;
}

// The absolute path with every link followed, also for paths that do not
// exist yet (their missing tail is kept as written). Empty when it cannot be
// resolved, e.g. a loop of links.
QString resolvedPath(const QString &path, int depth = 0)
{
    // Each link hop or parent step adds one to depth, so a loop of links stops after 40 steps and
    // gives an empty result.
    if (depth > 40)
        return {};
    const QFileInfo info(path);
    // An existing path is fully resolved by canonicalFilePath, which follows every link.
    if (info.exists())
        return info.canonicalFilePath();
    if (info.isSymLink()) // dangling: judge where it would point
        return resolvedPath(info.symLinkTarget(), depth + 1);
    // A path that does not exist is handled by resolving its parent and appending the last name.
    // For example, /a/link/new, where link points to /b, becomes /b/new.
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    const QString parent = QFileInfo(absolute).path();
    // The root is its own parent ("/" gives "/"), which ends the recursion.
    if (parent == absolute)
        return absolute;
    const QString resolvedParent = resolvedPath(parent, depth + 1);
    if (resolvedParent.isEmpty())
        return {};
    return QDir::cleanPath(resolvedParent + QLatin1Char('/') + QFileInfo(absolute).fileName());
}

// Notice handed to DamagedFiles when the user folder or the icon folder has to be set aside and
// made again.
const QString kUserFolderNotice = QStringLiteral("本地数据文件夹已损坏并已重建，之前的消息和应用列表可能已丢失。");

// QFileInfo::exists follows links, so a dangling link would read as absent; isSymLink counts it as
// present.
bool existsOrIsLink(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

bool KZFileManager::isValidAppId(const QString &appId)
{
    return !appIdRefusal(appId);
}

// Gives the reason for the first rule the id breaks, or nullopt for an accepted id; isValidAppId
// only tests for nullopt.
std::optional<QString> KZFileManager::appIdRefusal(const QString &appId)
{
    if (appId.isEmpty())
        return QStringLiteral("the app id is empty");
    if (appId.size() > 64)
        return QStringLiteral("the app id is longer than 64 characters");
    // A leading dot rules out "." and "..", so the id can never name the root or its parent.
    if (appId.front() == QLatin1Char('.'))
        return QStringLiteral("the app id starts with \".\"");
    for (const QChar c : appId) {
        const char16_t u = c.unicode();
        // Only ASCII letters, digits, '_', '-' and '.' are allowed. With no '/' allowed, an
        // accepted id is always a single path component.
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                             u == '-' || u == '.';
        if (!allowed)
            return QStringLiteral("the app id holds a character other than letters, digits, \"_\", \"-\" and \".\"");
    }
    // A name that ReservedNames refuses is rejected, with its reason appended to the message.
    if (std::optional<QString> why = ReservedNames::whyReserved(appId))
        return QStringLiteral("the app id %1").arg(*why);
    return std::nullopt;
}

bool KZFileManager::isValidFolderId(const QString &id)
{
    // kHomePageId is accepted as a folder id even where it would not pass as an app id.
    return id == QLatin1String(kHomePageId) || isValidAppId(id);
}

bool KZFileManager::isPathInside(const QString &path, const QString &root)
{
    const QString resolvedRoot = resolvedPath(root);
    const QString resolved = resolvedPath(path);
    if (resolvedRoot.isEmpty() || resolved.isEmpty())
        return false;
    // The trailing '/' stops a sibling such as /root2 from counting as inside /root.
    const QString prefix = resolvedRoot.endsWith(QLatin1Char('/')) ? resolvedRoot : resolvedRoot + QLatin1Char('/');
    // Strictly inside: with root /d, the path /d/x passes, while /d itself fails the size check.
    return resolved.size() > prefix.size() && resolved.startsWith(prefix);
}

QString KZFileManager::downloadRoot()
{
    return AppPaths::caches() + QLatin1Char('/') + QLatin1String(kDownloadRootName);
}

std::optional<QString> KZFileManager::childPath(const QString &root, const QString &appId)
{
    if (!isValidFolderId(appId)) {
        KZLOG_WARN("refusing app id \"{}\"", forLog(appId));
        return std::nullopt;
    }
    // Existence is not required here; only where the path leads is checked.
    const QString path = root + QLatin1Char('/') + appId;
    // An app folder is a real folder: a link there could lead to another app's
    // files, the user folder or outside the root.
    if (QFileInfo(path).isSymLink() || !isPathInside(path, root)) {
        KZLOG_WARN("refusing app id \"{}\": its path leads outside {}", forLog(appId), root);
        return std::nullopt;
    }
    return path;
}

std::optional<QString> KZFileManager::getAppPathWithAppId(const QString &appId, bool *isPathExist)
{
    const std::optional<QString> path = childPath(AppPaths::documents(), appId);
    // isPathExist is written only when the id is accepted, so callers should start it at a known
    // value.
    if (path && isPathExist)
        *isPathExist = existsOrIsLink(*path);
    return path;
}

std::optional<QString> KZFileManager::appPathWithAppId(const QString &appId)
{
    return childPath(AppPaths::documents(), appId);
}

bool KZFileManager::removeItem(const QString &path, QString *error)
{
    const QFileInfo info(path);
    // A link is removed as a file: its target is never walked.
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed && error)
        *error = QStringLiteral("could not remove %1").arg(path);
    return removed;
}

namespace {

std::mutex g_installsMutex;
// By app id: the installation's device and inode.
QHash<QString, std::pair<dev_t, ino_t>> &installs()
{
    // Allocated on the heap and never deleted, so no destructor runs for the table at process
    // exit.
    static auto *const all = new QHash<QString, std::pair<dev_t, ino_t>>;
    return *all;
}

} // namespace

void KZFileManager::noteInstall(const QString &appId, int folder)
{
    struct stat status {};
    const std::lock_guard<std::mutex> hold(g_installsMutex);
    // A negative descriptor, a failed fstat or a non-directory forgets the id; only an open
    // directory records its device and inode.
    if (folder >= 0 && ::fstat(folder, &status) == 0 && S_ISDIR(status.st_mode))
        installs().insert(appId, {status.st_dev, status.st_ino});
    else
        installs().remove(appId);
}

void KZFileManager::noteRecordedInstall(const QString &appId, const QString &identity)
{
    // identity takes the "device:inode" form that folderIdentity produces, for example
    // "2049:131074".
    const QStringList parts = identity.split(QLatin1Char(':'));
    bool device = false;
    bool inode = false;
    const std::pair<dev_t, ino_t> install{parts.size() == 2 ? dev_t(parts.at(0).toULongLong(&device)) : 0,
                                          parts.size() == 2 ? ino_t(parts.at(1).toULongLong(&inode)) : 0};
    const std::lock_guard<std::mutex> hold(g_installsMutex);
    // Both numbers must parse, and an entry already present wins, so a recorded identity never
    // overrides one taken from a live folder.
    if (device && inode && !installs().contains(appId))
        installs().insert(appId, install);
}

bool KZFileManager::knowsInstall(const QString &appId)
{
    const std::lock_guard<std::mutex> hold(g_installsMutex);
    return installs().contains(appId);
}

bool KZFileManager::isInstall(const QString &appId, int folder)
{
    struct stat status {};
    // A bad descriptor or a failed fstat counts as "not the installation".
    return folder >= 0 && ::fstat(folder, &status) == 0 && isInstall(appId, status);
}

bool KZFileManager::isInstall(const QString &appId, const struct stat &status)
{
    if (!S_ISDIR(status.st_mode))
        return false;
    const std::lock_guard<std::mutex> hold(g_installsMutex);
    const auto it = installs().constFind(appId);
    // True only when the folder is a directory with the recorded device and inode. A folder
    // created anew at the same path has another inode and is refused.
    return it != installs().constEnd() && it->first == status.st_dev && it->second == status.st_ino;
}

QString KZFileManager::folderIdentity(int folder)
{
    struct stat status {};
    if (folder < 0 || ::fstat(folder, &status) != 0 || !S_ISDIR(status.st_mode))
        return {};
    // For example, device 2049 and inode 131074 give "2049:131074", which noteRecordedInstall can
    // parse back.
    return QStringLiteral("%1:%2").arg(quint64(status.st_dev)).arg(quint64(status.st_ino));
}

bool KZFileManager::removeAppInPathWithAppId(const QString &appId)
{
    // A later installation of that id is another folder.
    noteInstall(appId, -1);
    bool exists = false;
    const std::optional<QString> path = getAppPathWithAppId(appId, &exists);
    // A refused id returns false and leaves the files as they are, though its install record was
    // already dropped above.
    if (!path)
        return false;
    // Its pages' storage goes with it: a later app of that id starts empty.
    KZWebOrigin::dropStorage(appId);
    // A folder that is already gone still counts as removed.
    if (!exists) {
        KZLOG_WARN("_____ -------  removeAppInPathWithAppId app already deleted !!!");
        return true;
    }
    QString error;
    if (!removeItem(*path, &error)) {
        KZLOG_ERROR("______ ------- removeAppInPathWithAppId error :{}", error);
        return false;
    }
    return true;
}

std::optional<QString> KZFileManager::getDownloadFileDir(const QString &appId, bool *isPathExist)
{
    // Download folders follow the same id and link rules as app folders, here under downloadRoot.
    const std::optional<QString> path = childPath(downloadRoot(), appId);
    if (path && isPathExist)
        *isPathExist = existsOrIsLink(*path);
    return path;
}

bool KZFileManager::removeDownloadFile(const QString &appId)
{
    bool exists = false;
    const std::optional<QString> path = getDownloadFileDir(appId, &exists);
    if (!path)
        return false;
    if (!exists) {
        KZLOG_WARN("_____ -------  removeDownloadFileWithAppId file already deleted !!!");
        return true;
    }
    QString error;
    if (!removeItem(*path, &error)) {
        KZLOG_ERROR("______ ------ removeDownloadFileWithAppId error :{}", error);
        return false;
    }
    return true;
}

QString KZFileManager::userFilePath()
{
    const QString documents = AppPaths::documents();
    const QString path = documents + QLatin1Char('/') + QLatin1String(kUserFolderName);
    // A file, a link to nowhere or a link out of Documents in the folder's
    // place would keep the database from opening, or have part of the app
    // work outside: it is set aside like a damaged database.
    const QFileInfo info(path);
    // Anything other than a real folder is handed to DamagedFiles, checked against Documents; the
    // path is returned either way.
    if (!info.isDir() || info.isSymLink())
        DamagedFiles::ensureFolder(path, kUserFolderNotice, documents);
    return path;
}

QString KZFileManager::appIconPath()
{
    const QString user = userFilePath();
    const QString path = user + QLatin1Char('/') + QLatin1String(kAppIconFolderName);
    const QFileInfo info(path);
    // The AppIcon folder gets the same treatment inside the user folder.
    if (!info.isDir() || info.isSymLink())
        DamagedFiles::ensureFolder(path, kUserFolderNotice, AppPaths::documents());
    return path;
}

bool KZFileManager::replaceCordovajsForApp(const QString &appId)
{
    const std::optional<QString> appPath = appPathWithAppId(appId);
    // False for a refused id or when the script cannot be placed.
    return appPath && putBridgeScript(*appPath);
}

bool KZFileManager::putBridgeScript(const QString &folder)
{
    const QString target = folder + QLatin1Char('/') + QLatin1String(kBridgeScriptName);
    // A package could bring the script as a link to somewhere else.
    if (!isPathInside(target, folder)) {
        KZLOG_WARN("refusing the folder {}: its script path leads outside it", folder);
        return false;
    }
    const QString source = AppPaths::bundleFile(QLatin1String(kBridgeScriptBundlePath));

    // QFile::copy refuses to overwrite an existing file, so any old script, including a dangling
    // link, is removed first.
    const bool targetExisted = existsOrIsLink(target);
    if (targetExisted) {
        QFile old(target);
        if (!old.remove()) {
            KZLOG_INFO("_______ 34 :2 replaceCordovajsForApp {}", old.errorString());
            return false;
        }
    }
    QFile script(source);
    if (!script.copy(target)) {
        // The log codes tell a failed copy after a removal (1) from a copy into an empty place
        // (3).
        if (targetExisted)
            KZLOG_INFO("_______ 34 :1 replaceCordovajsForApp {}", script.errorString());
        else
            KZLOG_INFO("_______ 34 :3 replaceCordovajsForApp {}", script.errorString());
        return false;
    }
    return true;
}

qint64 KZFileManager::fileSizeAtPath(const QString &path)
{
    const QFileInfo info(path);
    // A missing path counts as 0 bytes.
    return info.exists() ? info.size() : 0;
}

qint64 KZFileManager::folderSizeAtPath(const QString &path)
{
    if (!QFileInfo::exists(path))
        return 0;
    qint64 total = 0;
    // Every entry below the path, hidden and system entries included, adds its QFileInfo size;
    // directories are listed as entries too.
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        total += fileSizeAtPath(it.next());
    return total;
}

QString KZFileManager::bytesToAvaiUnit(qint32 bytes)
{
    // Each step uses 1024: for example, 1536 gives "1.5KB" and 3,145,728 gives "3.00MB". A qint32
    // input stays below 2 GB, so the GB branch covers 1 GiB and up.
    if (bytes < 1024)
        return QString::asprintf("%dB", bytes);
    if (bytes < 1024 * 1024)
        return QString::asprintf("%.1fKB", bytes / 1024.0);
    if (bytes < 1024 * 1024 * 1024)
        return QString::asprintf("%.2fMB", bytes / (1024.0 * 1024.0));
    return QString::asprintf("%.3fGB", bytes / (1024.0 * 1024.0 * 1024.0));
}
