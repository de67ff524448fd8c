#pragma once

#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The user defaults: typed values under text keys, kept in an INI file in
// Library/Preferences of the app home. Values live in memory; the file is
// rewritten whole (a temporary file, checked, synced and renamed over it)
// soon after a change and on synchronize(), so a full disk or a crash leaves
// the last good file. A file that cannot be parsed, or whose keys do not come
// back from a write (binary garbage), is moved aside (DamagedFiles), and a
// fresh one takes its place with whatever of it does come back.
class UserDefaults {
public:
    static UserDefaults &standardUserDefaults();
    // Writes what is pending and forgets the values, so the next use reads
    // the current home's file (tests).
    static void resetStandardUserDefaults();

    QVariant objectForKey(const QString &key) const;
    QString stringForKey(const QString &key) const;
    bool boolForKey(const QString &key) const;
    qint64 integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;

    void setObject(const QVariant &value, const QString &key);
    void setBool(bool value, const QString &key);
    void setInteger(qint64 value, const QString &key);
    void setDouble(double value, const QString &key);
    void removeObjectForKey(const QString &key);

    // Writes pending changes to the file; true when the file holds them.
    bool synchronize();

    QString filePath() const;

private:
    UserDefaults();
    // Under m_mutex.
    void loadIfNeeded() const;
    bool writeLocked();
    void changedLocked();

    mutable QMutex m_mutex;
    mutable std::optional<QVariantMap> m_values;
    mutable QString m_path;       // the file the values came from
    mutable bool m_dirty = false; // a damaged file found while reading is replaced
    bool m_writeQueued = false;
};
