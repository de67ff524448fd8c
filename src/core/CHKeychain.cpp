#include "CHKeychain.h"

#include "AppPaths.h"
#include "AtomicFile.h"
#include "DamagedFiles.h"
#include "Logging.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace {

// Byte form of an item file:
//   magic "KZKC" | quint16 format version | SHA-256 of the payload (32 bytes) | payload
// where the payload is a QDataStream (fixed version) of the item name and the
// object. The digest lets a damaged file be refused before it is parsed.
constexpr char kMagic[4] = {'K', 'Z', 'K', 'C'};
constexpr quint16 kFormatVersion = 1;
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;
constexpr qsizetype kDigestLength = 32;
constexpr qsizetype kHeaderLength = sizeof kMagic + sizeof kFormatVersion + kDigestLength;
// Far above anything the app stores; keeps a stray huge file out of memory.
constexpr qint64 kMaximumFileLength = 16 * 1024 * 1024;

const QFile::Permissions kOwnerReadWrite = QFile::ReadOwner | QFile::WriteOwner;

QByteArray payloadDigest(const QByteArray &payload)
{
    return QCryptographicHash::hash(payload, QCryptographicHash::Sha256);
}

std::optional<QByteArray> archive(const QString &name, const QVariant &object)
{
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(kStreamVersion);
        out << name << object;
        if (out.status() != QDataStream::Ok)
            return std::nullopt;
    }
    QByteArray bytes;
    bytes.reserve(kHeaderLength + payload.size());
    bytes.append(kMagic, sizeof kMagic);
    bytes.append(char(kFormatVersion >> 8)).append(char(kFormatVersion & 0xff));
    bytes.append(payloadDigest(payload));
    bytes.append(payload);
    return bytes;
}

// The object, or the reason it cannot be read back.
QVariant unarchive(const QString &name, const QByteArray &bytes, QString *reason)
{
    if (bytes.size() < kHeaderLength || !bytes.startsWith(QByteArray::fromRawData(kMagic, sizeof kMagic))) {
        *reason = QStringLiteral("not a keychain item");
        return {};
    }
    const quint16 version = quint16((quint8(bytes[4]) << 8) | quint8(bytes[5]));
    if (version != kFormatVersion) {
        *reason = QStringLiteral("unsupported format version %1").arg(version);
        return {};
    }
    const QByteArray payload = bytes.mid(kHeaderLength);
    if (payloadDigest(payload) != bytes.mid(6, kDigestLength)) {
        *reason = QStringLiteral("truncated or damaged data");
        return {};
    }
    QDataStream in(payload);
    in.setVersion(kStreamVersion);
    QString storedName;
    QVariant object;
    in >> storedName >> object;
    if (in.status() != QDataStream::Ok || !in.atEnd()) {
        *reason = QStringLiteral("data stream error");
        return {};
    }
    if (storedName != name) {
        *reason = QStringLiteral("the file belongs to another item");
        return {};
    }
    return object;
}

const QString kDamagedNotice = QStringLiteral("保存的登录信息已损坏，如有需要请重新登录。");

// The keychain's folder is the app's own, as its other folders are: a link
// that leads nowhere or out of the home is set aside (told) and a new,
// owner-only folder made, so that no item is read from or written to
// somewhere else.
bool ensureFolder(const QString &folder)
{
    return DamagedFiles::ensureFolder(folder, kDamagedNotice, AppPaths::home());
}

} // namespace

QVariantMap CHKeychain::getKeychainQuery(const QString &name)
{
    return {
        {QLatin1String(kClassKey), QLatin1String(kGenericPasswordClass)},
        {QLatin1String(kServiceKey), name},
        {QLatin1String(kAccountKey), name},
        {QLatin1String(kAccessibleKey), QLatin1String(kAccessibleAfterFirstUnlock)},
    };
}

QString CHKeychain::itemPath(const QString &name)
{
    // A digest of the name is always a plain, short file name, whatever the
    // name holds ("..", slashes, any length).
    const QByteArray id = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex();
    return AppPaths::keychain() + QLatin1Char('/') + QString::fromLatin1(id) + QStringLiteral(".item");
}

bool CHKeychain::save(const QString &name, const QVariant &object)
{
    const std::optional<QByteArray> bytes = archive(name, object);
    if (!bytes) {
        KZLOG_ERROR("Archive of {} failed: the object cannot be streamed", name);
        return false;
    }
    if (!ensureFolder(AppPaths::keychain())) {
        KZLOG_ERROR("Keychain folder {} cannot be made", AppPaths::keychain());
        return false;
    }
    // Written beside the old file and renamed over it, so a crash or a full
    // disk leaves either the old item or the new one.
    if (const std::optional<QString> error = AtomicFile::write(itemPath(name), *bytes, 0600)) {
        KZLOG_ERROR("Keychain item {} cannot be written: {}", name, *error);
        return false;
    }
    return true;
}

QVariant CHKeychain::load(const QString &name)
{
    if (!ensureFolder(AppPaths::keychain()))
        return {};
    const QString path = itemPath(name);
    QFile file(path);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return {};
    QString reason;
    bool damaged = true;
    if (!info.isFile() || info.isSymLink()) {
        reason = QStringLiteral("not a file");
    } else {
        // An item others could read (copied in, or made by an older build)
        // is closed before it is read.
        if ((file.permissions() & ~(kOwnerReadWrite | QFile::ReadUser | QFile::WriteUser)) != 0) {
            KZLOG_WARN("Keychain item {} was open to others; made owner-only", name);
            file.setPermissions(kOwnerReadWrite);
        }
        if (!file.open(QIODevice::ReadOnly)) {
            reason = file.errorString();
            damaged = false; // the next save replaces it
        } else if (file.size() > kMaximumFileLength) {
            reason = QStringLiteral("the file is too large");
        } else {
            const QByteArray bytes = file.readAll();
            if (file.error() != QFileDevice::NoError) {
                reason = file.errorString();
                damaged = false;
            } else if (QVariant object = unarchive(name, bytes, &reason); reason.isEmpty()) {
                return object;
            }
        }
    }
    KZLOG_ERROR("Unarchive of {} failed: {}", name, reason);
    // Kept beside for whoever wants to look at it; the next save makes the
    // item anew even where a folder stood in its place.
    if (damaged) {
        file.close();
        DamagedFiles::setAside(path, kDamagedNotice);
    }
    return {};
}

void CHKeychain::deleteItem(const QString &name)
{
    if (!ensureFolder(AppPaths::keychain()))
        return;
    QFile file(itemPath(name));
    if (file.exists() && !file.remove())
        KZLOG_ERROR("Keychain item {} cannot be removed: {}", name, file.errorString());
}
