#pragma once

#include "SinaWeibo.h"
#include "ViewController.h"
#include "WeiboApi.h"

#include <QPointer>

#include "KZShareActivityView.h"
#include "QrCodeViewController.h"
class ShareViewProtocalDelegate;

// The share sheet of the app's download link: a dimmed cover over the whole
// app with the panel "分享到" (微信, 微信朋友圈, 新浪微博, 短信, 邮件,
// 二维码扫描). It checks that the service's app is there and asks its
// shareDelegate to send; 短信 and 邮件 are handed to the delegate by
// notification. It stays alive while its QR page is shown, and goes once
// its panel has closed and no QR page of its own is left. Main thread.
class KZShareViewController : public ViewController, public SinaWeiboDelegate, public WeiboAuthDelegate {
    Q_OBJECT
public:
    static constexpr int kMissingWeChatTag = 10;
    // Pixels of the code on the sixth button (112 points at ratio 2).
    static constexpr int kButtonCodePixels = 224;

    explicit KZShareViewController(QWidget *parent = nullptr);
    ~KZShareViewController() override;

    void setShareDelegate(ShareViewProtocalDelegate *delegate) { m_shareDelegate = delegate; }
    ShareViewProtocalDelegate *shareDelegate() const { return m_shareDelegate; }

    // Builds and shows the panel; the opener calls it once the sheet lies
    // over the app.
    void shareAction();
    void WXSendLinkContent();
    void YXSendLinkContent();
    SinaWeibo *sinaWeibo();
    void alertWithTitle(const QString &title, const QString &message);

    // The six buttons' actions.
    void weChat(int scene);
    void sinaWeiboShare();
    void showQrCode();
    // Observer of "backButtonClicked".
    void backButtonClick();

    void sinaweiboDidLogIn(SinaWeibo *sinaweibo) override;
    void sinaweibo(SinaWeibo *sinaweibo, const QString &logInDidFailWithError) override;
    void DidAuthFinished(WeiboApi *wbapi) override;
    void DidAuthCanceled(WeiboApi *wbapi) override;
    void DidAuthFailWithError(const QString &error) override;

    KZShareActivityView *activityView() const { return m_activityView; }
    QrCodeViewController *qrCodeView() const { return m_qrCodeView; }
    WeiboApi *wbapi() const { return m_wbapi; }

protected:
    void viewDidLoad() override;
    void paintEvent(QPaintEvent *event) override;

private:
    void panelClosed();
    void dropWhenDone();

    ShareViewProtocalDelegate *m_shareDelegate = nullptr;
    QPointer<KZShareActivityView> m_activityView;
    QPointer<QrCodeViewController> m_qrCodeView;
    QPointer<WeiboApi> m_wbapi;
    bool m_panelClosed = false;
};
