/*
 * Runs the page that ticks installed apps as favourites. viewDidLoad builds the table and the
 * empty-state image, then loads the installed apps and the stored favourites. Ticks live in
 * m_choosed by row, while m_selectArray and m_cancelArray hold the apps to store as favourites and
 * the apps to clear; a tap moves an app between the two lists. Only collectBtnClip writes them to
 * the database, and it then pops the page.
 */
#include "KZAllAppViewController.h"

#include "AllAppViewCell.h"
#include "BarButtonItem.h"
#include "KZAppOperations.h"
#include "KZStoreServices.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "TableView.h"
#include "ThemeManager.h"

#include <QLabel>
#include <QPointer>

namespace {
const QString kTitle = QStringLiteral("选择已安装应用");
const QString kOk = QStringLiteral("确定");
const QString kNoData = QStringLiteral("暂无数据");
constexpr int kW = MainWindow::kWidth;
constexpr int kH = MainWindow::kHeight;

// Linear search by appId; returns -1 when the id is absent, including for an empty list.
qsizetype indexOfApp(const QList<KZAppModel> &apps, const QString &appId)
{
    for (qsizetype i = 0; i < apps.size(); ++i) {
        if (apps.at(i).appId == appId)
            return i;
    }
    return -1;
}
} // namespace

KZAllAppViewController::KZAllAppViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("allAppPage"));
}

void KZAllAppViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    if (myNavTitle())
        myNavTitle()->setText(kTitle);
    setTitle(kTitle);
    // initUI must run first, because initData reloads the table that initUI creates.
    initUI();
    initData();
    // With no installed apps, only the no-data image shows, in place of the table.
    const bool empty = m_dataArray.isEmpty();
    m_noDataImg->setHidden(!empty);
    m_dataTableView->setHidden(empty);
}

void KZAllAppViewController::initUI()
{
    QPointer<KZAllAppViewController> self(this);
    // The back button holds a guarded pointer, so a press after the page is gone does nothing.
    KZStoreServices::drawBackBarBtnItem(this, [self] {
        if (self)
            self->back();
    });
    auto *ok = new BarButtonItem(kOk, this);
    connect(ok, &BarButtonItem::triggered, this, [this] { collectBtnClip(); });
    navigationItem()->setRightBarButtonItem(ok);

    m_dataTableView = new TableView(this);
    m_dataTableView->setObjectName(QStringLiteral("allAppTable"));
    m_dataTableView->setGeometry(0, 0, kW, kH - 20 - 44);
    m_dataTableView->setRowHeight(AllAppViewCell::kRowHeight);
    m_dataTableView->setFrameShape(QFrame::NoFrame);
    // The table asks for its row count and each row's widget through these callbacks. Both read
    // m_dataArray, so it may change only together with m_choosed and a reloadData.
    m_dataTableView->setDataSource(
        [this](TableView *) { return int(m_dataArray.size()); },
        [this](TableView *, int row, QWidget *reusable) { return cellForRow(row, reusable); });
    connect(m_dataTableView, &TableView::rowSelected, this, [this](int row) { selectRow(row); });

    m_noDataImg = new QLabel(this);
    m_noDataImg->setObjectName(QStringLiteral("noDataImg"));
    m_noDataImg->setGeometry(kW / 2 - 25, kH / 2 - 113, 50, 50);
    m_noDataImg->setScaledContents(true);
    m_noDataImg->setPixmap(ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("new_icon_no_data")));
    m_noDataImg->hide();

    m_noDataLab = new QLabel(kNoData, this);
    m_noDataLab->setObjectName(QStringLiteral("noDataLab"));
    m_noDataLab->setGeometry(kW / 2 - 50, kH / 2 - 63, 100, 30);
    QFont font = m_noDataLab->font();
    font.setPixelSize(14);
    m_noDataLab->setFont(font);
    m_noDataLab->setAlignment(Qt::AlignCenter);
    m_noDataLab->hide();

    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

void KZAllAppViewController::setUIColorForTheme(const QString &theme)
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window,
                     theme == QLatin1String(ThemeManager::kNetGreen) ? QColor(232, 246, 247) : QColor(Qt::white));
    setPalette(palette);
}

void KZAllAppViewController::initData()
{
    m_selectArray.clear();
    m_cancelArray.clear();
    m_dataArray = KZAppOperations::queryAppsByState(KZAppStateInstalled, QString());
    m_selectArray = KZAppOperations::queryCollectAllApps();
    // Every row starts unticked; cellForRow ticks the stored favourites as each row is drawn.
    m_choosed = QList<bool>(m_dataArray.size(), false);
    m_dataTableView->reloadData();
}

bool KZAllAppViewController::isSelected(const QString &appId) const
{
    return indexOfApp(m_selectArray, appId) >= 0;
}

QWidget *KZAllAppViewController::cellForRow(int row, QWidget *reusable)
{
    auto *cell = qobject_cast<AllAppViewCell *>(reusable);
    // A reused widget of another type is not used; a new cell is made instead.
    if (!cell)
        cell = new AllAppViewCell();
    // A row outside the data gets the cell back unchanged.
    if (row < 0 || row >= m_dataArray.size())
        return cell;
    const KZAppModel &app = m_dataArray.at(row);
    cell->setApp(app);
    // A stored favourite starts ticked; the user's taps decide after that.
    if (isSelected(app.appId))
        m_choosed[row] = true;
    cell->isChoosed = m_choosed.at(row);
    cell->setChecked(cell->isChoosed);
    return cell;
}

void KZAllAppViewController::selectRow(int row)
{
    if (row < 0 || row >= m_dataArray.size())
        return;
    const KZAppModel app = m_dataArray.at(row);
    // E.g. a stored favourite starts ticked. The first tap removes it from m_selectArray and adds
    // it to m_cancelArray, so the reload does not tick it again; a second tap moves it back. An
    // app that was not a favourite goes the other way.
    if (m_choosed.at(row)) {
        const qsizetype at = indexOfApp(m_selectArray, app.appId);
        if (at >= 0)
            m_selectArray.removeAt(at);
        m_cancelArray << app;
    } else {
        const qsizetype at = indexOfApp(m_cancelArray, app.appId);
        if (at >= 0)
            m_cancelArray.removeAt(at);
        m_selectArray << app;
    }
    // The tick flips after the lists are updated, and the reload redraws every row from it.
    m_choosed[row] = !m_choosed.at(row);
    m_dataTableView->reloadData();
}

void KZAllAppViewController::collectBtnClip()
{
    // Every app in m_selectArray is rewritten, stored favourites included. The loop works by
    // reference, so isCollect is set on the list's own record and the reinserted row carries it.
    for (KZAppModel &app : m_selectArray) {
        app.isCollect = 1;
        KZAppOperations::updateCollectApp(app.appId, 1);
        // The row is written again from the record; the install record stays.
        KZAppOperations::deleteAppModelByAppId(app.appId);
        KZAppOperations::insertAppModel(app);
    }
    // Unticked apps lose both the favourite flag and the top state.
    for (const KZAppModel &app : std::as_const(m_cancelArray)) {
        KZAppOperations::updateCollectApp(app.appId, 0);
        KZAppOperations::updateTopStateApp(app.appId, 0);
    }
    back();
}

void KZAllAppViewController::back()
{
    // Without a navigation controller the page stays open.
    if (NavigationController *navigation = navigationController())
        navigation->popViewController(true);
}
