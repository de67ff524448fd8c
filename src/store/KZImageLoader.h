#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Fetches images by address for the icon views, with a memory cache of its
// own by address: one GET per address at a time, however many views ask.
// Requests carry the platform's signed download headers only when they go to
// the head-office node's download address (same scheme, host and port), so
// no other host ever sees them. Main thread.
class KZImageLoader {
public:
    // The image, or a null image when the fetch failed or the answer was no
    // image. Called on the main thread, at most once, and not at all once the
    // context is gone.
    using Completion = std::function<void(const QImage &image)>;

    static KZImageLoader &shared();

    // The image fetched before for the address, if any.
    std::optional<QImage> cachedImage(const QString &address) const;
    void load(const QString &address, QObject *context, Completion completion);
    void clearMemoryCache();

    // Whether a request to the address gets the signed headers.
    static bool carriesPlatformHeaders(const QUrl &url);

private:
    KZImageLoader() = default;
    struct Waiter {
        QPointer<QObject> context;
        Completion completion;
    };
    void finish(const QString &address, const QImage &image);

    QHash<QString, QImage> m_cache;
    QHash<QString, QList<Waiter>> m_waiting;
};
