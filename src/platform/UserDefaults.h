#pragma once

#include <QMutex>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

// The user defaults: typed values under text keys, kept in an INI file in
// Library/Preferences of the app home.
class UserDefaults {
public:
    static UserDefaults &standardUserDefaults();
    // Drops the open file so the next use opens the current home's (tests).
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

    // Writes pending changes to the file; true when the file is fine.
    bool synchronize();

    QString filePath() const;

private:
    UserDefaults();
    QSettings &settings() const;

    mutable QMutex m_mutex;
    mutable std::unique_ptr<QSettings> m_settings;
};
