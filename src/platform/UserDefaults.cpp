#include "UserDefaults.h"

#include "AppPaths.h"
#include "AtomicFile.h"
#include "Logging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSettings>

#include <atomic>

namespace {
QMutex g_instanceMutex;
UserDefaults *g_instance = nullptr;

QVariantMap readAll(QSettings &settings)
{
    QVariantMap values;
    for (const QString &key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}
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
    if (g_instance->m_dirty)
        g_instance->writeLocked();
    g_instance->m_values.reset();
    g_instance->m_dirty = false;
}

UserDefaults::UserDefaults() = default;

QString UserDefaults::filePath() const
{
    return AppPaths::preferences() + QStringLiteral("/UserDefaults.ini");
}

void UserDefaults::loadIfNeeded() const
{
    if (m_values)
        return;
    const QString path = filePath();
    m_path = path;
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() == QSettings::NoError) {
        m_values = readAll(settings);
        return;
    }
    // Kept for whoever wants to look at it; the app goes on with a fresh file.
    const QString aside =
        path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (QFile::rename(path, aside))
        KZLOG_WARN("the user defaults file could not be read and was moved to {}; starting afresh", aside);
    else
        KZLOG_ERROR("the user defaults file {} could not be read nor moved aside", path);
    m_values = QVariantMap();
    m_dirty = true;
}

bool UserDefaults::writeLocked()
{
    loadIfNeeded();
    const QString &path = m_path;
    // QSettings makes the INI text in a scratch file; it is read back whole
    // before it may replace the real one.
    // A new name each time: QSettings keeps parsed files by name.
    static std::atomic<quint64> serial{0};
    const QString scratch = path + QStringLiteral(".scratch-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);
    QFile::remove(scratch);
    bool ok = false;
    QVariantMap written;
    QByteArray bytes;
    if (m_values->isEmpty()) {
        ok = true; // an empty file
    } else {
        QSettings out(scratch, QSettings::IniFormat);
        for (auto it = m_values->cbegin(); it != m_values->cend(); ++it)
            out.setValue(it.key(), it.value());
        out.sync();
        ok = out.status() == QSettings::NoError;
    }
    if (ok && !m_values->isEmpty()) {
        QSettings check(scratch, QSettings::IniFormat);
        written = readAll(check);
        QFile file(scratch);
        ok = check.status() == QSettings::NoError && written.keys() == m_values->keys() &&
             file.open(QIODevice::ReadOnly);
        if (ok)
            bytes = file.readAll();
    }
    QFile::remove(scratch);
    if (!ok) {
        KZLOG_ERROR("the user defaults cannot be written to {}: the text did not come out whole", path);
        return false;
    }
    if (const std::optional<QString> error = AtomicFile::write(path, bytes, 0600)) {
        KZLOG_ERROR("the user defaults cannot be written: {}", *error);
        return false;
    }
    // The values as the file gives them back (INI keeps text).
    m_values = written;
    m_dirty = false;
    return true;
}

void UserDefaults::changedLocked()
{
    m_dirty = true;
    // Written soon, as the file used to be, without each caller syncing.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || m_writeQueued)
        return;
    m_writeQueued = true;
    QMetaObject::invokeMethod(
        app,
        [this] {
            QMutexLocker lock(&m_mutex);
            m_writeQueued = false;
            if (m_dirty)
                writeLocked();
        },
        Qt::QueuedConnection);
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    loadIfNeeded();
    return m_values->value(key);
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
    loadIfNeeded();
    if (!value.isValid() || value.isNull())
        m_values->remove(key);
    else
        m_values->insert(key, value);
    changedLocked();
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
    loadIfNeeded();
    m_values->remove(key);
    changedLocked();
}

bool UserDefaults::synchronize()
{
    QMutexLocker lock(&m_mutex);
    loadIfNeeded();
    return !m_dirty || writeLocked();
}
