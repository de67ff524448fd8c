#include "UserDefaults.h"

#include "AppPaths.h"

namespace {
QMutex g_instanceMutex;
UserDefaults *g_instance = nullptr;
} // namespace

UserDefaults &UserDefaults::standardUserDefaults()
{
    QMutexLocker lock(&g_instanceMutex);
    if (!g_instance)
        g_instance = new UserDefaults();
    return *g_instance;
}

void UserDefaults::resetStandardUserDefaults()
{
    QMutexLocker lock(&g_instanceMutex);
    if (!g_instance)
        return;
    QMutexLocker inner(&g_instance->m_mutex);
    if (g_instance->m_settings)
        g_instance->m_settings->sync();
    g_instance->m_settings.reset();
}

UserDefaults::UserDefaults() = default;

QString UserDefaults::filePath() const
{
    return AppPaths::preferences() + QStringLiteral("/UserDefaults.ini");
}

QSettings &UserDefaults::settings() const
{
    if (!m_settings)
        m_settings = std::make_unique<QSettings>(filePath(), QSettings::IniFormat);
    return *m_settings;
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return settings().value(key);
}

QString UserDefaults::stringForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    return v.isValid() ? v.toString() : QString();
}

bool UserDefaults::boolForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QString) {
        // INI files store every value as text.
        const QString s = v.toString().trimmed().toLower();
        return s == QLatin1String("true") || s == QLatin1String("yes") || s.toLongLong() != 0;
    }
    return v.toBool();
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    return objectForKey(key).toLongLong();
}

double UserDefaults::doubleForKey(const QString &key) const
{
    return objectForKey(key).toDouble();
}

void UserDefaults::setObject(const QVariant &value, const QString &key)
{
    QMutexLocker lock(&m_mutex);
    if (!value.isValid() || value.isNull())
        settings().remove(key);
    else
        settings().setValue(key, value);
}

void UserDefaults::setBool(bool value, const QString &key)
{
    setObject(value, key);
}
void UserDefaults::setInteger(qint64 value, const QString &key)
{
    setObject(value, key);
}
void UserDefaults::setDouble(double value, const QString &key)
{
    setObject(value, key);
}

void UserDefaults::removeObjectForKey(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    settings().remove(key);
}

bool UserDefaults::synchronize()
{
    QMutexLocker lock(&m_mutex);
    settings().sync();
    return settings().status() == QSettings::NoError;
}
