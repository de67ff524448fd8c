#pragma once

#include "KZAppModel.h"

#include <QString>
#include <QUrl>

#include <optional>

// Native apps of other makers: opened by their URL scheme or, failing that,
// their download page, and added to the local app list on request.
class KZNativeApp {
public:
    // "<scheme>://" for the app code (its entry in the partner table, else
    // the code itself), lower-cased. Refused (none, logged) unless it is a
    // plain scheme name and not one that reaches local files or runs code.
    static std::optional<QUrl> schemeUrl(const QString &appCode);
    // The download page, only as an http or https address.
    static std::optional<QUrl> fallbackUrl(const QString &link);
    // Tries the scheme, then, when that fails (nothing opens it, or its
    // opener ends with a failure), the download page; when neither opens,
    // the user is told so (kCannotOpen). The outcome comes later, on the
    // main thread.
    static void openOrTell(const KZAppModel &model);
    static constexpr const char *kCannotOpen = "无法打开该应用";
    // Stores the app as installed and synchronised, reports behaviour event
    // "1" and posts "kThirdAppAddSuccess".
    static void addToLocalList(const KZAppModel &model);
    // The question before adding.
    static QString addQuestion(const QString &appName);
};
