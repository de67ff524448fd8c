// The web engine module: Qt WebEngine behind the plain function table of
// KZWebEngineFunctions. Loaded by the first KZWebView; never unloaded.

#include "KZWebEngineFunctions.h"

#include <QFile>
#include <QSslCertificate>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace {

QWebEngineView *engineView(QWidget *view)
{
    return static_cast<QWebEngineView *>(view);
}

const QWebEngineView *engineView(const QWidget *view)
{
    return static_cast<const QWebEngineView *>(view);
}

void acceptPinned(QWebEngineCertificateError error, const QString &pemFile)
{
    const QList<QSslCertificate> chain = error.certificateChain();
    QFile file(pemFile);
    if (!chain.isEmpty() && error.isOverridable() && file.open(QIODevice::ReadOnly) &&
        QSslCertificate::fromData(file.readAll(), QSsl::Pem).contains(chain.first())) {
        error.acceptCertificate();
        return;
    }
    error.rejectCertificate();
}

const KZWebEngineFunctions kFunctions{
    KZWebEngineFunctions::kVersion,
    [](QWidget *parent) -> QWidget * { return new QWebEngineView(parent); },
    [](QWidget *view, const QUrl &url) { engineView(view)->load(url); },
    [](QWidget *view, const QString &html, const QUrl &baseUrl) { engineView(view)->setHtml(html, baseUrl); },
    [](const QWidget *view) { return engineView(view)->url(); },
    [](const QWidget *view) { return engineView(view)->title(); },
    [](QWidget *view, const QString &script, const std::function<void(const QVariant &)> &callback) {
        if (callback)
            engineView(view)->page()->runJavaScript(script, callback);
        else
            engineView(view)->page()->runJavaScript(script);
    },
    [](const QWidget *view) { return engineView(view)->history()->canGoBack(); },
    [](QWidget *view) { engineView(view)->back(); },
    [](QWidget *view) { engineView(view)->forward(); },
    [](QWidget *view) { engineView(view)->reload(); },
    [](QWidget *view, const QColor &colour) { engineView(view)->page()->setBackgroundColor(colour); },
    [](const QWidget *view) { return engineView(view)->page()->backgroundColor(); },
    [](QWidget *view, const QString &pemFile) {
        QObject::connect(engineView(view)->page(), &QWebEnginePage::certificateError, view,
                         [pemFile](const QWebEngineCertificateError &error) { acceptPinned(error, pemFile); });
    },
    [](QWidget *view) {
        QObject::connect(engineView(view)->page(), &QWebEnginePage::newWindowRequested, view,
                         [](QWebEngineNewWindowRequest &) {});
    },
    [](QWidget *view, QObject *object, const QString &name, const QString &connectorScript) {
        QWebEnginePage *page = engineView(view)->page();
        auto *channel = new QWebChannel(page);
        channel->registerObject(name, object);
        page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);

        QWebEngineScript connector;
        connector.setName(name + QStringLiteral("Connector"));
        connector.setSourceCode(connectorScript);
        connector.setInjectionPoint(QWebEngineScript::DocumentCreation);
        connector.setWorldId(QWebEngineScript::ApplicationWorld);
        connector.setRunsOnSubFrames(false);
        page->scripts().insert(connector);
    },
};

} // namespace

extern "C" Q_DECL_EXPORT const KZWebEngineFunctions *kz_webengine_functions()
{
    return &kFunctions;
}
