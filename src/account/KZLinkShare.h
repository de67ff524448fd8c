#pragma once

#include "MessageComposer.h"
#include "ShareViewProtocalDelegate.h"
#include "SinaWeibo.h"
#include "WeiboApi.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class ViewController;
class QWidget;

// The "mine" tab's side of sharing the app's download link (the head-office
// node's share address): the WeChat and Yixin sends the share sheet asks for,
// the Sina Weibo post offered after an authorisation, the Tencent Weibo post,
// and the SMS and mail composers. Results are shown in alerts. Owned by the
// page; main thread.
class KZLinkShare : public QObject,
                    public ShareViewProtocalDelegate,
                    public SinaWeiboRequestDelegate,
                    public WeiboRequestDelegate,
                    public MessageComposeViewControllerDelegate,
                    public MailComposeViewControllerDelegate {
    Q_OBJECT
public:
    static constexpr int kSinaSheetTag = 1000;
    static constexpr int kTencentSheetTag = 1001;
    // The "mine" tab's index in the tab interface.
    static constexpr int kMineTab = 2;

    explicit KZLinkShare(ViewController *page);
    ~KZLinkShare() override;

    // The link, read at each send.
    static QString shareUrl();
    // "晴川汇分享地址:<link>".
    static QString linkText();
    // The mail opened when there is no mail composer.
    static QUrl fallbackMailUrl();

    // The sheet on show; the panel's closing takes it away.
    void setShareViewController(QWidget *sheet) { m_shareViewController = sheet; }
    QWidget *shareViewController() const { return m_shareViewController; }
    void closeButtonClick();

    int scene() const { return m_scene; }
    int yxScene() const { return m_yxScene; }
    void changeScene(int scene) override { m_scene = scene; }
    void sendLinkContent() override;
    void yxChangeScene(int scene) override { m_yxScene = scene; }
    void yxSendLinkContent() override;

    // The Weibo sheets and their answers.
    void addShareView();
    void tencentShareView(WeiboApi *wbapi);
    void actionSheetClicked(int tag, int buttonIndex);

    void MessageComposeViewNotification();
    void mailComposeViewNotification();
    void launchMailAppOnDevice();
    void displayMailComposerSheet();

    // Sina Weibo request callbacks.
    void request(SinaWeiboRequest *request, const QVariantMap &didFinishLoadingWithResult) override;
    void request(SinaWeiboRequest *request, const QString &didFailWithError) override;
    // Tencent Weibo request callbacks.
    void didReceiveRawData(const QByteArray &data, int reqNo) override;
    void didFailWithError(const QString &error, int reqNo) override;
    // Composer results.
    void messageComposeViewController(const MessageComposeViewController &controller,
                                      MessageComposeResult didFinishWithResult) override;
    void mailComposeController(const MailComposeViewController &controller, MailComposeResult didFinishWithResult,
                               const QString &error) override;

private:
    SinaWeibo *sinaWeibo();
    void alertWithTitle(const QString &title, const QString &message);

    QPointer<ViewController> m_page;
    QPointer<QWidget> m_shareViewController;
    QPointer<WeiboApi> m_wbapi;
    int m_scene = 0;
    int m_yxScene = 0;
};
