/*
 * Shows the installed apps in a table, with a check on each row whose app is linked with shaking,
 * and lets the user pick one. viewDidLoad builds the widgets, loads m_allDataArray and applies
 * theme colours, in that order. The table reads its row count and cells from that list through the
 * data-source callbacks. Choosing a row updates the list, the stored link and the shake setting,
 * then pops the page. An empty list hides the table and shows a centred image and label instead.
 */
#include "KZSelectShakeAppViewController.h"

#include "GlobalData.h"
#include "KZAppOperations.h"
#include "KZSettingOperations.h"
#include "KZStoreServices.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "SelectShakeAppCell.h"
#include "TableView.h"
#include "ThemeManager.h"

#include <QLabel>
#include <QPointer>

namespace {
const QString kShakeTitle = QStringLiteral("选择摇一摇打开的应用");
const QString kShakeNoData = QStringLiteral("暂无数据");
constexpr int kShakeW = MainWindow::kWidth;
constexpr int kShakeH = MainWindow::kHeight;
} // namespace

KZSelectShakeAppViewController::KZSelectShakeAppViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("selectShakeAppPage"));
}

void KZSelectShakeAppViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    initUI();
    initData();
    setUIColor();
}

void KZSelectShakeAppViewController::initUI()
{
    if (myNavTitle())
        myNavTitle()->setText(kShakeTitle);
    setTitle(kShakeTitle);
    // The back callback holds a guarded pointer, so a press that arrives after the page is
    // destroyed does nothing.
    QPointer<KZSelectShakeAppViewController> self(this);
    KZStoreServices::drawBackBarBtnItem(this, [self] {
        if (self)
            self->backAction();
    });

    m_tableView = new TableView(this);
    m_tableView->setObjectName(QStringLiteral("shakeAppTable"));
    // Full width; the height leaves out 20 for the status bar and 44 for the navigation bar.
    m_tableView->setGeometry(0, 0, kShakeW, kShakeH - 20 - 44);
    m_tableView->setRowHeight(SelectShakeAppCell::kRowHeight);
    m_tableView->setFrameShape(QFrame::NoFrame);
    // The callbacks capture this without a guard; the table is a child of the page and goes with
    // it.
    m_tableView->setDataSource([this](TableView *) { return int(m_allDataArray.size()); },
                               [this](TableView *, int row, QWidget *reusable) { return cellForRow(row, reusable); });
    connect(m_tableView, &TableView::rowSelected, this, [this](int row) { selectRow(row); });

    m_noMsgImg = new QLabel(this);
    m_noMsgImg->setObjectName(QStringLiteral("noMsgImg"));
    // Centred horizontally (half of the 50-wide image lies left of the middle) and placed 113
    // above the vertical centre.
    m_noMsgImg->setGeometry(kShakeW / 2 - 25, kShakeH / 2 - 113, 50, 50);
    m_noMsgImg->setScaledContents(true);

    m_noDataLab = new QLabel(kShakeNoData, this);
    m_noDataLab->setObjectName(QStringLiteral("noDataLab"));
    // 100 wide and centred; its top at H/2 - 63 is the bottom edge of the 50-high image, so the
    // text sits right under it.
    m_noDataLab->setGeometry(kShakeW / 2 - 50, kShakeH / 2 - 63, 100, 30);
    QFont font = m_noDataLab->font();
    font.setPixelSize(14);
    m_noDataLab->setFont(font);
    m_noDataLab->setAlignment(Qt::AlignCenter);
}

void KZSelectShakeAppViewController::initData()
{
    // Only apps in the installed state are offered.
    m_allDataArray = KZAppOperations::queryAppsByState(KZAppStateInstalled, QString());
    const bool empty = m_allDataArray.isEmpty();
    m_tableView->setHidden(empty);
    m_noMsgImg->setHidden(!empty);
    m_noDataLab->setHidden(!empty);
    // Reloaded even when hidden, so the table matches the list whenever it shows.
    m_tableView->reloadData();
}

void KZSelectShakeAppViewController::setUIColor()
{
    ThemeManager &themes = ThemeManager::sharedInstance();
    m_noMsgImg->setPixmap(themes.imageWithImageName(QStringLiteral("new_icon_no_data")));
    const bool green = themes.theme() == QLatin1String(ThemeManager::kNetGreen);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, green ? QColor(232, 246, 247) : QColor(Qt::white));
    setPalette(palette);
}

QWidget *KZSelectShakeAppViewController::cellForRow(int row, QWidget *reusable)
{
    // A reused widget of another type is not recycled; a fresh cell is made instead.
    auto *cell = qobject_cast<SelectShakeAppCell *>(reusable);
    if (!cell)
        cell = new SelectShakeAppCell();
    // Out-of-range rows get the cell back unfilled.
    if (row >= 0 && row < m_allDataArray.size()) {
        const KZAppModel &app = m_allDataArray.at(row);
        cell->setApp(app);
        cell->setChecked(app.isLinkWithShake);
    }
    return cell;
}

void KZSelectShakeAppViewController::selectRow(int row)
{
    // An out-of-range row changes nothing and does not leave the page.
    if (row < 0 || row >= m_allDataArray.size())
        return;
    KZAppModel &chosen = m_allDataArray[row];
    // Picking the app that is already linked changes nothing and just goes back.
    if (!chosen.isLinkWithShake) {
        // Every other link goes, not only those of the listed apps.
        for (KZAppModel &app : m_allDataArray)
            app.isLinkWithShake = false;
        chosen.isLinkWithShake = true;
        KZAppOperations::linkOnlyWithShake(chosen.appId);
        // Shaking is turned on both in the shared settings and in the settings database, so the
        // two agree.
        GlobalData::shareInstance().settingModel.rockFlag = 1;
        KZSettingOperations::updataSettingDBRockFlag(1);
        m_tableView->reloadData();
    }
    backAction();
}

void KZSelectShakeAppViewController::backAction()
{
    if (NavigationController *navigation = navigationController())
        navigation->popViewController(true);
}
