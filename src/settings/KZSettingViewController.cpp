/*
 * Builds the personalisation page: a scrolling list of two groups of rows over the global settings
 * model. It has switches for shake, gesture password, night silence, notifications, sound and
 * vibration, and tappable rows that open other pages. Those pages and the province picker come
 * from process-wide hooks; a not-available page is pushed when no factory is set. Every reload
 * rebuilds the rows from the model and the current theme, while the switch objects persist and
 * move into the new rows. Switch handlers change the model and persist the change, then reload
 * when the row set or the text depends on it.
 */
#include "KZSettingViewController.h"

#include "BarButtonItem.h"
#include "GlobalData.h"
#include "KZAppOperations.h"
#include "KZBehaviourReport.h"
#include "KZNodeSwitch.h"
#include "KZNotAvailableViewController.h"
#include "KZSettingOperations.h"
#include "KZSwitchButton.h"
#include "KitFont.h"
#include "KitImage.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "NotificationCenter.h"
#include "PushNotifications.h"
#include "StringUtility.h"
#include "ThemeManager.h"
#include "UserDefaults.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

const QString kSettingTitle = QStringLiteral("个性化设定");
// Indexed by section: each group's footer.
const QString kFooters[] = {QStringLiteral("开启后,系统默认屏蔽23:00--08:00的任何消息提醒。"),
                            QStringLiteral("开启后,在个人中心页面会显示新消息提醒。")};

// One set per process, shared by every settings page. Empty hooks make taps log a warning or fall
// back to the not-available page.
struct SettingHooks {
    KZSettingViewController::PickerOpener picker;
    KZSettingViewController::PageFactory gesture;
    KZSettingViewController::PageFactory shake;
};

SettingHooks &settingHooks()
{
    static SettingHooks h;
    return h;
}

struct Palette {
    QColor text, background, highlight, table, footer, page, onTint;
};

Palette paletteFor(const QString &theme)
{
    // Both green themes share the teal switch tint; White_Blue and any unknown theme get blue.
    const bool green = theme == QLatin1String(ThemeManager::kNetGreen);
    const QColor onTint =
        green || theme == QLatin1String(ThemeManager::kWhiteGreen) ? QColor(30, 126, 129) : QColor(95, 145, 225);
    if (green)
        return {QColor(5, 63, 64),
                QColor(232, 246, 247),
                QColor(202, 232, 234),
                QColor(232, 246, 247),
                QColor(85, 166, 169),
                QColor(232, 246, 247),
                onTint};
    // Any theme other than Net_Green uses the light palette.
    return {QColor(51, 51, 51), Qt::white, QColor(244, 244, 244), QColor(244, 244, 244), QColor(Qt::lightGray),
            Qt::white,          onTint};
}

// One row: the text at the left, an accessory at the right, a highlight while
// pressed when the row takes taps.
class SettingRow : public QWidget {
public:
    SettingRow(const Palette &colours, QWidget *parent) : QWidget(parent), m_colours(colours)
    {
        resize(MainWindow::kWidth, KZSettingViewController::kRowHeight);
        label = new QLabel(this);
        label->setObjectName(QStringLiteral("settingRowText"));
        // The label leaves 100 pixels at the right for the switch or the disclosure mark.
        label->setGeometry(15, 0, MainWindow::kWidth - 100, KZSettingViewController::kRowHeight);
        QFont font = KitFont::helvetica(16);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colours.text.name()));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QLabel *label;
    // Off by default: only rows whose tap does something show the pressed colour.
    bool highlights = false;
    bool disclosure = false;
    bool separator = false;
    std::function<void()> tapped;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_pressed && highlights ? m_colours.highlight : m_colours.background);
        if (separator)
            painter.fillRect(QRectF(12, 49.5, width() - 24, 0.5), QColor(221, 221, 221));
        if (disclosure) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(QColor(199, 199, 204), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const qreal x = width() - 20, y = height() / 2.0;
            painter.drawPolyline(QPolygonF{{x - 4, y - 6}, {x + 2, y}, {x - 4, y + 6}});
        }
    }
    void mousePressEvent(QMouseEvent *) override
    {
        m_pressed = true;
        update();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_pressed = false;
        update();
        // A release outside the row cancels the tap.
        if (tapped && rect().contains(event->position().toPoint()))
            tapped();
    }

private:
    Palette m_colours;
    bool m_pressed = false;
};

} // namespace

void KZSettingViewController::setProvincePicker(PickerOpener opener)
{
    // Replaces any earlier hook; later taps on row 0 use the new one.
    settingHooks().picker = std::move(opener);
}

void KZSettingViewController::setGesturePageFactory(PageFactory factory)
{
    settingHooks().gesture = std::move(factory);
}

void KZSettingViewController::setShakeAppPageFactory(PageFactory factory)
{
    settingHooks().shake = std::move(factory);
}

KZSettingViewController::KZSettingViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("settingPage"));
}

KZSettingViewController::~KZSettingViewController() = default;

int KZSettingViewController::numberOfRowsInSection(int section)
{
    // The first group always has four rows.
    if (section == 0)
        return 4;
    // With notifications off only the master switch shows; the sound and vibration rows appear
    // once it is on.
    return GlobalData::shareInstance().settingModel.notificationFlag ? 3 : 1;
}

void KZSettingViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    if (myNavTitle())
        myNavTitle()->setText(kSettingTitle);
    QPixmap backImage = KitImage::imageNamed(QStringLiteral("back"));
    if (backImage.isNull())
        backImage = ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("nav_back"));
    auto *back = new BarButtonItem(backImage, navigationItem());
    connect(back, &BarButtonItem::triggered, this, [this] {
        if (NavigationController *stack = navigationController())
            stack->popViewController(true);
    });
    navigationItem()->setLeftBarButtonItem(back);

    m_tableView = new QScrollArea(this);
    m_tableView->setObjectName(QStringLiteral("settingTable"));
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tableView);
    // Created once with the page; picker results are forwarded to it.
    m_nodeSwitch = new KZNodeSwitch(this);
    // When the app-offline notification arrives, the linked app is queried again and the list
    // rebuilt.
    NotificationCenter::defaultCenter().addObserver(this, QLatin1String(PushNotifications::kAppOffline),
                                                    [this](const Notification &) { appOffline(); });
    reloadData();
}

void KZSettingViewController::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    // The linked app may have changed on the shake-app page.
    m_appModel = KZAppOperations::queryShakeAllApps().value_or(KZAppModel());
    reloadData();
}

QString KZSettingViewController::theme() const
{
    return ThemeManager::sharedInstance().theme();
}

KZSwitchButton *KZSettingViewController::makeSwitch(const QString &name, void (KZSettingViewController::*action)())
{
    // Made without a parent here; reloadData parents it to its row.
    auto *made = new KZSwitchButton;
    made->setObjectName(name);
    // Each action decides from the stored flag; the reload puts the switch right.
    connect(made, &QAbstractButton::clicked, this, action);
    return made;
}

QString KZSettingViewController::rowText(int section, int row) const
{
    const KZSettingModel &settings = GlobalData::shareInstance().settingModel;
    if (section == 0) {
        switch (row) {
        case 0:
            return QStringLiteral("更换节点");
        case 1:
            // A blank record names no app: the row says "摇一摇" alone.
            if (settings.rockFlag && !StringUtility::isBlankString(m_appModel.appName))
                return QStringLiteral("摇一摇已绑定\"%1\"").arg(m_appModel.appName);
            return QStringLiteral("摇一摇");
        case 2:
            // Once a pattern exists, the row leads to changing it.
            return settings.gespwdFlag ? QStringLiteral("修改手势密码") : QStringLiteral("手势密码");
        case 3:
            return QStringLiteral("夜间防骚扰模式");
        default:
            return {};
        }
    }
    switch (row) {
    case 0:
        return QStringLiteral("接收消息通知");
    case 1:
        return QStringLiteral("声音");
    case 2:
        return QStringLiteral("震动");
    default:
        return {};
    }
}

void KZSettingViewController::reloadData()
{
    if (!m_tableView)
        return;
    // Colours are recomputed on every reload, so a theme change shows on the next one.
    const Palette colours = paletteFor(theme());
    const KZSettingModel &settings = GlobalData::shareInstance().settingModel;
    // The page and the viewport get separate colours; in the light palette they differ, white
    // against light grey.
    setAutoFillBackground(true);
    QPalette page = palette();
    page.setColor(QPalette::Window, colours.page);
    setPalette(page);
    m_tableView->viewport()->setAutoFillBackground(true);
    QPalette table = m_tableView->viewport()->palette();
    table.setColor(QPalette::Window, colours.table);
    m_tableView->viewport()->setPalette(table);

    // The switches live as long as the page; the rows are made anew.
    struct SwitchRow {
        QPointer<KZSwitchButton> *member;
        const char *name;
        void (KZSettingViewController::*action)();
        qint64 value;
    };
    // Indexed [section][row] like the rows. A null member marks a row that gets a disclosure mark
    // instead of a switch, as "更换节点" does. The entry [1][3] is never reached, because the second
    // group has at most three rows.
    const SwitchRow switches[2][4] = {
        {{nullptr, "", nullptr, 0},
         {&m_rockSwitch, "rockSwitch", &KZSettingViewController::rockSwithChange, settings.rockFlag},
         {&m_gespwdSwith, "gespwdSwith", &KZSettingViewController::gesturesPwdSwithChange, settings.gespwdFlag},
         {&m_slientModelSwith, "slientModelSwith", &KZSettingViewController::nigthModelSwithChange,
          settings.slientModeFlag}},
        {{&m_notificationSwith, "notificationSwith", &KZSettingViewController::getMsgSwithChange,
          settings.notificationFlag},
         {&m_soundSwith, "soundSwith", &KZSettingViewController::voiceSwithChange, settings.soundFlag},
         {&m_shakeSwith, "shakeSwith", &KZSettingViewController::vibrationSwithChange, settings.shakeFlag},
         {nullptr, "", nullptr, 0}},
    };
    // Detaching the switches first keeps them out of the old content, which is deleted below.
    for (const auto &group : switches)
        for (const SwitchRow &entry : group)
            if (entry.member && *entry.member)
                (*entry.member)->setParent(nullptr);

    // The new rows go into a fresh content widget, which replaces the old one at the end.
    auto *content = new QWidget;
    content->setAttribute(Qt::WA_TranslucentBackground);
    m_cells.clear();
    qreal y = 0;
    for (int section = 0; section < 2; ++section) {
        // The first group starts 10 pixels down; the second adds only 0.1.
        y += section == 0 ? 10 : 0.1;
        QList<QWidget *> rows;
        const int count = numberOfRowsInSection(section);
        for (int row = 0; row < count; ++row) {
            auto *cell = new SettingRow(colours, content);
            cell->setObjectName(QStringLiteral("settingRow_%1_%2").arg(section).arg(row));
            // The 0.1 added for the second group is rounded away here. With four rows of height h,
            // y reaches 42 + 4h after the first footer, becomes 42.1 + 4h, and the next row lands
            // at 42 + 4h.
            cell->move(0, qRound(y));
            cell->label->setText(rowText(section, row));
            cell->separator = row < count - 1;
            const SwitchRow &entry = switches[section][row];
            if (entry.member) {
                // The switch is created on the first reload that shows its row and reused
                // afterwards.
                if (!*entry.member)
                    *entry.member = makeSwitch(QLatin1String(entry.name), entry.action);
                KZSwitchButton *control = *entry.member;
                control->setParent(cell);
                control->setOnTintColor(colours.onTint);
                control->setChecked(entry.value != 0);
                // Right-aligned with a 15-pixel margin and centred vertically in the row.
                control->move(cell->width() - control->width() - 15, (kRowHeight - control->height()) / 2);
                control->show();
            } else {
                cell->disclosure = true;
            }
            // Only "更换节点" highlights, plus the gesture row once a password exists. The shake row
            // acts on a tap while linked but shows no highlight.
            cell->highlights = section == 0 && (row == 0 || (row == 2 && settings.gespwdFlag));
            // Every row gets a handler; didSelectRowAtIndexPath decides which rows act.
            cell->tapped = [this, section, row] { didSelectRowAtIndexPath(section, row); };
            rows.append(cell);
            y += kRowHeight;
        }
        auto *footer = new QLabel(kFooters[section], content);
        footer->setObjectName(QStringLiteral("settingFooter_%1").arg(section));
        // The footer sits 2 pixels under the group's last row, and the group reserves 32 pixels
        // for it.
        footer->setGeometry(qRound(10.0), qRound(y + 2), 300, 20);
        QFont font = KitFont::helvetica(11);
        footer->setFont(font);
        footer->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colours.footer.name()));
        y += 32;
        m_cells.append(rows);
    }
    content->resize(MainWindow::kWidth, qRound(y));
    // Read before the content is replaced, so the list keeps its place across reloads.
    const int scroll = m_tableView->verticalScrollBar()->value();
    // The old rows may be inside their own tap handler: they go later.
    if (QWidget *old = m_tableView->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    m_tableView->setWidget(content);
    // The scroll area fills its widget; the gaps between groups show the table colour.
    content->setAutoFillBackground(false);
    m_tableView->verticalScrollBar()->setValue(scroll);
}

QWidget *KZSettingViewController::cellForRow(int section, int row) const
{
    // Out-of-range indices, or any index before the first reload, give null.
    if (section < 0 || section >= m_cells.size() || row < 0 || row >= m_cells.at(section).size())
        return nullptr;
    return m_cells.at(section).at(row);
}

KZSwitchButton *KZSettingViewController::switchAt(int section, int row) const
{
    QWidget *cell = cellForRow(section, row);
    // Rows without a switch give null.
    return cell ? cell->findChild<KZSwitchButton *>() : nullptr;
}

void KZSettingViewController::pushPage(ViewController *page)
{
    NavigationController *stack = navigationController();
    if (!page)
        return;
    // A page made while there is no navigation stack to take it is scheduled for deletion rather
    // than left unowned.
    if (!stack) {
        page->deleteLater();
        return;
    }
    page->setHidesBottomBarWhenPushed(true);
    stack->pushViewController(page, true);
}

void KZSettingViewController::didSelectRowAtIndexPath(int section, int row)
{
    // Taps in the notifications group are handled only by their switches.
    if (section != 0)
        return;
    const KZSettingModel &settings = GlobalData::shareInstance().settingModel;
    if (row == 0) {
        // Without a picker hook, changing the node only logs a warning.
        if (!settingHooks().picker) {
            KZLOG_WARN("{}", "no province picker to change the node with");
            return;
        }
        QPointer<KZSettingViewController> self(this);
        // The picker may answer after the page is gone; the guarded pointer drops the result then.
        // An empty optional is passed on as it is.
        settingHooks().picker(this, [self](const std::optional<KZAreaModel> &area) {
            if (self)
                self->changePickerData(area);
        });
    } else if (row == 1 && settings.rockFlag) {
        // The shake and gesture rows open their pages only while the feature is on. While it is
        // off, tapping the row does nothing, and the switch starts the feature instead.
        pushPage(settingHooks().shake ? settingHooks().shake() : new KZNotAvailableViewController);
    } else if (row == 2 && settings.gespwdFlag) {
        pushPage(settingHooks().gesture ? settingHooks().gesture() : new KZNotAvailableViewController);
    }
}

void KZSettingViewController::rockSwithChange()
{
    KZSettingModel &settings = GlobalData::shareInstance().settingModel;
    if (!settings.rockFlag) {
        // The shake-app page links an app and turns the flag on.
        pushPage(settingHooks().shake ? settingHooks().shake() : new KZNotAvailableViewController);
        // The click toggled the switch, but the flag stays 0 until the shake page sets it, so the
        // reload turns the switch back off.
        reloadData();
        return;
    }
    // Unlinks at most one app: the first one in the queried list that is still linked with shake.
    for (KZAppModel &app : KZAppOperations::queryAppsByState(2, QString())) {
        if (!app.isLinkWithShake)
            continue;
        app.isLinkWithShake = false;
        KZAppOperations::updateLinkWithShakeAppId(app.appId, 0);
        break;
    }
    settings.rockFlag = 0;
    KZSettingOperations::updataSettingDBRockFlag(0);
    // A blank model makes the row read "摇一摇" again.
    m_appModel = KZAppModel();
    reloadData();
}

void KZSettingViewController::gesturesPwdSwithChange()
{
    KZSettingModel &settings = GlobalData::shareInstance().settingModel;
    if (!settings.gespwdFlag) {
        // The gesture-password page records a pattern and turns the flag on.
        pushPage(settingHooks().gesture ? settingHooks().gesture() : new KZNotAvailableViewController);
        // As with shake, the reload shows the switch off until the gesture page turns the flag on.
        reloadData();
        return;
    }
    settings.gespwdFlag = 0;
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // The stored pattern is removed before the flag is persisted as off.
    defaults.removeObjectForKey(QLatin1String(kPatternKey));
    defaults.synchronize();
    KZSettingOperations::updataSettingDBGespwdFlag(0);
    reloadData();
}

void KZSettingViewController::nigthModelSwithChange()
{
    KZSettingModel &settings = GlobalData::shareInstance().settingModel;
    settings.slientModeFlag = settings.slientModeFlag ? 0 : 1;
    // Only turning the mode on is reported, and the time-slot field is sent empty.
    if (settings.slientModeFlag == 1) {
        reportBehaviour(
            {.eventId = QStringLiteral("107"),
             .extend = QStringLiteral("isonstate:%1,settimeslot:%2").arg(settings.slientModeFlag).arg(QString()),
             .label = QStringLiteral("夜间防骚扰模式")});
    }
    // No reload: the clicked switch already shows the new state, and no row text depends on it.
    KZSettingOperations::updataSettingDBSlientModeFlag(settings.slientModeFlag);
}

void KZSettingViewController::getMsgSwithChange()
{
    KZSettingModel &settings = GlobalData::shareInstance().settingModel;
    // The master switch sets sound and vibration to the same value, so turning it on turns both
    // on.
    const qint64 value = settings.notificationFlag ? 0 : 1;
    settings.notificationFlag = value;
    settings.soundFlag = value;
    settings.shakeFlag = value;
    KZSettingOperations::updataSettingDBNotificationFlag(value);
    KZSettingOperations::updataSettingDBSoundFlag(value);
    KZSettingOperations::updataSettingDBShakeFlag(value);
    // The second group changes between 1 and 3 rows, so the list is rebuilt.
    reloadData();
}

void KZSettingViewController::voiceSwithChange()
{
    KZSettingModel &settings = GlobalData::shareInstance().settingModel;
    settings.soundFlag = settings.soundFlag ? 0 : 1;
    // No reload is needed; the switch already shows the new value.
    KZSettingOperations::updataSettingDBSoundFlag(settings.soundFlag);
}

void KZSettingViewController::vibrationSwithChange()
{
    KZSettingModel &settings = GlobalData::shareInstance().settingModel;
    settings.shakeFlag = settings.shakeFlag ? 0 : 1;
    // Like sound, this is persisted without a reload.
    KZSettingOperations::updataSettingDBShakeFlag(settings.shakeFlag);
}

void KZSettingViewController::changePickerData(const std::optional<KZAreaModel> &area)
{
    // The node switch exists only after viewDidLoad; before that the result is dropped.
    if (m_nodeSwitch)
        m_nodeSwitch->changePickerData(area);
}

void KZSettingViewController::appOffline()
{
    // The same refresh as in viewWillAppear, triggered here by the offline notification.
    m_appModel = KZAppOperations::queryShakeAllApps().value_or(KZAppModel());
    reloadData();
}
