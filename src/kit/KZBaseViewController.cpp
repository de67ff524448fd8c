#include "KZBaseViewController.h"

#include "NavigationController.h"
#include "NavigationItem.h"
#include "ProgressHud.h"

#include <QLabel>
#include <QTimer>

KZBaseViewController::KZBaseViewController(QWidget *parent) : ViewController(parent) {}

KZBaseViewController::~KZBaseViewController()
{
    // The overlays lie on the stack, not on us; a page that leaves the stack
    // must not leave them behind, since nothing would stop them any more.
    if (m_progressHUD) {
        if (m_progressHideDue.isForever())
            m_progressHUD->hide(false);
        else
            m_progressHUD->hide(false, static_cast<int>(m_progressHideDue.remainingTime()));
    }
    if (m_whileProgresHUD)
        m_whileProgresHUD->hide(false, static_cast<int>(m_whileHideDue.remainingTime()));
}

void KZBaseViewController::setMyNavTitle(QLabel *label)
{
    m_myNavTitle = label;
}

void KZBaseViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("myNavTitle"));
    label->setGeometry(0, 0, 120, 44);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 116, 225));
    label->setPalette(palette);
    QFont font = label->font();
    font.setPixelSize(18);
    label->setFont(font);
    m_myNavTitle = label;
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
    QWidget *parent = overlayParent();
    if (!parent)
        return;
    hideProgress();
    m_progressHUD = ProgressHud::showOn(parent, ProgressHud::Mode::Indeterminate, message);
    m_progressHideDue = QDeadlineTimer(QDeadlineTimer::Forever);
}

void KZBaseViewController::stopMBHudAndWithMsg(const QString &message)
{
    if (message.isEmpty()) {
        hideProgress();
        return;
    }
    if (m_progressHUD) {
        m_progressHUD->setMode(ProgressHud::Mode::Text);
        m_progressHUD->setLabelText(message);
    }
    // Acts on whichever busy overlay is current when it runs.
    m_progressHideDue.setRemainingTime(kBriefMilliseconds);
    QTimer::singleShot(kBriefMilliseconds, this, &KZBaseViewController::hideProgress);
}

void KZBaseViewController::showMBHudAWhile(const QString &message)
{
    QWidget *parent = overlayParent();
    if (!parent)
        return;
    hideWhileProgress();
    m_whileProgresHUD = ProgressHud::showOn(parent, ProgressHud::Mode::Text, message);
    m_whileHideDue.setRemainingTime(kBriefMilliseconds);
    QTimer::singleShot(kBriefMilliseconds, this, &KZBaseViewController::hideWhileProgress);
}

void KZBaseViewController::showMBHudForNetWorkUnavailable()
{
    showMBHudAWhile(QStringLiteral("抱歉，当前没有网络。"));
}

void KZBaseViewController::hideProgress()
{
    if (!m_progressHUD)
        return;
    m_progressHUD->hide(false);
    m_progressHUD = nullptr;
    m_progressHideDue = QDeadlineTimer(QDeadlineTimer::Forever);
}

void KZBaseViewController::hideWhileProgress()
{
    if (!m_whileProgresHUD)
        return;
    m_whileProgresHUD->hide(false);
    m_whileProgresHUD = nullptr;
    m_whileHideDue = QDeadlineTimer(QDeadlineTimer::Forever);
}

QWidget *KZBaseViewController::overlayParent() const
{
    return navigationController();
}
