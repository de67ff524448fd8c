#include "DamagedFiles.h"

#include "Logging.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

QMutex g_mutex;
QStringList g_notices;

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
    QMutexLocker lock(&g_mutex);
    g_notices << notice;
    return aside;
}

QStringList DamagedFiles::takeNotices()
{
    QMutexLocker lock(&g_mutex);
    return std::exchange(g_notices, {});
}
