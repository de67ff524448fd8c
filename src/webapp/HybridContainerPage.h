#pragma once

#include "CommandDelegate.h"
#include "ContainerConfig.h"
#include "KZBaseViewController.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <optional>

#include "HybridBridge.h"
#include "KZWebView.h"

// The page a web app runs in: a web view on the app's start page, the
// bridge through which its script reaches the plug-ins, and the container's
// configuration. The web engine is first touched when the view loads.
//
// The app's folder is served from an origin of its own,
// "kzapp://<host>/…" (KZWebOrigin), with a storage of its own. The bridge
// answers only documents of the main frame of that origin, or of an origin on
// the app's whitelist or in the container configuration; a frame never
// reaches it, except through its own page when it is of the same origin.
class HybridContainerPage : public KZBaseViewController, public CommandDelegate {
    Q_OBJECT
public:
    // Where the start page was looked for and not found.
    static constexpr const char *kNotFoundText = "ERROR: Start Page at '%1/%2' was not found.";
    static constexpr int kLoadTimeoutSeconds = 20;

    explicit HybridContainerPage(QWidget *parent = nullptr);
    ~HybridContainerPage() override;

    // Set before the view loads.
    void setAppFolder(const QString &folder) { m_appFolder = folder; }
    void setHomerPage(const QString &page) { m_startPage = page; }
    void setAppTheme(const QString &) {}
    // In place of the bundle's configuration (before the view loads).
    void setContainerConfig(const ContainerConfig &config) { m_config = config; }
    // Origins beyond the configuration's whose pages get the bridge.
    void setWhitelist(const QStringList &origins) { m_whitelist = origins; }

    QString appFolder() const { return m_appFolder; }
    QString startPage() const { return m_startPage; }
    QStringList whitelist() const { return m_whitelist; }
    const ContainerConfig &config() const { return m_config; }
    QHash<QString, QVariant> &settings() { return m_settings; }

    // The composed start address, or the failure text when there is none.
    struct StartUrl {
        std::optional<QUrl> url;
        QString failure;
    };
    static StartUrl startUrl(const QString &folder, const QString &page);
    // The address with "?c=" and the current theme's word appended to its
    // whole text (the key passed in is not what counts).
    static QUrl setHtmlColorForTheme(const QString &themeKey, const QUrl &url);
    static QString themeWord(const QString &themeKey);

    bool isBridgeAllowed(const QUrl &url) const;

    // The script that joins a page to its bridge, run in the page's isolated
    // world after the web channel's library (whose QWebChannel it uses).
    static QString connectorScript();

    // Made when the view loads.
    KZWebView *webView() const { return m_webView; }
    HybridBridge *bridge() const { return m_bridge; }
    // What was loaded: the start address with its theme word, or none when
    // the failure page was shown.
    std::optional<QUrl> loadedUrl() const { return m_loadedUrl; }
    // Runs script in the page's main world; the result is ignored.
    void evaluate(const QString &script);

    bool pageHandlesBack() const { return m_pageHandlesBack; }

    // CommandDelegate
    void sendPluginResult(const PluginResult &result, const QString &callbackId) override;
    KZBaseViewController *viewController() override { return this; }
    void setPageHandlesBack(bool handles) override { m_pageHandlesBack = handles; }
    QString webAppId() override;

signals:
    // The first load of the start page (or the failure page) finished.
    void startPageLoaded(bool ok);

protected:
    void viewDidLoad() override;

private:
    void setUpWebView();

    ContainerConfig m_config;
    QHash<QString, QVariant> m_settings;
    QString m_appFolder;
    QString m_startPage;
    QStringList m_whitelist;
    QPointer<KZWebView> m_webView;
    QPointer<HybridBridge> m_bridge;
    std::optional<QUrl> m_loadedUrl;
    bool m_pageHandlesBack = false;
    bool m_startReported = false;
};
