#include "InstanceLock.h"

#include <QDir>

InstanceLock::InstanceLock(const QString &home) : m_file(QDir(home).absoluteFilePath(QLatin1String(kFileName)))
{
    // A dead holder makes the lock stale at once; a live one never does,
    // however long it runs.
    m_file.setStaleLockTime(0);
}

bool InstanceLock::tryLock()
{
    return m_file.tryLock(0);
}

qint64 InstanceLock::holderPid() const
{
    qint64 pid = 0;
    QString host;
    QString application;
    return m_file.getLockInfo(&pid, &host, &application) ? pid : 0;
}
