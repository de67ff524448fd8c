/*
 * Shows one app's details and drives its install button. m_currentAppModel is a shared record:
 * viewDidLoad merges the stored install state into it, and the server's detail replaces it while
 * keeping the local state fields. Download notifications and the circle's cancel request are
 * filtered by appId and go through setState, which writes the state and calls updateInstallButton
 * and then setButtonColorForTheme. A tap opens, installs or updates according to the state. A
 * third-party app instead opens natively and may be added to the local list.
 */
#include "KZAppDetailViewController.h"

#include "AlertView.h"
#include "HTNetwork.h"
#include "KZAppIconView.h"
#include "KZAppOperations.h"
#include "KZButton.h"
#include "KZDownLoadManager.h"
#include "KZDownloadObservers.h"
#include "KZHttpRequest.h"
#include "KZNativeApp.h"
#include "KZStoreServices.h"
#include "KitFont.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "StringUtility.h"
#include "ThemeManager.h"

#include <QFontMetrics>
#include <QLabel>

namespace {

const QString kDetailTitle = QStringLiteral("应用详情");
const QString kHeading = QStringLiteral("内容简介");
const QString kDetailsFailed = QStringLiteral("获取应用详情失败");
const QString kDetailCannotDownload = QStringLiteral("文件无法下载");
const QString kOffline = QStringLiteral("该应用已下线");
const QString kGotIt = QStringLiteral("知道了");
const QString kDetailOk = QStringLiteral("确定");
const QString kDetailNo = QStringLiteral("否");
const QString kDetailYes = QStringLiteral("是");
const QColor kDetailGrey(170, 170, 170);

using KitFont::helvetica;

// Each page label gets an object name, helvetica at the given size and a clear background.
QLabel *makeLabel(QWidget *parent, const QString &name, int fontSize)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(helvetica(fontSize));
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

// The height of the wrapped text at the width; zero for a blank text.
int textHeight(const QString &text, const QFont &font, int width)
{
    // The 100000 px box limits only the height, so the result is the height of the whole wrapped
    // text.
    if (StringUtility::isBlankString(text))
        return 0;
    return QFontMetrics(font).boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height();
}

void setTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

KZAppDetailViewController::KZAppDetailViewController(const KZAppModel &model, QWidget *parent)
    : KZBaseViewController(parent), m_currentAppModel(std::make_shared<KZAppModel>(model))
{
    setObjectName(QStringLiteral("appDetailPage"));
}

KZAppDetailViewController::~KZAppDetailViewController()
{
    KZLOG_INFO("{}: have been dealloced ------>", "KZAppDetailViewController");
    // Removes the notification observers registered under this page, so no download callback
    // reaches it after destruction.
    NotificationCenter::defaultCenter().removeObserver(this);
}

void KZAppDetailViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    observeDownloads(this, {.success = [this](const Notification &n) { updateAppSuccess(n); },
                            .failure = [this](const Notification &n) { updateAppFailed(n); },
                            .progress = [this](const Notification &n) { updateAppProgress(n); },
                            .cancelled = [this](const Notification &n) { cancelDownLoadApp(n); },
                            .offline = [this](const QString &appId) { appOffline(appId); }});

    initUI();
    // The stored record's state and update flag override the ones passed in; without a stored
    // record the given ones stay.
    if (const std::optional<KZAppModel> stored = KZAppOperations::queryApp(m_currentAppModel->appId)) {
        m_currentAppModel->state = stored->state;
        m_currentAppModel->isHasUpdateMsg = stored->isHasUpdateMsg;
    }
    // A third-party app always shows "打开", whatever its state.
    updateInstallButton(m_currentAppModel->isThirdApp ? KZAppStateInstalled : m_currentAppModel->state,
                        m_currentAppModel->appId);
    // Opening the page during a download restores the circle from the download manager's current
    // percentage.
    if (m_currentAppModel->state == KZAppStateDownloading)
        setProgressValue(
            KZDownLoadManager::sharedDownloadManager().getOperationDownloadPercent(m_currentAppModel->appId),
            m_currentAppModel->appId);
    // When offline, the page keeps the passed record and only tells the user.
    if (HTNetwork::isNetworkAvailable())
        getAppInfoFromServer();
    else
        showMBHudForNetWorkUnavailable();
}

void KZAppDetailViewController::initUI()
{
    const int w = MainWindow::kWidth;
    if (QLabel *title = myNavTitle())
        title->setText(kDetailTitle);
    KZStoreServices::drawBackBarBtnItem(this, [this] { backAction(); });
    setAutoFillBackground(true);

    m_appIcon = new KZAppIconView(this);
    m_appIcon->setObjectName(QStringLiteral("appIcon"));
    m_appIcon->setGeometry(15, 14, 45, 45);
    m_appIcon->setCornerRadius(4);
    m_appIcon->setAppIconWithAppId(m_currentAppModel->appId, m_currentAppModel->appIcon);

    m_appNameLabel = makeLabel(this, QStringLiteral("appNameLabel"), 14);
    m_appNameLabel->setGeometry(70, 14, 168, 21);

    m_descLabel = makeLabel(this, QStringLiteral("descLabel"), 12);
    m_descLabel->setWordWrap(true);
    m_descLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_contentInfoLabel = makeLabel(this, QStringLiteral("contentInfoLabel"), 14);
    m_contentInfoLabel->setGeometry(15, 88, 68, 21);
    m_contentInfoLabel->setText(kHeading);

    m_installButton = new KZButton(this);
    m_installButton->setObjectName(QStringLiteral("installButton"));
    m_installButton->setGeometry(w - 76, 22, 61, 30);
    m_installButton->setFont(helvetica(14));
    connect(m_installButton, &QPushButton::clicked, this, [this] { installButtonClicked(); });

    // The circle sits over the button; updateInstallButton shows only one of the two.
    m_circularProgressView = new KZCircleView(QRect(w - 76, 17, 40, 40), this);
    m_circularProgressView->setDelegate(this);
    m_circularProgressView->hide();

    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

void KZAppDetailViewController::setUIColorForTheme(const QString &theme)
{
    const bool green = theme == QLatin1String(ThemeManager::kNetGreen);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, green ? QColor(232, 246, 247) : QColor(Qt::white));
    setPalette(palette);
    setTextColor(m_appNameLabel, green ? QColor(5, 63, 64) : QColor(51, 51, 51));
    // Kept so that paragraph labels built later by updataUI get the same colour.
    m_paragraphColor = green ? QColor(85, 166, 169) : kDetailGrey;
    setTextColor(m_contentInfoLabel, m_paragraphColor);
    setTextColor(m_descLabel, m_paragraphColor);
}

void KZAppDetailViewController::getAppInfoFromServer()
{
    showMBHudAndWithMsg();
    QPointer<KZAppDetailViewController> self(this);
    KZHttpRequest::getAppInfoBlock(
        [self](const std::optional<KZAppModel> &data, const KZCompletionInfo &, bool ok) {
            // The request may finish after the page is gone; in that case nothing is touched.
            if (!self)
                return;
            if (ok && data) {
                // A new object replaces the pointer, so a record already given to the download
                // manager or to an alert is not changed. The server copy takes on the page's user
                // type, state and update flag.
                auto fresh = std::make_shared<KZAppModel>(*data);
                fresh->appUserType = self->m_currentAppModel->appUserType;
                fresh->state = self->m_currentAppModel->state;
                fresh->isHasUpdateMsg = self->m_currentAppModel->isHasUpdateMsg;
                self->m_currentAppModel = fresh;
                self->updataUI();
            } else {
                (new AlertView(QString(), kDetailsFailed, kDetailOk))->show();
            }
            // The hud stops after either outcome.
            self->stopMBHudAndWithMsg();
        },
        QStringLiteral("category/detailV2.do"), m_currentAppModel->appId);
}

void KZAppDetailViewController::updataUI()
{
    const int w = MainWindow::kWidth;
    m_appNameLabel->setText(m_currentAppModel->appName);
    m_descLabel->setText(m_currentAppModel->appDescription);
    // The label is measured at the width it has; before its first layout it
    // has none, so any text gets the two-line height.
    const bool blank = StringUtility::isBlankString(m_descLabel->text());
    // E.g. a text measuring 60 px is clamped to 45, and one line of 14 px is raised to the 21
    // minimum; a blank description gets 21.
    const int height = blank           ? 21
                       : m_descLaidOut ? qBound(21, textHeight(m_descLabel->text(), m_descLabel->font(), w - 148), 45)
                                       : 45;
    m_descLabel->setGeometry(70, 36, w - 148, height);
    m_descLaidOut = true;

    // Paragraph labels are rebuilt on every call, so a repeated fetch does not stack them.
    qDeleteAll(m_paragraphs);
    m_paragraphs.clear();
    int offset = 0;
    for (const QString &paragraph : m_currentAppModel->summaryArr.value_or(QStringList())) {
        QLabel *label = makeLabel(this, QStringLiteral("paragraph"), 12);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setText(paragraph);
        setTextColor(label, m_paragraphColor);
        const int m = textHeight(paragraph, label->font(), 280);
        // The height is measured at 280 px and floored at 21, but offset grows by the measured
        // height plus 5. E.g. paragraphs of 34 and 17 px go at y 115 (height 34) and y 154 (height
        // 21), and a blank one advances only 5.
        label->setGeometry(15, 115 + offset, w - 30, qMax(m, 21));
        // Labels added to a parent that is already visible stay hidden until shown.
        label->show();
        offset += m + 5;
        m_paragraphs.append(label);
    }
}

void KZAppDetailViewController::updateInstallButton(qint32 state, const QString &appId)
{
    // Notifications and calls for other apps are ignored, here and in the methods below that
    // compare appIds.
    if (appId != m_currentAppModel->appId)
        return;
    ThemeManager &themes = ThemeManager::sharedInstance();
    switch (state) {
    case KZAppStateNotInstalled:
        m_circularProgressView->hide();
        m_installButton->show();
        m_installButton->setEnabled(true);
        m_installButton->setText(QStringLiteral("安装"));
        m_installButton->setBackgroundImage(themes.imageWithImageName(QStringLiteral("store_setup_btn")),
                                            themes.imageWithImageName(QStringLiteral("store_setup_btn_HL")));
        break;
    case KZAppStateDownloading:
        m_circularProgressView->show();
        m_circularProgressView->raise();
        // While downloading, the button is hidden as well as disabled, so backAction still lets
        // the user leave.
        m_installButton->hide();
        m_installButton->setEnabled(false);
        break;
    case KZAppStateInstalled:
    case KZAppStateUpdatable:
        m_circularProgressView->hide();
        m_installButton->show();
        m_installButton->setEnabled(true);
        m_installButton->setText(state == KZAppStateInstalled ? QStringLiteral("打开") : QStringLiteral("更新"));
        m_installButton->setBackgroundImage(themes.imageWithImageName(QStringLiteral("store_setup_btn_HL")),
                                            themes.imageWithImageName(QStringLiteral("store_setup_btn_HL")));
        break;
    default:
        // An unknown state leaves the button and its colours untouched.
        return;
    }
    setButtonColorForTheme(state, appId);
}

void KZAppDetailViewController::setButtonColorForTheme(qint32 state, const QString &appId)
{
    if (appId != m_currentAppModel->appId)
        return;
    // The theme is read here rather than passed in, so the title colours follow the current theme.
    const bool green = ThemeManager::sharedInstance().theme() == QLatin1String(ThemeManager::kNetGreen);
    if (state == KZAppStateNotInstalled)
        m_installButton->setTitleColors(green ? QColor(85, 166, 169) : kDetailGrey,
                                        green ? QColor(85, 166, 169) : Qt::white);
    else if (state == KZAppStateDownloading)
        m_installButton->setTitleColors(kDetailGrey, m_installButton->highlightedTitleColor());
    else if (state == KZAppStateInstalled || state == KZAppStateUpdatable)
        m_installButton->setTitleColors(Qt::white, m_installButton->highlightedTitleColor());
}

void KZAppDetailViewController::setProgressValue(double progress, const QString &appId)
{
    if (appId == m_currentAppModel->appId)
        m_circularProgressView->setProgress(progress);
}

void KZAppDetailViewController::setState(qint32 state)
{
    // The record's state changes before the redraw, so later taps and the cancel request act on
    // the new state.
    m_currentAppModel->state = state;
    updateInstallButton(state, m_currentAppModel->appId);
}

void KZAppDetailViewController::installButtonClicked()
{
    // A local copy of the pointer keeps this record alive in the alert callback, even if a fetch
    // replaces m_currentAppModel.
    const std::shared_ptr<KZAppModel> model = m_currentAppModel;
    if (model->isThirdApp) {
        KZNativeApp::openOrTell(*model);
        // An app already in the local list needs no question.
        if (KZAppOperations::queryAppIsAlreadyExist(model->appId))
            return;
        // The button stays disabled until the alert is answered; while it is visible and disabled,
        // backAction also refuses to leave.
        m_installButton->setEnabled(false);
        auto *alert = new AlertView(QString(), KZNativeApp::addQuestion(model->appName), kDetailNo, {kDetailYes});
        alert->setTag(kAddAlertTag);
        QPointer<KZAppDetailViewController> self(this);
        connect(alert, &AlertView::clickedButtonAtIndex, this, [self, model](int index) {
            if (!self)
                return;
            // Only button index 1 adds the app; every answer enables the button again, provided
            // the page still exists.
            if (index == 1)
                KZNativeApp::addToLocalList(*model);
            self->m_installButton->setEnabled(true);
        });
        alert->show();
        return;
    }
    switch (model->state) {
    case KZAppStateInstalled:
        KZStoreServices::goAppWebViewByAppId(model->appId, navigationController());
        break;
    case KZAppStateNotInstalled:
    case KZAppStateUpdatable:
        KZLOG_INFO("download url  is :::{}  / appId is ::: {} ", model->downloadUrl, model->appId);
        // 0 for an install, 1 for an update, the same coding cancelRunningDownload uses.
        m_appState = model->state == KZAppStateNotInstalled ? 0 : 1;
        if (!HTNetwork::isNetworkAvailable()) {
            showMBHudForNetWorkUnavailable();
            return;
        }
        // Without a download URL or an appId, no download starts and the user is told.
        if (!StringUtility::isBlankString(model->downloadUrl) && !StringUtility::isBlankString(model->appId)) {
            // An update is known to the download manager by the update flag.
            if (model->state == KZAppStateUpdatable)
                model->isHasUpdateMsg = true;
            KZDownLoadManager::sharedDownloadManager().downLoadApp(model);
        } else {
            (new AlertView(QString(), kDetailCannotDownload, kDetailOk))->show();
            KZLOG_ERROR("install AppInfo is incomplete ----> ::::::: {}/{}", model->downloadUrl, model->appId);
        }
        break;
    default:
        // A tap during a download does nothing; the button is hidden then anyway.
        break;
    }
}

void KZAppDetailViewController::cancelRunningDownload()
{
    const KZAppModel &model = *m_currentAppModel;
    KZLOG_INFO("cancel download url  is :::{}  and appId is ::: {} ", model.downloadUrl, model.appId);
    // The kind is the app's own: an update when it has an update message.
    qint32 kind = model.isHasUpdateMsg ? 1 : 0;
    if (!kind)
        if (const std::optional<KZAppModel> stored = KZAppOperations::queryApp(model.appId))
            kind = stored->isHasUpdateMsg ? 1 : 0;
    KZDownLoadManager::sharedDownloadManager().cancelDownLoadWithUrl(model.downloadUrl, model.appId, kind);
}

void KZAppDetailViewController::cancelDownloadAPP(KZCircleView *)
{
    // The circle's cancel request is honoured only while this app is downloading.
    if (m_currentAppModel->state == KZAppStateDownloading)
        cancelRunningDownload();
}

void KZAppDetailViewController::backAction()
{
    if (!m_installButton->isEnabled() && m_installButton->isVisible())
        return;
    if (NavigationController *navigation = navigationController())
        navigation->popViewController(true);
}

// ---- download notifications (delivered on the main thread)

void KZAppDetailViewController::updateAppSuccess(const Notification &notification)
{
    // A success clears the update flag, so a later cancel no longer counts this record as an
    // update.
    const QString appId = notification.userInfo.value(QLatin1String(KZDownLoadManager::kCurrentAppId)).toString();
    if (appId != m_currentAppModel->appId)
        return;
    m_currentAppModel->isHasUpdateMsg = false;
    setState(KZAppStateInstalled);
    // The installation dropped the old icon file: fetch the new one.
    m_appIcon->setAppIconWithAppId(m_currentAppModel->appId, m_currentAppModel->appIcon);
}

void KZAppDetailViewController::updateAppFailed(const Notification &notification)
{
    const QString appId = notification.userInfo.value(QLatin1String(KZDownLoadManager::kCurrentAppId)).toString();
    if (appId != m_currentAppModel->appId)
        return;
    // A download type of "1" marks an update, which falls back to "更新" with the "更新失败" message;
    // anything else falls back to "安装".
    const bool update = notification.userInfo.value(QLatin1String(KZDownLoadManager::kAppDownLoadType)).toString() ==
                        QLatin1String("1");
    setState(update ? KZAppStateUpdatable : KZAppStateNotInstalled);
    showMBHudAWhile(QStringLiteral("\"") + m_currentAppModel->appName + QStringLiteral("\"") +
                    (update ? QStringLiteral("更新失败") : QStringLiteral("下载失败")));
}

void KZAppDetailViewController::updateAppProgress(const Notification &notification)
{
    const QString appId = notification.userInfo.value(QLatin1String(KZDownLoadManager::kCurrentAppId)).toString();
    if (appId != m_currentAppModel->appId)
        return;
    bool ok = false;
    const double progress =
        notification.userInfo.value(QLatin1String(KZDownLoadManager::kProgress)).toString().toDouble(&ok);
    // Progress arrives as text. An unparsable value, or one outside 0 to 1 such as "1.2", leaves
    // the circle as it is, but the state still becomes downloading.
    if (ok && progress >= 0 && progress <= 1)
        setProgressValue(progress, appId);
    setState(KZAppStateDownloading);
}

void KZAppDetailViewController::cancelDownLoadApp(const Notification &notification)
{
    const QString appId = notification.userInfo.value(QLatin1String(KZDownLoadManager::kCurrentAppId)).toString();
    if (appId != m_currentAppModel->appId)
        return;
    // Same fallback as a failure, but without a message.
    const bool update = notification.userInfo.value(QLatin1String(KZDownLoadManager::kAppDownLoadType)).toString() ==
                        QLatin1String("1");
    setState(update ? KZAppStateUpdatable : KZAppStateNotInstalled);
}

void KZAppDetailViewController::appOffline(const QString &appId)
{
    // Acts only while this app is downloading: it cancels the download, then shows the alert.
    if (appId != m_currentAppModel->appId || m_currentAppModel->state != KZAppStateDownloading)
        return;
    cancelRunningDownload();
    auto *alert = new AlertView(kOffline, QString(), kGotIt);
    QPointer<KZAppDetailViewController> self(this);
    // Any button leaves the page, provided the page still exists.
    connect(alert, &AlertView::clickedButtonAtIndex, this, [self](int) {
        if (self && self->navigationController())
            self->navigationController()->popViewController(true);
    });
    alert->show();
}
