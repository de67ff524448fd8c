#pragma once

// The calls the web engine module offers, as plain functions on its views
// (QWidget handles). The module and the app share Qt but no symbols of their
// own, so neither has to export anything to the other. Bump the version when
// the table changes.

#include <QColor>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>

class QObject;
class QWidget;

// What the app does for its pages where the engine would show something of
// its own (English dialogs of a desktop's): the page's questions, in the
// app's own style. Each calls `done` exactly once, on the window's thread,
// at once or later. `view` is the engine's view the page is in.
struct KZPageHost {
    // alert(): `done` once the user has seen the text.
    void (*alert)(QWidget *view, const QString &text, const std::function<void()> &done);
    // confirm(): whether the user agreed.
    void (*confirm)(QWidget *view, const QString &text, const std::function<void(bool)> &done);
    // A file input: the absolute paths chosen (none when the user cancelled);
    // several at once, or one folder.
    void (*chooseFiles)(QWidget *view, bool several, bool folder,
                        const std::function<void(const QStringList &paths)> &done);
    // A line for the app's log.
    void (*warn)(const QString &line);
};

struct KZWebEngineFunctions {
    static constexpr int kVersion = 7;
    int version;

    // A view whose pages share the remote pages' storage.
    QWidget *(*createView)(QWidget *parent);
    void (*load)(QWidget *view, const QUrl &url);
    void (*setHtml)(QWidget *view, const QString &html, const QUrl &baseUrl);
    QUrl (*url)(const QWidget *view);
    QString (*title)(const QWidget *view);
    void (*runJavaScript)(QWidget *view, const QString &script, const std::function<void(const QVariant &)> &callback);
    bool (*canGoBack)(const QWidget *view);
    // Whether a navigation back has started: the engine skips pages that
    // no user acted on, and may find none to go to.
    bool (*back)(QWidget *view);
    void (*forward)(QWidget *view);
    void (*reload)(QWidget *view);
    void (*setPageBackground)(QWidget *view, const QColor &colour);
    QColor (*pageBackground)(const QWidget *view);
    void (*acceptPinnedCertificates)(QWidget *view, const QString &pemFile);
    void (*refuseNewWindows)(QWidget *view);
    void (*attachChannel)(QWidget *view, QObject *object, const QString &name, const QString &connectorScript);
    // Puts the view on the web app's own storage and serves it the files of
    // folder as "<scheme>://<host>/…"; before anything else is set on it.
    void (*useWebApp)(QWidget *view, const QString &host, const QString &folder);
    // Forgets the storage of the app with that host (once no page uses it).
    void (*dropWebAppStorage)(const QString &host);
    // Where the web apps' handlers find the files plug-ins showed their pages
    // (KZWebOrigin::shownFile).
    void (*setShownFiles)(std::optional<QString> (*resolver)(const QString &host, const QString &path));
    // What every page answers when the proxy on 127.0.0.1 asks who it is
    // (empty: nothing, the page's load fails).
    void (*answerLocalProxy)(const QString &user, const QString &password);
    // Has every storage made so far take the application's proxy
    // (QNetworkProxy::applicationProxy, which the engine follows where no
    // flag names a proxy) as it is now; calls `done` once each has.
    void (*takeApplicationProxy)(const std::function<void()> &done);
    // Before the first view: what the app does for its pages.
    void (*setPageHost)(const KZPageHost &host);
    // For tests: runs on the window's thread as each load of a storage's
    // probe for the application's proxy ends, with whether it still went by
    // the proxy the storage read before (empty: nothing runs).
    void (*setProxyProbeHook)(const std::function<void(bool stillTheOldProxy)> &hook);
};

// The one symbol the module exports.
#define KZ_WEBENGINE_ENTRY "kz_webengine_functions"
