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

class QObject;
class QWidget;

struct KZWebEngineFunctions {
    static constexpr int kVersion = 1;
    int version;

    QWidget *(*createView)(QWidget *parent);
    void (*load)(QWidget *view, const QUrl &url);
    void (*setHtml)(QWidget *view, const QString &html, const QUrl &baseUrl);
    QUrl (*url)(const QWidget *view);
    QString (*title)(const QWidget *view);
    void (*runJavaScript)(QWidget *view, const QString &script, const std::function<void(const QVariant &)> &callback);
    bool (*canGoBack)(const QWidget *view);
    void (*back)(QWidget *view);
    void (*forward)(QWidget *view);
    void (*reload)(QWidget *view);
    void (*setPageBackground)(QWidget *view, const QColor &colour);
    QColor (*pageBackground)(const QWidget *view);
    void (*acceptPinnedCertificates)(QWidget *view, const QString &pemFile);
    void (*refuseNewWindows)(QWidget *view);
    void (*attachChannel)(QWidget *view, QObject *object, const QString &name, const QString &connectorScript);
};

// The one symbol the module exports.
#define KZ_WEBENGINE_ENTRY "kz_webengine_functions"
