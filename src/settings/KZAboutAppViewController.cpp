/*
 * Builds the about page and reacts to taps on its two rows. viewDidLoad() creates the rounded
 * icon, the version label and a table widget holding two KZSettingRow cells, and colours them by
 * KZSettingPages::isNetGreen(). It also lays them out, records a page-view report and registers
 * for the remove-guide notification. A tap on either row first runs checkVersion(), then opens the
 * page or guide supplied through the static hooks, which every instance shares. checkVersion()
 * requests app/getAppVersion.do and, when the answer names a newer version, shows an update prompt
 * over the content window.
 */
#include "KZAboutAppViewController.h"

#include "HTNetwork.h"
#include "KZBehaviourReport.h"
#include "KZHttpRequest.h"
#include "KZSettingPages.h"
#include "KZSettingRow.h"
#include "KZUpdateVersionView.h"
#include "KZVersionRule.h"
#include "KitImage.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "SettingsNotifications.h"
#include "Window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

// Process-wide hooks behind a function-local static, so they exist before the first page is built
// and every instance sees the same ones.
struct Hooks {
    KZAboutAppViewController::PageFactory featureIntro;
    KZAboutAppViewController::GuideOpener guide;
};

Hooks &hooks()
{
    static Hooks h;
    return h;
}

// kTableTop is where the table widget starts, below the icon and version label. kSectionTop is the
// gap before the first row inside the table.
constexpr int kTableTop = 160;
constexpr int kSectionTop = 20;

// Draws the icon into an 80x80 logical pixmap clipped to a rounded rectangle with radius 8. The
// backing size scales with the source's device pixel ratio, e.g. 160x160 pixels at ratio 2. A null
// icon comes back unchanged.
QPixmap roundedIcon(const QPixmap &icon)
{
    if (icon.isNull())
        return icon;
    const qreal ratio = icon.devicePixelRatio();
    QPixmap rounded(QSize(80, 80) * ratio);
    rounded.setDevicePixelRatio(ratio);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, 80, 80), 8, 8);
    painter.setClipPath(clip);
    painter.drawPixmap(QRect(0, 0, 80, 80), icon);
    return rounded;
}

void report(const QString &event, const QString &label)
{
    reportBehaviour({.eventId = event, .label = label});
}

} // namespace

void KZAboutAppViewController::setFeatureIntroFactory(PageFactory factory)
{
    // Replaces the shared hook for all existing and later pages.
    hooks().featureIntro = std::move(factory);
}

void KZAboutAppViewController::setGuideOpener(GuideOpener opener)
{
    hooks().guide = std::move(opener);
}

KZAboutAppViewController::KZAboutAppViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("aboutPage"));
}

KZAboutAppViewController::~KZAboutAppViewController() = default;

QString KZAboutAppViewController::versionText()
{
    return QStringLiteral("%1 V%2").arg(QGuiApplication::applicationDisplayName(),
                                        QStringLiteral("%1.41").arg(QCoreApplication::applicationVersion()));
}

KZSettingRow *KZAboutAppViewController::cellForRow(int row) const
{
    // QList::value returns nullptr for a row outside 0..1, or before viewDidLoad() has filled
    // m_cells.
    return m_cells.value(row);
}

void KZAboutAppViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    // Lets the guide pages ask this page to lay its parts out again once they go away.
    NotificationCenter::defaultCenter().addObserver(this, QLatin1String(SettingsNotifications::kRemoveGuideView),
                                                    [this](const Notification &) { removeGuideView(); });
    if (myNavTitle())
        myNavTitle()->setText(QStringLiteral("关于"));
    KZSettingPages::addBackButton(this);
    // One flag picks the whole palette: page and table background, text colour, row colours and
    // separator.
    const bool green = KZSettingPages::isNetGreen();
    const QColor background = green ? QColor(232, 246, 247) : QColor(Qt::white);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, background);
    setPalette(palette);

    m_imageView = new QLabel(this);
    m_imageView->setObjectName(QStringLiteral("aboutAppIcon"));
    m_imageView->setPixmap(roundedIcon(KitImage::imageNamed(QStringLiteral("AppIcon"))));
    m_imageView->setScaledContents(true);

    m_versionLab = new QLabel(versionText(), this);
    m_versionLab->setObjectName(QStringLiteral("aboutVersion"));
    m_versionLab->setAlignment(Qt::AlignCenter);
    m_versionLab->setFont(KZSettingPages::helvetica(14));
    m_versionLab->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                    .arg((green ? QColor(5, 63, 64) : QColor(51, 51, 51)).name()));

    m_tableView = new QWidget(this);
    m_tableView->setObjectName(QStringLiteral("aboutTable"));
    m_tableView->setAutoFillBackground(true);
    QPalette table = m_tableView->palette();
    table.setColor(QPalette::Window, background);
    m_tableView->setPalette(table);
    const QString rows[] = {QStringLiteral("功能介绍"), QStringLiteral("引导页面")};
    // Rows are placed by hand inside the table, each kRowHeight 44 tall: row 0 at y 20 and row 1
    // at y 64.
    for (int row = 0; row < 2; ++row) {
        auto *cell = new KZSettingRow(MainWindow::kWidth, kRowHeight, m_tableView);
        cell->setObjectName(QStringLiteral("aboutRow_%1").arg(row));
        cell->move(0, kSectionTop + row * kRowHeight);
        cell->textLabel()->setText(rows[row]);
        cell->textLabel()->setFont(KZSettingPages::helvetica(16));
        cell->setAccessory(KZSettingRow::Accessory::Disclosure);
        cell->setColours(green ? QColor(5, 63, 64) : QColor(51, 51, 51), background,
                         green ? QColor(202, 232, 234) : QColor(244, 244, 244));
        // Only row 0 gets a separator colour; row 1 gets a default-constructed QColor.
        cell->setSeparator(row == 0 ? (green ? QColor(85, 166, 169) : QColor(Qt::lightGray)) : QColor());
        // The row index is captured by value, so each cell reports its own row.
        cell->tapped = [this, row] { didSelectRowAtIndexPath(row); };
        m_cells.append(cell);
    }
    layoutParts();

    // True unless the stored version is newer than the running one.
    m_isNewestVersion = !KZUpdateVersionView::storedVersionIsNewer(QCoreApplication::applicationVersion());
    report(QStringLiteral("111"), QStringLiteral("关于页面"));
}

void KZAboutAppViewController::layoutParts()
{
    // The icon is centred horizontally at x = (kWidth - 80) / 2. The version label sits just below
    // it at y 130, and the table runs from y 160 to the bottom.
    m_imageView->setGeometry((MainWindow::kWidth - 80) / 2, 43, 80, 80);
    m_versionLab->setGeometry(0, 130, MainWindow::kWidth, 30);
    m_tableView->setGeometry(0, kTableTop, MainWindow::kWidth, MainWindow::kHeight - kTableTop);
}

void KZAboutAppViewController::removeGuideView()
{
    // The guide pages hid the navigation bar and showed it again; this page
    // sits below the bar again, so its parts stay where they were.
    if (m_tableView)
        layoutParts();
}

void KZAboutAppViewController::didSelectRowAtIndexPath(int row)
{
    // The version check runs on every tap, whichever row was tapped.
    checkVersion();
    if (row == 0) {
        // Each hook is optional. Without a navigation controller, or without a page from the
        // factory, nothing is pushed, but the tap is still reported.
        if (hooks().featureIntro)
            if (NavigationController *stack = navigationController())
                if (ViewController *page = hooks().featureIntro())
                    stack->pushViewController(page, true);
        report(QStringLiteral("113"), QStringLiteral("功能介绍"));
    } else if (row == 1) {
        if (hooks().guide)
            hooks().guide(this);
        report(QStringLiteral("112"), QStringLiteral("引导页面"));
    }
}

void KZAboutAppViewController::checkVersion()
{
    // Without network the hud says so and no request is made.
    if (!HTNetwork::isNetworkAvailable()) {
        showMBHudForNetWorkUnavailable();
        return;
    }
    showMBHudAndWithMsg();
    // The reply may arrive after the page is gone, so the callback holds a QPointer and returns
    // when it is null.
    QPointer<KZAboutAppViewController> self(this);
    KZHttpRequest::checkAppSelfIsNeedUpdateWithBlock(
        [self](const std::optional<KZHttpError> &error, const KZVersionAnswer &answer, bool) {
            if (!self)
                return;
            // On error the hud shows a network error text and no prompt appears.
            if (error) {
                self->stopMBHudAndWithMsg(QStringLiteral("网络异常"));
                return;
            }
            self->stopMBHudAndWithMsg();
            // Nothing more happens unless KZVersionRule::isNewer finds the answer's version newer
            // than the running one.
            if (!KZVersionRule::isNewer(answer.version, QCoreApplication::applicationVersion()))
                return;
            // A lock that came meanwhile stays in front of it.
            QWidget *host = Window::contentWindow();
            // Falls back to this page's top-level window when there is no content window.
            if (!host)
                host = self->window();
            const QRect bounds(0, 0, MainWindow::kWidth, MainWindow::kHeight);
            auto *prompt =
                new KZUpdateVersionView(bounds, answer.versionName, answer.path, answer.updateDesc, false, host);
            // The prompt fills its host; with no host it uses the full screen bounds.
            prompt->setGeometry(host ? host->rect() : bounds);
            prompt->show();
            prompt->raise();
            // Held in a QPointer, so updateVersionView() returns null once the prompt is deleted.
            self->m_updateVersionView = prompt;
        },
        QStringLiteral("app/getAppVersion.do"), std::nullopt);
}
