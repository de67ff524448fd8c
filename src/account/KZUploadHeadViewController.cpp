/*
 * Runs the avatar step of a registration. viewDidLoad builds the back item, the avatar button, the
 * submit button and the chooser, then adds the skip item and applies the theme. A crop from the
 * chooser lands in setAvatar, which keeps the JPEG bytes in m_data for the upload and shows the
 * picture on the avatar button. submitBtnClip sends m_data one request at a time, guarded by
 * m_uploading, and on success stores the avatar and posts the head-change notification. Leaving by
 * skip, or by a confirmed back, cuts the navigation stack down to the first login page.
 */
#include "KZUploadHeadViewController.h"

#include "AccountNotifications.h"
#include "AlertView.h"
#include "BarButtonItem.h"
#include "GlobalData.h"
#include "KZAvatarChooser.h"
#include "KZAvatarStore.h"
#include "KZHttpRequest.h"
#include "KZLoginViewController.h"
#include "KitFont.h"
#include "KitImage.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "NotificationCenter.h"
#include "ThemeManager.h"

#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

namespace {

const QString kRegisterTitle = QStringLiteral("注册");
const QString kSkip = QStringLiteral("跳过");
const QString kUploadNext = QStringLiteral("下一步");

} // namespace

KZUploadHeadViewController::KZUploadHeadViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("uploadHeadPage"));
}

KZUploadHeadViewController::~KZUploadHeadViewController() = default;

QRectF KZUploadHeadViewController::headIconFrame(qreal screenWidth)
{
    // The side is a third of the width, capped at 180, and it is also used as the x offset. For a
    // width of 375 the side is 125, and the square spans x 125 to 250 at y 89, centred.
    const qreal side = std::min<qreal>(screenWidth / 3, 180);
    return {side, 89, side, side};
}

void KZUploadHeadViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    // configUI runs before the theme colours because setUIColorForTheme recolours m_submitBtn only
    // when that button already exists.
    configUI();
    // "跳过" on the right.
    auto *skip = new QPushButton(kSkip);
    skip->setObjectName(QStringLiteral("skipButton"));
    skip->setFixedSize(50, 25);
    skip->setFlat(true);
    skip->setCursor(Qt::PointingHandCursor);
    skip->setFont(KitFont::helvetica(14));
    skip->setStyleSheet(QStringLiteral("QPushButton { color: rgb(131, 131, 131); border: none; background: "
                                       "transparent; }"));
    auto *item = new BarButtonItem(skip, navigationItem());
    connect(item, &BarButtonItem::triggered, this, &KZUploadHeadViewController::rightbarBtnClick);
    navigationItem()->setRightBarButtonItem(item);
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

void KZUploadHeadViewController::configUI()
{
    QPixmap backImage = KitImage::imageNamed(QStringLiteral("back"));
    // Falls back to the theme's nav_back image when no back image is found.
    if (backImage.isNull())
        backImage = ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("nav_back"));
    auto *backItem = new BarButtonItem(backImage, navigationItem());
    connect(backItem, &BarButtonItem::triggered, this, &KZUploadHeadViewController::back);
    navigationItem()->setLeftBarButtonItem(backItem);
    if (myNavTitle())
        myNavTitle()->setText(kRegisterTitle);

    const QRectF frame = headIconFrame(MainWindow::kWidth);
    m_headIconView = new KZImageButton(this);
    m_headIconView->setObjectName(QStringLiteral("headIconView"));
    m_headIconView->setGeometry(frame.toRect());
    m_headIconView->setBackgroundImage(KitImage::imageNamed(QStringLiteral("selectPhoto_pre")),
                                       KitImage::imageNamed(QStringLiteral("selectPhoto")));
    connect(m_headIconView, &QAbstractButton::clicked, this, &KZUploadHeadViewController::slectImgForhead);

    ThemeManager &themes = ThemeManager::sharedInstance();
    m_submitBtn = new KZImageButton(this);
    m_submitBtn->setObjectName(QStringLiteral("submitBtn"));
    // The button sits 30 below the avatar's bottom edge (y plus side, for a QRectF) and spans the
    // window width less 16 on each side.
    m_submitBtn->setGeometry(QRectF(16, frame.bottom() + 30, MainWindow::kWidth - 32, 43).toRect());
    m_submitBtn->setText(kUploadNext);
    QFont font = KitFont::helvetica(16);
    m_submitBtn->setFont(font);
    m_submitBtn->setCornerRadius(5);
    m_submitBtn->setBackgroundImage(themes.imageWithImageName(QStringLiteral("setting_large_default")),
                                    themes.imageWithImageName(QStringLiteral("setting_large_focus")));
    connect(m_submitBtn, &QAbstractButton::clicked, this, &KZUploadHeadViewController::submitBtnClip);

    // The chooser's callback may come after the page is gone; in that case the QPointer drops the
    // crop.
    QPointer<KZUploadHeadViewController> self(this);
    m_chooser = new KZAvatarChooser(this, [self](const KZAvatarPipeline::Compressed &avatar) {
        if (self)
            self->setAvatar(avatar.jpeg, avatar.picture);
    });
}

void KZUploadHeadViewController::setUIColorForTheme(const QString &theme)
{
    const bool green = theme == QLatin1String(ThemeManager::kNetGreen);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, green ? QColor(232, 246, 247) : QColor(Qt::white));
    setPalette(palette);
    if (m_submitBtn)
        m_submitBtn->setTitleColour(green ? QColor(232, 246, 247) : QColor(Qt::white));
}

void KZUploadHeadViewController::slectImgForhead()
{
    if (m_chooser)
        m_chooser->showSheet();
}

void KZUploadHeadViewController::setAvatar(const QByteArray &jpeg, const QImage &picture)
{
    m_data = jpeg;
    m_shownAvatar = picture;
    if (m_headIconView)
        m_headIconView->setBackgroundImage(QPixmap::fromImage(picture),
                                           KitImage::imageNamed(QStringLiteral("selectPhoto")));
}

void KZUploadHeadViewController::submitBtnClip()
{
    // With no crop yet, an alert asks for one and nothing is sent.
    if (m_data.isEmpty()) {
        (new AlertView(QString(), QStringLiteral("你上传的头像不能为空"), QStringLiteral("确定")))->show();
        return;
    }
    // A tap while a request is outstanding is ignored, so only one upload runs at a time.
    if (m_uploading)
        return;
    m_uploading = true;
    showMBHudAndWithMsg();
    // The bytes are copied so that the stored avatar is exactly what was sent, even if a new crop
    // arrives during the upload.
    const QByteArray jpeg = m_data;
    QPointer<KZUploadHeadViewController> self(this);
    KZHttpRequest::uploadHeadIconWithBlock(
        [self, jpeg](const KZCompletionInfo &, bool ok) {
            if (!self)
                return;
            // The flag is cleared before the result is checked, so either outcome allows another
            // tap.
            self->m_uploading = false;
            self->stopMBHudAndWithMsg();
            if (!ok) {
                // The data stays: "下一步" can be tapped again.
                self->showMBHudAWhile(QStringLiteral("上传头像失败"));
                return;
            }
            // On success the page stays where it is; only the stored avatar and the notification
            // change.
            KZAvatarStore::storeAvatar(jpeg);
            NotificationCenter::defaultCenter().postNotificationName(
                QLatin1String(AccountNotifications::kHeadChangeSuccess));
        },
        QStringLiteral("extuser/uploadUserHead.do"), jpeg,
        QJsonObject{{QStringLiteral("userId"), GlobalData::shareInstance().loginSucId}});
}

void KZUploadHeadViewController::back()
{
    auto *question =
        new AlertView(QString(), QString::fromUtf8(kLeaveQuestion), QStringLiteral("取消"), {QStringLiteral("确定")});
    QPointer<KZUploadHeadViewController> self(this);
    connect(question, &AlertView::clickedButtonAtIndex, this, [self](int index) {
        // Only the second button, 确定, leaves the page; 取消 and any other index keep it.
        if (self && index == 1)
            self->popToLoginPage();
    });
    question->show();
}

void KZUploadHeadViewController::rightbarBtnClick()
{
    popToLoginPage();
}

void KZUploadHeadViewController::popToLoginPage()
{
    NavigationController *stack = navigationController();
    if (!stack)
        return;
    QList<ViewController *> pages = stack->viewControllers();
    for (qsizetype i = 0; i < pages.size(); ++i) {
        if (qobject_cast<KZLoginViewController *>(pages.at(i))) {
            // Keeps the stack up to and including the first login page counted from the root,
            // drops every page above it, and animates the change.
            pages.resize(i + 1);
            stack->setViewControllers(pages, true);
            return;
        }
    }
}
