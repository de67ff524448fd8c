/*
 * Lists the customer numbers of one account category, with "(默认)" after the default one, and
 * pushes the detail page of a tapped row. The records arrive through setItemArray before the page
 * loads. viewDidLoad puts them into m_dataArray, which the table, the layout and selectRow use
 * from then on.
 */
#include "KZAccountInfoViewController.h"

#include "AccountInfoCell.h"
#include "KZAccountDetailViewController.h"
#include "KZAccountUi.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "StringUtility.h"
#include "TableView.h"
#include "ThemeManager.h"

#include <QFontMetrics>
#include <QLabel>

using namespace KZAccountUi;

KZAccountInfoViewController::KZAccountInfoViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("accountInfoPage"));
}

KZAccountInfoViewController::~KZAccountInfoViewController() = default;

void KZAccountInfoViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    // This must come before initUI, which sizes the table and places the note from this count.
    m_dataArray = m_itemArray;
    initUI();
}

void KZAccountInfoViewController::initUI()
{
    if (myNavTitle())
        myNavTitle()->setText(m_myTitle);
    setBackButton(this, [this] { back(); });

    m_dataTableView = makeGroupedTable(this);
    m_dataTableView->setObjectName(QStringLiteral("dataTableView"));
    m_dataTableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_dataTableView->setRowHeight(AccountInfoCell::kHeight);
    m_dataTableView->setDataSource([this](TableView *) { return int(m_dataArray.size()); },
                                   [this](TableView *, int row, QWidget *reusable) -> QWidget * {
                                       auto *cell = qobject_cast<AccountInfoCell *>(reusable);
                                       if (!cell)
                                           cell = new AccountInfoCell;
                                       const UserInfoModel &user = *m_dataArray.at(row);
                                       cell->consNoLab()->setText(user.userId);
                                       // The default mark and the nickname are cleared for a
                                       // reused cell before this row's values are set.
                                       cell->defaultLab()->setText(QString());
                                       cell->consNameLab()->setText(QString());
                                       if (!StringUtility::isBlankString(user.nickName))
                                           cell->consNameLab()->setText(user.nickName);
                                       if (user.isDefault) {
                                           // The mark goes 20 past the width of the number in
                                           // 14-pixel Helvetica; a number 120 wide puts it at x
                                           // 140.
                                           const int width = QFontMetrics(helvetica(14)).horizontalAdvance(user.userId);
                                           cell->defaultLab()->setGeometry(width + 20, 12, 60, 20);
                                           cell->defaultLab()->setText(QStringLiteral("(默认)"));
                                       }
                                       return cell;
                                   });
    connect(m_dataTableView, &TableView::rowSelected, this, &KZAccountInfoViewController::selectRow);

    m_describeLab = new QLabel(QStringLiteral("账号可以在应用内自由切换，不用重复登录。"), this);
    m_describeLab->setObjectName(QStringLiteral("describeLab"));
    m_describeLab->setFont(helvetica(12));

    const int n = int(m_dataArray.size());
    // The table is exactly as high as its rows plus 30, and the note sits right below it; 3
    // numbers give a height of 162 and put the note at y 162.
    m_dataTableView->setGeometry(0, 0, W, n * AccountInfoCell::kHeight + 30);
    m_describeLab->setGeometry(20, n * AccountInfoCell::kHeight + 30, 280, 20);
    m_dataTableView->reloadData();
    setUIColorForTheme(currentThemeKey());
}

void KZAccountInfoViewController::setUIColorForTheme(const QString &themeKey)
{
    const bool green = themeKey == QLatin1String(ThemeManager::kNetGreen);
    setBackgroundColour(this, green ? QColor(232, 246, 247) : QColor(Qt::white));
    setTextColour(m_describeLab, green ? QColor(85, 166, 169) : QColor(131, 131, 131));
}

void KZAccountInfoViewController::selectRow(int row)
{
    NavigationController *stack = navigationController();
    // Rows outside the list and a page not on a stack do nothing.
    if (!stack || row < 0 || row >= m_dataArray.size())
        return;
    auto *page = new KZAccountDetailViewController;
    // The detail page gets the same shared record, so its default and unbind updates change this
    // object too.
    page->setUserInfo(m_dataArray.at(row));
    stack->pushViewController(page, true);
}

void KZAccountInfoViewController::back()
{
    if (NavigationController *stack = navigationController())
        stack->popViewController(true);
}
