#pragma once

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

// The signed headers of requests built by hand (package and icon downloads,
// multipart and chunk uploads, web-app uploads), which go through no platform
// client. Each adds the three codes, TIMESTAMP, HASH, deviceId and the
// platform User-Agent; a header already present gets the new value appended
// after a comma (User-Agent is replaced). Each returns the request.
class KZURLRequest {
public:
    // The signed download headers, only for the head-office node's download
    // address (same scheme, host and port): other hosts never see them.
    // Main thread.
    static QNetworkRequest &addKZHeader(QNetworkRequest &request);
    // A relative package or icon address joined to the head-office node's
    // download address; an absolute one stays as it is. Main thread.
    static QString downloadAddress(const QString &address);
    // True when both have the same scheme, host and port (default ports
    // filled in).
    static bool isSameOrigin(const QUrl &a, const QUrl &b);
    // https, or http when the configuration allows it.
    static bool isAllowedDownloadScheme(const QUrl &url);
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
