#pragma once

#include "KZBaseViewController.h"
#include "ProgressHud.h"

#include "KZWebView.h"
#include <QPointer>
#include <QString>
#include <QUrl>

// The news page, root of the second tab: the head-office node's news site in
// one web view. The native page follows the site: the web page's title, and
// below the site's home page ("首页") a back button with the tab bar hidden.
// Main thread.
class KZNewsViewController : public KZBaseViewController {
    Q_OBJECT
public:
    static constexpr const char *kHomeTitle = "首页";
    static constexpr const char *kNewsPath = "/html/newvideo/index.html";

    explicit KZNewsViewController(QWidget *parent = nullptr);
    ~KZNewsViewController() override;

    // "<head-office ajaxUrl>/html/newvideo/index.html".
    static QUrl newsAddress();

    void configWebView();
    void backBarBtnClip();
    void themeDidChanged(const QString &theme);
    void setUIColorForTheme(const QString &theme);

    KZWebView *webView() const { return m_webView; }
    ProgressHud *hud() const { return m_hud; }

signals:
    // A load finished and its title has been taken in (tests).
    void titleApplied(const QString &title);

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showHud();
    void webViewDidFinishLoad();
    void didFailLoad();
    void applyTitle(const QString &title);

    QPointer<KZWebView> m_webView;
    QPointer<ProgressHud> m_hud;
};
