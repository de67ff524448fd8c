/*
 * Gives every page a blue 18-pixel title label, made in viewDidLoad, and two BusyOverlay members
 * placed over the navigation controller. After each show, leaveBarFree frees the left third of the
 * visible navigation bar, so the back button still takes taps.
 */
#include "KZBaseViewController.h"

#include "NavigationBar.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "ProgressHud.h"
#include "TitleLabel.h"

#include <QLabel>

KZBaseViewController::KZBaseViewController(QWidget *parent) : ViewController(parent) {}

KZBaseViewController::~KZBaseViewController() = default;

void KZBaseViewController::setMyNavTitle(QLabel *label)
{
    m_myNavTitle = label;
}

void KZBaseViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    auto *label = new TitleLabel;
    label->setObjectName(QStringLiteral("myNavTitle"));
    label->setGeometry(0, 0, 120, 44);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 116, 225));
    label->setPalette(palette);
    QFont font = label->font();
    font.setPixelSize(18);
    label->setFont(font);
    m_myNavTitle = label;
    // In a stack the label becomes the navigation item's title view; otherwise it is parented to
    // the page, so it is still owned by the page and deleted with it.
    if (navigationController()) {
        label->setAlignment(Qt::AlignCenter);
        label->setAutoFillBackground(false);
        navigationItem()->setTitleView(label);
    } else {
        // Kept, not shown: the page may still set its text.
        label->setParent(this);
        label->hide();
    }
}

void KZBaseViewController::showMBHudAndWithMsg(const QString &message)
{
    m_progressHUD.show(overlayParent(), ProgressHud::Mode::Indeterminate, message);
    // The hud is null when there is no stack, and leaveBarFree then does nothing.
    leaveBarFree(m_progressHUD.hud());
}

void KZBaseViewController::stopMBHudAndWithMsg(const QString &message)
{
    m_progressHUD.stop(message);
}

void KZBaseViewController::showMBHudAWhile(const QString &message)
{
    m_whileProgresHUD.flash(overlayParent(), message);
    leaveBarFree(m_whileProgresHUD.hud());
}

void KZBaseViewController::showMBHudForNetWorkUnavailable()
{
    showMBHudAWhile(QStringLiteral("抱歉，当前没有网络。"));
}

void KZBaseViewController::hideProgress()
{
    m_progressHUD.hide();
}

void KZBaseViewController::hideWhileProgress()
{
    m_whileProgresHUD.hide();
}

void KZBaseViewController::leaveBarFree(ProgressHud *hud) const
{
    // Only the bar's left end, where back stands (the item may come after
    // the overlay): a bar button that starts work stays covered while the
    // work runs.
    NavigationController *stack = navigationController();
    if (hud && stack && !stack->isNavigationBarHidden()) {
        const QRect bar = stack->navigationBar()->geometry();
        // The free area runs from the bar's top-left corner over its full height and a third of
        // its width: a bar 375 pixels wide leaves its first 125 pixels free.
        hud->setPassThrough(QRect(bar.topLeft(), QSize(bar.width() / 3, bar.height())));
    }
}

QWidget *KZBaseViewController::overlayParent() const
{
    // Null outside a navigation stack, which makes BusyOverlay::show return at once.
    return navigationController();
}
