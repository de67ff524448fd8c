#include "KZURLRequest.h"

#include "AppConfig.h"
#include "AppHttpClient.h"
#include "GlobalData.h"
#include "KZHttpRequest.h"
#include "StringUtility.h"

QNetworkRequest &KZURLRequest::addKZHeader(QNetworkRequest &request)
{
    return addSignedHeaders(request, QStringLiteral("511"), QStringLiteral("ZURODIR"), QStringLiteral("DOWNLOAD"));
}

QNetworkRequest &KZURLRequest::addDownloadHeader(QNetworkRequest &request, bool flag, const QString &appServerCode)
{
    return addSignedHeaders(request, QStringLiteral("511"),
                            flag ? QStringLiteral("ZURODIRIM") : QStringLiteral("ZURODIR"), appServerCode);
}

QNetworkRequest &KZURLRequest::addUploadHeader(QNetworkRequest &request, const QString &path)
{
    QString serverCode = QStringLiteral("UPLOAD");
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
    const QString timestamp = StringUtility::createCurrentMilliSecond();
    const QString hash = KZHttpRequest::sortAndHashCoder(
        {deviceId, clientCode, appCode, serverCode, timestamp, AppConfig::shared().signWord()});
    addValue(request, "APPCLIENTCODE", clientCode);
    addValue(request, "APPCODE", appCode);
    addValue(request, "APPSERVERCODE", serverCode);
    addValue(request, "TIMESTAMP", timestamp);
    addValue(request, "HASH", hash);
    request.setRawHeader("User-Agent", AppHttpClient::platformUserAgent().toUtf8());
    addValue(request, "deviceId", deviceId);
    return request;
}

void KZURLRequest::addValue(QNetworkRequest &request, const QByteArray &name, const QString &value)
{
    QByteArray bytes = value.toUtf8();
    if (request.hasRawHeader(name))
        bytes = request.rawHeader(name) + ',' + bytes;
    // Non-null, so an empty value still sends the header.
    request.setRawHeader(name, bytes.isNull() ? QByteArray("", 0) : bytes);
}
