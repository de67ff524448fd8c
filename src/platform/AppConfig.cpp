/*
 * Keeps the application's configuration as a map from key to text, guarded by a read-write lock.
 * The constructor fills the map with the shipped defaults. load overlays an INI file only after
 * the whole file has passed the byte, line-end, parse and per-key checks, so a rejected file
 * changes nothing. check holds the per-key rules, and both load and setValue use it; value and
 * group read under the shared lock. Relative certificate paths are resolved against the bundle
 * directory.
 */
#include "AppConfig.h"

#include "AppPaths.h"
#include "Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringDecoder>
#include <QUrl>

namespace {

struct Entry {
    const char *key;
    const char *value;
};

// The shipped values. The password and identity keys must match what the
// platform deciphers with; the default key must stay the same across builds
// that read each other's stored data.
const Entry kDefaults[] = {
    {AppConfig::kDesDefaultKey, "201408157362950184736251"},
    {AppConfig::kDesPasswordKey, "37591846205731948260kzmqa7"},
    {AppConfig::kDesIdentityKey, "8f3a2b7c9d1e4f6a0b5c8d2e7f1a3b9c"},
    {AppConfig::kDesIV, "01234567"},
    {AppConfig::kNodeDirectoryHost, "node.quillmarsh.com"},
    {AppConfig::kServiceCodeHost, "zurodir.quillmarsh.com"},
    {AppConfig::kHelpHost, "help.quillmarsh.com"},
    {AppConfig::kWebHost, "www.quillmarsh.com"},
    {AppConfig::kSignWord, "kzrqm"},
    {AppConfig::kPinnedCertificates, "certs/platform.pem"},
    {AppConfig::kUploadUserName, "3200000001"},
    {AppConfig::kAllowPlainDownloads, "0"},
    {AppConfig::kMaxAnswerBytes, "8388608"},
    {AppConfig::kAnswerDeadlineSeconds, "300"},
    {AppConfig::kMaxPackageBytes, "536870912"},
    {AppConfig::kWeChatAppId, ""},
    {AppConfig::kWeChatAppSecret, ""},
    {AppConfig::kWeChatOAuthHost, ""},
    {AppConfig::kYixinAppId, ""},
    {AppConfig::kQQAppId, ""},
    {AppConfig::kSinaWeiboAppKey, ""},
    {AppConfig::kSinaWeiboAppSecret, ""},
    {AppConfig::kSinaWeiboRedirectUri, ""},
    {AppConfig::kTencentWeiboAppKey, ""},
    {AppConfig::kTencentWeiboAppSecret, ""},
    {AppConfig::kTencentWeiboRedirectUri, ""},
    {AppConfig::kSinaWeiboApiHost, ""},
    {AppConfig::kShowProviderLogin, "0"},
    {AppConfig::kShareMailRecipient, ""},
    {AppConfig::kLocationTimeoutSeconds, "30"},
    {AppConfig::kPushPassword, "480372"},
    {AppConfig::kPushSea, "QUILLMARSH-PUSH-DEVICE-ID"},
    {AppConfig::kPushResource, "kzmp"},
    {AppConfig::kPushCaCertificates, ""},
    {AppConfig::kPushAllowPlainStream, "false"},
    {"tunnel/handshakeTimeoutSeconds", "30"},
    {"tunnel/certificatePassword", "480372"},
    {"tunnel/terminalPassword", "480372"},
    {"tunnel/firstLocalPort", "30000"},
    {AppConfig::kVfsScramblePhrase, "kzvfs@qmarsh.cn"},
    {"push/serviceUser", "push"}, // the push service's account: "<user>@<push host>"
};

// Keys read elsewhere without a shipped value, and sections whose keys are
// free (partner app codes).
const char *const kOtherKeys[] = {
    "banner/mobileSite",          "banner/serviceSite",         "banner/usageSite", "app/updatePageUrl",
    "thirdParty/analyticsAppKey", "tunnel/allowSm1Placeholder", "tunnel/caFile",
};
// A key under one of these sections counts as known whatever follows the slash, e.g.
// "partnerApps/anything".
const char *const kFreeSections[] = {"partnerApps"};

// Only decides whether load logs a warning; load stores unknown keys all the same.
bool isKnownKey(const QString &key)
{
    for (const Entry &e : kDefaults)
        if (key == QLatin1String(e.key))
            return true;
    for (const char *other : kOtherKeys)
        if (key == QLatin1String(other))
            return true;
    for (const char *section : kFreeSections)
        if (key.startsWith(QLatin1String(section) + QLatin1Char('/')))
            return true;
    return false;
}

// check requires the values of these three keys to be at least 24 UTF-8 bytes long.
bool isDesKey(const QString &key)
{
    return key == QLatin1String(AppConfig::kDesDefaultKey) || key == QLatin1String(AppConfig::kDesPasswordKey) ||
           key == QLatin1String(AppConfig::kDesIdentityKey);
}

// Text an editor would write: UTF-8 without control characters other than
// tabs and line ends.
bool isIniText(const QByteArray &bytes)
{
    // Stateless, with the whole file as one chunk, so a multibyte sequence cut off at the end
    // counts as an error instead of being held back for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return false;
    // Any other control character, NUL included, makes the file be rejected.
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
    return true;
}

} // namespace

bool AppConfig::isHostAndPort(const QString &value)
{
    // Dot-separated labels of 1 to 63 characters that neither begin nor end
    // with a hyphen, at most 253 in all: other names ("a..b", "a.-.b") are no
    // host a URL can hold. "\z", not "$", which lets a final line break in.
    static const QRegularExpression form(QStringLiteral(
        "^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?"
        "(?::([0-9]{1,5}))?\\z"));
    const QRegularExpressionMatch match = form.match(value);
    // The host is everything before the first colon. The pattern allows at most one colon, and
    // only digits after it.
    const QString host = value.section(QLatin1Char(':'), 0, 0);
    if (!match.hasMatch() || host.size() > 253)
        return false;
    // And a URL must hold it as it stands.
    QUrl url;
    // A name the pattern accepts must also pass QUrl's strict host parsing. A host that QUrl
    // rejects, or that comes back empty, fails.
    url.setHost(host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    // With no port part, the host alone is enough.
    if (match.capturedLength(1) == 0)
        return true;
    // There are at most five digits, so toInt cannot overflow. "0" and "99999" both fail the range
    // check.
    const int port = match.captured(1).toInt();
    return port >= 1 && port <= 65535;
}

// Built on the first call, and initialised once even when the first calls come from several
// threads.
AppConfig &AppConfig::shared()
{
    static AppConfig instance;
    return instance;
}

AppConfig::AppConfig()
{
    reset();
}

QString AppConfig::defaultPath()
{
    return AppPaths::home() + QStringLiteral("/AppConfig.ini");
}

// Drops every loaded or set value, including keys that have no default, then puts the shipped
// defaults back.
void AppConfig::reset()
{
    QWriteLocker lock(&m_lock);
    m_values.clear();
    for (const Entry &e : kDefaults)
        m_values.insert(QString::fromLatin1(e.key), QString::fromLatin1(e.value));
}

// Returns the message for the first rule broken, or nullopt. A key with no rule accepts any value.
// Lengths count UTF-8 bytes, so twelve two-byte characters meet the 24-byte minimum.
std::optional<QString> AppConfig::check(const QString &key, const QString &value)
{
    if (isDesKey(key) && value.toUtf8().size() < 24)
        return QStringLiteral("configuration key %1: a 3DES key needs at least 24 bytes").arg(key);
    if (key == QLatin1String(kDesIV) && value.toUtf8().size() != 8)
        return QStringLiteral("configuration key %1: the IV needs exactly 8 bytes").arg(key);
    if (key == QLatin1String(kSignWord) && !QRegularExpression(QStringLiteral("^[a-z]{5}$")).match(value).hasMatch())
        return QStringLiteral("configuration key %1: the word needs five lower-case letters").arg(key);
    if (key == QLatin1String(kUploadUserName) &&
        !QRegularExpression(QStringLiteral("^[0-9]{10}$")).match(value).hasMatch())
        return QStringLiteral("configuration key %1: expected ten decimal digits").arg(key);
    if ((key == QLatin1String(kAllowPlainDownloads) || key == QLatin1String(kShowProviderLogin)) &&
        value != QLatin1String("0") && value != QLatin1String("1"))
        return QStringLiteral("configuration key %1: expected 0 or 1").arg(key);
    // toLongLong gives 0 for text that is not a number, so "abc", "0" and "-5" all fail.
    if ((key == QLatin1String(kMaxAnswerBytes) || key == QLatin1String(kAnswerDeadlineSeconds) ||
         key == QLatin1String(kMaxPackageBytes) || key == QLatin1String(kLocationTimeoutSeconds)) &&
        !(value.toLongLong() > 0))
        return QStringLiteral("configuration key %1: expected a whole number above 0").arg(key);
    // The four platform hosts must always be a host. The two provider hosts are checked only when
    // they are set, since empty means unused.
    if (((key == QLatin1String(kNodeDirectoryHost) || key == QLatin1String(kServiceCodeHost) ||
          key == QLatin1String(kHelpHost) || key == QLatin1String(kWebHost)) ||
         ((key == QLatin1String(kWeChatOAuthHost) || key == QLatin1String(kSinaWeiboApiHost)) && !value.isEmpty())) &&
        !isHostAndPort(value))
        return QStringLiteral("configuration key %1: expected host or host:port (port 1 to 65535)").arg(key);
    if ((key == QLatin1String(kPushPassword) || key == QLatin1String(kPushResource) ||
         key == QLatin1String(kVfsScramblePhrase) || key == QLatin1String("push/serviceUser")) &&
        value.isEmpty())
        return QStringLiteral("configuration key %1: must not be empty").arg(key);
    if (key == QLatin1String(kPushAllowPlainStream) && value != QLatin1String("true") &&
        value != QLatin1String("false"))
        return QStringLiteral("configuration key %1: expected true or false").arg(key);
    return std::nullopt;
}

// A path with nothing at it is not an error, and the current values stay. A dangling symlink still
// exists as a link, so it goes on and fails the isFile test below as unreadable.
std::optional<QString> AppConfig::load(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    // QSettings takes any bytes for INI text and would go on with the shipped
    // values for whatever it cannot make out; the file holds keys shared with
    // the platform, so damaged bytes stop the start like a bad value does.
    QFile raw(path);
    if (!info.isFile() || !raw.open(QIODevice::ReadOnly))
        return QStringLiteral("configuration file %1 cannot be read").arg(path);
    const QByteArray bytes = raw.readAll();
    if (!isIniText(bytes))
        return QStringLiteral(
                   "configuration file %1 is damaged (it is not UTF-8 text); mend it, or remove it to use the "
                   "built-in values")
            .arg(path);
    // Whole lines only: a value cut short (a certificate path, a host) would
    // otherwise be taken as it stands.
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        return QStringLiteral(
                   "configuration file %1 is damaged (its last line has no end: the file was cut short); mend it "
                   "(every line ends with a line break), or remove it to use the built-in values")
            .arg(path);
    // The checked bytes are finished with before QSettings opens the file again by its path.
    raw.close();
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        return QStringLiteral("configuration file %1 cannot be read").arg(path);
    // Values are gathered apart from the live map, so a key that fails check leaves the current
    // configuration untouched.
    QHash<QString, QString> read;
    for (const QString &key : file.allKeys()) {
        const QString value = file.value(key).toString();
        if (auto error = check(key, value))
            return QStringLiteral("%1: %2").arg(path, *error);
        read.insert(key, value);
    }
    // Sections are parsed as their keys are read: only now does a malformed
    // one show.
    if (file.status() != QSettings::NoError)
        return QStringLiteral("configuration file %1 is damaged (it does not parse as INI text)").arg(path);
    // A misspelt key would otherwise silently keep the shipped value.
    for (auto it = read.cbegin(); it != read.cend(); ++it)
        if (!isKnownKey(it.key()))
            KZLOG_WARN("configuration file {}: unknown key {} is ignored", path, it.key());
    // The lock is taken only after every check has passed. Keys from the file override the values
    // already there, and keys the file lacks keep their current values.
    QWriteLocker lock(&m_lock);
    for (auto it = read.cbegin(); it != read.cend(); ++it)
        m_values.insert(it.key(), it.value());
    return std::nullopt;
}

QString AppConfig::value(const QString &key) const
{
    QReadLocker lock(&m_lock);
    // A key that was never set reads as an empty string.
    return m_values.value(key);
}

// Strips the section prefix, so "partnerApps/x" comes back as "x". Deeper keys keep the rest, e.g.
// "a/b/c" in section "a" gives "b/c".
QHash<QString, QString> AppConfig::group(const QString &section) const
{
    const QString prefix = section + QLatin1Char('/');
    QHash<QString, QString> values;
    QReadLocker lock(&m_lock);
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        if (it.key().startsWith(prefix))
            values.insert(it.key().mid(prefix.size()), it.value());
    return values;
}

// Applies the same rules as load, and a rejected value leaves the map unchanged. Any key is
// accepted, known or not.
std::optional<QString> AppConfig::setValue(const QString &key, const QString &value)
{
    if (auto error = check(key, value))
        return error;
    QWriteLocker lock(&m_lock);
    m_values.insert(key, value);
    return std::nullopt;
}

QString AppConfig::pinnedCertificatesPath() const
{
    const QString path = value(QLatin1String(kPinnedCertificates));
    // An empty or absolute path is returned as it is. A relative one is joined to the bundle
    // directory.
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    return AppPaths::bundle() + QLatin1Char('/') + path;
}

QString AppConfig::pushCaCertificatesPath() const
{
    // Resolved by the same rule as the pinned certificates path.
    const QString path = value(QLatin1String(kPushCaCertificates));
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    return AppPaths::bundle() + QLatin1Char('/') + path;
}
