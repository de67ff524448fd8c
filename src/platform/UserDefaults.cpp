#include "UserDefaults.h"

#include "AppPaths.h"
#include "AtomicFile.h"
#include "DamagedFiles.h"
#include "Logging.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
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

const QString kSetAsideNotice = QStringLiteral("设置文件已损坏并已重建，部分设置已恢复默认。");

// A scratch file beside `path`, a new name each time: QSettings keeps parsed
// files by name.
QString scratchPath(const QString &path)
{
    static std::atomic<quint64> serial{0};
    return path + QStringLiteral(".scratch-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);
}

// The values of INI text, read through a scratch file beside `path`.
QVariantMap readIniBytes(const QString &path, const QByteArray &bytes)
{
    const QString scratch = scratchPath(path);
    QVariantMap values;
    if (AtomicFile::write(scratch, bytes, 0600) == std::nullopt) {
        QSettings settings(scratch, QSettings::IniFormat);
        values = readAll(settings);
    }
    QFile::remove(scratch);
    return values;
}

// The values as the INI file of `path` would give them back: QSettings writes
// them to a scratch file beside it, which is read back whole (and its bytes
// given in `bytes`). Nothing when the scratch file cannot be written or read.
std::optional<QVariantMap> roundTrip(const QString &path, const QVariantMap &values, QByteArray *bytes)
{
    if (values.isEmpty())
        return QVariantMap(); // an empty file
    const QString scratch = scratchPath(path);
    QFile::remove(scratch);
    std::optional<QVariantMap> written;
    {
        QSettings out(scratch, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            out.setValue(it.key(), it.value());
        out.sync();
        if (out.status() == QSettings::NoError) {
            QSettings check(scratch, QSettings::IniFormat);
            QVariantMap back = readAll(check);
            QFile file(scratch);
            if (check.status() == QSettings::NoError && file.open(QIODevice::ReadOnly)) {
                if (bytes)
                    *bytes = file.readAll();
                written = std::move(back);
            }
        }
    }
    QFile::remove(scratch);
    return written;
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
    // The file is only ever written whole, in whole lines: one whose last
    // line has no end was cut short, and only its whole lines are read.
    QByteArray cutBytes;
    if (QFile raw(path); QFileInfo(path).isFile() && raw.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = raw.readAll();
        if (!bytes.isEmpty() && !bytes.endsWith('\n'))
            cutBytes = bytes.left(bytes.lastIndexOf('\n') + 1);
    }
    bool damaged = !cutBytes.isNull();
    QVariantMap values;
    if (damaged) {
        KZLOG_WARN("the user defaults file {} was cut short; its whole lines are kept", path);
        values = readIniBytes(path, cutBytes);
    } else {
        QSettings settings(path, QSettings::IniFormat);
        if (settings.status() != QSettings::NoError) {
            // Kept for whoever wants to look at it; the app goes on with a fresh file.
            if (!DamagedFiles::setAside(path, kSetAsideNotice))
                KZLOG_ERROR("the user defaults file {} could not be read nor moved aside", path);
            m_values = QVariantMap();
            m_dirty = true;
            return;
        }
        values = readAll(settings);
        // Sections are parsed as their keys are read: only now does a
        // malformed one show.
        damaged = settings.status() != QSettings::NoError;
    }
    // QSettings takes most bytes for INI text; keys that do not come back
    // from a write (binary garbage) would make every later write fail.
    const std::optional<QVariantMap> back = roundTrip(path, values, nullptr);
    if (!damaged && (!back || back->keys() == values.keys())) {
        m_values = values; // sound, or no scratch file to tell (full disk)
        return;
    }
    // What does come back is kept; the file is set aside and written anew.
    QVariantMap kept;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (!back || (back->contains(it.key()) && back->value(it.key()) == it.value()))
            kept.insert(it.key(), it.value());
    KZLOG_WARN("the user defaults file {} is damaged: {} of its {} keys are kept", path, kept.size(), values.size());
    DamagedFiles::setAside(path, kSetAsideNotice);
    m_values = kept;
    m_dirty = true;
}

bool UserDefaults::writeLocked()
{
    loadIfNeeded();
    const QString &path = m_path;
    // QSettings makes the INI text in a scratch file; it is read back whole
    // before it may replace the real one.
    QByteArray bytes;
    const std::optional<QVariantMap> written = roundTrip(path, *m_values, &bytes);
    if (!written || written->keys() != m_values->keys()) {
        KZLOG_ERROR("the user defaults cannot be written to {}: the text did not come out whole", path);
        return false;
    }
    if (const std::optional<QString> error = AtomicFile::write(path, bytes, 0600)) {
        KZLOG_ERROR("the user defaults cannot be written: {}", *error);
        return false;
    }
    // The values as the file gives them back (INI keeps text).
    m_values = *written;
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
    const bool removing = !value.isValid() || value.isNull();
    // What the file already holds is not written again: the launch sets the
    // same theme every time, and each write syncs four files.
    if (removing ? !m_values->contains(key) : m_values->value(key) == value)
        return;
    if (removing)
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
    if (m_values->remove(key) > 0)
        changedLocked();
}

bool UserDefaults::synchronize()
{
    QMutexLocker lock(&m_mutex);
    loadIfNeeded();
    return !m_dirty || writeLocked();
}
