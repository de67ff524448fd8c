/*
 * Runs the page that sets a new gesture pattern. The pad (KZLockScreenView) does the drawing and
 * checking, then calls back through the LockScreenDelegate methods. Each callback updates the tip
 * text and the 3×3 preview of small dots, and once the second drawing matches, it also updates the
 * stored gesture flag. The pad starts in SetFirst style: passwordSetting asks for the second
 * drawing, confirmKeyFailed asks for a new try, and passwordConfirmSetting stores the flag and
 * leaves the page.
 */
#include "KZSettingLockViewController.h"

#include "GlobalData.h"
#include "KZBarButtons.h"
#include "KZLockScreenView.h"
#include "KZSettingOperations.h"
#include "KitFont.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "ThemeManager.h"

namespace {

// Texts of the page.
const QString kSetLockTitle = QStringLiteral("设置手势密码");
const QString kDrawPattern = QStringLiteral("绘制解锁图案");
const QString kTooFewDots = QStringLiteral("至少连接4个点，请重新输入。");
const QString kDrawAgain = QStringLiteral("再次绘制解锁图案");
const QString kMismatch = QStringLiteral("密码错误，请重新绘制解锁图案");
const QString kWrongCount = QStringLiteral("密码错误 %1");

constexpr int kNavigationBarHeight = 44;
// Preview dot centres are 28 apart starting at 14, giving 14, 42 and 70 across the 85-pixel
// square, so the 20-pixel dots have their corners at 4, 32 and 60.
constexpr int kSmallDotPitch = 28;

// A preview dot: the pad's dot at the small size with the small images.
class SmallDot : public KZGestureDot {
public:
    SmallDot(int number, QWidget *parent) : KZGestureDot(number, parent)
    {
        setFixedSize(KZSettingLockViewController::kSmallDotSize, KZSettingLockViewController::kSmallDotSize);
        setObjectName(QStringLiteral("smallDot%1").arg(number));
        // Starts off, so every dot shows the off image from the beginning.
        setOn(false);
    }
    void setOn(bool on)
    {
        setHighlighted(on);
        setPixmap(ThemeManager::sharedInstance().imageWithImageName(on ? QStringLiteral("gesture_small_on")
                                                                       : QStringLiteral("gesture_small_off")));
    }
};

} // namespace

KZSettingLockViewController::KZSettingLockViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("settingLockViewController"));
}

KZSettingLockViewController::~KZSettingLockViewController() = default;

void KZSettingLockViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    if (myNavTitle())
        myNavTitle()->setText(kSetLockTitle);
    setTitle(kSetLockTitle);
    KZBarButtons::drawBackBarBtnItem(this, [this] { back(); });

    const int w = MainWindow::kWidth;
    const int h = MainWindow::kHeight;

    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, ThemeManager::colours(ThemeManager::sharedInstance().theme()).pageBackground);
    setPalette(background);

    m_tipView = new QWidget(this);
    m_tipView->setObjectName(QStringLiteral("tipView"));
    m_tipView->setGeometry((w - kPreviewSize) / 2, 15, kPreviewSize, kPreviewSize);
    for (int n = 0; n < 9; ++n) {
        // Each position takes the number the pad uses for it from kAddingOrder, so the preview
        // lights the dots the pad reports. Columns come from n / 3 and rows from n % 3, so
        // positions 0, 1 and 2 fill the first column from top to bottom.
        auto *dot = new SmallDot(KZLockScreenView::kAddingOrder[n], m_tipView);
        const QPoint center((n / 3) * kSmallDotPitch + 14, (n % 3) * kSmallDotPitch + 14);
        dot->move(center - QPoint(kSmallDotSize / 2, kSmallDotSize / 2));
        m_smallDots.append(dot);
    }

    m_tipLab = new QLabel(this);
    m_tipLab->setObjectName(QStringLiteral("tipLab"));
    m_tipLab->setGeometry(0, 105, w, 20);
    m_tipLab->setAlignment(Qt::AlignCenter);
    QFont font = KitFont::helvetica(14);
    m_tipLab->setFont(font);
    KitFont::fitLine(m_tipLab);
    QPalette tip = m_tipLab->palette();
    tip.setColor(QPalette::WindowText, ThemeManager::colours(ThemeManager::sharedInstance().theme()).lockTip);
    m_tipLab->setPalette(tip);
    m_tipLab->setText(kDrawPattern);

    m_lockScreenView = new KZLockScreenView(this);
    // The pad starts at 125, just under the tip label at 105, and stops 60 pixels above the bottom
    // of the area left under the status and navigation bars.
    m_lockScreenView->setGeometry(0, 125, w, h - MainWindow::kStatusBarHeight - kNavigationBarHeight - 125 - 60);
    m_lockScreenView->setDelegate(this);
    m_lockScreenView->setPasswdStyle(KZLockScreenView::SetFirst);
}

void KZSettingLockViewController::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    if (NavigationController *navigation = navigationController())
        navigation->setNavigationBarHidden(false);
}

QList<int> KZSettingLockViewController::previewDots() const
{
    QList<int> on;
    for (KZGestureDot *dot : m_smallDots) {
        if (dot->isHighlighted())
            on.append(dot->tag());
    }
    // Sorted, so the result says which dots are on, not the order in which they were drawn.
    std::sort(on.begin(), on.end());
    return on;
}

void KZSettingLockViewController::back()
{
    if (NavigationController *navigation = navigationController())
        navigation->popViewController(true);
}

void KZSettingLockViewController::drawLockLine()
{
    const QList<int> paths = m_lockScreenView->paths();
    for (KZGestureDot *dot : std::as_const(m_smallDots))
        static_cast<SmallDot *>(dot)->setOn(paths.contains(dot->tag()));
}

void KZSettingLockViewController::passwordLimit()
{
    m_tipLab->setText(kTooFewDots);
}

void KZSettingLockViewController::passwordSetting()
{
    drawLockLine();
    m_tipLab->setText(kDrawAgain);
}

void KZSettingLockViewController::passwordConfirmSetting()
{
    drawLockLine();
    // The gesture lock switch is set both in memory and in the settings database before the page
    // closes without animation.
    GlobalData::shareInstance().settingModel.gespwdFlag = 1;
    KZSettingOperations::updataSettingDBGespwdFlag(1);
    if (NavigationController *navigation = navigationController())
        navigation->popViewController(false);
}

void KZSettingLockViewController::confirmKeyFailed()
{
    drawLockLine();
    m_tipLab->setText(kMismatch);
}

void KZSettingLockViewController::unlockedSuccess()
{
    if (NavigationController *navigation = navigationController())
        navigation->popToRootViewController(false);
}

void KZSettingLockViewController::confirmKeySuccess()
{
    unlockedSuccess();
}

void KZSettingLockViewController::unlockedFailed(quint64 errorCount)
{
    // The pad's failure count fills the %1 of the text; a count of 3 makes the text end in 3.
    m_tipLab->setText(kWrongCount.arg(errorCount));
}
