/*
 * Shows the account types of the bound customer numbers as a table and asks the platform for the
 * list once, when the page loads. viewDidLoad builds the table and the empty-state image and
 * label, then starts getAccountListRequest. Its answer either takes the session's consnoArr into
 * m_dataArray or keeps the failure text in m_failure, and then calls handleEmptyView, which
 * chooses between the table, "暂无数据" and the failure text. Selecting a row pushes a
 * KZAccountInfoViewController with that category's records.
 */
#include "KZAccountCategoryViewController.h"

#include "AccountInfoCell.h"
#include "KZAccountInfoViewController.h"
#include "KZAccountUi.h"
#include "KZHttpClient.h"
#include "KZHttpRequest.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "TableView.h"
#include "ThemeManager.h"

#include <QLabel>

using namespace KZAccountUi;

namespace {
const QString kNoData = QStringLiteral("暂无数据");
} // namespace

KZAccountCategoryViewController::KZAccountCategoryViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("accountCategoryPage"));
}

KZAccountCategoryViewController::~KZAccountCategoryViewController() = default;

void KZAccountCategoryViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    // initUI must come first: the request's callback and handleEmptyView use the table and labels
    // that it creates.
    initUI();
    getAccountListRequest();
}

void KZAccountCategoryViewController::initUI()
{
    if (myNavTitle())
        myNavTitle()->setText(QStringLiteral("应用账号类别"));
    setBackButton(this, [this] { back(); });

    m_dataTableView = makeGroupedTable(this);
    m_dataTableView->setObjectName(QStringLiteral("dataTableView"));
    m_dataTableView->setGeometry(0, 0, W, H - kStatusBarHeight - 44);
    m_dataTableView->setRowHeight(AccountInfoCell::kHeight);
    // While m_dataArray is absent the row count is zero, so the cell callback below is only
    // reached once an answer has set the list.
    m_dataTableView->setDataSource([this](TableView *) { return m_dataArray ? int(m_dataArray->size()) : 0; },
                                   [this](TableView *, int row, QWidget *reusable) -> QWidget * {
                                       auto *cell = qobject_cast<AccountInfoCell *>(reusable);
                                       if (!cell)
                                           cell = new AccountInfoCell;
                                       const GlobalData::ConsNoGroup &group = m_dataArray->at(row);
                                       cell->consNoLab()->setText(group.accountName);
                                       // A reused cell may still carry an earlier row's text, so
                                       // the mark is cleared every time.
                                       cell->defaultLab()->setText(QString());
                                       // The right-hand text is the number of records in the
                                       // category; a group holding 3 numbers shows "3".
                                       cell->consNameLab()->setText(
                                           QString::number(quint64(group.accountContent.size())));
                                       return cell;
                                   });
    connect(m_dataTableView, &TableView::rowSelected, this, &KZAccountCategoryViewController::selectRow);

    m_emptyImgView = new QLabel(this);
    m_emptyImgView->setObjectName(QStringLiteral("emptyImgView"));
    // The 50×50 image is centred across the width and lifted 25 plus two 44-pixel bars above the
    // screen's middle; the label below starts 50 lower, just under the image.
    m_emptyImgView->setGeometry(W / 2 - 25, H / 2 - 25 - 44 - 44, 50, 50);
    m_emptyImgView->setScaledContents(true);
    m_emptyImgView->setPixmap(themed(QStringLiteral("new_icon_no_data")));
    m_emptyImgView->hide();
    m_noDataLab = new QLabel(kNoData, this);
    m_noDataLab->setObjectName(QStringLiteral("noDataLab"));
    m_noDataLab->setGeometry(W / 2 - 50, H / 2 - 25 - 44 - 44 + 50, 100, 30);
    QFont font = m_noDataLab->font();
    font.setPixelSize(14);
    m_noDataLab->setFont(font);
    m_noDataLab->setAlignment(Qt::AlignCenter);
    m_noDataLab->hide();

    // At this point there is neither data nor failure, so the table, image and label all stay
    // hidden while the spinner shows.
    handleEmptyView();
    setUIColorForTheme(currentThemeKey());
}

void KZAccountCategoryViewController::setUIColorForTheme(const QString &themeKey)
{
    const bool green = themeKey == QLatin1String(ThemeManager::kNetGreen);
    setBackgroundColour(this, green ? QColor(232, 246, 247) : QColor(Qt::white));
    setTextColour(m_noDataLab, green ? QColor(85, 166, 169) : QColor(131, 131, 131));
}

void KZAccountCategoryViewController::handleEmptyView()
{
    // Cases: no answer yet and no failure leaves everything hidden; a failure shows its text; an
    // answer with no categories shows "暂无数据"; any categories show only the table.
    const bool empty = !m_dataArray || m_dataArray->isEmpty();
    m_dataTableView->setHidden(empty);
    // Before the first answer the spinner speaks; a list that could not be
    // had says why instead of "暂无数据".
    const bool told = m_dataArray || !m_failure.isEmpty();
    // The label is placed again on each call because a failure text needs the full width W, while
    // "暂无数据" sits in a centred 100-wide box; its y stays.
    if (m_dataArray) {
        m_noDataLab->setText(kNoData);
        m_noDataLab->setGeometry(W / 2 - 50, m_noDataLab->y(), 100, 30);
    } else {
        m_noDataLab->setText(m_failure);
        m_noDataLab->setGeometry(0, m_noDataLab->y(), W, 30);
    }
    m_emptyImgView->setVisible(empty && told);
    m_noDataLab->setVisible(empty && told);
}

void KZAccountCategoryViewController::getAccountListRequest()
{
    showMBHudAndWithMsg();
    GlobalData &state = GlobalData::shareInstance();
    const QJsonObject parameters{{QStringLiteral("userId"), state.loginSucId},
                                 {QStringLiteral("userType"), userType()}};
    QPointer<KZAccountCategoryViewController> self(this);
    const KZHttpClient::RequestOwner owner(this);
    KZHttpRequest::getAccountListWithBlock(
        [self](const std::optional<std::monostate> &, const KZCompletionInfo &info, bool ok) {
            // The QPointer turns an answer that arrives after the page is gone into a no-op.
            if (!self)
                return;
            if (!ok) {
                // m_dataArray stays absent on failure, which is what makes handleEmptyView show
                // this text instead of "暂无数据".
                self->m_failure = completionText(info);
                self->stopMBHudAndWithMsg(self->m_failure);
                self->handleEmptyView();
                return;
            }
            self->m_failure.clear();
            self->stopMBHudAndWithMsg();
            // The list is read from the session's consnoArr, not from the callback's empty
            // argument; an absent consnoArr becomes an empty list, so the page says "暂无数据" instead
            // of staying blank.
            self->m_dataArray = GlobalData::shareInstance().consnoArr.value_or(QList<GlobalData::ConsNoGroup>());
            self->m_dataTableView->reloadData();
            self->handleEmptyView();
        },
        QStringLiteral("extuser/getAccountList.do"), parameters);
}

void KZAccountCategoryViewController::selectRow(int row)
{
    NavigationController *stack = navigationController();
    // Rows outside the list and a page not on a navigation stack do nothing.
    if (!stack || !m_dataArray || row < 0 || row >= m_dataArray->size())
        return;
    const GlobalData::ConsNoGroup &group = m_dataArray->at(row);
    auto *page = new KZAccountInfoViewController;
    page->setMyTitle(group.accountName);
    // The category's records are passed on as they are, so the list page works on the same record
    // objects as the session list.
    page->setItemArray(group.accountContent);
    stack->pushViewController(page, true);
}

void KZAccountCategoryViewController::back()
{
    if (NavigationController *stack = navigationController())
        stack->popViewController(true);
}
