#pragma once

#include <QNetworkRequest>
#include <QString>

// The signed headers of requests built by hand (package and icon downloads,
// multipart and chunk uploads, web-app uploads), which go through no platform
// client. Each adds the three codes, TIMESTAMP, HASH, deviceId and the
// platform User-Agent; a header already present gets the new value appended
// after a comma (User-Agent is replaced). Each returns the request.
class KZURLRequest {
public:
    static QNetworkRequest &addKZHeader(QNetworkRequest &request);
    // APPCODE "ZURODIRIM" when the flag is set, else "ZURODIR".
    static QNetworkRequest &addDownloadHeader(QNetworkRequest &request, bool flag, const QString &appServerCode);
    static QNetworkRequest &addUploadHeader(QNetworkRequest &request, const QString &path);
    static QNetworkRequest &addUploadHeaderwithappCode(QNetworkRequest &request, const QString &appCode,
                                                       const QString &appServerCode);

private:
    static QNetworkRequest &addSignedHeaders(QNetworkRequest &request, const QString &clientCode,
                                             const QString &appCode, const QString &serverCode);
    static void addValue(QNetworkRequest &request, const QByteArray &name, const QString &value);
};
