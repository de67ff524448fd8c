#include "InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

namespace {

// What the lock file says of its holder: the lines QLockFile writes (pid,
// program, host name, machine id, boot id).
struct LockHolder {
    qint64 pid = 0;
    QString host;
    QByteArray machineId;
};

LockHolder readHolder(const QString &path)
{
    LockHolder holder;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return holder;
    const QList<QByteArray> lines = file.read(4096).split('\n');
    holder.pid = lines.value(0).toLongLong();
    holder.host = QString::fromUtf8(lines.value(2)).left(255);
    holder.machineId = lines.value(3);
    return holder;
}

// The same judgement as QLockFile's: the machine id where both are known,
// else the host name.
bool isThisMachine(const LockHolder &holder)
{
    const QByteArray ours = QSysInfo::machineUniqueId();
    if (!holder.machineId.isEmpty() && !ours.isEmpty())
        return holder.machineId == ours;
    return holder.host.isEmpty() || holder.host == QSysInfo::machineHostName();
}

// Printable only: the host name comes from a file.
QString printable(const QString &text)
{
    QString out;
    for (const QChar c : text)
        out += c.isPrint() ? c : QLatin1Char('?');
    return out;
}

} // namespace

InstanceLock::InstanceLock(const QString &home)
    : m_home(home), m_file(QDir(home).absoluteFilePath(QLatin1String(kFileName)))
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

QString InstanceLock::refusal() const
{
    const LockHolder holder = readHolder(fileName());
    if (isThisMachine(holder))
        return QStringLiteral("another instance (process %1) is already running on the app home %2; use that one, "
                              "or end it and start again (its lock file %3 goes with it)")
            .arg(holder.pid)
            .arg(m_home, fileName());
    return QStringLiteral("the app home %1 is in use by process %2 on another machine (%3), by its lock file %4, "
                          "and whether that process still runs cannot be told from here. If no instance runs on %3 "
                          "with this home, remove %4 and start again")
        .arg(m_home)
        .arg(holder.pid)
        .arg(printable(holder.host), fileName());
}
