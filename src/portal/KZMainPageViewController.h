#pragma once

#include "BusyOverlay.h"
#include "KZAppModel.h"
#include "KZAppWebViewController.h"
#include "KZBaseViewController.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>

class QAbstractButton;
class QLabel;
class QWidget;

// A home page whose content is the platform's "webview" web app, embedded in
// a container page at "/index.html". It fetches the app's description,
// has the download manager install (or update) it, rebuilds the container
// when it is installed, opens the apps and app details the web app asks
// for, carries a login button and has its own (phone-only) automatic login.
// The web app is handled only while the current node has useWebview 1.
// Main thread.
//
// The loading and waiting flags belong to the instance, so a page made
// after another starts clean.
class KZMainPageViewController : public KZBaseViewController {
    Q_OBJECT
public:
    static constexpr const char *kWebviewName = "webview";
    static constexpr const char *kMainAppPath = "app/getOutterDefaultApp.do";
    static constexpr const char *kStartPage = "/index.html";
    static constexpr const char *kNoticeImage = "dynamicmain_notice";
    // The new container is placed this long after an installation.
    static constexpr int kEmbedDelayMilliseconds = 2000;
    static constexpr int kBriefMilliseconds = 1000;

    explicit KZMainPageViewController(QWidget *parent = nullptr);
    ~KZMainPageViewController() override;

    void showView();
    void initDynamicMainPage();
    void getDefaultDynamicMainPage();
    void refreshDynamicMain();
    void dynamicMainUpdate(const KZAppModel &stored);
    void showDynamicState(const QString &text);
    void showDynamicMBHudAWhile(const QString &text);
    void hideDynamicProgress();
    void hideDynamicWhileProgress();
    void themeDidChanged(const QString &theme);
    void setUIColorForTheme(const QString &theme);
    void loginBtnClip();
    void autoLoginRequest();
    void getAccountListRequest();
    void loginSuccess();
    void logoffSuccess();

    // The download manager's notices (only "webview" counts).
    void updateAppProgress(const QVariantMap &info);
    void downLoadAppFailed(const QVariantMap &info);
    void downLoadedSuccess(const QVariantMap &info);
    void cancelDownLoadAPP(const QVariantMap &info);
    // What the web app asks for.
    void openAppByAppId(const QString &appId);
    void pushToAppDetail(const KZAppModel &model);

    // The current node shows a web app here.
    static bool usesWebview();
    // Documents/webview, whether or not it exists.
    static QString installFolder();

    bool isDynamicMainLoading() const { return m_isDynamicMainLoading; }
    bool isWaitingAutoLogin() const { return m_isWaitingAutoLogin; }
    KZAppWebViewController *mainWebView() const { return m_mainWebView; }
    QAbstractButton *rightNavBtn() const { return m_rightNavBtn; }
    QLabel *webviewNoticeImage() const { return m_webviewNoticeImage; }
    QWidget *webviewBackGround() const { return m_webviewBackGround; }
    // The download's busy display and the brief text display.
    ProgressHud *dynamicProgressHUD() const { return m_dynamicHud.hud(); }
    ProgressHud *dynamicWhileProgressHUD() const { return m_dynamicWhileHud.hud(); }

signals:
    // The container page was placed (and its start page asked for).
    void mainWebViewEmbedded();
    // The page's own automatic login went through; the shell tells the portal.
    void autoLoginSucceeded();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void observe();
    // The default bound account of the web app's account type, if any,
    // becomes the session's public user.
    void chooseDefaultAccount();
    // A new container replaces the old one; placed now or after the delay.
    void embedMainWebView(bool delayed);
    void placeMainWebView();
    void requestDescription(const KZAppModel *stored);
    void descriptionFailed(const QString &message);
    void backAndReload();
    bool isForWebview(const QVariantMap &info) const;

    QPointer<KZAppWebViewController> m_mainWebView;
    QPointer<QAbstractButton> m_rightNavBtn;
    QPointer<QLabel> m_webviewNoticeImage;
    QPointer<QWidget> m_webviewBackGround;
    BusyOverlay m_dynamicHud{this, true};
    BusyOverlay m_dynamicWhileHud{this, true};
    bool m_isDynamicMainLoading = false;
    bool m_isWaitingAutoLogin = false;
    bool m_autoLoginRunning = false;
};
