/*
 * Blocks each intercepted request whose address is a local file or whose scheme is file, in any
 * case.
 */
#include "KZFileUrlBlocker.h"

void KZFileUrlBlocker::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (refuses(info.requestUrl()))
        info.block(true);
}

bool KZFileUrlBlocker::refuses(const QUrl &url)
{
    return url.isLocalFile() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
}
