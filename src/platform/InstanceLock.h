#pragma once

#include <QLockFile>
#include <QString>

// Admits one running instance per app home: a lock file in the home that
// records the holder's process, host and machine. A lock of this machine
// whose process is gone (or that was made before the last boot) is stale and
// taken over at once. A lock made on another machine (a home on shared
// storage, or copied from elsewhere) cannot be judged from here and is never
// taken over: the refusal says which file to remove, and when that is safe.
class InstanceLock {
public:
    static constexpr const char *kFileName = "portal.lock";

    // The lock of the given app home; not yet taken.
    explicit InstanceLock(const QString &home);

    // True when this process now holds the home; false while another runs.
    bool tryLock();
    // True while this process holds the home.
    bool held() const { return m_file.isLocked(); }
    // After a failed tryLock(): true when another process holds the lock,
    // false when the lock file cannot be made (a home that cannot be written).
    bool heldByAnother() const { return m_file.error() == QLockFile::LockFailedError; }
    // The path of the lock file.
    QString fileName() const { return m_file.fileName(); }
    // The process that holds the home, when another does (0 when unknown).
    qint64 holderPid() const;
    // After a failed tryLock() with heldByAnother(): why the home is refused
    // and what the user can do, naming the lock file.
    QString refusal() const;

private:
    QString m_home;
    QLockFile m_file;
};
