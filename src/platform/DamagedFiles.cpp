#include "DamagedFiles.h"

#include "Logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace {

QMutex g_mutex;
QStringList g_notices;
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

} // namespace

std::optional<QString> DamagedFiles::setAside(const QString &path, const QString &notice)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    // rename(2) moves a folder as well as a file, and never follows a link.
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        KZLOG_ERROR("{} is damaged and cannot be moved aside: {}", path, std::strerror(errno));
        return std::nullopt;
    }
    KZLOG_WARN("{} is damaged; it was moved to {} and a new one takes its place", path, aside);
    tell(notice);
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

void DamagedFiles::tell(const QString &notice)
{
    std::function<void()> handler;
    {
        QMutexLocker lock(&g_mutex);
        g_notices << notice;
        handler = g_noticeHandler;
    }
    if (handler)
        handler();
}

QStringList DamagedFiles::takeNotices()
{
    QMutexLocker lock(&g_mutex);
    return std::exchange(g_notices, {});
}

void DamagedFiles::setNoticeHandler(std::function<void()> handler)
{
    QMutexLocker lock(&g_mutex);
    g_noticeHandler = std::move(handler);
}
