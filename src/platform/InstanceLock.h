#pragma once

#include <QLockFile>
#include <QString>

// Admits one running instance per app home: a lock file in the home that the
// system frees when its holder dies, so a crashed instance never blocks the
// next start.
class InstanceLock {
public:
    static constexpr const char *kFileName = "portal.lock";

    // The lock of the given app home; not yet taken.
    explicit InstanceLock(const QString &home);

    // True when this process now holds the home; false while another runs.
    bool tryLock();
    // After a failed tryLock(): true when another process holds the lock,
    // false when the lock file cannot be made (a home that cannot be written).
    bool heldByAnother() const { return m_file.error() == QLockFile::LockFailedError; }
    // The path of the lock file.
    QString fileName() const { return m_file.fileName(); }
    // The process that holds the home, when another does (0 when unknown).
    qint64 holderPid() const;

private:
    QLockFile m_file;
};
