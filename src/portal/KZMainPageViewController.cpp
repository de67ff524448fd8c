/*
 * Drives the news tab's start page: when the current node asks for a web view, it installs,
 * updates and embeds the downloaded start web app, and it carries the page's part of automatic
 * login, login and logoff. viewDidLoad builds the widgets, then either builds the page at once or
 * waits for the account list; download, session, theme and push notifications arrive through
 * observe. m_isDynamicMainLoading keeps one description fetch at a time, m_isWaitingAutoLogin
 * defers the build until the account list answers, and m_dynamicHud shows the busy state over
 * whichever widget covers the page.
 */
#include "KZMainPageViewController.h"

#include "AlertView.h"
#include "AutoLoginStore.h"
#include "BarButtonItem.h"
#include "CoreNotifications.h"
#include "GlobalData.h"
#include "HTNetwork.h"
#include "KZAppDetailViewController.h"
#include "KZAppOperations.h"
#include "KZAppWebViewController.h"
#include "KZAvatarStore.h"
#include "KZCDVAppOperCordovaPlugin.h"
#include "KZDownLoadManager.h"
#include "KZFileManager.h"
#include "KZHttpRequest.h"
#include "KZLoginViewController.h"
#include "KZPortalServices.h"
#include "KZSessionStart.h"
#include "KZStoreServices.h"
#include "KZThreeDESCrypt.h"
#include "KitFont.h"
#include "KitImage.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "NetNotifications.h"
#include "NotificationCenter.h"
#include "PushNotifications.h"
#include "SessionNotifications.h"
#include "StringUtility.h"
#include "TabBarController.h"
#include "ThemeManager.h"
#include "UserDefaults.h"
#include "UserInfoOperations.h"
#include "WebAppManifest.h"
#include "WebAppNotifications.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

// Texts shown to the user; the two progress texts take the rounded percentage as %1.
const QString kNewsTitle = QStringLiteral("资讯");
const QString kPreparing = QStringLiteral("准备下载...");
const QString kUpgrading = QStringLiteral("升级中...");
const QString kNoNetwork = QStringLiteral("抱歉，当前没有网络。");
const QString kDownloadProgress = QStringLiteral("下载进度 %1%");
const QString kUpgradeProgress = QStringLiteral("升级进度 %1%");
const QString kDownloadFailed = QStringLiteral("首页下载失败");
const QString kMissingInfo = QStringLiteral("应用缺失关键信息");
const QString kAlertOk = QStringLiteral("确定");
const QString kAutoLoginRunning = QStringLiteral("正在登录...");
const QString kAutoLoginDone = QStringLiteral("登录成功");

// A user-defaults key: while it reads true, viewWillAppear leaves the web view as it is; a
// successful account list sets it back to false.
const QString kReloginOrSignout = QStringLiteral("reloginORsignout");
using KZAvatarStore::kLastUserId;
const QString kLoginButtonImage = QStringLiteral("new_icon_login_user_false");

// Heights taken off the window's height for the web app's backdrop: 20 + 49 + 44 + 60 = 173 in
// all.
constexpr int kReferenceStatusBarHeight = 20;
constexpr int kTabBarHeight = 49;
constexpr int kNavigationBarHeight = 44;
constexpr int kBottomMargin = 60;
constexpr int kNoticeWidth = 120;
constexpr int kNoticeHeight = 192;

// Picks the text to show from a completion: a string as it is, an HTTP error's description, or a
// map's errorInfo entry; any other alternative gives an empty string.
QString messageOf(const KZCompletionInfo &info)
{
    if (const auto *text = std::get_if<QString>(&info))
        return *text;
    if (const auto *error = std::get_if<KZHttpError>(&info))
        return error->description;
    if (const auto *map = std::get_if<QVariantMap>(&info))
        return map->value(QStringLiteral("errorInfo")).toString();
    return {};
}

using KZAvatarStore::decipheredDefault;

} // namespace

KZMainPageViewController::KZMainPageViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("mainPageViewController"));
}

// The observers added in observe capture this, so they are removed before the object goes.
KZMainPageViewController::~KZMainPageViewController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

// Read afresh on each call; only the value 1 selects the web view page.
bool KZMainPageViewController::usesWebview()
{
    return GlobalData::shareInstance().currentNode.useWebview == 1;
}

QString KZMainPageViewController::installFolder()
{
    // An id with no path gives an empty string, which installFolderExists treats as not installed.
    return KZFileManager::getAppPathWithAppId(QLatin1String(kWebviewName)).value_or(QString());
}

namespace {
bool installFolderExists()
{
    const QString folder = KZMainPageViewController::installFolder();
    return !folder.isEmpty() && QFileInfo(folder).isDir();
}
} // namespace

// The widgets and a possible first build come before the notification observers are added.
void KZMainPageViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    setTitle(kNewsTitle);
    if (myNavTitle())
        myNavTitle()->setText(kNewsTitle);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    showView();
    observe();
}

void KZMainPageViewController::observe()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(this, QLatin1String(PushNotifications::kDynamicMainUpdate),
                       [this](const Notification &n) { dynamicMainUpdate(n.object.value<KZAppModel>()); });
    center.addObserver(this, QLatin1String(WebAppNotifications::kOpenApp),
                       [this](const Notification &n) { openAppByAppId(n.object.toString()); });
    center.addObserver(this, QLatin1String(CoreNotifications::kThemeDidChange),
                       [this](const Notification &n) { themeDidChanged(n.object.toString()); });
    center.addObserver(this, QLatin1String(NetNotifications::kUpadteAppProgress),
                       [this](const Notification &n) { updateAppProgress(n.userInfo); });
    center.addObserver(this, QLatin1String(NetNotifications::kUpdateAppFailed),
                       [this](const Notification &n) { downLoadAppFailed(n.userInfo); });
    center.addObserver(this, QLatin1String(NetNotifications::kUpdateAppSuccess),
                       [this](const Notification &n) { downLoadedSuccess(n.userInfo); });
    center.addObserver(this, QLatin1String(NetNotifications::kCancelDownLoadApp),
                       [this](const Notification &n) { cancelDownLoadAPP(n.userInfo); });
    center.addObserver(this, QLatin1String(SessionNotifications::kLoginSuccess),
                       [this](const Notification &) { loginSuccess(); });
    center.addObserver(this, QLatin1String(SessionNotifications::kLogoffSuccess),
                       [this](const Notification &) { logoffSuccess(); });
    center.addObserver(this, QLatin1String(WebAppNotifications::kOpenAppDetail),
                       [this](const Notification &n) { pushToAppDetail(n.object.value<KZAppModel>()); });
}

// Builds the login button and, for a web view node, the backdrop and the notice picture, both
// filtered so a click on them retries the build.
void KZMainPageViewController::showView()
{
    auto *login = new QPushButton();
    login->setObjectName(QStringLiteral("mainPageLoginButton"));
    login->setFixedSize(30, 30);
    QFont font = KitFont::helvetica(14);
    login->setFont(font);
    login->setFlat(true);
    login->setIconSize(QSize(30, 30));
    connect(login, &QPushButton::clicked, this, &KZMainPageViewController::loginBtnClip);
    m_rightNavBtn = login;
    navigationItem()->setLeftBarButtonItem(new BarButtonItem(login));

    if (usesWebview()) {
        const int width = MainWindow::kWidth;
        const int area =
            MainWindow::kHeight - kReferenceStatusBarHeight - kTabBarHeight - kNavigationBarHeight - kBottomMargin;
        m_webviewBackGround = new QWidget(this);
        m_webviewBackGround->setObjectName(QStringLiteral("webviewBackGround"));
        m_webviewBackGround->setGeometry(0, 0, width, area);
        m_webviewBackGround->installEventFilter(this);
        m_webviewBackGround->show();

        m_webviewNoticeImage = new QLabel(this);
        m_webviewNoticeImage->setObjectName(QStringLiteral("webview_notice_image"));
        // Centres the picture in the backdrop: x = (width − 120) / 2, y = (area − 192) / 2.
        m_webviewNoticeImage->setGeometry((width - kNoticeWidth) / 2, (area - kNoticeHeight) / 2, kNoticeWidth,
                                          kNoticeHeight);
        m_webviewNoticeImage->setScaledContents(true);
        m_webviewNoticeImage->setPixmap(KitImage::imageNamed(QLatin1String(kNoticeImage)));
        m_webviewNoticeImage->installEventFilter(this);
        m_webviewNoticeImage->hide();

        // Built once the login's account list is in; a login already done
        // leaves nothing to wait for.
        if (UserDefaults::standardUserDefaults().boolForKey(QLatin1String(AutoLoginStore::kFlagKey)) &&
            !GlobalData::shareInstance().isLogin)
            m_isWaitingAutoLogin = true;
        else
            initDynamicMainPage();
    }
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

bool KZMainPageViewController::eventFilter(QObject *watched, QEvent *event)
{
    // Only the release is consumed, so one click on the backdrop or the picture retries the build
    // once; presses pass on.
    if ((watched == m_webviewBackGround || watched == m_webviewNoticeImage) &&
        event->type() == QEvent::MouseButtonRelease) {
        refreshDynamicMain();
        return true;
    }
    return KZBaseViewController::eventFilter(watched, event);
}

void KZMainPageViewController::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    if (NavigationController *navigation = navigationController())
        navigation->setNavigationBarHidden(false);
    if (TabBarController *tabs = tabBarController())
        tabs->setTabBarHidden(false);
    // No reload while the relogin-or-signout key is set or while no web view exists yet.
    if (usesWebview() && !UserDefaults::standardUserDefaults().boolForKey(kReloginOrSignout) && m_mainWebView)
        backAndReload();
}

void KZMainPageViewController::backAndReload()
{
    // One step back when the history allows, then a reload of whatever page is current.
    if (m_mainWebView->canGoBack())
        m_mainWebView->goback();
    m_mainWebView->refresh();
}

void KZMainPageViewController::chooseDefaultAccount()
{
    // The account type comes from the installed app's manifest; a manifest without one queries
    // with an empty type.
    const WebAppManifest manifest =
        WebAppManifest::fromFile(installFolder() + QLatin1Char('/') + QLatin1String(WebAppManifest::kFileName));
    const QString accountType = manifest.accountType().value_or(QString());
    for (const UserInfoOperations::Record &account : UserInfoOperations::queryAllBindAccout(accountType)) {
        // The first default record wins and sets both the public user id and the bound account
        // type; with none, GlobalData stays as it was.
        if (account && account->isDefault) {
            GlobalData &state = GlobalData::shareInstance();
            state.publicUserId = account->userId;
            state.bindAccountType = account->aType;
            return;
        }
    }
}

void KZMainPageViewController::embedMainWebView(bool delayed)
{
    // The old view is hidden at once and deleted later from the event loop, so code still running
    // inside it is not cut short.
    if (m_mainWebView) {
        m_mainWebView->hide();
        m_mainWebView->deleteLater();
        m_mainWebView = nullptr;
    }
    auto *page = new KZAppWebViewController();
    page->settings().insert(QStringLiteral("AllowInlineMediaPlayback"), true);
    page->setAppFolder(installFolder());
    page->setHomerPage(QLatin1String(kStartPage));
    m_mainWebView = page;
    if (!delayed) {
        placeMainWebView();
        return;
    }
    QPointer<KZAppWebViewController> pending(page);
    // The timer places the page only if it still exists and is still the current one; an embed
    // made in between leaves this timer doing nothing.
    QTimer::singleShot(kEmbedDelayMilliseconds, this, [this, pending] {
        if (pending && pending == m_mainWebView)
            placeMainWebView();
    });
}

void KZMainPageViewController::placeMainWebView()
{
    KZAppWebViewController *page = m_mainWebView;
    if (!page)
        return;
    // Reparenting puts the page inside this controller, sized to the whole window.
    page->setParent(this);
    page->setGeometry(0, 0, MainWindow::kWidth, MainWindow::kHeight);
    page->loadViewIfNeeded();
    page->show();
    // The busy display stays on top of the new page.
    if (ProgressHud *hud = m_dynamicHud.hud())
        hud->raise();
    // Each placement clears the start-app flag, then mainWebViewEmbedded tells listeners.
    GlobalData::shareInstance().isStartApp = false;
    emit mainWebViewEmbedded();
}

void KZMainPageViewController::initDynamicMainPage()
{
    // A description fetch already under way makes this a no-op; the flag clears when the fetch
    // fails or a download notification for the web app arrives.
    if (m_isDynamicMainLoading)
        return;
    const std::optional<KZAppModel> stored = KZAppOperations::queryAppByName(QLatin1String(kWebviewName));
    if (m_webviewNoticeImage)
        m_webviewNoticeImage->hide();
    const bool installed = installFolderExists();
    // Three cases: installed with an update noted shows the installed page and fetches the update;
    // installed without one just shows it; not installed downloads it. Example: a folder present
    // but no stored record takes the second case.
    if (installed && stored && stored->isHasUpdateMsg) {
        // The installed version shows while the update comes.
        if (!m_mainWebView) {
            chooseDefaultAccount();
            embedMainWebView(false);
        }
        m_isDynamicMainLoading = true;
        showDynamicState(kUpgrading);
        requestDescription(&*stored);
        return;
    }
    if (installed) {
        chooseDefaultAccount();
        embedMainWebView(false);
        return;
    }
    getDefaultDynamicMainPage();
}

void KZMainPageViewController::getDefaultDynamicMainPage()
{
    // Without a network a brief message flashes and the notice picture shows, so a later click on
    // it retries.
    if (!HTNetwork::isNetworkAvailable()) {
        showDynamicMBHudAWhile(kNoNetwork);
        if (m_webviewNoticeImage)
            m_webviewNoticeImage->show();
        return;
    }
    m_isDynamicMainLoading = true;
    if (m_webviewNoticeImage)
        m_webviewNoticeImage->hide();
    showDynamicState(kPreparing);
    requestDescription(nullptr);
}

void KZMainPageViewController::requestDescription(const KZAppModel *stored)
{
    // An update takes its flags from the stored record; a first installation
    // hands the answer over as it is.
    std::optional<KZAppModel> flags;
    if (stored)
        flags = *stored;
    QPointer<KZMainPageViewController> self(this);
    KZHttpRequest::getDefaultMainAppWithBlock(
        [self, flags](const std::optional<KZAppModel> &answer, const KZCompletionInfo &info, bool ok) {
            if (!self)
                return;
            // On a failed answer the notice picture shows again only for a first installation; an
            // update leaves the installed page in view.
            if (!ok || !answer) {
                self->descriptionFailed(messageOf(info));
                if (!flags && self->m_webviewNoticeImage)
                    self->m_webviewNoticeImage->show();
                return;
            }
            KZDownLoadManager &downloads = KZDownLoadManager::sharedDownloadManager();
            // A URL already downloading is left alone; the loading flag then stays set, and only a
            // later failure or a download notification for the web app clears it.
            if (downloads.judgeURLisDownLoading(answer->downloadUrl))
                return;
            auto model = std::make_shared<KZAppModel>(*answer);
            // For an update these four fields are carried from the stored record onto the new
            // description before the download starts.
            if (flags) {
                model->isHasUpdateMsg = flags->isHasUpdateMsg;
                model->state = flags->state;
                model->version = flags->version;
                model->isForceUpdate = flags->isForceUpdate;
            }
            downloads.downLoadApp(model);
        },
        QLatin1String(kMainAppPath));
}

void KZMainPageViewController::descriptionFailed(const QString &message)
{
    // Clearing the flag lets a click on the backdrop retry; the busy display turns into the
    // message and hides after kBriefMilliseconds.
    m_isDynamicMainLoading = false;
    if (ProgressHud *hud = m_dynamicHud.hud()) {
        hud->setMode(ProgressHud::Mode::Text);
        hud->setLabelText(message);
        hud->hide(true, kBriefMilliseconds);
    }
}

void KZMainPageViewController::refreshDynamicMain()
{
    initDynamicMainPage();
}

// The pushed update path: the same fetch as an update in initDynamicMainPage, but with no busy
// display shown first and no page embedded; a failure leaves its message on any current display
// without hiding it.
void KZMainPageViewController::dynamicMainUpdate(const KZAppModel &stored)
{
    if (m_isDynamicMainLoading)
        return;
    m_isDynamicMainLoading = true;
    QPointer<KZMainPageViewController> self(this);
    const KZAppModel flags = stored;
    KZHttpRequest::getDefaultMainAppWithBlock(
        [self, flags](const std::optional<KZAppModel> &answer, const KZCompletionInfo &info, bool ok) {
            if (!self)
                return;
            if (!ok || !answer) {
                self->m_isDynamicMainLoading = false;
                if (ProgressHud *hud = self->m_dynamicHud.hud()) {
                    hud->setMode(ProgressHud::Mode::Text);
                    hud->setLabelText(messageOf(info));
                }
                return;
            }
            KZDownLoadManager &downloads = KZDownLoadManager::sharedDownloadManager();
            if (downloads.judgeURLisDownLoading(answer->downloadUrl))
                return;
            auto model = std::make_shared<KZAppModel>(*answer);
            model->isHasUpdateMsg = flags.isHasUpdateMsg;
            model->state = flags.state;
            model->version = flags.version;
            model->isForceUpdate = flags.isForceUpdate;
            downloads.downLoadApp(model);
        },
        QLatin1String(kMainAppPath));
}

bool KZMainPageViewController::isForWebview(const QVariantMap &info) const
{
    const QString name = info.value(QLatin1String(KZDownLoadManager::kCurrentAppName)).toString();
    // A blank name never matches, so notifications without an app name are ignored.
    return !StringUtility::isBlankString(name) && name == QLatin1String(kWebviewName);
}

void KZMainPageViewController::updateAppProgress(const QVariantMap &info)
{
    if (!isForWebview(info))
        return;
    // The progress arrives as text and is read as a fraction: 0.437 becomes 43.7, printed as 44,
    // which fills %1 of the chosen wording.
    const double fraction = info.value(QLatin1String(KZDownLoadManager::kProgress)).toString().toDouble();
    const std::optional<KZAppModel> stored = KZAppOperations::queryAppByName(QLatin1String(kWebviewName));
    // The stored record's update flag picks the upgrade wording over the download wording.
    const QString format = stored && stored->isHasUpdateMsg ? kUpgradeProgress : kDownloadProgress;
    if (ProgressHud *hud = m_dynamicHud.hud())
        hud->setLabelText(format.arg(QString::asprintf("%.0f", fraction * 100)));
}

void KZMainPageViewController::downLoadedSuccess(const QVariantMap &info)
{
    if (!isForWebview(info))
        return;
    // The display hides and the flag clears even when the folder turns out to be missing, leaving
    // nothing embedded.
    hideDynamicProgress();
    m_isDynamicMainLoading = false;
    if (!installFolderExists())
        return;
    chooseDefaultAccount();
    // Placement waits kEmbedDelayMilliseconds after the download's success.
    embedMainWebView(true);
}

void KZMainPageViewController::downLoadAppFailed(const QVariantMap &info)
{
    if (!isForWebview(info)) {
        // Other apps' failures are only logged, and not at all when their download type is "0".
        if (info.value(QLatin1String(KZDownLoadManager::kAppDownLoadType)).toString() != QLatin1String("0"))
            KZLOG_INFO("{}", "更新失败");
        return;
    }
    m_isDynamicMainLoading = false;
    if (ProgressHud *hud = m_dynamicHud.hud()) {
        hud->setMode(ProgressHud::Mode::Text);
        hud->setLabelText(kDownloadFailed);
    }
    // The failure text stays for kBriefMilliseconds; then the display goes and the notice picture
    // comes to the front for a retry click.
    QTimer::singleShot(kBriefMilliseconds, this, [this] {
        hideDynamicProgress();
        if (m_webviewNoticeImage) {
            m_webviewNoticeImage->show();
            m_webviewNoticeImage->raise();
        }
    });
}

void KZMainPageViewController::cancelDownLoadAPP(const QVariantMap &)
{
    KZLOG_INFO("{}", "取消下载");
}

void KZMainPageViewController::openAppByAppId(const QString &appId)
{
    KZStoreServices::goAppWebViewByAppId(appId, navigationController());
}

void KZMainPageViewController::pushToAppDetail(const KZAppModel &model)
{
    // A blank app id shows an alert instead of a detail page; without a navigation controller
    // nothing is pushed.
    if (StringUtility::isBlankString(model.appId)) {
        auto *alert = new AlertView(QString(), kMissingInfo, kAlertOk);
        alert->show();
        return;
    }
    NavigationController *navigation = navigationController();
    if (!navigation)
        return;
    auto *details = new KZAppDetailViewController(model);
    details->setHidesBottomBarWhenPushed(true);
    navigation->pushViewController(details, true);
}

void KZMainPageViewController::showDynamicState(const QString &text)
{
    if (!navigationController())
        return;
    // The display covers the embedded web view when it is already a child of this controller, else
    // the backdrop, else the controller itself.
    QWidget *over = m_mainWebView && m_mainWebView->parentWidget() == this ? static_cast<QWidget *>(m_mainWebView)
                                                                           : m_webviewBackGround.data();
    if (!over)
        over = this;
    // Hiding first keeps at most one busy display on screen when states follow each other.
    m_dynamicHud.hide();
    m_dynamicHud.show(over, ProgressHud::Mode::Indeterminate, text);
}

void KZMainPageViewController::showDynamicMBHudAWhile(const QString &text)
{
    NavigationController *navigation = navigationController();
    if (!navigation)
        return;
    m_dynamicWhileHud.hide();
    // The brief message shows over the navigation controller, not over the page.
    m_dynamicWhileHud.flash(navigation, text);
}

void KZMainPageViewController::hideDynamicProgress()
{
    m_dynamicHud.hide();
}

void KZMainPageViewController::hideDynamicWhileProgress()
{
    m_dynamicWhileHud.hide();
}

void KZMainPageViewController::themeDidChanged(const QString &theme)
{
    setUIColorForTheme(theme);
}

// The theme argument is ignored; the icon is looked up in the manager's current theme.
void KZMainPageViewController::setUIColorForTheme(const QString &)
{
    // The same picture whether or not a user is logged in.
    if (m_rightNavBtn)
        m_rightNavBtn->setIcon(QIcon(ThemeManager::sharedInstance().imageWithImageName(kLoginButtonImage)));
}

void KZMainPageViewController::loginBtnClip()
{
    // A logged-in user gets the personal page, anyone else the login page; if either is missing or
    // there is no navigation controller, the page made here is deleted and nothing is pushed.
    ViewController *page = nullptr;
    if (GlobalData::shareInstance().isLogin)
        page = KZPortalServices::personalPage();
    else
        page = new KZLoginViewController();
    NavigationController *navigation = navigationController();
    if (!page || !navigation) {
        delete page;
        return;
    }
    page->setHidesBottomBarWhenPushed(true);
    navigation->pushViewController(page, true);
}

void KZMainPageViewController::autoLoginRequest()
{
    // Does nothing when already logged in or while an attempt is still waiting for its answer.
    if (GlobalData::shareInstance().isLogin || m_autoLoginRunning)
        return;
    showMBHudAndWithMsg(kAutoLoginRunning);
    m_autoLoginRunning = true;
    // The stored user name and password build the identity code; the name is also handed to the
    // request.
    const QString name = decipheredDefault(kLastUserId);
    const QString password = AutoLoginStore::lastPassword();
    const QJsonObject parameters{
        {QStringLiteral("identiCode"), StringUtility::createLoginIdentiCodeWithNameCode(name, password)},
        {QStringLiteral("autoLogin"), QStringLiteral("0")},
        {QStringLiteral("userType"), QStringLiteral("1002")}};
    QPointer<KZMainPageViewController> self(this);
    KZHttpRequest::userLoginWithBlock(
        [self](const std::optional<UserInfoModel> &user, const KZCompletionInfo &info, bool ok) {
            if (!self)
                return;
            // The running flag clears before either outcome, so a later call may try again.
            self->m_autoLoginRunning = false;
            if (ok && user) {
                self->stopMBHudAndWithMsg(kAutoLoginDone);
                // The user row, the logged-in flag and the login event.
                KZSessionStart::loginSucceeded(*user, {.kind = KZSessionStart::Kind::Automatic});
                self->loginSuccess();
                emit self->autoLoginSucceeded();
                return;
            }
            self->stopMBHudAndWithMsg(messageOf(info));
            // Only the platform's refusal ends the automatic login; a start
            // without the network tries again next time.
            const auto *error = std::get_if<QVariantMap>(&info);
            if (error && error->value(QStringLiteral("refused")).toBool()) {
                UserDefaults &defaults = UserDefaults::standardUserDefaults();
                defaults.setBool(false, QLatin1String(AutoLoginStore::kFlagKey));
                defaults.synchronize();
            }
            // For a web view node a failed automatic login ends the wait and builds the page
            // without the account list.
            if (usesWebview()) {
                self->m_isWaitingAutoLogin = false;
                self->initDynamicMainPage();
            }
        },
        QStringLiteral("extuser/userLoginV3.do"), parameters, name);
}

void KZMainPageViewController::loginSuccess()
{
    // Marks the session logged in and turns the automatic-login flag on before asking for the
    // account list with the logged-in user type.
    GlobalData::shareInstance().isLogin = true;
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    defaults.setBool(true, QLatin1String(AutoLoginStore::kFlagKey));
    defaults.synchronize();
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
    getAccountListRequest();
}

void KZMainPageViewController::logoffSuccess()
{
    // Clears stored users, the session id and both login flags, then asks for the account list as
    // a guest.
    UserInfoOperations::clearAllUser();
    GlobalData &state = GlobalData::shareInstance();
    state.isLogin = false;
    state.loginSucId = QString();
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    defaults.setBool(false, QLatin1String(AutoLoginStore::kFlagKey));
    defaults.synchronize();
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
    getAccountListRequest();
}

void KZMainPageViewController::getAccountListRequest()
{
    const GlobalData &state = GlobalData::shareInstance();
    // userType is 1002 for a logged-in session and 1003 otherwise, sent with the current session
    // id.
    const QJsonObject parameters{
        {QStringLiteral("userId"), state.loginSucId},
        {QStringLiteral("userType"), state.isLogin ? QStringLiteral("1002") : QStringLiteral("1003")}};
    QPointer<KZMainPageViewController> self(this);
    KZHttpRequest::getAccountListWithBlock(
        [self](const std::optional<std::monostate> &, const KZCompletionInfo &, bool ok) {
            // Failed answers and nodes without a web view change nothing.
            if (!self || !ok || !usesWebview())
                return;
            UserDefaults &defaults = UserDefaults::standardUserDefaults();
            // A page still waiting for automatic login is built now, and nothing else is done.
            if (defaults.boolForKey(QLatin1String(AutoLoginStore::kFlagKey)) && self->m_isWaitingAutoLogin) {
                self->m_isWaitingAutoLogin = false;
                self->initDynamicMainPage();
                return;
            }
            // Otherwise the relogin key is reset, the default account is chosen again if the app
            // is installed, and an existing web view reloads.
            defaults.setBool(false, kReloginOrSignout);
            defaults.synchronize();
            if (installFolderExists())
                self->chooseDefaultAccount();
            if (self->m_mainWebView)
                self->backAndReload();
        },
        QStringLiteral("extuser/getAccountList.do"), parameters);
}
