/*
 * Shows the local app page: a quick-launch strip at the top with at most kMaxExpressApps apps for
 * the current user (or guest), and a paged grid of installed apps that ends with an add tile that
 * opens the store. reloadGridView rebuilds both grids from the app table and the user's express
 * rows, reusing tile records where it can. Tapping an app tile adds it to the strip. Edits, drags
 * and removals in the strip are stored through changeDataArr, which replaces the user's rows and,
 * for a logged-in user, sends the strip to the server. Download and push notices trigger reloads,
 * and the grids call back through the delegate methods at the end.
 */
#include "KZLocalAppViewController.h"

#include "GlobalData.h"
#include "InstallFolders.h"
#include "KZAppDetailViewController.h"
#include "KZAppOperations.h"
#include "KZDownLoadManager.h"
#include "KZExpressAppOperation.h"
#include "KZHttpRequest.h"
#include "KZMainPageControl.h"
#include "KZNativeApp.h"
#include "KZScrollGridEditItemView.h"
#include "KZStoreServices.h"
#include "KZStoreViewController.h"
#include "KitFont.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NetNotifications.h"
#include "NotificationCenter.h"
#include "PushNotifications.h"
#include "StoreNotifications.h"
#include "StringUtility.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include <cmath>

namespace {

// Texts of the page.
const QString kLocalTitle = QStringLiteral("应用中心");
const QString kAdded = QStringLiteral("已添加");
const QString kOnlySeven = QStringLiteral("当前仅支持7个图标");
const QString kMyApps = QStringLiteral("我的应用");
const QString kEdit = QStringLiteral("编辑");
const QString kDone = QStringLiteral("完成");
const QString kDownloading = QStringLiteral("下载中...");
const QString kNamedUpdateFailed = QStringLiteral("\"%1\"更新失败");
const QString kNamedDownloadFailed = QStringLiteral("\"%1\"下载失败");
const QString kGuest = QStringLiteral("guest");
const QString kSynPath = QStringLiteral("app/synDesktopInfo.do");

// Layout constants in pixels; the page is laid out for the main window's fixed size.
constexpr int kScreenWidth = MainWindow::kWidth;
constexpr int kScreenHeight = MainWindow::kHeight;
constexpr int kStatusBarHeight = 20;
constexpr int kTabBarHeight = 49;
constexpr int kNavigationBarHeight = 44;
const QSizeF kIconSize(50, 50);

using KitFont::helvetica;

QLabel *makeLabel(QWidget *parent, const QRect &frame, int fontSize, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(frame);
    label->setFont(helvetica(fontSize));
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

// Both grids page horizontally with 4 columns of 75×75 items and the given number of rows per
// page.
void configureGrid(KZScrollGridEditView *grid, quint64 numberVertical)
{
    grid->setPagingEnabled(true);
    grid->setNumberHorizontal(4);
    grid->setNumberVertical(qint64(numberVertical));
    grid->setSpaceVertical(10);
    grid->setItemSize(QSizeF(75, 75));
    grid->setInset(QMarginsF(10, 7, 10, 0));
}

// Compares against the application object's thread, so a QCoreApplication must exist.
bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

KZLocalAppViewController::KZLocalAppViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("localAppPage"));
}

KZLocalAppViewController::~KZLocalAppViewController()
{
    // The grids go with the page; they must not call back into it meanwhile.
    if (m_editView)
        m_editView->setDelegate(nullptr);
    if (m_gridView)
        m_gridView->setDelegate(nullptr);
}

// Returns the key that express rows are stored and synced under.
QString KZLocalAppViewController::expressUserKey()
{
    // After a log-off the code of the last user stays in the session state;
    // the strip is then the guest's.
    const GlobalData &state = GlobalData::shareInstance();
    if (!state.isLogin || StringUtility::isBlankString(state.nameCode))
        return kGuest;
    return state.nameCode;
}

// Both success and cancel reload the grids. initData must run before initUI, because the grids
// take their row count from m_numberVertical.
void KZLocalAppViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    if (myNavTitle())
        myNavTitle()->setText(kLocalTitle);
    setTitle(kLocalTitle);
    QPointer<KZLocalAppViewController> self(this);
    KZStoreServices::drawBackBarBtnItem(this, [self] {
        if (self)
            self->backAction();
    });

    NotificationCenter &center = NotificationCenter::defaultCenter();
    const auto reload = [this](const Notification &n) { installAppEnd(n); };
    center.addObserver(this, QLatin1String(NetNotifications::kUpdateAppSuccess), reload);
    center.addObserver(this, QLatin1String(NetNotifications::kCancelDownLoadApp), reload);
    center.addObserver(this, QLatin1String(NetNotifications::kUpdateAppFailed),
                       [this](const Notification &n) { installAppFailed(n); });
    center.addObserver(this, QLatin1String(PushNotifications::kAppUpdate),
                       [this](const Notification &) { reloadGridView(); });
    center.addObserver(this, QLatin1String(PushNotifications::kAppOffline),
                       [this](const Notification &n) { appOffLine(n.object.toString()); });

    initData();
    initUI();
}

void KZLocalAppViewController::initData()
{
    m_addAppArray.clear();
    m_appDataArrayTwo.clear();
    m_addAppArrayTwo.clear();
    m_numberHorizontal = 4;
    // Example: for a screen height of 667 the height left is 667 − 20 − 49 − 44 − 200 = 354, and
    // 354 / 80 gives 4 rows.
    m_numberVertical = quint64((kScreenHeight - kStatusBarHeight - kTabBarHeight - kNavigationBarHeight - 200) / 80);
}

void KZLocalAppViewController::initUI()
{
    initGridView();
}

void KZLocalAppViewController::initGridView()
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(244, 244, 244));
    setPalette(palette);

    // Two coloured marks sit beside the two section titles, at y 10 and 210.
    for (const int y : {10, 210}) {
        auto *mark = new QWidget(this);
        mark->setObjectName(QStringLiteral("sectionMark"));
        mark->setGeometry(15, y, 3, 20);
        mark->setAutoFillBackground(true);
        QPalette markPalette = mark->palette();
        markPalette.setColor(QPalette::Window, QColor(0, 116, 225));
        mark->setPalette(markPalette);
    }

    m_addAppLab = makeLabel(this, QRect(25, 5, 60, 30), 14, kAdded);
    // The hint is placed just right of the first title and shown only while the strip is being
    // edited.
    m_discriptionLab = makeLabel(this, QRect(m_addAppLab->geometry().right() + 1, 12, 150, 20), 12, kOnlySeven);
    m_discriptionLab->setObjectName(QStringLiteral("discriptionLab"));
    m_discriptionLab->hide();

    m_editeBtn = new QPushButton(kEdit, this);
    m_editeBtn->setObjectName(QStringLiteral("editeBtn"));
    m_editeBtn->setGeometry(kScreenWidth - 60, m_addAppLab->y() + 5, 47, 24);
    m_editeBtn->setFont(helvetica(14));
    m_editeBtn->setCursor(Qt::PointingHandCursor);
    m_editeBtn->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: 1px solid rgb(255, 102, "
                                             "102); border-radius: 10px; color: rgb(248, 97, 97); }"));
    connect(m_editeBtn, &QPushButton::clicked, this, [this] { clickEditing(); });

    // The strip takes y 35 to 215. The app grid starts at 235 and ends 10 pixels above the space
    // left under the bars, where the page dots sit.
    m_editView = new KZScrollGridEditView(QRect(0, 35, kScreenWidth, 180), this);
    m_editView->setObjectName(QStringLiteral("expressGrid"));
    m_myAppLab = makeLabel(this, QRect(25, 205, 60, 30), 14, kMyApps);
    const int belowBars = kScreenHeight - kStatusBarHeight - kTabBarHeight - kNavigationBarHeight;
    m_gridView = new KZScrollGridEditView(QRect(0, 235, kScreenWidth, belowBars - 210), this);
    m_gridView->setObjectName(QStringLiteral("myAppGrid"));
    m_pageControl = new KZMainPageControl(QRect(0, belowBars - 10, kScreenWidth, 3), this);
    m_pageControl->setObjectName(QStringLiteral("pageControl"));
    m_pageControl->setCurrentPage(0);

    for (KZScrollGridEditView *grid : {m_editView, m_gridView}) {
        configureGrid(grid, m_numberVertical);
        grid->setDelegate(this);
    }
    // Only the strip reacts to long presses; only the app grid shows an alert when an item is
    // removed.
    m_editView->setShowAlert(false);
    m_editView->setAddLongRecognizer(true);
    m_gridView->setShowAlert(true);
    m_gridView->setAddLongRecognizer(false);
}

void KZLocalAppViewController::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    // Rebuilt on every appearance, so installs and strip changes made on other pages show here.
    reloadThisMainView();
}

void KZLocalAppViewController::viewWillDisappear(bool animated)
{
    KZBaseViewController::viewWillDisappear(animated);
    // Leaving the page asks the other pages to refresh their app lists.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(StoreNotifications::kUpdateAppsList));
}

void KZLocalAppViewController::reloadThisMainView()
{
    reloadGridView();
}

// Builds a strip record that is removable unless the app is a default app. Records built during a
// reload also show the downloading text and the update badge; a tap-added record gets tag 0.
KZScrollGridItemPtr KZLocalAppViewController::expressItem(const KZAppModel &app, bool fromReload, qint64 tag)
{
    KZScrollGridItemPtr item = KZScrollGridItem::itemWithModel(app, kIconSize, tag, true, app.isDefaultApp != 1);
    if (fromReload) {
        if (app.state == KZAppStateDownloading)
            item->text = kDownloading;
        item->isHasUpdate = app.isHasUpdateMsg;
    }
    item->target = this;
    return item;
}

QList<KZAppModel> KZLocalAppViewController::appDataArray() const
{
    // In the grid's order, which a drag changes.
    QList<KZAppModel> apps;
    if (!m_gridView)
        return apps;
    for (const KZScrollGridItemPtr &item : m_gridView->items()) {
        if (item->appModel)
            apps << *item->appModel;
    }
    return apps;
}

// queryAllAppTiles calls this with positions 0, 1, 2 and so on, so position is at most the current
// size; a new position appends an empty slot. A record that only this list holds is reused and its
// tile is filled in place. Otherwise a fresh record with an empty tile is made and wired to the
// tap handler, so the grid's record is never overwritten.
KZAppTile &KZLocalAppViewController::appTileAt(qsizetype position, const QPixmap &image)
{
    if (position == m_addAppArray.size())
        m_addAppArray.append(nullptr);
    KZScrollGridItemPtr &record = m_addAppArray[position];
    // A record still held elsewhere (a tile, a pending removal) keeps its app.
    KZAppTile *tile = record && record.use_count() == 1 ? record->appModel.compactTile() : nullptr;
    if (!tile) {
        record = std::make_shared<KZScrollGridItem>(KZScrollGridAppModel(KZAppTile()), kIconSize, 0, true, true, image);
        record->target = this;
        record->action = [this](KZScrollGridItemView *tile) { menuItemGridViewPressed(tile); };
        tile = record->appModel.compactTile();
    }
    return *tile;
}

void KZLocalAppViewController::setAppItem(KZScrollGridItem &record, qint64 tag, const QPixmap &image)
{
    // Fills a record's display fields from the tile the query just wrote. The tag is the 1-based
    // position.
    const KZAppTile &tile = *record.appModel.compactTile();
    record.image = image;
    record.text = tile.state == KZAppStateDownloading ? kDownloading : tile.appName;
    record.imageSize = kIconSize;
    record.tag = tag;
    record.isEditable = true;
    record.isRemoveable = tile.isDefaultApp != 1;
    record.isLongPress = true;
    record.isHasUpdate = tile.isHasUpdateMsg;
}

void KZLocalAppViewController::reloadGridView()
{
    // Widgets are touched only on the main thread.
    if (!onMainThread()) {
        // A reload asked for from another thread is re-posted to this object's thread, and runs
        // only if the page still exists.
        QMetaObject::invokeMethod(
            this, [this] { reloadGridView(); }, Qt::QueuedConnection);
        return;
    }
    // Nothing is built before initUI has made the grids.
    if (!m_editView)
        return;
    // The grid lets go of the last reload's records, so that those only this
    // page still holds are read into again rather than freed and made anew.
    m_gridView->setItems({});
    m_gridView->reload();
    // The add tile appended by the previous reload has no app. It is dropped so that record
    // positions match the query's positions.
    if (!m_addAppArray.isEmpty() && !m_addAppArray.constLast()->appModel)
        m_addAppArray.removeLast();
    // The grid's records hold what its tiles show; a tap reads the whole row.
    const QPixmap image = KZScrollGridItem::defaultAppImage();
    const qsizetype count =
        KZAppOperations::queryAllAppTiles([this, &image](qsizetype i) -> KZAppTile & { return appTileAt(i, image); });
    // Records beyond the current app count are dropped. Example: 5 records and 3 apps leave the
    // first 3.
    m_addAppArray.resize(count);
    for (qsizetype i = 0; i < count; ++i)
        setAppItem(*m_addAppArray[i], i + 1, image);
    m_appDataArrayTwo = KZExpressAppOperation::queryAllExpressAppInfoByUser(expressUserKey());

    QList<KZAppModel> strip;
    QList<KZExpressAppModel> unmatched = m_appDataArrayTwo;
    // Express rows whose app has a tile come first, in stored order, using the app table's current
    // row or else the tile's model. Rows with no tile follow and are rebuilt from the stored
    // express fields. A matched row removes only the first unmatched entry with its id.
    for (const KZExpressAppModel &row : std::as_const(m_appDataArrayTwo)) {
        bool matched = false;
        for (const KZScrollGridItemPtr &record : std::as_const(m_addAppArray)) {
            if (record->appModel.appId() == row.appId) {
                const std::optional<KZAppModel> app = KZAppOperations::queryApp(row.appId);
                strip << (app ? *app : *record->appModel);
                matched = true;
            }
        }
        if (matched) {
            for (qsizetype i = 0; i < unmatched.size(); ++i) {
                if (unmatched.at(i).appId == row.appId) {
                    unmatched.removeAt(i);
                    break;
                }
            }
        }
    }
    for (const KZExpressAppModel &row : std::as_const(unmatched)) {
        KZAppModel app;
        app.appName = row.appName;
        app.appId = row.appId;
        app.appIcon = row.appIconUrl;
        app.appCode = row.appCode;
        app.isThirdApp = row.isThirdApp;
        app.state = row.state;
        app.thirdAppLink = row.thirdAppLink;
        strip << app;
    }

    m_addAppArrayTwo.clear();
    // Anything beyond kMaxExpressApps is left out of the strip; tags are 1-based.
    for (qsizetype i = 0; i < qMin<qsizetype>(strip.size(), kMaxExpressApps); ++i)
        m_addAppArrayTwo << expressItem(strip.at(i), true, i + 1);
    m_editView->setItems(m_addAppArrayTwo);
    m_editView->reload();

    // The add tile has no app, cannot be edited, removed or long-pressed, and opens the store when
    // tapped.
    KZScrollGridItemPtr addTile = KZScrollGridItem::itemWithModel(std::nullopt, kIconSize, 0, false, false);
    addTile->isLongPress = false;
    addTile->target = this;
    addTile->action = [this](KZScrollGridItemView *) { addNewItem(); };
    m_addAppArray << addTile;
    m_gridView->setItems(m_addAppArray);
    m_gridView->reload();
    updatePageControl();
}

// Works out how many pages of the app grid there are. The count includes the add tile.
void KZLocalAppViewController::updatePageControl()
{
    const quint64 perPage = m_numberHorizontal * m_numberVertical;
    const quint64 count = quint64(m_addAppArray.size());
    if (perPage == 0)
        m_countPage = count > 0 ? 1 : 0;
    else
        m_countPage = (count + perPage - 1) / perPage;
    m_pageControl->setNumberOfPages(qint64(m_countPage));
    m_pageControl->redraw();
    m_pageControl->setHidden(m_countPage < 2);
}

void KZLocalAppViewController::menuItemGridViewPressed(KZScrollGridItemView *tile)
{
    if (!tile || !tile->item() || !tile->item()->appModel)
        return;
    // The row is read again from the table, and m_selectModel is updated even when the app is not
    // found.
    const std::optional<KZAppModel> app = KZAppOperations::queryApp(tile->item()->appModel->appId);
    m_selectModel = app;
    if (!app || StringUtility::isBlankString(app->appId))
        return;
    // Duplicates are checked against the stored rows, not the records on screen.
    const QList<KZExpressAppModel> rows = KZExpressAppOperation::queryAllExpressAppInfoByUser(expressUserKey());
    for (const KZExpressAppModel &row : rows) {
        if (row.appId == app->appId)
            return;
    }
    // At or above the limit the tap adds nothing, but it still ends editing below.
    if (rows.size() < kMaxExpressApps) {
        m_addAppArrayTwo << expressItem(*app, false, 0);
        changeDataArr();
        m_editView->setItems(m_addAppArrayTwo);
        m_editView->reload();
    }
    // A tap during editing leaves edit mode without storing, unlike pressing Done.
    if (m_editSelected) {
        m_editSelected = false;
        m_editeBtn->setText(kEdit);
        m_discriptionLab->hide();
        m_editView->endEditing();
    }
}

void KZLocalAppViewController::addNewItem()
{
    NavigationController *navigation = navigationController();
    if (!navigation)
        return;
    auto *store = new KZStoreViewController();
    store->setHidesBottomBarWhenPushed(true);
    navigation->pushViewController(store, true);
}

void KZLocalAppViewController::clickEditing()
{
    // Toggles strip editing.
    m_editSelected = !m_editSelected;
    const bool selected = m_editSelected;
    m_editeBtn->setText(selected ? kDone : kEdit);
    m_discriptionLab->setHidden(!selected);
    if (selected) {
        m_editView->startEditing();
        // The pan recognizer is made only once and kept on the strip; its QPointer guard ignores
        // pans after the strip is gone.
        if (!m_editView->panRecognizer()) {
            QPointer<KZScrollGridEditView> strip = m_editView;
            m_editView->setPanRecognizer(new KZGridPanRecognizer(
                [strip](KZGridPanRecognizer *pan) {
                    if (strip)
                        strip->didPan(pan);
                },
                m_editView));
        }
        m_editView->setPanAttached(true);
    } else {
        m_editView->endEditing();
        // Finishing an edit stores the strip in its new order.
        changeDataArr();
    }
}

void KZLocalAppViewController::changeDataArr()
{
    // Rewrites the user's stored strip from the records on screen, in their order, skipping
    // records with no app. The user is synced to the server unless the key is guest.
    const QString user = expressUserKey();
    QList<KZExpressAppModel> rows;
    for (const KZScrollGridItemPtr &item : std::as_const(m_addAppArrayTwo)) {
        if (!item->appModel)
            continue;
        const KZAppModel &app = *item->appModel;
        KZExpressAppModel row;
        row.appId = app.appId;
        row.appName = app.appName;
        row.expressAppType = 1;
        row.userId = user;
        row.appIconUrl = app.appIcon;
        row.isThirdApp = app.isThirdApp;
        row.thirdAppLink = app.thirdAppLink;
        row.appCode = app.appCode;
        row.state = app.state;
        rows << row;
    }
    // The whole strip or nothing.
    if (!KZExpressAppOperation::replaceAllExpressAppInfoByUser(user, rows))
        KZLOG_ERROR("{}", "the quick-launch strip was not stored");
    if (user != kGuest)
        synDesktopInfo();
}

void KZLocalAppViewController::synDesktopInfo()
{
    const QString user = expressUserKey();
    QJsonArray desktop;
    for (const KZScrollGridItemPtr &item : std::as_const(m_addAppArrayTwo)) {
        if (!item->appModel)
            continue;
        // Each entry names only the app id, with type "1".
        desktop.append(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("1")},
                        {QStringLiteral("appInfo"), QJsonObject{{QStringLiteral("appId"), item->appModel->appId}}}});
    }
    // Only the logged-in user is named; otherwise the code stays empty.
    KZHttpRequest::synDesktopInfoWithBlock({}, kSynPath,
                                           QJsonObject{{QStringLiteral("namecode"), user == kGuest ? QString() : user},
                                                       {QStringLiteral("desktopInfo"), desktop},
                                                       {QStringLiteral("userType"), QStringLiteral("1")}});
}

void KZLocalAppViewController::gridViewDidRemoveItem(KZScrollGridEditView *grid, const KZScrollGridItemPtr &item)
{
    // Records without an app, such as the add tile, are ignored.
    if (!item || !item->appModel)
        return;
    if (grid == m_gridView) {
        const QString appId = item->appModel->appId;
        // Removing from the app grid uninstalls the app, deletes its row, and marks any strip
        // record and express row for it as not installed instead of removing them.
        m_addAppArray.removeAll(item);
        // The folder (and its install record) before the row: where the app
        // has no record, its folder is known as its own by its description.
        InstallFolders::uninstall(appId);
        KZAppOperations::deleteAppModelByAppId(appId);
        for (const KZScrollGridItemPtr &strip : std::as_const(m_addAppArrayTwo)) {
            if (strip->appModel && strip->appModel->appId == appId)
                strip->appModel->state = KZAppStateNotInstalled;
        }
        KZExpressAppOperation::updateExpressAppState(KZAppStateNotInstalled, appId, expressUserKey());
        updatePageControl();
    } else {
        // Removing from the strip only updates the stored strip; the app stays installed.
        m_addAppArrayTwo.removeAll(item);
        changeDataArr();
    }
}

void KZLocalAppViewController::gridViewDidInsertItem(KZScrollGridEditView *grid, const KZScrollGridItemPtr &,
                                                     const KZScrollGridItemPtr &)
{
    // Called after a drag. A grid with one item or none has nothing to reorder.
    const QList<KZScrollGridItemPtr> items = grid->items();
    if (items.size() <= 1)
        return;
    if (grid == m_gridView) {
        // The add tile has no app and is left out of the stored order.
        QStringList order;
        for (const KZScrollGridItemPtr &item : items) {
            if (item->appModel)
                order << item->appModel->appId;
        }
        // Only the order is stored: the rows keep what the table holds now.
        if (!KZAppOperations::sequenceAppOrder(order))
            KZLOG_ERROR("{}", "the order of the apps was not stored");
    } else {
        // The strip's new order becomes m_addAppArrayTwo and is stored.
        QList<KZScrollGridItemPtr> strip;
        for (const KZScrollGridItemPtr &item : items) {
            if (item->appModel)
                strip << item;
        }
        m_addAppArrayTwo = strip;
        changeDataArr();
    }
}

void KZLocalAppViewController::scrollViewWillBeginDecelerating(KZScrollGridView *scrollView)
{
    if (scrollView != m_gridView)
        return;
    // Snaps the app grid to the nearest page when a fling starts.
    const qreal w = m_gridView->width();
    const qreal x = m_gridView->contentOffset().x();
    // Example: a width of 300 and offset 420 give floor(270 / 300) + 1 = 1, so the grid scrolls to
    // x = 300 and page 1. An offset of 100 gives floor(−50 / 300) + 1 = 0.
    qint64 p = qint64(std::floor((x - w / 2) / w)) + 1;
    if (p < 0)
        return;
    // A page number equal to the page count is clamped to the last page.
    if (quint64(p) == m_countPage)
        p -= 1;
    if (p < 0 || quint64(p) >= m_countPage)
        return;
    m_gridView->setContentOffset(QPointF(p * w, m_gridView->contentOffset().y()), true);
    m_pageControl->setCurrentPage(p);
}

void KZLocalAppViewController::installAppEnd(const Notification &)
{
    reloadGridView();
}

void KZLocalAppViewController::installAppFailed(const Notification &notification)
{
    // A download type of "1" marks an update; any other value counts as a first download.
    const QString appId = notification.userInfo.value(QLatin1String(KZDownLoadManager::kCurrentAppId)).toString();
    const bool update = notification.userInfo.value(QLatin1String(KZDownLoadManager::kAppDownLoadType)).toString() ==
                        QLatin1String("1");
    const QString name = getAppName(appId);
    // A null name means the app is in neither list, so no message is shown; an empty name still
    // shows one.
    if (!name.isNull())
        showMBHudAWhile((update ? kNamedUpdateFailed : kNamedDownloadFailed).arg(name));
    reloadGridView();
}

void KZLocalAppViewController::appOffLine(const QString &)
{
    reloadGridView();
    // The server is told about the strip after an app goes offline even for a guest, with an empty
    // name code.
    synDesktopInfo();
}

// Returns the name of an app from the app grid or the stored strip rows. A found app with no name
// gives an empty string, so the caller can tell it from a null "not found".
QString KZLocalAppViewController::getAppName(const QString &appId) const
{
    for (const KZAppModel &app : appDataArray()) {
        if (app.appId == appId)
            return app.appName.isNull() ? QStringLiteral("") : app.appName;
    }
    for (const KZExpressAppModel &row : m_appDataArrayTwo) {
        if (row.appId == appId)
            return row.appName.isNull() ? QStringLiteral("") : row.appName;
    }
    return QString();
}

void KZLocalAppViewController::menuItemEditViewPressed(KZScrollGridItemView *tile)
{
    // A third-party app opens natively, an installed app opens its web view, and any other app
    // opens its details page.
    if (!tile || !tile->item() || !tile->item()->appModel)
        return;
    const KZAppModel &app = *tile->item()->appModel;
    if (app.isThirdApp) {
        KZNativeApp::openOrTell(app);
    } else if (app.state == KZAppStateInstalled) {
        KZStoreServices::goAppWebViewByAppId(app.appId, navigationController());
    } else if (NavigationController *navigation = navigationController()) {
        navigation->pushViewController(new KZAppDetailViewController(app), true);
    }
}

// Goes back to the previous page, animated.
void KZLocalAppViewController::backAction()
{
    if (NavigationController *navigation = navigationController())
        navigation->popViewController(true);
}
