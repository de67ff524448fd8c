/*
 * Builds the download-link QR page once the base controller has loaded. initUI sets the navigation
 * title and renders the shared address from GlobalData into a QR image. It then places the hint
 * label and the themed back button, wires the button to backBtn, and applies the colours.
 * isNetGreen is read afresh each time it is needed, so the button images and colours follow the
 * theme that is current when they are set.
 */
#include "QrCodeViewController.h"

#include "AccountNotifications.h"
#include "GlobalData.h"
#include "KZLoginViewController.h"
#include "KZQRCodeImage.h"
#include "KitFont.h"
#include "MainWindow.h"
#include "NotificationCenter.h"
#include "ShareViewProtocalDelegate.h"
#include "ThemeManager.h"

namespace {

const QString kScanTitle = QStringLiteral("二维码扫描");
const QString kScanHint = QStringLiteral("请扫描上方二维码 下载“晴川汇”app。");
const QString kBack = QStringLiteral("返回");

using KitFont::helvetica;

bool isNetGreen()
{
    return ThemeManager::sharedInstance().theme() == QLatin1String(ThemeManager::kNetGreen);
}

} // namespace

QrCodeViewController::QrCodeViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("qrCodePage"));
}

void QrCodeViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    // The base load runs first; initUI then checks myNavTitle for null before setting its text.
    initUI();
}

void QrCodeViewController::initUI()
{
    if (myNavTitle())
        myNavTitle()->setText(kScanTitle);
    const int W = MainWindow::kWidth;
    const int H = MainWindow::kHeight;

    m_qrImageView = new QLabel(this);
    m_qrImageView->setObjectName(QStringLiteral("qrImageView"));
    // With a width of 320 the square starts at x = 85 and ends at 235, so it is centred
    // horizontally whatever the window width.
    m_qrImageView->setGeometry(W / 2 - 75, 103, 150, 150);
    m_qrImageView->setScaledContents(true);
    m_qrImageView->setAttribute(Qt::WA_TranslucentBackground);
    // The code is rendered at kCodePixels and scaled down into the 150-point square; when the
    // generator returns a null image, the label keeps no pixmap at all.
    const QImage code = KZQRCodeImage::imageForText(GlobalData::shareInstance().qnServerCode.shareUrl, kCodePixels);
    if (!code.isNull())
        m_qrImageView->setPixmap(QPixmap::fromImage(code));

    m_qrCodeLab = new QLabel(kScanHint, this);
    m_qrCodeLab->setObjectName(QStringLiteral("qrCodeLab"));
    m_qrCodeLab->setGeometry(W / 2 - 60, 260, 120, 60);
    m_qrCodeLab->setFont(helvetica(14));
    m_qrCodeLab->setWordWrap(true);
    m_qrCodeLab->setAlignment(Qt::AlignCenter);

    m_backButton = new KZImageButton(this);
    m_backButton->setObjectName(QStringLiteral("qrBackButton"));
    m_backButton->setGeometry(10, H - 80, W - 20, 40);
    m_backButton->setText(kBack);
    m_backButton->setFont(helvetica(16));
    m_backButton->setTitleColour(Qt::black);
    ThemeManager &themes = ThemeManager::sharedInstance();
    // The pressed image is the same base name with "_down" appended, so both states come from one
    // theme pair.
    const QString base = isNetGreen() ? QStringLiteral("changeUser_2") : QStringLiteral("changeUser_3");
    m_backButton->setBackgroundImage(themes.imageWithImageName(base),
                                     themes.imageWithImageName(base + QStringLiteral("_down")));
    connect(m_backButton, &QAbstractButton::clicked, this, &QrCodeViewController::backBtn);
    // Runs last because it reads the palette of m_qrCodeLab, which must already exist.
    setUIColor();
}

void QrCodeViewController::setUIColor()
{
    const bool green = isNetGreen();
    QPalette palette = m_qrCodeLab->palette();
    palette.setColor(QPalette::WindowText, green ? QColor(5, 63, 64) : QColor(51, 51, 51));
    m_qrCodeLab->setPalette(palette);
    // Without auto-fill the Window colour set below would not be painted behind the page.
    setAutoFillBackground(true);
    QPalette page = this->palette();
    page.setColor(QPalette::Window, green ? QColor(232, 246, 247) : QColor(Qt::white));
    setPalette(page);
}

void QrCodeViewController::backBtn()
{
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(AccountNotifications::kBackButtonClicked));
}
