#pragma once

// Where each web app's pages come from. Every web app is served from an
// origin of its own, "kzapp://<host>/…", where the host stands for the app
// (installed or bundled) and nothing else, so the engine keeps one app's
// files, frames and storage away from another's. Main thread.

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class KZWebOrigin {
public:
    static constexpr const char *kScheme = "kzapp";

    // The host of an installed app's id (bundled: a web app of the bundle).
    // Ids that are plain lower-case host names stay as they are; any other
    // is written in hex behind "x-", which no plain id may start with, so
    // two apps never share a host.
    static QString hostFor(const QString &appId, bool bundled = false);
    // The host of the app whose folder this is: the bundle's or Documents/<id>.
    static QString hostForFolder(const QString &folder);
    // "kzapp://<host>".
    static QString originFor(const QString &host);
    // The origin of an address as the engine writes it (lower-case scheme and
    // host, the port when there is one); empty when it has none.
    static QString originOf(const QUrl &url);

    // A file a plug-in hands a page to show, as an address of the page's own
    // origin that serves it for the run; a file shown again gets a new one
    // and its older one is gone. Only pages of that origin can load it.
    static QUrl showFile(const QString &host, const QString &file);
    // The file behind such an address path of that host; nullopt for any other.
    static std::optional<QString> shownFile(const QString &host, const QString &path);
    // Every address that shows the file, of any host, is gone: its content
    // is about to belong to someone else.
    static void hideFile(const QString &file);
    static constexpr const char *kShownFolder = "/.shown/";

    // The engine's storage of one app is dropped when the app is deleted;
    // the web view sets the hook once the engine has loaded (before, no app
    // has any storage).
    static void setStorageDropper(std::function<void(const QString &host)> dropper);
    static void dropStorage(const QString &appId);
};
