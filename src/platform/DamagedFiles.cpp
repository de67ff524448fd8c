#include "DamagedFiles.h"

#include "AppPaths.h"
#include "AtomicFile.h"
#include "Logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QMutex g_noticesMutex;
QStringList g_notices;
// Notices kept by their callers in files of their own: file -> notice.
std::map<QString, QString> g_kept;
std::function<void()> g_noticeHandler;

// Folders are repaired one at a time: two threads that find the same file in
// a folder's place set it aside once.
QMutex g_damagedFolderMutex;

// True when the link at path, followed to its end, leads to something
// strictly inside the folder within (or within is not given).
bool leadsInside(const QString &path, const QString &within)
{
    if (within.isEmpty())
        return true;
    const QString target = QFileInfo(path).canonicalFilePath();
    const QString root = QFileInfo(within).canonicalFilePath();
    return !target.isEmpty() && !root.isEmpty() && target.startsWith(root + QLatin1Char('/'));
}

// A name beside the path for its damaged copy.
QString asideName(const QString &path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    return aside;
}

// Makes the names in the path's folder durable.
bool syncFolderOf(const QString &path)
{
    const int folder =
        ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = folder >= 0 && ::fsync(folder) == 0;
    if (folder >= 0)
        ::close(folder);
    return synced;
}

QString noticesPath()
{
    const std::optional<QString> home = AppPaths::chosenHome();
    return home ? AppPaths::preferences() + QLatin1Char('/') + QLatin1String(DamagedFiles::kNoticesFileName)
                : QString();
}

// The notices kept in the home; g_noticesMutex held.
QStringList keptNotices(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Keeps the notices in the home, synced; false when they cannot be kept
// there. g_noticesMutex held.
bool keepNotices(const QString &path, const QStringList &notices)
{
    if (path.isEmpty())
        return false;
    // Gone from the disk before they are told: a power cut must not bring
    // them back to be told again.
    if (notices.isEmpty())
        return QFile::remove(path) ? syncFolderOf(path) : !QFileInfo::exists(path);
    if (const std::optional<QString> error = AtomicFile::write(path, (notices.join(u'\n') + u'\n').toUtf8())) {
        KZLOG_ERROR("the notice of a damaged file cannot be kept in {}: {}", path, *error);
        return false;
    }
    return true;
}

// A notice as the home's file keeps it.
QString oneLineOf(const QString &notice)
{
    QString oneLine = notice;
    oneLine.replace(u'\n', u' ');
    return oneLine;
}

// Noted on the disk before the damaged file moves: a kill right after the
// move must not lose it.
void note(const QString &notice)
{
    QMutexLocker lock(&g_noticesMutex);
    const QString path = noticesPath();
    if (!keepNotices(path, keptNotices(path) << oneLineOf(notice)))
        g_notices << notice;
}

// The notice taken back when the file did not move after all.
void unnote(const QString &notice)
{
    QMutexLocker lock(&g_noticesMutex);
    if (const qsizetype at = g_notices.lastIndexOf(notice); at >= 0) {
        g_notices.removeAt(at);
        return;
    }
    const QString path = noticesPath();
    QStringList kept = keptNotices(path);
    if (const qsizetype at = kept.lastIndexOf(oneLineOf(notice)); at >= 0) {
        kept.removeAt(at);
        keepNotices(path, kept);
    }
}

// Removes a kept notice's file (a link is not followed; a folder that holds
// something is set aside) and makes that durable; false when it is still there.
bool removeKept(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::unlink(name.constData()) != 0 && ::rmdir(name.constData()) != 0 && errno != ENOENT &&
        std::rename(name.constData(), QFile::encodeName(asideName(path)).constData()) != 0)
        return false;
    return syncFolderOf(path);
}

void callHandler()
{
    std::function<void()> handler;
    {
        QMutexLocker lock(&g_noticesMutex);
        handler = g_noticeHandler;
    }
    if (handler)
        handler();
}

} // namespace

std::optional<QString> DamagedFiles::setAside(const QString &path, const QString &notice)
{
    const QString aside = asideName(path);
    note(notice);
    // rename(2) moves a folder as well as a file, and never follows a link.
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        const int error = errno;
        unnote(notice);
        KZLOG_ERROR("{} is damaged and cannot be moved aside: {}", path, std::strerror(error));
        return std::nullopt;
    }
    KZLOG_WARN("{} is damaged; it was moved to {} and a new one takes its place", path, aside);
    callHandler();
    return aside;
}

bool DamagedFiles::ensureFolder(const QString &path, const QString &notice, const QString &within)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    QMutexLocker lock(&g_damagedFolderMutex);
    if (::lstat(name.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        struct stat target {};
        const bool toFolder =
            S_ISLNK(info.st_mode) && ::stat(name.constData(), &target) == 0 && S_ISDIR(target.st_mode);
        if (toFolder && leadsInside(path, within))
            return true;
        if (toFolder)
            KZLOG_WARN("{} must be a folder of the app's own, and it is a link out of {}", path, within);
        else
            KZLOG_WARN("{} must be a folder, and something else is in its place", path);
        if (!setAside(path, notice))
            return false;
    } else if (errno != ENOENT) {
        KZLOG_ERROR("cannot look at the folder {}: {}", path, std::strerror(errno));
        return false;
    }
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST && !QDir().mkpath(path)) {
        KZLOG_ERROR("cannot make the folder {}", path);
        return false;
    }
    return QFileInfo(path).isDir();
}

bool DamagedFiles::setAsideStrayLink(const QString &path, const QString &notice, const QString &within)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    QMutexLocker lock(&g_damagedFolderMutex);
    if (::lstat(name.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
        return true;
    struct stat target {};
    if (::stat(name.constData(), &target) == 0 && leadsInside(path, within))
        return true;
    KZLOG_WARN("{} is a link that leads nowhere or out of {}", path, within);
    return setAside(path, notice).has_value();
}

bool DamagedFiles::setAsideLink(const QString &path, const QString &notice)
{
    struct stat info {};
    QMutexLocker lock(&g_damagedFolderMutex);
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISLNK(info.st_mode))
        return true;
    KZLOG_WARN("{} must be a file of the app's own, and it is a link", path);
    return setAside(path, notice).has_value();
}

void DamagedFiles::tell(const QString &notice)
{
    note(notice);
    callHandler();
}

void DamagedFiles::tellKept(const QString &kept, const QString &notice)
{
    {
        QMutexLocker lock(&g_noticesMutex);
        g_kept[kept] = notice;
    }
    callHandler();
}

bool DamagedFiles::isNoted(const QString &notice)
{
    QMutexLocker lock(&g_noticesMutex);
    return keptNotices(noticesPath()).contains(oneLineOf(notice));
}

QStringList DamagedFiles::takeNotices()
{
    QMutexLocker lock(&g_noticesMutex);
    const QString path = noticesPath();
    QStringList notices = keptNotices(path);
    if (!notices.isEmpty() && !keepNotices(path, {}))
        KZLOG_ERROR("the notices kept in {} cannot be removed", path);
    notices << std::exchange(g_notices, {});
    // A kept notice's file is its only record: told while it is there, and
    // gone from the disk before it is told.
    for (const auto &[kept, notice] : std::exchange(g_kept, {})) {
        struct stat info {};
        if (::lstat(QFile::encodeName(kept).constData(), &info) != 0)
            continue;
        if (!removeKept(kept))
            KZLOG_ERROR("the notice kept in {} cannot be removed: {}", kept, std::strerror(errno));
        notices << notice;
    }
    return notices;
}

void DamagedFiles::setNoticeHandler(std::function<void()> handler)
{
    QMutexLocker lock(&g_noticesMutex);
    g_noticeHandler = std::move(handler);
}
