#pragma once

#include <QHash>
#include <QReadWriteLock>
#include <QString>

#include <optional>

// Built-in keys, words and addresses, each with its default, overridable from
// an INI file in the app home. Values here are secrets or peers' addresses:
// never log them.
class AppConfig {
public:
    // Three-key 3DES keys and the CBC IV shared with the platform.
    static constexpr const char *kDesDefaultKey = "crypto/defaultKey";
    static constexpr const char *kDesPasswordKey = "crypto/passwordKey";
    static constexpr const char *kDesIdentityKey = "crypto/identityKey";
    static constexpr const char *kDesIV = "crypto/iv";
    // Host (with ":port" when not 443) of the node directory service.
    static constexpr const char *kNodeDirectoryHost = "platform/nodeDirectoryHost";
    // Host of the head-office service that hands out the newest service codes.
    static constexpr const char *kServiceCodeHost = "platform/serviceCodeHost";
    // Hosts of the platform's help page (port 10001 unless one is given) and
    // of its web pages such as the user agreement.
    static constexpr const char *kHelpHost = "support/helpHost";
    static constexpr const char *kWebHost = "support/webHost";
    // The five lower-case letters that the platform mixes into every HASH.
    static constexpr const char *kSignWord = "platform/signWord";
    // PEM file with the certificates that https peers must present (pinning);
    // a relative path is taken from the bundle.
    static constexpr const char *kPinnedCertificates = "platform/pinnedCertificates";
    // "1" lets sub-app packages and icons come over plain http; "0" (the
    // default) refuses them.
    static constexpr const char *kAllowPlainDownloads = "platform/allowPlainDownloads";
    // Bounds of what a server may send: the bytes of one platform answer, the
    // seconds one answer may take from request to end, and the bytes of one
    // package download.
    static constexpr const char *kMaxAnswerBytes = "platform/maxAnswerBytes";
    static constexpr const char *kAnswerDeadlineSeconds = "platform/answerDeadlineSeconds";
    static constexpr const char *kMaxPackageBytes = "platform/maxPackageBytes";
    // Ten-digit user name that the platform assigned for resumable uploads.
    static constexpr const char *kUploadUserName = "platform/uploadUserName";
    // The social services: the app's ids, keys, secrets and redirect
    // addresses there (empty: not configured), and the host (with ":port"
    // when not 443) of WeChat's OAuth service.
    static constexpr const char *kWeChatAppId = "thirdParty/weChatAppId";
    static constexpr const char *kWeChatAppSecret = "thirdParty/weChatAppSecret";
    static constexpr const char *kWeChatOAuthHost = "thirdParty/weChatOAuthHost";
    static constexpr const char *kYixinAppId = "thirdParty/yixinAppId";
    static constexpr const char *kQQAppId = "thirdParty/qqAppId";
    static constexpr const char *kSinaWeiboAppKey = "thirdParty/sinaWeiboAppKey";
    static constexpr const char *kSinaWeiboAppSecret = "thirdParty/sinaWeiboAppSecret";
    static constexpr const char *kSinaWeiboRedirectUri = "thirdParty/sinaWeiboRedirectUri";
    static constexpr const char *kTencentWeiboAppKey = "thirdParty/tencentWeiboAppKey";
    static constexpr const char *kTencentWeiboAppSecret = "thirdParty/tencentWeiboAppSecret";
    static constexpr const char *kTencentWeiboRedirectUri = "thirdParty/tencentWeiboRedirectUri";
    // host[:port] of the Sina Weibo API the share posts go to; empty: none.
    static constexpr const char *kSinaWeiboApiHost = "thirdParty/sinaWeiboApiHost";
    // "1" shows the WeChat, QQ and Sina Weibo login row under the login form.
    static constexpr const char *kShowProviderLogin = "account/showProviderLogin";
    // Recipient of the mail opened when there is no mail composer; may be empty.
    static constexpr const char *kShareMailRecipient = "share/mailRecipient";
    // Seconds a web app's position request waits for a fix.
    static constexpr const char *kLocationTimeoutSeconds = "webapp/locationTimeoutSeconds";
    // The push server account: its password, the "sea" label of the login and
    // the resource (every device the same), a PEM file of the certificates the
    // push server may chain to (relative: in the bundle; empty: the system's),
    // and "true" to let streams without TLS through (test servers only).
    static constexpr const char *kPushPassword = "push/password";
    static constexpr const char *kPushSea = "push/sea";
    static constexpr const char *kPushResource = "push/resource";
    static constexpr const char *kPushCaCertificates = "push/caCertificates";
    static constexpr const char *kPushAllowPlainStream = "push/allowPlainStream";
    // The phrase whose bytes, combined by exclusive-or, give the one-byte key
    // that scrambles the web apps' shared file store (obfuscation only).
    static constexpr const char *kVfsScramblePhrase = "webapp/vfsScramblePhrase";

    static AppConfig &shared();

    // Default location: AppConfig.ini in the app home.
    static QString defaultPath();

    // Reads the file (a missing file leaves the defaults). On a bad value
    // nothing of the file is taken and the error text says which key is wrong;
    // a file that is not text (damaged bytes), or a folder in its place, is
    // refused the same way and left where it is.
    std::optional<QString> load(const QString &path);
    // Back to the built-in defaults.
    void reset();

    QString value(const QString &key) const;
    // Every key of an INI section, without the section prefix.
    QHash<QString, QString> group(const QString &section) const;
    // Sets one value after the same check as load(); returns the error, if any.
    std::optional<QString> setValue(const QString &key, const QString &value);

    // "host" or "host:port" with a port from 1 to 65535, nothing else.
    static bool isHostAndPort(const QString &value);

    qint64 maxAnswerBytes() const { return value(QLatin1String(kMaxAnswerBytes)).toLongLong(); }
    qint64 answerDeadlineSeconds() const { return value(QLatin1String(kAnswerDeadlineSeconds)).toLongLong(); }
    qint64 maxPackageBytes() const { return value(QLatin1String(kMaxPackageBytes)).toLongLong(); }
    QString desDefaultKey() const { return value(QLatin1String(kDesDefaultKey)); }
    QString desPasswordKey() const { return value(QLatin1String(kDesPasswordKey)); }
    QString desIdentityKey() const { return value(QLatin1String(kDesIdentityKey)); }
    QString desIV() const { return value(QLatin1String(kDesIV)); }
    QString nodeDirectoryHost() const { return value(QLatin1String(kNodeDirectoryHost)); }
    QString serviceCodeHost() const { return value(QLatin1String(kServiceCodeHost)); }
    QString signWord() const { return value(QLatin1String(kSignWord)); }
    QString uploadUserName() const { return value(QLatin1String(kUploadUserName)); }
    QString vfsScramblePhrase() const { return value(QLatin1String(kVfsScramblePhrase)); }
    // Absolute path of the pinned-certificate file.
    QString pinnedCertificatesPath() const;
    // Absolute path of the push server's trust anchors, or empty.
    QString pushCaCertificatesPath() const;

private:
    AppConfig();
    static std::optional<QString> check(const QString &key, const QString &value);

    mutable QReadWriteLock m_lock;
    QHash<QString, QString> m_values;
};
