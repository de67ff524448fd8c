/*
 * Lists one app's messages, for m_appModel and the public user, in a scroll area that only keeps
 * cells for the visible rows and recycles them through a spare pool. The rows are read lazily in
 * pages of kPageRows into m_rows, and the total comes from a separate count. At most one row is
 * open: it grows to show the whole text and an optional button that opens the message's address.
 * Tapping a row marks it read and updates the stored unread count; swiping left offers deletion
 * while no row is open; the bottom button enters the app. viewDidLoad must build the views before
 * initData counts and lays out the rows.
 */
#include "KZAppMsgViewController.h"

#include "GlobalData.h"
#include "KZAppMsgOperation.h"
#include "KZAppOperations.h"
#include "KZBarButtons.h"
#include "KZWebAppOpener.h"
#include "KitFont.h"
#include "KitPalette.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "StringUtility.h"
#include "ThemeManager.h"

#include <QFontMetrics>
#include <QScrollBar>

#include <cmath>

namespace {

const QString kMessageListTitle = QStringLiteral("消息列表");
const QString kNoData = QStringLiteral("暂无数据");
const QString kEnterApp = QStringLiteral("进入应用");
const QString kQueryMessage = QStringLiteral("消息查询");
// The bottom bar's height; the table stops above it.
constexpr int kBarHeight = 76;
// The height of a folded row, matching the cell's layout, whose line sits at y = 59.
constexpr int kMessageRowHeight = 60;
// The number of rows fetched in one query and cached together.
constexpr int kPageRows = 50;

using KitFont::helvetica;

} // namespace

KZAppMsgViewController::KZAppMsgViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("appMsgPage"));
}

void KZAppMsgViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    setTitle(kMessageListTitle);
    if (myNavTitle())
        myNavTitle()->setText(kMessageListTitle);
    KZBarButtons::drawBackBarBtnItem(this, [this] { back(); });
    m_isOpen = false;
    showView();
    // initData comes after showView because layoutRows needs m_tableContent and the scroll area.
    initData();
}

void KZAppMsgViewController::showView()
{
    m_dataTableView = new QScrollArea(this);
    m_dataTableView->setObjectName(QStringLiteral("dataTableView"));
    m_dataTableView->setFrameShape(QFrame::NoFrame);
    m_dataTableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not resizable, because layoutRows sets the content's height to the total of all rows.
    m_dataTableView->setWidgetResizable(false);
    m_dataTableView->viewport()->setAutoFillBackground(false);
    m_tableContent = new QWidget;
    m_tableContent->setAttribute(Qt::WA_TranslucentBackground);
    m_dataTableView->setWidget(m_tableContent);
    // Every scroll lays out the rows again, so cells follow the visible range.
    connect(m_dataTableView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layoutRows(); });

    m_noMsgImg = new QLabel(this);
    m_noMsgImg->setObjectName(QStringLiteral("noMsgImg"));
    m_noMsgImg->setScaledContents(true);
    m_noMsgImg->setPixmap(ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("new_icon_no_data")));
    m_noMsgImg->hide();
    m_noDataLab = new QLabel(kNoData, this);
    m_noDataLab->setObjectName(QStringLiteral("noDataLab"));
    QFont system = font();
    system.setPixelSize(14);
    m_noDataLab->setFont(system);
    m_noDataLab->setAlignment(Qt::AlignCenter);
    m_noDataLab->hide();

    m_bottomBar = new QWidget(this);
    m_bottomBar->setAttribute(Qt::WA_TranslucentBackground);
    m_goAppBtn = new QPushButton(kEnterApp, m_bottomBar);
    m_goAppBtn->setObjectName(QStringLiteral("goAppBtn"));
    m_goAppBtn->setGeometry(15, 0, 290, 40);
    m_goAppBtn->setCursor(Qt::PointingHandCursor);
    connect(m_goAppBtn, &QPushButton::clicked, this, &KZAppMsgViewController::goAppBtnClip);

    layoutViews();
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

void KZAppMsgViewController::layoutViews()
{
    if (!m_dataTableView)
        return;
    // Before the first resize the size can be 0, so window-based defaults are used.
    const int w = width() > 0 ? width() : MainWindow::kWidth;
    const int h = height() > 0 ? height() : MainWindow::kHeight - 64;
    m_dataTableView->setGeometry(0, 0, w, qMax(0, h - kBarHeight));
    if (m_tableContent)
        m_tableContent->setFixedWidth(w);
    // Centred a little above the middle of the screen, as on the phone.
    const int y = MainWindow::kHeight / 2 - 25 - 44 - 44;
    m_noMsgImg->setGeometry(w / 2 - 25, y, 50, 50);
    m_noDataLab->setGeometry(w / 2 - 50, y + 50, 100, 30);
    m_bottomBar->setGeometry(0, h - kBarHeight, w, kBarHeight);
}

void KZAppMsgViewController::resizeEvent(QResizeEvent *event)
{
    KZBaseViewController::resizeEvent(event);
    layoutViews();
    // reloadData sends every cell to the spare pool, so each visible row is filled again at the
    // new size.
    reloadData();
}

void KZAppMsgViewController::setUIColorForTheme(const QString &themeKey)
{
    const bool netGreen = themeKey == QLatin1String("Net_Green");
    const bool whiteGreen = themeKey == QLatin1String("White_Green");
    setAutoFillBackground(true);
    KitPalette::setColour(this, QPalette::Window, netGreen ? QColor(232, 246, 247) : QColor(Qt::white));
    const QColor normal = netGreen || whiteGreen ? QColor(11, 126, 129) : QColor(76, 143, 224);
    const QColor held = netGreen ? QColor(232, 246, 247) : QColor(Qt::white);
    // Drawn like "login_btn_default" (outlined) and "login_btn_focus" (filled).
    m_goAppBtn->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: white; border: 1px solid %1;"
                                             " border-radius: 5px; font-size: 16px; }"
                                             "QPushButton:pressed { color: %2; background: %1; }")
                                  .arg(normal.name(), held.name()));
}

void KZAppMsgViewController::initData()
{
    reloadRows();
    reloadData();
}

void KZAppMsgViewController::reloadRows()
{
    // Clears the row cache and takes a fresh count. The cells are left alone, so reloadData must
    // follow.
    m_rows.clear();
    m_rowCount = int(KZAppMsgOperation::countAppMsg(m_appModel.appId, GlobalData::shareInstance().publicUserId));
}

KZAppMsgModel KZAppMsgViewController::messageAt(int row) const
{
    const auto found = m_rows.constFind(row);
    if (found != m_rows.cend())
        return *found;
    // The page holding the row is fetched. For example, row 123 gives first 100 and fetches rows
    // 100 to 149. Rows already cached are kept, so a read flag set in m_rows is not overwritten.
    const int first = row / kPageRows * kPageRows;
    const QList<KZAppMsgModel> page = KZAppMsgOperation::queryAppMsgPage(
        m_appModel.appId, GlobalData::shareInstance().publicUserId, first, kPageRows);
    for (int i = 0; i < page.size(); ++i) {
        if (!m_rows.contains(first + i))
            m_rows.insert(first + i, page.at(i));
    }
    // A row gone from the table meanwhile shows empty rather than another's.
    if (!m_rows.contains(row))
        m_rows.insert(row, KZAppMsgModel());
    return m_rows.value(row);
}

void KZAppMsgViewController::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    if (NavigationController *navigation = navigationController())
        navigation->setNavigationBarHidden(false);
    ReloadViewState();
}

void KZAppMsgViewController::ReloadViewState()
{
    // A count of zero shows the no-data image and hides the table; any other count does the
    // reverse.
    const bool empty = m_rowCount == 0;
    m_noMsgImg->setVisible(empty);
    m_dataTableView->setVisible(!empty);
}

int KZAppMsgViewController::contentHeight(const QString &text) const
{
    const QSizeF size =
        StringUtility::sizeForString(text, helvetica(16), Qt::AlignLeft, 260, Qt::TextWordWrap | Qt::TextWrapAnywhere);
    return int(std::ceil(size.height()));
}

int KZAppMsgViewController::heightForRow(int row) const
{
    // The open row is its text height plus 70; a text 40 px high gives a 110 px row. Comparing the
    // optional with row is false when nothing is selected.
    if (m_isOpen && m_selectedIndex == row)
        return contentHeight(messageAt(row).content) + 70;
    return kMessageRowHeight;
}

void KZAppMsgViewController::configureCell(AppMsgListCell *cell, int row)
{
    const KZAppMsgModel model = messageAt(row);
    cell->delegate = this;
    cell->msgModel = model;
    // additionInfo is the read flag, and it is set before setUIColorForTheme so the text colour
    // matches.
    cell->isRead = model.additionInfo;
    cell->msgNameLab->setText(QStringLiteral("【%1】").arg(model.title));
    cell->msgDateLab->setText(model.timeStamp);
    // A recycled cell may still have an open layout, so the folded layout is applied first.
    cell->msgContentLab->setGeometry(35, 30, 260, 20);
    cell->msgContentLab->setWordWrap(false);
    cell->msgContentLab->setText(
        QFontMetrics(cell->msgContentLab->font()).elidedText(model.content, Qt::ElideRight, 260));
    cell->lineImg->setGeometry(10, 59, 300, 1);
    cell->showDeleteButton(false);
    const QString theme = ThemeManager::sharedInstance().theme();
    cell->setUIColorForTheme(theme);
    ThemeManager &themes = ThemeManager::sharedInstance();
    // In the open layout the label takes the full text height, and the line goes to textHeight +
    // 69, the last pixel of the row's textHeight + 70.
    if (m_selectedIndex && m_isOpen && *m_selectedIndex == row) {
        const int textHeight = contentHeight(model.content);
        cell->msgContentLab->setGeometry(35, 30, 260, textHeight);
        cell->msgContentLab->setWordWrap(true);
        cell->msgContentLab->setText(model.content);
        cell->lineImg->setGeometry(10, textHeight + 69, 300, 1);
        cell->accessoryImgView->setPixmap(themes.imageWithImageName(QStringLiteral("msg_unopn")));
        cell->setSelectedBackground(true);
        if (!model.address.isEmpty()) {
            if (!model.subtitle.isEmpty()) {
                // The button is as wide as the subtitle plus 20 px and ends 20 px before kWidth.
                // An 80 px subtitle gives a 100 px button at x = kWidth − 120.
                const int w = QFontMetrics(helvetica(14)).horizontalAdvance(model.subtitle) + 20;
                cell->selectBtnView->setText(model.subtitle);
                cell->selectBtnView->setGeometry(MainWindow::kWidth - 20 - w, textHeight + 30, w, 30);
            } else {
                cell->selectBtnView->setText(kQueryMessage);
                // Without a subtitle the button has a fixed 70 px width at x = 230.
                cell->selectBtnView->setGeometry(230, textHeight + 30, 70, 30);
            }
            cell->selectBtnView->show();
            cell->selectBtnView->raise();
        } else {
            cell->selectBtnView->hide();
        }
    } else {
        cell->selectBtnView->hide();
        cell->setSelectedBackground(false);
        cell->accessoryImgView->setPixmap(themes.imageWithImageName(QStringLiteral("msg_opn")));
    }
}

void KZAppMsgViewController::reloadData()
{
    // Every visible cell goes to the spare pool; layoutRows takes them back and fills each one
    // again, because a cell taken from the pool counts as made.
    for (AppMsgListCell *cell : std::as_const(m_cells)) {
        cell->hide();
        m_spareCells.append(cell);
    }
    m_cells.clear();
    layoutRows();
}

int KZAppMsgViewController::rowTop(int row) const
{
    // Every row is kMessageRowHeight high but the open one.
    int top = row * kMessageRowHeight;
    // Rows below the open row move down by its extra height. With row 2 open at 110 px, row 5
    // starts at 300 + 50 = 350.
    if (m_isOpen && m_selectedIndex && *m_selectedIndex < row)
        top += heightForRow(*m_selectedIndex) - kMessageRowHeight;
    return top;
}

int KZAppMsgViewController::rowAtY(int y) const
{
    // The inverse of rowTop. With row 2 open from 120 to 230, y = 150 gives row 2, y = 250 gives 3
    // + 20 / 60 = 3, and y = 100 gives 1.
    if (m_isOpen && m_selectedIndex) {
        const int openTop = *m_selectedIndex * kMessageRowHeight;
        const int openBottom = openTop + heightForRow(*m_selectedIndex);
        if (y >= openBottom)
            return *m_selectedIndex + 1 + (y - openBottom) / kMessageRowHeight;
        if (y >= openTop)
            return *m_selectedIndex;
    }
    // A negative y is clamped to row 0.
    return qMax(0, y) / kMessageRowHeight;
}

AppMsgListCell *KZAppMsgViewController::makeCell()
{
    // A spare cell keeps its delegate, its connections and its last contents until configureCell
    // runs on it.
    if (!m_spareCells.isEmpty())
        return m_spareCells.takeLast();
    auto *cell = new AppMsgListCell(m_tableContent);
    // A cell keeps its connections while it moves from row to row.
    connect(cell, &AppMsgListCell::tapped, this, [this, cell] { didSelectRow(m_cells.key(cell, -1)); });
    connect(cell, &AppMsgListCell::swipedLeft, this, [this, cell] {
        if (canEditRow(m_cells.key(cell, -1)))
            cell->showDeleteButton(true);
    });
    connect(cell, &AppMsgListCell::deleteConfirmed, this, [this, cell] { commitDeletion(m_cells.key(cell, -1)); });
    return cell;
}

void KZAppMsgViewController::layoutRows(const QList<int> &changed)
{
    if (!m_tableContent || !m_dataTableView)
        return;
    const int w = m_tableContent->width() > 0 ? m_tableContent->width() : MainWindow::kWidth;
    const int rows = numberOfRows();
    // The content height is the top of the row after the last; with no rows it is 0.
    m_tableContent->resize(w, rowTop(rows));
    const int top = m_dataTableView->verticalScrollBar()->value();
    // At least one row high, so a view with no height still lays out a row.
    const int bottom = top + qMax(m_dataTableView->height(), kMessageRowHeight);
    const int first = qMin(rowAtY(top), rows);
    // With no rows, first is 0 and last is -1, so no cell is placed.
    const int last = qMin(rowAtY(bottom), rows - 1);
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        // Cells outside the visible range are hidden and returned to the pool.
        if (it.key() < first || it.key() > last) {
            it.value()->hide();
            m_spareCells.append(it.value());
            it = m_cells.erase(it);
        } else {
            ++it;
        }
    }
    for (int row = first; row <= last; ++row) {
        AppMsgListCell *cell = m_cells.value(row);
        const bool made = !cell;
        if (made) {
            cell = makeCell();
            m_cells.insert(row, cell);
        }
        cell->setGeometry(0, rowTop(row), w, heightForRow(row));
        // Only new cells and changed rows are filled again; the others are just moved and resized.
        if (made || changed.contains(row))
            configureCell(cell, row);
        cell->show();
    }
}

void KZAppMsgViewController::storeUnreadCount()
{
    // The app's count follows the messages not opened yet.
    const qint64 unread =
        KZAppMsgOperation::countUnreadAppMsg(m_appModel.appId, GlobalData::shareInstance().publicUserId);
    // The count is stored both in the model and through KZAppOperations.
    m_appModel.unreadMsgNum = unread;
    KZAppOperations::updateAppMsgNum(m_appModel.appId, quint64(unread));
}

void KZAppMsgViewController::didSelectRow(int row)
{
    if (row < 0 || row >= numberOfRows())
        return;
    // Loads the row into the cache first, so m_rows[row] refers to the cached model and not a
    // default-inserted one.
    messageAt(row);
    KZAppMsgModel &model = m_rows[row];
    if (AppMsgListCell *cell = m_cells.value(row))
        cell->isRead = true;
    const std::optional<int> before = m_selectedIndex;
    // Opening a message reads it; it stays in the list until deleted.
    if (!model.additionInfo) {
        // The read state is written only the first time a message is opened.
        KZAppMsgOperation::setAppMsgReaded(m_appModel.appId, model.messageId);
        model.additionInfo = true;
    }
    storeUnreadCount();
    // Tapping another row opens it; tapping the selected row toggles it. With row 3 open, tapping
    // row 5 opens 5 and folds 3, and tapping 5 again folds it while it stays selected.
    if (m_selectedIndex && *m_selectedIndex != row)
        m_isOpen = true;
    else
        m_isOpen = !m_isOpen;
    m_selectedIndex = row;
    // Only the rows that open or fold are filled again; the others move.
    QList<int> changed{row};
    // The row that was open before is filled again so that it folds.
    if (before && *before != row)
        changed << *before;
    layoutRows(changed);
}

bool KZAppMsgViewController::canEditRow(int row) const
{
    // Rows cannot be edited while any row is open.
    return row >= 0 && row < numberOfRows() && !m_isOpen;
}

bool KZAppMsgViewController::commitDeletion(int row)
{
    if (!canEditRow(row))
        return false;
    const KZAppMsgModel model = messageAt(row);
    KZAppMsgOperation::deleteAppMsg(m_appModel.appId, model.messageId);
    storeUnreadCount();
    // The rows after it move up: they are read again as they are shown.
    reloadRows();
    // Deleting the selected row clears the selection, and a selection below the deleted row moves
    // up one. For example, with row 7 selected, deleting row 4 selects row 6.
    if (m_selectedIndex && *m_selectedIndex >= row)
        m_selectedIndex = *m_selectedIndex == row ? std::nullopt : std::optional<int>(*m_selectedIndex - 1);
    // Every cell is filled again because the rows after the deleted one have shifted.
    reloadData();
    ReloadViewState();
    return true;
}

void KZAppMsgViewController::TapSelectBtn(AppMsgListCell *cell)
{
    if (!cell)
        return;
    KZLOG_INFO("subUrl = {}", cell->msgModel.address);
    // Opens the app's web view at the message's address.
    KZWebAppOpener::goAppWebViewByAppId(m_appModel.appId, navigationController(), cell->msgModel.address);
}

void KZAppMsgViewController::goAppBtnClip()
{
    // Opens the app's web view with no message address.
    KZWebAppOpener::goAppWebViewByAppId(m_appModel.appId, navigationController());
}

void KZAppMsgViewController::back()
{
    // Goes back to the root of the navigation stack, not just one page.
    if (NavigationController *navigation = navigationController())
        navigation->popToRootViewController(true);
}
