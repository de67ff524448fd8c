// The portal's quick-launch strip: its rows, the desktop request, the
// refresh events and what a tap on a cell opens.

#include "KZPortalViewController.h"

#include "AlertView.h"
#include "GlobalData.h"
#include "KZAppDetailViewController.h"
#include "KZAppOperations.h"
#include "KZExpressAppOperation.h"
#include "KZExpressStripView.h"
#include "KZHttpRequest.h"
#include "KZNativeApp.h"
#include "KZPortalServices.h"
#include "KZStoreServices.h"
#include "Logging.h"
#include "NavigationController.h"
#include "StringUtility.h"
#include "UserDefaults.h"

#include <QPointer>

namespace {

// The "more" cell's name and icon. Here appIconUrl holds a bundle image name, not an address.
const QString kMoreName = QStringLiteral("更多");
const QString kMoreIcon = QStringLiteral("expressAppMore");
const QString kGuest = QStringLiteral("guest");
const QString kUpdateTitle = QStringLiteral("发现新版本");
const QString kLater = QStringLiteral("下次再说");
const QString kUpdateNow = QStringLiteral("立即更新");
const QString kDetailFailed = QStringLiteral("获取'%1'信息失败");
// alertViewClickedButtonAtIndex acts only on this tag. With any other tag the request still goes
// out, but the answer is dropped.
constexpr int kUpdateAlertTag = 12;

// The strip's last cell, which opens the app centre.
KZExpressAppModel moreCell()
{
    KZExpressAppModel more;
    more.appName = kMoreName;
    more.appIconUrl = kMoreIcon;
    return more;
}

} // namespace

// Rows are kept per owner: the name code, or "guest" when it is blank. This keeps a guest's rows
// apart from an account's.
QString KZPortalViewController::stripOwner()
{
    const QString nameCode = GlobalData::shareInstance().nameCode;
    return StringUtility::isBlankString(nameCode) ? kGuest : nameCode;
}

// The stored rows are loaded first, so the strip has content before any answer comes. A signed-in
// user always triggers a request.
void KZPortalViewController::initData()
{
    m_expressAppData = KZExpressAppOperation::queryAllExpressAppInfoByUser(stripOwner());
    if (!StringUtility::isBlankString(GlobalData::shareInstance().nameCode)) {
        getDesktopInfoRequest();
        return;
    }
    // A guest's desktop is asked for once per installation.
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    if (!defaults.boolForKey(QLatin1String(kNotFirstUseFlag))) {
        getDesktopInfoRequest();
        // The flag is set as soon as the request is sent, whatever its outcome, so a failed first
        // request is not repeated on later starts.
        defaults.setBool(true, QLatin1String(kNotFirstUseFlag));
        defaults.synchronize();
    }
}

void KZPortalViewController::getDesktopInfoRequest()
{
    // A guest has no name code: the request says so with an empty one.
    QString nameCode = GlobalData::shareInstance().nameCode;
    if (StringUtility::isBlankString(nameCode))
        nameCode = QStringLiteral("");
    // The answer belongs to the owner asked for, even when the session has
    // changed hands (log-off, node change) while it was under way.
    const QString owner = stripOwner();
    QPointer<KZPortalViewController> self(this);
    KZHttpRequest::getDesktopInfoWithBlock(
        [self, owner](const std::optional<QList<KZExpressAppModel>> &apps, const KZCompletionInfo &, bool ok) {
            if (!self || self->m_discarded)
                return;
            if (!ok || !apps) {
                KZLOG_INFO("{}", "desktop request failed; the strip stays");
                return;
            }
            // The answer replaces the owner's rows, in its order, even when empty.
            if (!KZExpressAppOperation::replaceAllExpressAppInfoByUser(owner, *apps))
                KZLOG_WARN("{}", "the desktop answer could not be stored");
            // Rows fetched for an earlier owner are stored but not shown; that owner sees them on
            // their next load.
            if (owner == stripOwner())
                self->reloadFromTable();
        },
        QStringLiteral("app/getDesktopInfo.do"),
        QJsonObject{{QStringLiteral("namecode"), nameCode}, {QStringLiteral("userType"), QStringLiteral("1")}});
}

void KZPortalViewController::reloadFromTable()
{
    // Re-queries for the current owner, then resizes the frames, since the row count decides the
    // strip's height, then refills the cells.
    m_expressAppData = KZExpressAppOperation::queryAllExpressAppInfoByUser(stripOwner());
    reloadFrame();
    if (m_expressCollectionView)
        m_expressCollectionView->reloadData(stripItems());
}

void KZPortalViewController::update_appSQlist()
{
    // Whatever thread the event came from, the reload runs later on the main thread.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The queued call is bound to this object, so it is dropped if the object is
            // destroyed. m_discarded covers a controller that is discarded but still alive.
            if (!m_discarded)
                reloadFromTable();
        },
        Qt::QueuedConnection);
}

void KZPortalViewController::updateapp()
{
    reloadFromTable();
}

bool KZPortalViewController::judgeIsHasUpdateMsgBy(const QString &appId)
{
    // An app missing from the table never counts as having an update.
    if (!KZAppOperations::queryAppIsAlreadyExist(appId))
        return false;
    const std::optional<KZAppModel> app = KZAppOperations::queryApp(appId);
    return app && app->isHasUpdateMsg;
}

int KZPortalViewController::numberOfItems() const
{
    const int m = int(m_expressAppData.size());
    // Counts the rows plus the "more" cell, rounded up to whole strip rows. If kColumns were 4,
    // six rows would need 7 cells and give 8.
    return (m + 1 + KZExpressStripView::kColumns - 1) / KZExpressStripView::kColumns * KZExpressStripView::kColumns;
}

// Builds the cells in order: the stored rows, then the "more" cell at index m, then empty cells up
// to numberOfItems.
QList<std::optional<KZExpressAppModel>> KZPortalViewController::stripItems() const
{
    QList<std::optional<KZExpressAppModel>> items;
    const int m = int(m_expressAppData.size());
    for (int i = 0; i < numberOfItems(); ++i) {
        if (i < m)
            items.append(m_expressAppData.at(i));
        else if (i == m)
            items.append(moreCell());
        else
            items.append(std::nullopt);
    }
    return items;
}

void KZPortalViewController::didSelectItemAtIndex(int index)
{
    const int m = int(m_expressAppData.size());
    // Negative indices and the empty cells after "more" are ignored.
    if (index < 0 || index > m)
        return;
    if (index == m) {
        // With no app-centre hook, appCentrePage returns null and nothing is pushed.
        if (ViewController *page = KZPortalServices::appCentrePage()) {
            page->setHidesBottomBarWhenPushed(true);
            pushPage(page, true);
        }
        return;
    }
    const KZExpressAppModel row = m_expressAppData.at(index);
    // Remembered for the update alert, whose answer comes back later.
    m_selectedModle = row;
    openRow(row);
}

// Tries the outcomes in order: a third-party app opens through KZNativeApp, an app with a pending
// update asks first, an installed app opens its web view, and anything else opens the details
// page.
void KZPortalViewController::openRow(const KZExpressAppModel &row)
{
    KZAppModel model;
    model.appId = row.appId;
    model.appName = row.appName;
    model.appIcon = row.appIconUrl;
    model.isThirdApp = row.isThirdApp;
    model.thirdAppLink = row.thirdAppLink;
    model.appCode = row.appCode;
    model.state = row.state;
    if (row.isThirdApp) {
        KZNativeApp::openOrTell(model);
        return;
    }
    if (judgeIsHasUpdateMsgBy(row.appId)) {
        askForUpdate();
        return;
    }
    if (row.state == KZAppStateInstalled) {
        KZStoreServices::goAppWebViewByAppId(row.appId, navigationController());
        return;
    }
    openDetails(model);
}

void KZPortalViewController::openDetails(const KZAppModel &model)
{
    auto *details = new KZAppDetailViewController(model);
    details->setHidesBottomBarWhenPushed(true);
    pushPage(details, true);
}

void KZPortalViewController::askForUpdate()
{
    auto *alert = new AlertView(kUpdateTitle, QString(), kLater, {kUpdateNow});
    alert->setTag(kUpdateAlertTag);
    QPointer<KZPortalViewController> self(this);
    connect(alert, &AlertView::clickedButtonAtIndex, this, [self](int index) {
        if (self)
            self->alertViewClickedButtonAtIndex(kUpdateAlertTag, index);
    });
    alert->show();
}

void KZPortalViewController::alertViewClickedButtonAtIndex(int tag, int buttonIndex)
{
    // With no remembered row there is nothing to look up.
    if (!m_selectedModle)
        return;
    // A copy is taken now, so a later tap that changes m_selectedModle does not alter this reply.
    const KZExpressAppModel row = *m_selectedModle;
    QPointer<KZPortalViewController> self(this);
    // The details are fetched for any button. The index only matters once the answer arrives.
    KZHttpRequest::getAppInfoBlock(
        [self, row, tag, buttonIndex](const std::optional<KZAppModel> &answer, const KZCompletionInfo &, bool ok) {
            if (!self)
                return;
            if (!ok || !answer) {
                self->showMBHudAWhile(kDetailFailed.arg(row.appName));
                return;
            }
            // The installed app with the answer's package; the table keeps its own.
            KZAppModel app = KZAppOperations::queryApp(row.appId).value_or(*answer);
            app.apphash = answer->apphash;
            app.downloadUrl = answer->downloadUrl;
            app.version = answer->version;
            if (tag != kUpdateAlertTag)
                return;
            // Button 1 opens details with the merged model; any other index opens the app's web
            // view.
            if (buttonIndex == 1)
                self->openDetails(app);
            else
                KZStoreServices::goAppWebViewByAppId(row.appId, self->navigationController());
        },
        QStringLiteral("category/detailV2.do"), row.appId);
}
