/*
 * Builds the mine tab's grouped table as one content widget inside a scroll area, with one
 * SettingCell per row placed at a running y offset. The whole table is rebuilt on each appearance,
 * theme change and logoff notification. A tap on a cell goes through didSelectRowAtIndexPath,
 * which pushes the matching page or opens a sheet, and sends the first two groups to the login
 * page when no one is logged in. The avatar label is detached before each rebuild and reused, the
 * scroll position is carried over, and province changes go to the node switch made at load.
 */
#include "KZMyselfViewController.h"

#include "CoreNotifications.h"
#include "GlobalData.h"
#include "KZAccountHooks.h"
#include "KZAvatarStore.h"
#include "KZLinkShare.h"
#include "KZLoginViewController.h"
#include "KZNodeSwitch.h"
#include "KZPersonnalViewController.h"
#include "KitFont.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "SessionNotifications.h"
#include "SettingCell.h"
#include "TabBarController.h"
#include "ThemeManager.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

const QString kMyselfTitle = QStringLiteral("我的");
const QString kWelcome = QStringLiteral("欢迎您");
const QString kNotLoggedIn = QStringLiteral("未登录");
// Section by section; the header row has no name.
const QStringList kRowNames[] = {
    {QString()},
    {QStringLiteral("应用账号管理")},
    {QStringLiteral("设置")},
    {QStringLiteral("帮助与反馈"), QStringLiteral("分享")},
    {QStringLiteral("关于")},
    {QStringLiteral("退出登录")},
};
// Gap below each group of rows.
constexpr int kSectionFooter = 10;

// The three colours a row needs: its text, its normal fill and its fill while pressed. They go to
// SettingCell::setColours in the order background, text, selected.
struct RowColours {
    QColor text;
    QColor background;
    QColor selected;
};

// The kNetGreen theme gets its own greens; every other key gets dark grey text on white.
RowColours rowColours(const QString &theme)
{
    if (theme == QLatin1String(ThemeManager::kNetGreen))
        return {QColor(5, 63, 64), QColor(232, 246, 247), QColor(202, 232, 234)};
    return {QColor(51, 51, 51), Qt::white, QColor(244, 244, 244)};
}

// Makes a 16-point line of text at the given frame with a transparent background, so the header
// cell's fill shows through behind it.
QLabel *headerLabel(QWidget *parent, const QRect &frame, const QString &text, const QColor &colour)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(frame);
    QFont font = KitFont::helvetica(16);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
    KitFont::fitLine(label);
    return label;
}

} // namespace

// The share sender is made at construction, not at load, so linkShare() is non-null as soon as the
// page exists; the page is its parent.
KZMyselfViewController::KZMyselfViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("myselfPage"));
    m_linkShare = new KZLinkShare(this);
}

KZMyselfViewController::~KZMyselfViewController() = default;

// initUI must run before the colours are applied, because setUIColorForTheme only styles the
// scroll area once it exists. The observers are registered under this page.
void KZMyselfViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    if (myNavTitle())
        myNavTitle()->setText(kMyselfTitle);
    initUI();
    m_nodeSwitch = new KZNodeSwitch(this);
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(this, QLatin1String(CoreNotifications::kThemeDidChange),
                       [this](const Notification &n) { themeDidChanged(n.object.toString()); });
    center.addObserver(this, QLatin1String(SessionNotifications::kLogoffSuccess),
                       [this](const Notification &) { logoffSuccess(); });
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

// The layout gives the scroll area the whole page. widgetResizable is off so the content keeps the
// size that reloadData computes. The avatar label starts without a parent, and fillHeader places
// it during the first reloadData.
void KZMyselfViewController::initUI()
{
    m_tableView = new QScrollArea(this);
    m_tableView->setObjectName(QStringLiteral("mineTable"));
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setWidgetResizable(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tableView);
    m_headImg = new QLabel;
    m_headImg->setObjectName(QStringLiteral("mineHeadImg"));
    reloadData();
}

// Rebuilding on each appearance makes the header show the current name and avatar, for example
// after coming back from the login page.
void KZMyselfViewController::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    if (TabBarController *tabs = tabBarController())
        tabs->setTabBarHidden(false);
    reloadData();
}

void KZMyselfViewController::reloadData()
{
    // Returns early when initUI has not yet made the scroll area.
    if (!m_tableView)
        return;
    const int width = MainWindow::kWidth;
    const RowColours colours = rowColours(ThemeManager::sharedInstance().theme());
    // The header's avatar outlives the rows it is shown in.
    if (m_headImg)
        m_headImg->setParent(nullptr);
    // Each rebuild makes a fresh content widget, and m_cells is refilled so that cellForRow
    // indexes the new cells.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("mineTableContent"));
    content->setAttribute(Qt::WA_TranslucentBackground);
    m_cells.clear();
    // y runs down the page: the header gap, each row's height, then a 10-pixel footer per section.
    // Section 0 adds 18 + 75 + 10 = 103. Sections 1, 2, 4 and 5 add 60.1 each, and section 3 adds
    // 0.1 + 100 + 10. The total is 453.5, which rounds to 454.
    qreal y = 0;
    for (int section = 0; section < kSections; ++section) {
        y += heightForHeaderInSection(section);
        QList<SettingCell *> rows;
        for (int row = 0; row < numberOfRowsInSection(section); ++row) {
            const int height = heightForRowAtIndexPath(section);
            auto *cell = new SettingCell(width, height, content);
            cell->setObjectName(QStringLiteral("mineRow_%1_%2").arg(section).arg(row));
            cell->move(0, qRound(y));
            cell->setColours(colours.background, colours.text, colours.selected);
            // Every row but the log-off row shows a disclosure mark. Section 5 writes its text to
            // the exit label instead of the description label.
            cell->setDisclosure(section != 5);
            if (section == 0)
                fillHeader(cell);
            else if (section == 5)
                cell->exitLabel()->setText(kRowNames[section].at(row));
            else
                cell->descriptionLabel()->setText(kRowNames[section].at(row));
            // A 1-pixel separator, inset 10 on each side, sits at the bottom of the first row of
            // section 3, between its two rows.
            if (section == 3 && row == 0) {
                auto *line = new QWidget(cell);
                line->setGeometry(QRect(10, 49, width - 20, 1));
                line->setStyleSheet(QStringLiteral("background: rgb(204, 204, 204);"));
            }
            // section and row are captured by value, so each cell reports its own index path.
            connect(cell, &SettingCell::tapped, this, [this, section, row] { didSelectRowAtIndexPath(section, row); });
            rows.append(cell);
            y += height;
        }
        m_cells.append(rows);
        y += kSectionFooter;
    }
    content->resize(width, qRound(y));
    // The scroll value is read before the content is swapped and restored afterwards, so a rebuild
    // does not jump back to the top.
    const int scroll = m_tableView->verticalScrollBar()->value();
    // The old rows may be inside their own tap handler: they go later.
    if (QWidget *old = m_tableView->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    m_tableContent = content;
    m_tableView->setWidget(content);
    // The scroll area fills its widget; the gaps between groups show the table colour.
    content->setAutoFillBackground(false);
    m_tableView->verticalScrollBar()->setValue(scroll);
}

// When logged in, the name comes from the stored default whose key depends on whether the login
// was by phone. The avatar label is reused after reloadData detached it, or made again if it was
// destroyed, which the QPointer shows as null.
void KZMyselfViewController::fillHeader(SettingCell *cell)
{
    QWidget *content = cell->contentView();
    const RowColours colours = rowColours(ThemeManager::sharedInstance().theme());
    headerLabel(content, QRect(80, 16, 250, 20), kWelcome, colours.text);
    m_nameLabel = headerLabel(content, QRect(80, 40, 250, 20), kNotLoggedIn, colours.text);
    m_nameLabel->setObjectName(QStringLiteral("mineNameLabel"));
    if (GlobalData::shareInstance().isLogin) {
        const QString key =
            QLatin1String(KZAvatarStore::isPhoneLogin() ? KZAvatarStore::kLastUserId : KZAvatarStore::kLoginUserName);
        // A missing name leaves the line empty.
        m_nameLabel->setText(KZAvatarStore::decipheredDefault(key));
    }
    if (!m_headImg) {
        m_headImg = new QLabel;
        m_headImg->setObjectName(QStringLiteral("mineHeadImg"));
    }
    m_headImg->setParent(content);
    m_headImg->setGeometry(18, 15, 45, 45);
    m_headImg->setPixmap(KZAvatarStore::avatarPixmap(KZAvatarStore::storedAvatar(), QSize(45, 45), 5));
    m_headImg->show();
}

SettingCell *KZMyselfViewController::cellForRow(int section, int row) const
{
    // Both indices are checked, so any index outside the last build returns null.
    if (section < 0 || section >= m_cells.size() || row < 0 || row >= m_cells.at(section).size())
        return nullptr;
    return m_cells.at(section).at(row);
}

// A null page is ignored. With no navigation stack, the page the caller made is scheduled for
// deletion instead of being pushed.
void KZMyselfViewController::pushPage(ViewController *page, bool hideBottomBar)
{
    NavigationController *stack = navigationController();
    if (!page)
        return;
    if (!stack) {
        page->deleteLater();
        return;
    }
    if (hideBottomBar)
        page->setHidesBottomBarWhenPushed(true);
    stack->pushViewController(page, true);
}

// The login state is read at tap time. Section 0 opens the personal page or the login page, and
// section 1 also needs a login. Sections 2 and 4 and the first row of section 3 push pages with
// the bottom bar hidden. The other row of section 3 opens the share sheet, and section 5 opens the
// log-off sheet.
void KZMyselfViewController::didSelectRowAtIndexPath(int section, int row)
{
    using KZAccountHooks::Page;
    const bool loggedIn = GlobalData::shareInstance().isLogin;
    switch (section) {
    case 0:
        if (loggedIn)
            pushPage(new KZPersonnalViewController, false);
        else
            pushPage(new KZLoginViewController, false);
        break;
    case 1:
        if (loggedIn)
            pushPage(KZAccountHooks::makePage(Page::AccountCategory), true);
        else
            pushPage(new KZLoginViewController, false);
        break;
    case 2:
        pushPage(KZAccountHooks::makePage(Page::Settings), true);
        break;
    case 3:
        if (row == 0)
            pushPage(KZAccountHooks::makePage(Page::FeedAndHelp), true);
        else
            KZAccountHooks::openShareSheet(this, navigationController());
        break;
    case 4:
        pushPage(KZAccountHooks::makePage(Page::About), true);
        break;
    case 5:
        KZAccountHooks::openLogOffSheet(navigationController());
        break;
    default:
        break;
    }
}

// The backgrounds come from the notified theme; reloadData then rebuilds the rows using
// ThemeManager's current theme.
void KZMyselfViewController::themeDidChanged(const QString &theme)
{
    setUIColorForTheme(theme);
    reloadData();
}

// kNetGreen uses its green for both the table and the page. kWhiteGreen only greys the table. Any
// other key keeps the grey table on a white page. The table colour is set both by style sheet and
// on the auto-filled viewport palette.
void KZMyselfViewController::setUIColorForTheme(const QString &theme)
{
    m_theme = theme;
    // The grouped table's own grey where the theme keeps it.
    QColor table(239, 239, 244);
    QColor view = Qt::white;
    if (theme == QLatin1String(ThemeManager::kNetGreen)) {
        table = QColor(232, 246, 247);
        view = table;
    } else if (theme == QLatin1String(ThemeManager::kWhiteGreen)) {
        table = QColor(244, 244, 244);
    }
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, view);
    setPalette(palette);
    if (m_tableView) {
        m_tableView->setStyleSheet(
            QStringLiteral("QScrollArea#mineTable { background: %1; border: none; }").arg(table.name()));
        m_tableView->viewport()->setAutoFillBackground(true);
        QPalette tablePalette = m_tableView->viewport()->palette();
        tablePalette.setColor(QPalette::Window, table);
        m_tableView->viewport()->setPalette(tablePalette);
    }
}

// Also runs on the notification that the node switch posts. It shows the logged-out header and
// selects the first tab.
void KZMyselfViewController::logoffSuccess()
{
    reloadData();
    if (TabBarController *tabs = tabBarController())
        tabs->setSelectedIndex(0);
}

void KZMyselfViewController::changePickerData(const std::optional<KZAreaModel> &area)
{
    // Does nothing until viewDidLoad has made the node switch.
    if (m_nodeSwitch)
        m_nodeSwitch->changePickerData(area);
}
