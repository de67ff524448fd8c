/*
 * Builds the personal information page inside a scroll area: an avatar row, an account row and a
 * mobile row, placed by hand on a fixed-width content widget. Tapping the avatar row opens the
 * chooser's source sheet, but only while logged in. The chooser hands back a JPEG and a picture,
 * which uploadHeadImageRequest sends to the platform. Only a successful answer changes the shown
 * avatar, stores the JPEG and posts the head-change notification. The callbacks hold a QPointer to
 * the page, so an answer that arrives after the page is gone does nothing.
 */
#include "KZPersonnalViewController.h"

#include "AccountNotifications.h"
#include "AlertView.h"
#include "BarButtonItem.h"
#include "GlobalData.h"
#include "KZAvatarChooser.h"
#include "KZAvatarStore.h"
#include "KZHttpRequest.h"
#include "KitFont.h"
#include "KitImage.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NavigationItem.h"
#include "NotificationCenter.h"
#include "StringUtility.h"
#include "ThemeManager.h"
#include "UserInfoOperations.h"

#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QString kPersonalTitle = QStringLiteral("个人信息");

// A white row with the field's name and its value.
class PersonalRow : public QWidget {
public:
    // Rows span the full main window width and are white. The name label sits at x 10, and the
    // right-aligned value label ends 30 points from the right edge.
    PersonalRow(const QString &name, int height, QWidget *parent) : QWidget(parent)
    {
        const int width = MainWindow::kWidth;
        resize(width, height);
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, Qt::white);
        setPalette(palette);
        // Names of two and three characters start at one edge.
        describeLab = label(QRect(10, 15, 80, 20), Qt::AlignLeft | Qt::AlignVCenter);
        describeLab->setText(name);
        nameLab = label(QRect(90, 15, width - 120, 20), Qt::AlignRight | Qt::AlignVCenter);
    }

    std::function<void()> tapped;
    QLabel *describeLab;
    QLabel *nameLab;

protected:
    // A tap counts on release, and only when the release is still inside the row, so a press
    // dragged off the row does nothing.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (tapped && rect().contains(event->position().toPoint()))
            tapped();
    }

private:
    QLabel *label(const QRect &frame, Qt::Alignment alignment)
    {
        auto *made = new QLabel(this);
        made->setGeometry(frame);
        made->setAlignment(alignment);
        QFont font = KitFont::helvetica(14);
        made->setFont(font);
        made->setStyleSheet(QStringLiteral("color: rgb(51, 51, 51); background: transparent;"));
        return made;
    }
};

} // namespace

KZPersonnalViewController::KZPersonnalViewController(QWidget *parent) : KZBaseViewController(parent)
{
    setObjectName(QStringLiteral("personalPage"));
}

KZPersonnalViewController::~KZPersonnalViewController() = default;

void KZPersonnalViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
    initNewUI();
}

// Returns empty text when logged out. Kinds 5, 4 and 6 show the deciphered user name after a
// provider prefix; any other kind shows the deciphered last user id instead.
QString KZPersonnalViewController::accountText() const
{
    if (!GlobalData::shareInstance().isLogin)
        return {};
    const QString kind = KZAvatarStore::loginType();
    const QString nickName = KZAvatarStore::decipheredDefault(QLatin1String(KZAvatarStore::kLoginUserName));
    if (kind == QLatin1String("5"))
        return QStringLiteral("(QQ) %1").arg(nickName);
    if (kind == QLatin1String("4"))
        return QStringLiteral("(微信) %1").arg(nickName);
    if (kind == QLatin1String("6"))
        return QStringLiteral("(微博) %1").arg(nickName);
    return KZAvatarStore::decipheredDefault(QLatin1String(KZAvatarStore::kLastUserId));
}

// A phone login shows the name code itself as the number. Otherwise the stored user record for
// that code supplies the mobile number; a missing record or a blank number shows the bind prompt
// instead.
QString KZPersonnalViewController::mobileText() const
{
    const QString nameCode = GlobalData::shareInstance().nameCode;
    if (KZAvatarStore::isPhoneLogin())
        return nameCode;
    const UserInfoOperations::Record user = UserInfoOperations::selectUserInfo(nameCode);
    if (!user || StringUtility::isBlankString(user->mobile))
        return QString::fromUtf8(kToBind);
    return user->mobile;
}

void KZPersonnalViewController::initNewUI()
{
    if (myNavTitle())
        myNavTitle()->setText(kPersonalTitle);
    QPixmap backImage = KitImage::imageNamed(QStringLiteral("back"));
    if (backImage.isNull())
        backImage = ThemeManager::sharedInstance().imageWithImageName(QStringLiteral("nav_back"));
    auto *back = new BarButtonItem(backImage, navigationItem());
    connect(back, &BarButtonItem::triggered, this, &KZPersonnalViewController::backBarBtnClip);
    navigationItem()->setLeftBarButtonItem(back);

    m_otherTableView = new QScrollArea(this);
    m_otherTableView->setObjectName(QStringLiteral("personalTable"));
    m_otherTableView->setFrameShape(QFrame::NoFrame);
    m_otherTableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_otherTableView->setStyleSheet(QStringLiteral("QScrollArea#personalTable { background: rgb(244, 244, 244); }"));
    m_otherTableView->viewport()->setAutoFillBackground(true);
    QPalette grey = m_otherTableView->viewport()->palette();
    grey.setColor(QPalette::Window, QColor(244, 244, 244));
    m_otherTableView->viewport()->setPalette(grey);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_otherTableView);

    auto *content = new QWidget;
    content->setAttribute(Qt::WA_TranslucentBackground);
    const int width = MainWindow::kWidth;
    // Rows are placed by a running y: an 18-point top gap, the 75-high avatar row, an 18 gap, the
    // 50-high account row, another 18 gap and the 50-high mobile row. That gives a content height
    // of 18+75+18+50+18+50 = 229.
    int y = 18;
    auto *avatarRow = new PersonalRow(QStringLiteral("头像"), 75, content);
    avatarRow->setObjectName(QStringLiteral("personalAvatarRow"));
    avatarRow->move(0, y);
    // The avatar row is taller, so its name label moves down to 27.5, which centres it in the
    // 75-point row since (75-20)/2 = 27.5. toRect rounds it to whole points.
    avatarRow->describeLab->setGeometry(QRectF(10, 27.5, 80, 20).toRect());
    m_headImgView = new QLabel(avatarRow);
    m_headImgView->setObjectName(QStringLiteral("personalHeadImg"));
    m_headImgView->setGeometry(width - 75, 15, 45, 45);
    // The stored avatar bytes are decoded first. When there are none, or they do not decode, the
    // bundled default picture is shown.
    QImage stored;
    stored.loadFromData(KZAvatarStore::storedAvatar());
    if (stored.isNull())
        stored = KitImage::imageNamed(QStringLiteral("myHeaderImg")).toImage();
    showAvatar(stored);
    avatarRow->tapped = [this] {
        if (GlobalData::shareInstance().isLogin)
            showAvatarSheet();
    };
    avatarRow->setCursor(Qt::PointingHandCursor);
    y += 75 + 18;

    auto *accountRow = new PersonalRow(QStringLiteral("账号"), 50, content);
    accountRow->setObjectName(QStringLiteral("personalAccountRow"));
    accountRow->move(0, y);
    accountRow->nameLab->setText(accountText());
    m_accountValue = accountRow->nameLab;
    y += 50 + 18;

    auto *mobileRow = new PersonalRow(QStringLiteral("手机号"), 50, content);
    mobileRow->setObjectName(QStringLiteral("personalMobileRow"));
    mobileRow->move(0, y);
    mobileRow->nameLab->setText(mobileText());
    m_mobileValue = mobileRow->nameLab;
    y += 50;

    content->resize(width, y);
    m_otherTableView->setWidget(content);
    // The scroll area fills its widget; the gaps between groups show the table colour.
    content->setAutoFillBackground(false);

    // The chooser may deliver after the page is gone, so the callback checks the QPointer before
    // uploading.
    QPointer<KZPersonnalViewController> self(this);
    m_chooser = new KZAvatarChooser(this, [self](const KZAvatarPipeline::Compressed &avatar) {
        if (self)
            self->uploadHeadImageRequest(avatar.jpeg, avatar.picture);
    });
}

void KZPersonnalViewController::showAvatar(const QImage &picture)
{
    m_shownAvatar = picture;
    if (m_headImgView)
        m_headImgView->setPixmap(KZAvatarStore::roundedPixmap(picture, QSize(45, 45), 5));
}

void KZPersonnalViewController::showAvatarSheet()
{
    if (m_chooser)
        m_chooser->showSheet();
}

void KZPersonnalViewController::backBarBtnClip()
{
    if (NavigationController *stack = navigationController())
        stack->popViewController(true);
}

void KZPersonnalViewController::uploadHeadImageRequest(const QByteArray &jpeg, const QImage &picture)
{
    // An empty JPEG gets an alert and no request.
    if (jpeg.isEmpty()) {
        (new AlertView(QString(), QString::fromUtf8(kEmptyAvatar), QStringLiteral("确定")))->show();
        return;
    }
    // One upload at a time.
    if (m_uploading)
        return;
    // The flag is cleared only in the completion callback, so a second pick made before the answer
    // arrives is dropped, not queued.
    m_uploading = true;
    showMBHudAndWithMsg();
    QPointer<KZPersonnalViewController> self(this);
    // Sends the JPEG with the logged-in user id. On failure the old avatar stays and only a short
    // message is shown. On success the picture is shown, the JPEG is stored and the change is
    // announced, in that order.
    KZHttpRequest::uploadHeadIconWithBlock(
        [self, jpeg, picture](const KZCompletionInfo &, bool ok) {
            if (!self)
                return;
            self->m_uploading = false;
            self->stopMBHudAndWithMsg();
            if (!ok) {
                self->showMBHudAWhile(QString::fromUtf8(kUploadFailed));
                return;
            }
            self->showAvatar(picture);
            KZAvatarStore::storeAvatar(jpeg);
            NotificationCenter::defaultCenter().postNotificationName(
                QLatin1String(AccountNotifications::kHeadChangeSuccess));
        },
        QStringLiteral("extuser/uploadUserHead.do"), jpeg,
        QJsonObject{{QStringLiteral("userId"), GlobalData::shareInstance().loginSucId}});
}

// The green theme gives the light green page background; any other theme gives white.
void KZPersonnalViewController::setUIColorForTheme(const QString &theme)
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window,
                     theme == QLatin1String(ThemeManager::kNetGreen) ? QColor(232, 246, 247) : QColor(Qt::white));
    setPalette(palette);
}
