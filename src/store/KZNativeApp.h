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
    // Tries the scheme, then the download page; whether either opened.
    static bool open(const KZAppModel &model);
    // The same for a tap on the app's tile: when neither opens, the user is
    // told so (kCannotOpen) instead of the tap doing nothing.
    static bool openOrTell(const KZAppModel &model);
    static constexpr const char *kCannotOpen = "无法打开该应用";
    // Stores the app as installed and synchronised, reports behaviour event
    // "1" and posts "kThirdAppAddSuccess".
    static void addToLocalList(const KZAppModel &model);
    // The question before adding.
    static QString addQuestion(const QString &appName);
};
