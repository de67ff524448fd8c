#pragma once

#include "KZBaseViewController.h"

#include <QPointer>
#include <QString>
#include <QUrl>

class KZWebView;

// The web page behind one of the portal's banners: the site that the banner
// key names, with a button back to the portal and, once a page has loaded,
// a back button that goes back through the site's history first.
class KZadvertisingViewController : public KZBaseViewController {
    Q_OBJECT
public:
    static constexpr const char *kMobileSiteKey = "90710";
    static constexpr const char *kServiceSiteKey = "QNSC";
    static constexpr const char *kUsageSiteKey = "ydcx";
    // Configuration keys of the three sites (full addresses; the service
    // site's page is added to its address).
    static constexpr const char *kMobileSiteConfigKey = "banner/mobileSite";
    static constexpr const char *kServiceSiteConfigKey = "banner/serviceSite";
    static constexpr const char *kUsageSiteConfigKey = "banner/usageSite";
    static constexpr const char *kServiceSitePage = "/person/as/index.shtml";

    explicit KZadvertisingViewController(QWidget *parent = nullptr);
    ~KZadvertisingViewController() override;

    QString fromWhere() const { return m_fromWhere; }
    void setFromWhere(const QString &key) { m_fromWhere = key; }
    // The address a key opens; empty for a key of no site.
    static QUrl siteForKey(const QString &key);

    KZWebView *webView() const;

    void perFormAdd();
    void backNextBarClip();
    void backNextBarBtnClip();

protected:
    void viewDidLoad() override;

private:
    void webViewDidFinishLoad();

    QString m_fromWhere;
    QPointer<KZWebView> m_webView;
};
