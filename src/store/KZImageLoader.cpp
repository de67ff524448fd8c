/*
 * Fetches images over HTTP(S) for icon views and keeps them in a per-address memory cache. load
 * queues each caller under its address and sends a GET only for the first waiter. finish caches a
 * decoded image and answers every waiter whose context is still alive. carriesPlatformHeaders
 * decides whether a request gets the signed headers by comparing it with the node's download
 * address.
 */
#include "KZImageLoader.h"

#include "GlobalData.h"
#include "KZHttpClient.h"
#include "KZURLRequest.h"
#include "Logging.h"

#include <QNetworkRequest>

namespace {

constexpr int kTimeoutMilliseconds = 30000;

int portOf(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : url.scheme() == QLatin1String("http") ? 80 : -1);
}

} // namespace

KZImageLoader &KZImageLoader::shared()
{
    // Created once and never destroyed, so pending callbacks that capture this stay valid until
    // the process exits.
    static KZImageLoader *loader = new KZImageLoader();
    return *loader;
}

bool KZImageLoader::carriesPlatformHeaders(const QUrl &url)
{
    const QUrl root(GlobalData::shareInstance().qnServerCode.downloadUrl);
    // With no usable download address configured, no request gets the headers.
    if (!root.isValid() || root.host().isEmpty() || !url.isValid())
        return false;
    return url.scheme().compare(root.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(root.host(), Qt::CaseInsensitive) == 0 && portOf(url) == portOf(root);
}

std::optional<QImage> KZImageLoader::cachedImage(const QString &address) const
{
    const auto hit = m_cache.constFind(address);
    if (hit == m_cache.constEnd())
        return std::nullopt;
    return *hit;
}

void KZImageLoader::clearMemoryCache()
{
    m_cache.clear();
}

void KZImageLoader::load(const QString &address, QObject *context, Completion completion)
{
    const QUrl url(address);
    const QString scheme = url.scheme();
    // An empty address or a non-web scheme is answered at once with a null image. This happens on
    // the calling stack and ignores the context.
    if (address.isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        KZLOG_WARN("icon not fetched: not a web address");
        if (completion)
            completion(QImage());
        return;
    }
    // Checked before the append, because operator[] creates the entry. The first caller for an
    // address sends the request; later callers only wait for the same answer.
    const bool running = m_waiting.contains(address);
    m_waiting[address].append(Waiter{context, std::move(completion)});
    if (running)
        return;

    QNetworkRequest request(url);
    // Transfers that stall for 30 seconds are ended and come back as errors.
    request.setTransferTimeout(kTimeoutMilliseconds);
    request.setRawHeader("Accept", "image/*");
    if (carriesPlatformHeaders(url))
        KZURLRequest::addKZHeader(request);
    // The client stays alive until its transfer has finished.
    auto client = KZHttpClient::make<KZHttpClient>(QUrl());
    KZHttpClient::Handlers handlers;
    handlers.finished = [this, address](const KZHttpResponse &response) {
        QImage image;
        if (response.error)
            KZLOG_WARN("icon fetch failed: {}", response.error->description);
        else if (!image.loadFromData(response.body))
            KZLOG_WARN("icon answer of {} bytes is no image", response.body.size());
        // Failures reach finish as a null image, so every waiter is answered exactly once.
        finish(address, image);
    };
    client->send("GET", request, QByteArray(), std::move(handlers));
}

void KZImageLoader::finish(const QString &address, const QImage &image)
{
    // Only real images are cached, so a failed address is fetched again on the next load.
    if (!image.isNull())
        m_cache.insert(address, image);
    // The waiters are taken out before any callback runs, so a callback that loads the same
    // address starts a new fetch.
    const QList<Waiter> waiters = m_waiting.take(address);
    for (const Waiter &waiter : waiters) {
        // Waiters whose context has been destroyed are skipped.
        if (waiter.context && waiter.completion)
            waiter.completion(image);
    }
}
