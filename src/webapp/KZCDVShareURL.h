#pragma once

#include "HybridPlugin.h"
#include "KZCDVShareToErCode.h"
#include "SinaWeibo.h"
#include "TencentOAuth.h"

#include <QPointer>

// Shares a link for a web app: WeChat chat or moments, Yixin, a Sina Weibo
// status, a QQ message, or a QR page. No action answers the page; outcomes
// are shown natively. Main thread.
class KZCDVShareURL : public HybridPlugin,
                      public TencentSessionDelegate,
                      public SinaWeiboDelegate,
                      public SinaWeiboRequestDelegate {
    Q_OBJECT
public:
    // A QQ authorisation made for sharing; unlike "qqDidLogin" it is no login.

    explicit KZCDVShareURL(CommandDelegate *commandDelegate);
    ~KZCDVShareURL() override;

    // The actions; each needs a minimum of arguments and does nothing below it.
    void shareToWX(const PluginCommand &command);
    void shareToWXCircle(const PluginCommand &command);
    void shareToYX(const PluginCommand &command);
    void shareToSina(const PluginCommand &command);
    void shareToQQ(const PluginCommand &command);
    void dimension(const PluginCommand &command);

    void changeScene(int scene) { m_scene = scene; }
    void sendLinkContent();
    void yxChangeScene(int scene) { m_yxScene = scene; }
    void yxSendLinkContent();
    void QQSendLinkContent();
    void addShareView();
    SinaWeibo *sinaWeibo();

    // The thumbnail file for a path inside the app's folder; empty
    // when the path leads outside it or names no file.
    static QString thumbnailPath(const QString &appId, const QString &iconUrl);

    void tencentDidLogin() override;
    void tencentDidNotLogin(bool cancelled) override;
    void tencentDidNotNetWork() override;
    void sinaweiboDidLogIn(SinaWeibo *sinaweibo) override;
    void sinaweibo(SinaWeibo *sinaweibo, const QString &logInDidFailWithError) override;
    void request(SinaWeiboRequest *request, const QVariantMap &didFinishLoadingWithResult) override;
    void request(SinaWeiboRequest *request, const QString &didFailWithError) override;

    KZCDVShareToErCode *erCodeViewControl() const { return m_erCodeViewControl; }
    TencentOAuth *tencentOAuth() const { return m_tencentOAuth; }
    QString addressStr() const { return m_addressStr; }
    QString iconFolder() const { return m_iconFolder; }

private:
    void shareToWeChat(const PluginCommand &command, int scene);
    void closeErCode();
    static void alertWithTitle(const QString &title, const QString &message);

    QString m_addressStr;
    QString m_shareTitle;
    QString m_descStr;
    QString m_shareAppStr;
    QString m_iconUrl;
    QString m_iconFolder;
    QString m_appId; // the calling app, for its thumbnail
    int m_scene = 0;
    int m_yxScene = 0;
    QPointer<TencentOAuth> m_tencentOAuth;
    QPointer<KZCDVShareToErCode> m_erCodeViewControl;
};
