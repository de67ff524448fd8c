#pragma once

// A web app's pages load nothing from the machine's files: every request for
// a file address is blocked, whoever starts it (the page, a frame, the
// program itself).

#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

class KZFileUrlBlocker : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

    static bool refuses(const QUrl &url);
};
