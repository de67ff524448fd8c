/*
 * Adds signed headers to QNetworkRequests that are built by hand, and provides URL helpers for
 * download addresses. Every add method chooses its three codes and hands them to addSignedHeaders.
 * addSignedHeaders hashes the device id, the codes, a millisecond timestamp and the configured
 * sign word through KZHttpRequest::sortAndHashCoder, then writes them with addValue. addKZHeader
 * signs only requests whose origin, as judged by isSameOrigin, matches the head-office node's
 * download URL.
 */
#include "KZURLRequest.h"

#include "AppConfig.h"
#include "AppHttpClient.h"
#include "GlobalData.h"
#include "KZHttpRequest.h"
#include "Logging.h"
#include "StringUtility.h"

QNetworkRequest &KZURLRequest::addKZHeader(QNetworkRequest &request)
{
    const QUrl root(GlobalData::shareInstance().qnServerCode.downloadUrl);
    // A mismatch is not an error: the request comes back unsigned and only a warning is logged.
    if (!isSameOrigin(request.url(), root)) {
        KZLOG_WARN("{}", "download from another host: sent without the signed headers");
        return request;
    }
    return addSignedHeaders(request, QStringLiteral("511"), QStringLiteral("ZURODIR"), QStringLiteral("DOWNLOAD"));
}

QString KZURLRequest::downloadAddress(const QString &address)
{
    const QUrl url(address);
    // Anything invalid or relative is joined as plain text, so "icons/a.png" is appended to
    // downloadUrl with no slash added or removed.
    if (url.isValid() && !url.isRelative())
        return address;
    return GlobalData::shareInstance().qnServerCode.downloadUrl + address;
}

bool KZURLRequest::isSameOrigin(const QUrl &a, const QUrl &b)
{
    // A relative URL, or one with no host, never counts as the same origin, so an empty download
    // URL signs nothing.
    if (!a.isValid() || !b.isValid() || a.isRelative() || b.isRelative() || a.host().isEmpty())
        return false;
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort) == b.port(defaultPort);
}

bool KZURLRequest::isAllowedDownloadScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // Plain http is allowed only when the setting is exactly "1".
    return scheme == QLatin1String("http") &&
           AppConfig::shared().value(QLatin1String(AppConfig::kAllowPlainDownloads)) == "1";
}

QNetworkRequest &KZURLRequest::addDownloadHeader(QNetworkRequest &request, bool flag, const QString &appServerCode)
{
    return addSignedHeaders(request, QStringLiteral("511"),
                            flag ? QStringLiteral("ZURODIRIM") : QStringLiteral("ZURODIR"), appServerCode);
}

QNetworkRequest &KZURLRequest::addUploadHeader(QNetworkRequest &request, const QString &path)
{
    QString serverCode = QStringLiteral("UPLOAD");
    // Exact path matches only; any other path is signed with "UPLOAD".
    if (path == QLatin1String("category/saveblock.do"))
        serverCode = QStringLiteral("SAVEBLOCK");
    else if (path == QLatin1String("extuser/uploadUserHead.do"))
        serverCode = QStringLiteral("EXTUPLOADUSERHEAD");
    return addSignedHeaders(request, QStringLiteral("ZURODIR"), QStringLiteral("ZURODIR"), serverCode);
}

QNetworkRequest &KZURLRequest::addUploadHeaderwithappCode(QNetworkRequest &request, const QString &appCode,
                                                          const QString &appServerCode)
{
    return addSignedHeaders(request, appCode, appCode, appServerCode);
}

QNetworkRequest &KZURLRequest::addSignedHeaders(QNetworkRequest &request, const QString &clientCode,
                                                const QString &appCode, const QString &serverCode)
{
    const QString deviceId = GlobalData::shareInstance().deviceUUID;
    // A fresh timestamp is taken on each call, so every signing gives a new HASH.
    const QString timestamp = StringUtility::createCurrentMilliSecond();
    const QString hash = KZHttpRequest::sortAndHashCoder(
        {deviceId, clientCode, appCode, serverCode, timestamp, AppConfig::shared().signWord()});
    addValue(request, "APPCLIENTCODE", clientCode);
    addValue(request, "APPCODE", appCode);
    addValue(request, "APPSERVERCODE", serverCode);
    addValue(request, "TIMESTAMP", timestamp);
    addValue(request, "HASH", hash);
    // Set directly rather than through addValue, so an existing User-Agent is replaced, not
    // extended.
    request.setRawHeader("User-Agent", AppHttpClient::platformUserAgent().toUtf8());
    addValue(request, "deviceId", deviceId);
    return request;
}

void KZURLRequest::addValue(QNetworkRequest &request, const QByteArray &name, const QString &value)
{
    QByteArray bytes = value.toUtf8();
    // Signing the same request twice gives each header the value "first,second".
    if (request.hasRawHeader(name))
        bytes = request.rawHeader(name) + ',' + bytes;
    // Non-null, so an empty value still sends the header.
    request.setRawHeader(name, bytes.isNull() ? QByteArray("", 0) : bytes);
}
