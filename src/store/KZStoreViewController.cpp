/*
 * Runs the store page. A paged app list and a search-results table share one cell factory and one
 * row type, a shared pointer to KZAppModel, so download and push notifications can change a model
 * in place and repaint its visible row. viewDidLoad subscribes to those notifications and asks for
 * the first page. Each answer is merged into m_saleAppArray without duplicate ids, grouped by
 * state in sortArr and reloaded. Server rows may be partial; complete() fills them from the local
 * store the first time a row is drawn, selected or looked up. Search runs only on Return and shows
 * its results over the list.
 */
#include "KZStoreViewController.h"

#include "AlertView.h"
#include "GlobalData.h"
#include "HTNetwork.h"
#include "KZAppDetailViewController.h"
#include "KZAppIconView.h"
#include "KZAppOperations.h"
#include "KZButton.h"
#include "KZDownLoadManager.h"
#include "KZDownloadObservers.h"
#include "KZHttpClient.h"
#include "KZHttpRequest.h"
#include "KZNativeApp.h"
#include "KZStoreCell.h"
#include "KZStoreSearchBar.h"
#include "KZStoreServices.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "PushNotifications.h"
#include "StringUtility.h"
#include "TableView.h"
#include "ThemeManager.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>

namespace {

const QString kListPath = QStringLiteral("category/appnameV3.do");
const QString kSearchPath = QStringLiteral("category/appsearch.do");
const QString kStoreTitle = QStringLiteral("应用商店");
const QString kStoreNoData = QStringLiteral("暂无数据");
const QString kListFailed = QStringLiteral("获取应用列表失败！");
const QString kStoreCannotDownload = QStringLiteral("文件无法下载");
const QString kNoMatch = QStringLiteral("没有匹配结果");
const QString kSearchFailed = QStringLiteral("搜索失败");
const QString kSearchPlaceholder = QStringLiteral("搜索");
const QString kNoResults = QStringLiteral("点击键盘上的\"搜索\"按钮查询结果");
const QString kInstall = QStringLiteral("安装");
const QString kOpen = QStringLiteral("打开");
const QString kUpdate = QStringLiteral("更新");
const QString kStoreOk = QStringLiteral("确定");
const QString kStoreNo = QStringLiteral("否");
const QString kStoreYes = QStringLiteral("是");
const QString kStoreUpdateFailed = QStringLiteral("更新失败");
const QString kStoreDownloadFailed = QStringLiteral("下载失败");
const QString kWebview = QStringLiteral("webview");

const QColor kStoreGrey(170, 170, 170);

QString appIdOf(const Notification &notification)
{
    // A notification without an app id gives an empty string, which matches no listed model.
    return notification.userInfo.value(QLatin1String(KZDownLoadManager::kCurrentAppId)).toString();
}

bool isUpdateKind(const Notification &notification)
{
    // A download type of "1" marks an update; any other value, or a missing key, counts as an
    // install.
    return notification.userInfo.value(QLatin1String(KZDownLoadManager::kAppDownLoadType)).toString() ==
           QLatin1String("1");
}

// The kind of an app's download: an update when the app has an update
// message (it is installed), otherwise an install.
qint32 downloadKindOf(const KZAppModel &model)
{
    // Otherwise the stored record decides; an app with no stored record counts as an install.
    if (model.isHasUpdateMsg)
        return 1;
    const std::optional<KZAppModel> stored = KZAppOperations::queryApp(model.appId);
    return stored && stored->isHasUpdateMsg ? 1 : 0;
}

} // namespace

KZStoreViewController::KZStoreViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("storePage"));
}

KZStoreViewController::KZStoreViewController(qint32 userType, QWidget *parent) : KZStoreViewController(parent)
{
    m_storeUserType = userType;
}

KZStoreViewController::~KZStoreViewController()
{
    // Drops the subscriptions made in viewDidLoad, whose callbacks capture this.
    NotificationCenter::defaultCenter().removeObserver(this);
}

void KZStoreViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    observeDownloads(this, {.success = [this](const Notification &n) { updateAppSuccess(n); },
                            .failure = [this](const Notification &n) { updateAppFailed(n); },
                            .progress = [this](const Notification &n) { updateAppProgress(n); },
                            .cancelled = [this](const Notification &n) { cancelDownLoadAPP(n); },
                            .offline = [this](const QString &appId) { appOffline(appId); }});
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // An update push carries the app id as the notification object.
    center.addObserver(this, QLatin1String(PushNotifications::kAppUpdate),
                       [this](const Notification &n) { appUpdateMsgReceived(n.object.toString()); });

    // The list starts empty; m_salePage is an offset counted in rows, not a page number.
    m_salePage = 0;
    m_saleAppArray.clear();
    m_serchResultArray.clear();
    initStoreUI();

    if (HTNetwork::isNetworkAvailable()) {
        showMBHudAndWithMsg();
        getAppList(kListKind, m_salePage);
    } else {
        // Offline, only a notice is shown and no request is sent.
        showMBHudForNetWorkUnavailable();
    }
}

void KZStoreViewController::initStoreUI()
{
    if (QLabel *title = myNavTitle())
        title->setText(kStoreTitle);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    KZStoreServices::drawBackBarBtnItem(this, [this] { backAction(); });

    ThemeManager &themes = ThemeManager::sharedInstance();
    m_searchAppBar = new KZStoreSearchBar(this);
    m_searchAppBar->setPlaceholder(kSearchPlaceholder);
    m_searchAppBar->setBackgroundImage(themes.imageWithImageName(QStringLiteral("searchBar_bg")));
    m_searchAppBar->setSearchIcon(themes.imageWithImageName(QStringLiteral("searchBar_search")));
    m_searchAppBar->cancelButton()->setText(QStringLiteral("取消"));
    // The tint is picked when a search begins, from the theme read at setup: one colour for net
    // green, one for white green, blue for any other theme.
    connect(m_searchAppBar, &KZStoreSearchBar::searchBegan, this, [this] {
        const QString theme = m_theme;
        m_searchAppBar->setTintColor(theme == QLatin1String(ThemeManager::kNetGreen)     ? QColor(85, 166, 169)
                                     : theme == QLatin1String(ThemeManager::kWhiteGreen) ? QColor(11, 126, 129)
                                                                                         : QColor(76, 143, 224));
        showSearchResults(true);
    });
    connect(m_searchAppBar, &KZStoreSearchBar::textChanged, this, [this](const QString &t) { searchTextChanged(t); });
    connect(m_searchAppBar, &KZStoreSearchBar::searchButtonClicked, this, [this] { startSearch(); });
    connect(m_searchAppBar, &KZStoreSearchBar::cancelButtonClicked, this, [this] { cancelSearch(); });

    // Both tables share this provider; cellForRow tells them apart by their tag.
    auto provider = [this](TableView *table, int row, QWidget *reusable) { return cellForRow(table, row, reusable); };
    m_saleTableView = new TableView(this);
    m_saleTableView->setObjectName(QStringLiteral("saleTableView"));
    m_saleTableView->setTag(kListTag);
    m_saleTableView->setRowHeight(KZStoreCell::kRowHeight);
    m_saleTableView->setDataSource([this](TableView *) { return int(m_saleAppArray.size()); }, provider);
    connect(m_saleTableView, &TableView::rowSelected, this, [this](int row) { selectRow(m_saleTableView, row); });
    // The "load more" footer.
    m_saleTableView->setLoadMoreEnabled(true);
    // Each "load more" asks for the rows after those already counted in m_salePage.
    connect(m_saleTableView, &TableView::loadMoreRequested, this, [this] { getAppList(kListKind, m_salePage); });

    m_searchTableView = new TableView(this);
    m_searchTableView->setObjectName(QStringLiteral("searchResultsTable"));
    m_searchTableView->setTag(kSearchTag);
    m_searchTableView->setRowHeight(KZStoreCell::kRowHeight);
    m_searchTableView->setEmptyText(kNoResults);
    m_searchTableView->setDataSource([this](TableView *) { return int(m_serchResultArray.size()); }, provider);
    connect(m_searchTableView, &TableView::rowSelected, this, [this](int row) { selectRow(m_searchTableView, row); });
    // Hidden until a search is active and the field has text.
    m_searchTableView->hide();

    m_noSaleDataImg = new QLabel(this);
    m_noSaleDataImg->setObjectName(QStringLiteral("noSaleDataImg"));
    m_noSaleDataImg->setScaledContents(true);
    m_noSaleDataImg->setPixmap(themes.imageWithImageName(QStringLiteral("new_icon_no_data")));
    m_noSaleDataImg->hide();
    m_noSaleDataLab = new QLabel(kStoreNoData, this);
    m_noSaleDataLab->setObjectName(QStringLiteral("noSaleDataLab"));
    m_noSaleDataLab->setAlignment(Qt::AlignCenter);
    QFont font = m_noSaleDataLab->font();
    font.setPixelSize(14);
    m_noSaleDataLab->setFont(font);
    m_noSaleDataLab->hide();

    m_theme = themes.theme();
    setUIColorForTheme(m_theme);
    layoutViews();
}

void KZStoreViewController::setUIColorForTheme(const QString &theme)
{
    // Net green gets a pale green background and any other theme white; Window and Base are both
    // set so that empty viewport space matches.
    const QColor background = theme == QLatin1String(ThemeManager::kNetGreen) ? QColor(232, 246, 247) : Qt::white;
    for (TableView *table : {m_saleTableView, m_searchTableView}) {
        QPalette palette = table->viewport()->palette();
        palette.setColor(QPalette::Window, background);
        palette.setColor(QPalette::Base, background);
        table->viewport()->setPalette(palette);
        table->viewport()->setAutoFillBackground(true);
    }
}

void KZStoreViewController::resizeEvent(QResizeEvent *event)
{
    KZBaseViewController::resizeEvent(event);
    layoutViews();
}

void KZStoreViewController::layoutViews()
{
    // resizeEvent can run before initStoreUI has made the children.
    if (!m_saleTableView)
        return;
    const int w = width();
    const int h = height();
    m_searchAppBar->setGeometry(0, 0, w, 44);
    // The search bar takes the top 44; both tables fill the rest and overlap, and the search table
    // is raised over the list when shown.
    m_saleTableView->setGeometry(0, 44, w, qMax(0, h - 44));
    m_searchTableView->setGeometry(0, 44, w, qMax(0, h - 44));
    // Centred on the screen below the bars (the page starts under the
    // 64-point status and navigation bars).
    const int screenHeight = h + 64;
    // Example: a 320x504 page gives screenHeight 568, which puts the image at 135,171 and the
    // label at y 231 across the full width.
    m_noSaleDataImg->setGeometry(w / 2 - 25, screenHeight / 2 - 25 - 88, 50, 50);
    m_noSaleDataLab->setGeometry(0, m_noSaleDataImg->y() + 60, w, 30);
}

void KZStoreViewController::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    // On return to the page, re-enables the native app button that the add question disabled.
    if (m_thirdAppcell)
        m_thirdAppcell->stateButton()->setEnabled(true);
}

void KZStoreViewController::viewWillDisappear(bool animated)
{
    KZBaseViewController::viewWillDisappear(animated);
    // Forgets the cell, so the alert's answer does not touch a row that may since have been
    // reused.
    m_thirdAppcell = nullptr;
}

// ---- the list

void KZStoreViewController::getAppList(int kind, qint64 page)
{
    // The answer goes through a guarded pointer, so an answer that arrives after the page is gone
    // is dropped.
    QPointer<KZStoreViewController> self(this);
    const KZHttpClient::RequestOwner owner(this);
    // One read of the installed apps serves the request and its answer.
    KZHttpRequest::getAppListWithBlock(
        [self, kind](const std::optional<QList<KZAppModel>> &data, const KZCompletionInfo &, bool ok) {
            // Answers for any other kind are ignored.
            if (!self || kind != kListKind)
                return;
            if (!ok || !data) {
                self->stopMBHudAndWithMsg(kListFailed);
                self->m_saleTableView->endRefreshing();
                // A list that could not be had is not an empty one.
                self->judgeListEmpty(kListFailed);
                return;
            }
            // The request hands over a list made for this answer alone: its
            // records are moved into the models, not copied.
            QList<KZAppModel> &list = const_cast<QList<KZAppModel> &>(*data);
            // The offset grows by every row received, including the home-page row and duplicates
            // that are not listed; e.g. it goes from 0 to 20 after a 20-row answer.
            self->m_salePage += list.size();
            // Read in place: taking the home page's model out of a copy would
            // copy every installed app's record.
            qsizetype homePage = -1;
            for (qsizetype i = 0; i < list.size(); ++i) {
                const QString &name = list.at(i).appName;
                // The first row named "webview" sets the dynamic main page id and is kept out of
                // the list.
                if (!StringUtility::isBlankString(name) && name == kWebview) {
                    GlobalData::shareInstance().dynamicMainPageId = list.at(i).appId;
                    homePage = i;
                    break;
                }
            }
            // Ids already listed, so a page that overlaps earlier ones adds nothing twice.
            QSet<QString> known;
            known.reserve(self->m_saleAppArray.size());
            for (const Model &model : std::as_const(self->m_saleAppArray))
                known.insert(model->appId);
            self->m_saleAppArray.reserve(self->m_saleAppArray.size() + list.size());
            for (qsizetype i = 0; i < list.size(); ++i)
                if (i != homePage && !known.contains(list.at(i).appId))
                    self->m_saleAppArray.append(std::make_shared<KZAppModel>(std::move(list[i])));
            // The whole list is sorted after each page, so new rows join their state group instead
            // of the end.
            self->m_saleAppArray = self->sortArr(self->m_saleAppArray);
            self->m_saleTableView->endRefreshing();
            self->reloadTable(self->m_saleTableView);
            self->stopMBHudAndWithMsg();
        },
        kListPath, QStringLiteral("allapp"), page, kPageSize, 1, KZAppOperations::queryAllAppStates());
}

QList<KZStoreViewController::Model> KZStoreViewController::sortArr(const QList<Model> &models) const
{
    // A running download keeps its place among the apps of its kind, so the
    // row and its ring stay in the list.
    auto groupOf = [](const KZAppModel &model) {
        const qint32 state = model.state == KZAppStateDownloading
                                 ? (model.isHasUpdateMsg ? KZAppStateUpdatable : KZAppStateNotInstalled)
                                 : model.state;
        // Group order: updatable, not installed, installed, then state 4; a model in any other
        // state is left out of the result.
        switch (state) {
        case KZAppStateUpdatable:
            return 0;
        case KZAppStateNotInstalled:
            return 1;
        case KZAppStateInstalled:
            return 2;
        case 4:
            return 3;
        default:
            return -1;
        }
    };
    // Each bucket keeps the incoming order, e.g. [installed A, updatable B, not installed C]
    // becomes [B, C, A].
    QList<Model> groups[4];
    for (const Model &model : models)
        if (const int group = groupOf(*model); group >= 0)
            groups[group].append(model);
    QList<Model> sorted;
    sorted.reserve(models.size());
    for (QList<Model> &group : groups)
        sorted.append(std::move(group));
    return sorted;
}

void KZStoreViewController::judgeListEmpty(const QString &emptyText)
{
    const bool empty = m_saleAppArray.isEmpty();
    // Called without text it shows the default no-data text; a failed request passes its own
    // message.
    m_noSaleDataLab->setText(emptyText.isEmpty() ? kStoreNoData : emptyText);
    m_saleTableView->setVisible(!empty);
    m_noSaleDataImg->setVisible(empty);
    m_noSaleDataLab->setVisible(empty);
}

void KZStoreViewController::reloadTable(TableView *table)
{
    // The empty-state check always looks at the sale list, whichever table is reloaded.
    judgeListEmpty();
    table->reloadData();
}

// ---- rows

QWidget *KZStoreViewController::cellForRow(TableView *table, int row, QWidget *reusable)
{
    auto *cell = qobject_cast<KZStoreCell *>(reusable);
    // A reused widget of another type is replaced by a fresh cell built for the screen width.
    if (!cell)
        cell = new KZStoreCell(MainWindow::kWidth);
    const bool isList = table->tag() == kListTag;
    const QList<Model> &models = isList ? m_saleAppArray : m_serchResultArray;
    if (row < 0 || row >= models.size())
        return cell;
    const Model &model = models.at(row);
    // A partial model is filled in before its data is shown.
    complete(model);

    KZButton *button = cell->stateButton();
    // A reused cell still carries the click connection of its last row; dropping every connection
    // from the button to this page keeps one handler per button.
    button->disconnect(this);
    // The row and table tag are stored on the button and read at click time, so the handler
    // follows whatever row the cell now shows.
    button->setClickedIndex(row, table->tag());
    QPointer<TableView> owner(table);
    connect(button, &QPushButton::clicked, this, [this, owner, button] {
        // The table pointer is guarded, so clicks that come after the table is gone are ignored.
        if (owner && button->clickedIndex() >= 0)
            accessoryButtonTapped(owner, button->clickedIndex());
    });
    cell->circularProgressView()->setDelegate(this);
    cell->circularProgressView()->setCancelIndex(row, table->tag());
    cell->setAppInfo(*model);
    cell->setSelected(false);
    if (isList) {
        button->show();
        // A native app always shows as installed, whatever its state.
        updateCell(cell, model->isThirdApp ? KZAppStateInstalled : model->state);
    } else {
        // Search rows only lead to the details page.
        button->hide();
        cell->circularProgressView()->hide();
    }
    return cell;
}

void KZStoreViewController::updateCell(KZStoreCell *cell, qint32 state)
{
    if (!cell)
        return;
    ThemeManager &themes = ThemeManager::sharedInstance();
    KZButton *button = cell->stateButton();
    KZCircleView *ring = cell->circularProgressView();
    switch (state) {
    case KZAppStateNotInstalled:
        ring->hide();
        button->show();
        button->setEnabled(true);
        button->setText(kInstall);
        button->setBackgroundImage(themes.imageWithImageName(QStringLiteral("store_setup_btn")),
                                   themes.imageWithImageName(QStringLiteral("store_setup_btn_HL")));
        break;
    case KZAppStateDownloading:
        // The ring replaces the button in the same spot while downloading.
        ring->show();
        ring->raise();
        button->hide();
        button->setEnabled(false);
        break;
    case KZAppStateInstalled:
    case KZAppStateUpdatable:
        ring->hide();
        button->show();
        button->setEnabled(true);
        // Installed and updatable rows look the same and differ only in the text.
        button->setText(state == KZAppStateInstalled ? kOpen : kUpdate);
        button->setBackgroundImage(themes.imageWithImageName(QStringLiteral("store_setup_btn_HL")),
                                   themes.imageWithImageName(QStringLiteral("store_setup_btn_HL")));
        break;
    default:
        // Any other state leaves the cell untouched, colours included.
        return;
    }
    // The title colours of the state.
    const bool green = themes.theme() == QLatin1String(ThemeManager::kNetGreen);
    // The not-installed look sets both normal and highlighted title colours; the other states
    // change only the normal colour.
    if (state == KZAppStateNotInstalled)
        button->setTitleColors(green ? QColor(85, 166, 169) : kStoreGrey, green ? QColor(85, 166, 169) : Qt::white);
    else if (state == KZAppStateDownloading)
        button->setTitleColors(kStoreGrey, button->highlightedTitleColor());
    else
        button->setTitleColors(Qt::white, button->highlightedTitleColor());
}

void KZStoreViewController::selectRow(TableView *table, int row)
{
    const QList<Model> &models = table->tag() == kListTag ? m_saleAppArray : m_serchResultArray;
    if (row < 0 || row >= models.size())
        return;
    // The details page gets a copy of the completed model.
    complete(models.at(row));
    if (auto *cell = qobject_cast<KZStoreCell *>(table->cellForRow(row)))
        cell->setSelected(false);
    if (NavigationController *navigation = navigationController())
        navigation->pushViewController(new KZAppDetailViewController(*models.at(row)), true);
}

void KZStoreViewController::accessoryButtonTapped(TableView *table, int row)
{
    // Only the sale list reacts here; search rows hide their buttons and rings.
    if (!table || table != m_saleTableView || row < 0 || row >= m_saleAppArray.size())
        return;
    // Copying the shared pointer keeps the model alive through the call, even if the list changes.
    const Model model = m_saleAppArray.at(row);
    complete(model);
    // Native apps are opened directly and never downloaded here.
    if (model->isThirdApp) {
        openNativeApp(qobject_cast<KZStoreCell *>(table->cellForRow(row)), model);
        return;
    }
    switch (model->state) {
    case KZAppStateInstalled:
        KZStoreServices::goAppWebViewByAppId(model->appId, navigationController());
        break;
    case KZAppStateNotInstalled:
    case KZAppStateUpdatable:
        // 0 for an install, 1 for an update.
        m_appState = model->state == KZAppStateNotInstalled ? 0 : 1;
        if (!HTNetwork::isNetworkAvailable()) {
            showMBHudForNetWorkUnavailable();
            break;
        }
        // The url and the id are both needed; without either, an alert and a log line take the
        // place of the download.
        if (!StringUtility::isBlankString(model->downloadUrl) && !StringUtility::isBlankString(model->appId)) {
            KZDownLoadManager::sharedDownloadManager().downLoadApp(model);
        } else {
            (new AlertView(QString(), kStoreCannotDownload, kStoreOk))->show();
            KZLOG_ERROR("install AppInfo is incomplete ----> ::::::: {}/{}", model->downloadUrl, model->appId);
        }
        break;
    case KZAppStateDownloading:
        // Tapping a downloading row cancels the download; the manager is told whether it was an
        // update.
        KZDownLoadManager::sharedDownloadManager().cancelDownLoadWithUrl(model->downloadUrl, model->appId,
                                                                         downloadKindOf(*model));
        break;
    default:
        break;
    }
}

void KZStoreViewController::cancelDownloadAPP(KZCircleView *circleView)
{
    if (!circleView || circleView->cancelIndex() < 0)
        return;
    // The ring's stored index and table tag lead down the same path as tapping the button of that
    // row.
    accessoryButtonTapped(circleView->tableTag() == kListTag ? m_saleTableView : m_searchTableView,
                          circleView->cancelIndex());
}

void KZStoreViewController::openNativeApp(KZStoreCell *cell, const Model &model)
{
    // Kept so that the alert's answer can re-enable the button.
    m_thirdAppcell = cell;
    KZNativeApp::openOrTell(*model);
    m_tmpThirdAppModel = model;
    // An app already in the local store is only opened, and no question is asked.
    if (KZAppOperations::queryAppIsAlreadyExist(model->appId))
        return;
    if (cell)
        cell->stateButton()->setEnabled(false);
    // While the question is open, backAction does not leave the page.
    m_askingToAdd = true;
    auto *alert = new AlertView(QString(), KZNativeApp::addQuestion(model->appName), kStoreNo, {kStoreYes});
    QPointer<KZStoreViewController> self(this);
    connect(alert, &AlertView::clickedButtonAtIndex, this, [self](int index) {
        if (!self)
            return;
        // Only the second button adds the app; either answer re-enables the button and ends the
        // question.
        if (index == 1 && self->m_tmpThirdAppModel) {
            KZNativeApp::addToLocalList(*self->m_tmpThirdAppModel);
            self->m_tmpThirdAppModel.reset();
        }
        if (self->m_thirdAppcell)
            self->m_thirdAppcell->stateButton()->setEnabled(true);
        self->m_thirdAppcell = nullptr;
        self->m_askingToAdd = false;
    });
    alert->show();
}

void KZStoreViewController::backAction()
{
    if (m_askingToAdd)
        return;
    if (NavigationController *navigation = navigationController())
        navigation->popViewController(true);
}

// ---- download notifications (delivered on the main thread)

void KZStoreViewController::complete(const Model &model)
{
    // Runs once per partial model: the flag is cleared first, so a model with no stored record
    // stays as it is and is not queried again.
    if (!model || !model->isPartial)
        return;
    model->isPartial = false;
    std::optional<KZAppModel> stored = KZAppOperations::queryApp(model->appId);
    if (!stored)
        return;
    // The list's version, state and update flag win over the stored ones; every other field comes
    // from the store.
    stored->version = model->version;
    stored->state = model->state;
    stored->isHasUpdateMsg = model->isHasUpdateMsg;
    *model = std::move(*stored);
}

KZStoreViewController::Model KZStoreViewController::modelWithId(const QString &appId) const
{
    // Only the sale list is searched; a search result with the same id is a separate model and is
    // not updated.
    for (const Model &model : m_saleAppArray) {
        if (model->appId == appId) {
            complete(model);
            return model;
        }
    }
    return nullptr;
}

KZStoreCell *KZStoreViewController::visibleCellWithId(const QString &appId) const
{
    if (!m_saleTableView)
        return nullptr;
    // Only rows on screen are found; the others take the model's state when they are next drawn.
    const QMap<int, QWidget *> cells = m_saleTableView->visibleCells();
    for (QWidget *widget : cells) {
        auto *cell = qobject_cast<KZStoreCell *>(widget);
        if (cell && cell->appId() == appId)
            return cell;
    }
    return nullptr;
}

void KZStoreViewController::updateAppModel(const QString &appId, qint32 state)
{
    if (const Model model = modelWithId(appId))
        model->state = state;
}

void KZStoreViewController::updateCellByAppId(const QString &appId, qint32 state)
{
    const Model model = modelWithId(appId);
    KZStoreCell *cell = visibleCellWithId(appId);
    // A native app's row keeps its installed look through download events.
    if (cell)
        updateCell(cell, model && model->isThirdApp ? KZAppStateInstalled : state);
}

void KZStoreViewController::setCellProgressByAppId(const QString &appId, double percent)
{
    KZStoreCell *cell = visibleCellWithId(appId);
    if (!cell)
        return;
    // Values outside 0..1, such as the -1 for an unreadable progress, leave the ring's value as it
    // was but still show the ring.
    if (percent >= 0 && percent <= 1)
        cell->circularProgressView()->setProgress(percent);
    updateCell(cell, KZAppStateDownloading);
}

void KZStoreViewController::updateAppSuccess(const Notification &notification)
{
    const QString appId = appIdOf(notification);
    if (const Model model = modelWithId(appId))
        model->isHasUpdateMsg = false;
    updateAppModel(appId, KZAppStateInstalled);
    updateCellByAppId(appId, KZAppStateInstalled);
    // The installation dropped the old icon file: fetch the new one.
    if (const Model model = modelWithId(appId))
        if (KZStoreCell *cell = visibleCellWithId(appId))
            cell->appIcon()->setAppIconWithAppId(model->appId, model->appIcon);
}

void KZStoreViewController::updateAppFailed(const Notification &notification)
{
    const QString appId = appIdOf(notification);
    const bool update = isUpdateKind(notification);
    // A failed update goes back to updatable, a failed install to not installed.
    const qint32 state = update ? KZAppStateUpdatable : KZAppStateNotInstalled;
    updateAppModel(appId, state);
    updateCellByAppId(appId, state);
    // The message puts the app name in quotes, followed by the failure text for its kind.
    if (const Model model = modelWithId(appId))
        showMBHudAWhile(QStringLiteral("\"") + model->appName + QStringLiteral("\"") +
                        (update ? kStoreUpdateFailed : kStoreDownloadFailed));
}

void KZStoreViewController::updateAppProgress(const Notification &notification)
{
    const QString appId = appIdOf(notification);
    bool ok = false;
    // Progress arrives as a fraction in a string, e.g. "0.42"; a value that cannot be parsed
    // becomes -1.
    const double percent =
        notification.userInfo.value(QLatin1String(KZDownLoadManager::kProgress)).toString().toDouble(&ok);
    updateAppModel(appId, KZAppStateDownloading);
    setCellProgressByAppId(appId, ok ? percent : -1);
}

void KZStoreViewController::cancelDownLoadAPP(const Notification &notification)
{
    const QString appId = appIdOf(notification);
    const qint32 state = isUpdateKind(notification) ? KZAppStateUpdatable : KZAppStateNotInstalled;
    updateAppModel(appId, state);
    updateCellByAppId(appId, state);
}

void KZStoreViewController::appUpdateMsgReceived(const QString &appId)
{
    if (const Model model = modelWithId(appId)) {
        // The notice stored the new package's address and digest.
        if (const std::optional<KZAppModel> stored = KZAppOperations::queryApp(appId)) {
            model->downloadUrl = stored->downloadUrl;
            model->apphash = stored->apphash;
        }
        // Marks the model, so a later download of it counts as an update.
        model->isHasUpdateMsg = true;
    }
    // When the app is not in the list, these calls find no model and do nothing.
    updateAppModel(appId, KZAppStateUpdatable);
    updateCellByAppId(appId, KZAppStateUpdatable);
}

void KZStoreViewController::appOffline(const QString &appId)
{
    const Model model = modelWithId(appId);
    if (!model)
        return;
    // A running download of the removed app is cancelled, as an update when the model had an
    // update message.
    if (model->state == KZAppStateDownloading)
        KZDownLoadManager::sharedDownloadManager().cancelDownLoadWithUrl(model->downloadUrl, appId,
                                                                         model->isHasUpdateMsg ? 1 : 0);
    // The whole list is dropped and reloaded from the first page, instead of one row being
    // removed.
    m_salePage = 0;
    m_saleAppArray.clear();
    reloadTable(m_saleTableView);
    if (HTNetwork::isNetworkAvailable()) {
        showMBHudAndWithMsg();
        // The list starts over, so its first page is asked for.
        getAppList(kListKind, 0);
    } else {
        showMBHudForNetWorkUnavailable();
    }
    // Only the first search result with that id is removed.
    for (qsizetype i = 0; i < m_serchResultArray.size(); ++i) {
        if (m_serchResultArray.at(i)->appId == appId) {
            m_serchResultArray.removeAt(i);
            break;
        }
    }
    m_searchTableView->reloadData();
}

// ---- search

void KZStoreViewController::showSearchResults(bool shown)
{
    // The results table shows only while the field has text; otherwise the list underneath is
    // seen.
    const bool visible = shown && !m_searchAppBar->text().isEmpty();
    m_searchTableView->setVisible(visible);
    if (visible)
        m_searchTableView->raise();
}

void KZStoreViewController::searchTextChanged(const QString &text)
{
    // Empty text keeps the last search string; non-empty text replaces it and drops the results of
    // the old text.
    if (!text.isEmpty()) {
        m_searchString = text;
        if (!m_serchResultArray.isEmpty()) {
            m_serchResultArray.clear();
            m_searchTableView->reloadData();
        }
    }
    // While the bar is inactive this hides the results.
    showSearchResults(m_searchAppBar->isActive());
}

void KZStoreViewController::startSearch()
{
    if (!HTNetwork::isNetworkAvailable()) {
        showMBHudForNetWorkUnavailable();
        return;
    }
    showMBHudAndWithMsg();
    QPointer<KZStoreViewController> self(this);
    const KZHttpClient::RequestOwner owner(this);
    // The search sends m_searchString, the last non-empty text, without reading the field again.
    KZHttpRequest::searchAppWithBlock(
        [self](const std::optional<QList<KZAppModel>> &data, const KZCompletionInfo &, bool ok) {
            if (!self)
                return;
            // On failure or no match only a message is shown; the results table is left as it is.
            if (!ok || !data) {
                self->stopMBHudAndWithMsg(kSearchFailed);
                return;
            }
            if (data->isEmpty()) {
                self->stopMBHudAndWithMsg(kNoMatch);
                return;
            }
            self->stopMBHudAndWithMsg();
            self->m_serchResultArray.clear();
            // Results are copied into models of their own, separate from the list's.
            for (const KZAppModel &app : *data)
                self->m_serchResultArray.append(std::make_shared<KZAppModel>(app));
            self->m_searchTableView->reloadData();
            // Shown only if the field still has text.
            self->showSearchResults(true);
        },
        kSearchPath, m_searchString);
}

void KZStoreViewController::cancelSearch()
{
    m_serchResultArray.clear();
    m_searchTableView->reloadData();
    // Clearing the field reaches searchTextChanged with the bar already inactive, which hides the
    // results.
    m_searchAppBar->endSearch();
    showSearchResults(false);
    // Refreshes the list and its empty state now that the results are gone.
    reloadTable(m_saleTableView);
}
