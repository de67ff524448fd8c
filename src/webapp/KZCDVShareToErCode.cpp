/*
 * Builds the QR page's widgets once its view loads: a label with the code image of m_shareUrl, the
 * share name beneath it, and a full-width back button. The button's click only posts the
 * back-button notification and leaves closing the page to whoever observes it. m_shareUrl and
 * m_shareName are read only here, so they must be set before the view loads. The button images and
 * the background colour follow the current theme.
 */
#include "KZCDVShareToErCode.h"

#include "AccountNotifications.h"
#include "AppPaths.h"
#include "KZQRCodeImage.h"
#include "KitFont.h"
#include "MainWindow.h"
#include "NotificationCenter.h"
#include "ThemeManager.h"

namespace {

using KitFont::helvetica;

} // namespace

KZCDVShareToErCode::KZCDVShareToErCode(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("shareQrPage"));
}

void KZCDVShareToErCode::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    if (myNavTitle())
        myNavTitle()->setText(QStringLiteral("二维码扫描"));
    const int W = MainWindow::kWidth;
    const int H = MainWindow::kHeight;

    m_qrImageView = new QLabel(this);
    m_qrImageView->setObjectName(QStringLiteral("qrImageView"));
    m_qrImageView->setGeometry(85, 123, 150, 150);
    m_qrImageView->setScaledContents(true);
    // The code is generated 280 pixels square and the label scales it into its 150 by 150 area; a
    // null image leaves the label blank.
    const QImage code = KZQRCodeImage::imageForText(m_shareUrl, kCodePixels);
    if (!code.isNull())
        m_qrImageView->setPixmap(QPixmap::fromImage(code));

    m_qrCodeLab = new QLabel(m_shareName, this);
    m_qrCodeLab->setObjectName(QStringLiteral("qrCodeLab"));
    m_qrCodeLab->setGeometry(100, 270, 120, 60);
    m_qrCodeLab->setFont(helvetica(14));
    m_qrCodeLab->setWordWrap(true);
    m_qrCodeLab->setAlignment(Qt::AlignCenter);
    m_qrCodeLab->setStyleSheet(QStringLiteral("color: rgb(61,61,61); background: transparent;"));

    ThemeManager &themes = ThemeManager::sharedInstance();
    m_backButton = new QPushButton(QStringLiteral("返回"), this);
    m_backButton->setObjectName(QStringLiteral("qrBackButton"));
    m_backButton->setGeometry(10, H - 80, W - 20, 40);
    m_backButton->setFont(helvetica(16));
    m_backButton->setFlat(true);
    m_backButton->setFocusPolicy(Qt::NoFocus);
    // Themed images are used only when the btu_cancel image exists for the current theme;
    // otherwise the button gets a plain blue background.
    const bool hasImages = !themes.imageWithImageName(QStringLiteral("btu_cancel")).isNull();
    const QString theme = themes.theme();
    m_backButton->setStyleSheet(
        hasImages ? QStringLiteral("QPushButton { color: white; border: none;"
                                   " border-image: url(\"%1\"); }"
                                   "QPushButton:pressed { border-image: url(\"%2\"); }")
                        .arg(AppPaths::bundleFile(QStringLiteral("resource/%1/btu_cancel@2x.png").arg(theme)),
                             AppPaths::bundleFile(QStringLiteral("resource/%1/btu_cancel_select@2x.png").arg(theme)))
                  : QStringLiteral("QPushButton { color: white; border: none; background: rgb(30,124,232); }"));
    connect(m_backButton, &QPushButton::clicked, this, [] {
        NotificationCenter::defaultCenter().postNotificationName(
            QLatin1String(AccountNotifications::kBackButtonClicked));
    });

    setAutoFillBackground(true);
    QPalette palette = this->palette();
    // The background is light green only under the kNetGreen theme and white otherwise;
    // setAutoFillBackground makes the palette's Window colour actually paint.
    palette.setColor(QPalette::Window,
                     theme == QLatin1String(ThemeManager::kNetGreen) ? QColor(232, 246, 247) : QColor(Qt::white));
    setPalette(palette);
}
