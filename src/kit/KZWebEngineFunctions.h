#pragma once

// The calls the web engine module offers, as plain functions on its views
// (QWidget handles). The module and the app share Qt but no symbols of their
// own, so neither has to export anything to the other. Bump the version when
// the table changes.

#include <QColor>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>

class QObject;
class QWidget;

struct KZWebEngineFunctions {
    static constexpr int kVersion = 6;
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
    // For tests: runs on the window's thread as each load of a storage's
    // probe for the application's proxy ends, with whether it still went by
    // the proxy the storage read before (empty: nothing runs).
    void (*setProxyProbeHook)(const std::function<void(bool stillTheOldProxy)> &hook);
};

// The one symbol the module exports.
#define KZ_WEBENGINE_ENTRY "kz_webengine_functions"
