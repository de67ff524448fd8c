/*
 * viewDidLoad subscribes the sheet to the back-button and panel-close notifications. Each
 * shareAction builds a fresh six-button panel. Its actions check for WeChat, start or reuse a Sina
 * authorisation, post compose notifications, or open a QR page. The sending itself is left to the
 * share delegate, and authorisation results are passed on as notifications. The sheet deletes
 * itself through dropWhenDone, only after its panel has closed and no code page of its own
 * remains.
 */
#include "KZShareViewController.h"

#include "AccountNotifications.h"
#include "AlertView.h"
#include "AppConfig.h"
#include "GlobalData.h"
#include "KZAccountHooks.h"
#include "KZGlobalView.h"
#include "KZQRCodeImage.h"
#include "KZShareActivityView.h"
#include "KZURLOpener.h"
#include "KitImage.h"
#include "NotificationCenter.h"
#include "QrCodeViewController.h"
#include "ShareViewProtocalDelegate.h"
#include "WeChatApi.h"

#include <QPainter>
#include <QTimer>

namespace {

const QString kPanelTitle = QStringLiteral("分享到");
const QString kNoWeChat =
    QStringLiteral("你的iPhone上还没有安装微信,无法使用此功能，使用微信可以方便的把你喜欢的作品分享给好友。");
const QString kCancel = QStringLiteral("取消");
const QString kDownloadWeChat = QStringLiteral("免费下载微信");
const QString kNoDownloadPage = QStringLiteral("无法打开下载页面");
const QString kSinaFailed = QStringLiteral("SinaWeibo登录失败");
const QString kOk = QStringLiteral("确定");

// Reads one string setting from the shared AppConfig by its key.
QString config(const char *key)
{
    return AppConfig::shared().value(QLatin1String(key));
}

} // namespace

KZShareViewController::KZShareViewController(QWidget *parent) : ViewController(parent)
{
    setObjectName(QStringLiteral("shareSheet"));
}

KZShareViewController::~KZShareViewController()
{
    // Removing the observers keeps later posts from reaching a destroyed sheet. A code page still
    // open is deleted along with the sheet.
    NotificationCenter::defaultCenter().removeObserver(this);
    delete m_qrCodeView.data();
}

void KZShareViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(this, QLatin1String(AccountNotifications::kBackButtonClicked),
                       [this](const Notification &) { backButtonClick(); });
    center.addObserver(this, QLatin1String(AccountNotifications::kCloseButtonClicked),
                       [this](const Notification &) { panelClosed(); });
    // The Tencent client is made once for each sheet and is parented to it.
    if (!m_wbapi)
        m_wbapi = new WeiboApi(config(AppConfig::kTencentWeiboAppKey), config(AppConfig::kTencentWeiboAppSecret),
                               config(AppConfig::kTencentWeiboRedirectUri), 0, 0, this);
}

void KZShareViewController::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A 40 % black cover (alpha 102) dims everything under the sheet.
    painter.fillRect(rect(), QColor(0, 0, 0, int(0.4 * 255)));
}

void KZShareViewController::shareAction()
{
    // Loading first makes sure the close observer from viewDidLoad is in place before the new
    // panel can post its close.
    loadViewIfNeeded();
    // A panel from an earlier call is deleted before it is replaced. If it has already deleted
    // itself, the guarded pointer is null and nothing is deleted.
    delete m_activityView.data();
    m_panelClosed = false;
    // Six per row puts all six buttons in a single row.
    auto *panel = new KZShareActivityView(kPanelTitle, this, 6);
    m_activityView = panel;
    panel->addButton(QStringLiteral("微信"), KitImage::icon(KitImage::imageNamed(QStringLiteral("sns_icon_22"))),
                     [this] { weChat(WeChatApi::WXSceneSession); });
    panel->addButton(QStringLiteral("微信朋友圈"), KitImage::icon(KitImage::imageNamed(QStringLiteral("sns_icon_23"))),
                     [this] { weChat(WeChatApi::WXSceneTimeline); });
    panel->addButton(QStringLiteral("新浪微博"), KitImage::icon(KitImage::imageNamed(QStringLiteral("sns_icon_1"))),
                     [this] { sinaWeiboShare(); });
    panel->addButton(QStringLiteral("短信"), KitImage::icon(KitImage::imageNamed(QStringLiteral("sns_icon_19"))), [] {
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(AccountNotifications::kMessageCompose));
    });
    panel->addButton(QStringLiteral("邮件"), KitImage::icon(KitImage::imageNamed(QStringLiteral("sns_icon_18"))), [] {
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(AccountNotifications::kMailCompose));
    });
    // The code is rendered at 224 pixels and given ratio 2 so it draws at 112 points. A null image
    // leaves the button with an empty icon.
    QPixmap code = QPixmap::fromImage(
        KZQRCodeImage::imageForText(GlobalData::shareInstance().qnServerCode.shareUrl, kButtonCodePixels));
    code.setDevicePixelRatio(2);
    panel->addButton(QStringLiteral("二维码扫描"), code.isNull() ? QIcon() : KitImage::icon(code),
                     [this] { showQrCode(); });
    panel->show();
}

void KZShareViewController::weChat(int scene)
{
    // WeChat must be both installed and supporting the API. Otherwise the user gets an alert
    // offering the download instead.
    if (WeChatApi::isWXAppInstalled() && WeChatApi::isWXAppSupportApi()) {
        if (m_shareDelegate)
            m_shareDelegate->changeScene(scene);
        WXSendLinkContent();
        return;
    }
    auto *alert = new AlertView(QString(), kNoWeChat, kCancel, {kDownloadWeChat});
    alert->setTag(kMissingWeChatTag);
    // The alert outlives the sheet; the answer needs nothing of it.
    QObject::connect(alert, &OverlayView::clickedButtonAtIndex, alert, [alert](int index) {
        // Index 1 is taken as the download choice. Cancel and any other answer do nothing.
        if (alert->tag() == kMissingWeChatTag && index == 1)
            KZURLOpener::openURLOrTell(
                QUrl(QStringLiteral("itms-apps://itunes.apple.com/cn/app/wei-xin/id414478124?mt=8")), kNoDownloadPage);
    });
    alert->show();
}

void KZShareViewController::WXSendLinkContent()
{
    if (m_shareDelegate)
        m_shareDelegate->sendLinkContent();
}

void KZShareViewController::YXSendLinkContent()
{
    if (m_shareDelegate)
        m_shareDelegate->yxSendLinkContent();
}

SinaWeibo *KZShareViewController::sinaWeibo()
{
    // The hooks may give no client. The delegate is set again on each call so that login results
    // reach this sheet.
    SinaWeibo *client = KZAccountHooks::sinaWeibo();
    if (client)
        client->setDelegate(this);
    return client;
}

void KZShareViewController::sinaWeiboShare()
{
    SinaWeibo *client = sinaWeibo();
    if (!client) {
        (new AlertView(QString(), kSinaFailed, QStringLiteral("确定")))->show();
        return;
    }
    // A still-valid authorisation goes straight to the share notification. Otherwise logIn runs,
    // and its success callback posts the same notification.
    if (client->isAuthValid()) {
        NotificationCenter::defaultCenter().postNotificationName(
            QLatin1String(AccountNotifications::kSinaWeiboShareAuth));
        return;
    }
    client->logIn();
}

void KZShareViewController::sinaweiboDidLogIn(SinaWeibo *)
{
    // An authorisation to post, not a login to the platform.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(AccountNotifications::kSinaWeiboShareAuth));
}

void KZShareViewController::sinaweibo(SinaWeibo *, const QString &)
{
    // No authorisation, no post: the user hears why nothing happens.
    (new AlertView(QString(), kSinaFailed, QStringLiteral("确定")))->show();
}

void KZShareViewController::DidAuthFinished(WeiboApi *wbapi)
{
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(AccountNotifications::kTencentDidAuthFinish),
                                                             QVariant::fromValue<QObject *>(wbapi));
}

// Cancelled and failed Tencent authorisations are ignored.
void KZShareViewController::DidAuthCanceled(WeiboApi *) {}

void KZShareViewController::DidAuthFailWithError(const QString &) {}

void KZShareViewController::showQrCode()
{
    // A second code page replaces the first.
    if (QrCodeViewController *old = m_qrCodeView) {
        KZGlobalView::remove(old);
        old->deleteLater();
    }
    auto *page = new QrCodeViewController;
    m_qrCodeView = page;
    // The page is loaded before it is handed to the global view.
    page->loadViewIfNeeded();
    KZGlobalView::show(page);
}

void KZShareViewController::backButtonClick()
{
    // The back notification closes this sheet's code page, if one is open, and then checks whether
    // the sheet itself can go.
    if (QrCodeViewController *page = m_qrCodeView) {
        KZGlobalView::remove(page);
        page->deleteLater();
        m_qrCodeView = nullptr;
    }
    dropWhenDone();
}

void KZShareViewController::panelClosed()
{
    m_panelClosed = true;
    dropWhenDone();
}

void KZShareViewController::dropWhenDone()
{
    // The opener takes the sheet off the app when the panel closes; the
    // object stays while its code page is up, since only it closes that page.
    if (!m_panelClosed || m_qrCodeView)
        return;
    // The deletion waits a turn so the notification dispatch that led here finishes first. The
    // conditions are checked again in case a code page opened or the sheet was shown in the
    // meantime.
    QTimer::singleShot(0, this, [this] {
        if (!m_qrCodeView && !isVisible())
            deleteLater();
    });
}

void KZShareViewController::alertWithTitle(const QString &title, const QString &message)
{
    // The alert offers only the OK button and nothing listens for its answer.
    auto *alert = new AlertView(title, message, kOk);
    alert->show();
}
