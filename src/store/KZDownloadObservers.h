#pragma once

#include "NotificationCenter.h"

#include <QString>

#include <functional>

class QObject;

// What a store page does with the download manager's notices and the
// app-offline notices; both the list and the details page follow them.
struct KZDownloadHandlers {
    NotificationCenter::Handler success = {};
    NotificationCenter::Handler failure = {};
    NotificationCenter::Handler progress = {};
    NotificationCenter::Handler cancelled = {};
    std::function<void(const QString &appId)> offline = {};
};

// Observes the notices for `observer` (removed when it dies).
void observeDownloads(QObject *observer, const KZDownloadHandlers &handlers);
