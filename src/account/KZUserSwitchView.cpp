/*
 * Shows a dimmed full-frame overlay with a bottom sheet that lists the stored users: one themed
 * button per user plus a cancel button. geometryFor lays out the sheet and its rows from the user
 * count. viewMoreDidUser builds them from UserInfoOperations and, when there are no users, only
 * shows an alert. Tapping a user writes that row's ids into GlobalData, posts the account-switch
 * notification and closes the overlay; cancel, or a release outside the buttons, just closes it.
 * Closing detaches the view and deletes it later.
 */
#include "KZUserSwitchView.h"

#include "AlertView.h"
#include "GlobalData.h"
#include "KZAccountUi.h"
#include "KitImage.h"
#include "MainWindow.h"
#include "NotificationCenter.h"
#include "SessionNotifications.h"
#include "ThemeManager.h"
#include "UserInfoOperations.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

using namespace KZAccountUi;

namespace {

// A button drawn on a themed image for its normal and pressed states.
class ImageButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    QPixmap normal;
    QPixmap down;
    QColor fill = Qt::transparent;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), fill);
        // The pressed image is used only while the button is down and a pressed image was set;
        // otherwise the normal image is drawn.
        const QPixmap &image = isDown() && !down.isNull() ? down : normal;
        if (!image.isNull())
            painter.drawPixmap(rect(), image);
        painter.setPen(Qt::black);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};
} // namespace

KZUserSwitchView::KZUserSwitchView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("userSwitchView"));
    setGeometry(frame);
    viewMoreDidUser();
    setUIColorForTheme(currentThemeKey());
}

KZUserSwitchView::~KZUserSwitchView() = default;

KZUserSwitchView::Geometry KZUserSwitchView::geometryFor(int count, int screenWidth, int screenHeight)
{
    Geometry geometry;
    // Each row takes kRowPitch, plus 90 for the caption and the cancel button. For 2 users the
    // sheet is 2·kRowPitch+90 tall at the bottom of the screen, with rows at y 25 and kRowPitch+25
    // and cancel at 2·kRowPitch+35.
    const int height = count * kRowPitch + 90;
    geometry.sheet = QRect(0, screenHeight - height, screenWidth, height);
    for (int i = 0; i < count; ++i)
        geometry.buttons.append(QRect(10, i * kRowPitch + 25, screenWidth - 20, 40));
    geometry.cancel = QRect(10, count * kRowPitch + 35, screenWidth - 20, 40);
    return geometry;
}

void KZUserSwitchView::viewMoreDidUser()
{
    m_buttomView = new QWidget(this);
    m_buttomView->setObjectName(QStringLiteral("buttomView"));
    // The sheet stays hidden until its buttons are built; with no users it is never shown.
    m_buttomView->hide();
    auto *label = new QLabel(QStringLiteral("户号切换,随时查看绑定的户号信息。"), m_buttomView);
    label->setGeometry(10, 5, 200, 20);
    label->setFont(helvetica(12));

    m_userArray = UserInfoOperations::queryAllUserInfo();
    const int n = int(m_userArray.size());
    if (n == 0) {
        auto *alert =
            new AlertView(QStringLiteral("温馨提示"), QStringLiteral("没有绑定任何用户"), QStringLiteral("确定"));
        alert->show();
        return;
    }
    // 40% black, which is alpha 102, painted over the whole view behind the sheet.
    m_dimming = QColor(0, 0, 0, qRound(0.4 * 255));
    const Geometry geometry = geometryFor(n, W, H);
    m_buttomView->setGeometry(geometry.sheet);
    for (int i = 0; i < n; ++i) {
        const UserInfoModel &user = *m_userArray.at(i);
        auto *button = new ImageButton(user.userName, m_buttomView);
        button->setObjectName(QStringLiteral("userBtn%1").arg(i));
        button->setGeometry(geometry.buttons.at(i));
        // The default user's row uses the changeUser_1 images, and every other row uses
        // changeUser_2.
        button->normal = themed(user.isDefault ? QStringLiteral("changeUser_1") : QStringLiteral("changeUser_2"));
        button->down =
            themed(user.isDefault ? QStringLiteral("changeUser_1_down") : QStringLiteral("changeUser_2_down"));
        // Each button captures its own index, which is looked up in m_userArray when it is
        // clicked.
        connect(button, &QPushButton::clicked, this, [this, i] { userBtnClip(i); });
        m_userButtons.append(button);
    }
    auto *cancel = new ImageButton(QStringLiteral("取消"), m_buttomView);
    cancel->setObjectName(QStringLiteral("cancalBtn"));
    cancel->setGeometry(geometry.cancel);
    cancel->fill = Qt::white;
    connect(cancel, &QPushButton::clicked, this, &KZUserSwitchView::cancalClip);
    m_cancalBtn = cancel;
    m_buttomView->show();
}

void KZUserSwitchView::setUIColorForTheme(const QString &themeKey)
{
    const bool green = themeKey == QLatin1String(ThemeManager::kNetGreen);
    setBackgroundColour(m_buttomView, green ? QColor(11, 126, 129) : QColor(Qt::white));
    if (auto *cancel = static_cast<ImageButton *>(m_cancalBtn)) {
        cancel->normal = themed(green ? QStringLiteral("changeUser_1") : QStringLiteral("changeUser_3"));
        cancel->down = themed(green ? QStringLiteral("changeUser_1_down") : QStringLiteral("changeUser_3_down"));
        cancel->update();
    }
}

void KZUserSwitchView::userBtnClip(int index)
{
    if (index < 0 || index >= m_userArray.size())
        return;
    // The tapped row decides, not its title: two numbers may share a name.
    GlobalData &state = GlobalData::shareInstance();
    for (int i = 0; i < m_userArray.size(); ++i) {
        UserInfoModel &user = *m_userArray[i];
        if (i == index) {
            state.publicUserId = user.userId;
            state.bindAccountType = user.aType;
        } else {
            // Every other row loses its default mark; the tapped row's own isDefault is left as it
            // was.
            user.isDefault = false;
        }
    }
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(SessionNotifications::kAccountSwitch));
    removeFromSuperview();
}

void KZUserSwitchView::cancalClip()
{
    removeFromSuperview();
}

void KZUserSwitchView::removeFromSuperview()
{
    hide();
    setParent(nullptr);
    // Deletion waits for the event loop, so the view is not destroyed while its own button's click
    // handler is still running.
    deleteLater();
}

void KZUserSwitchView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_dimming);
}

void KZUserSwitchView::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press keeps it from propagating on to the parent page.
    event->accept();
}

void KZUserSwitchView::mouseReleaseEvent(QMouseEvent *event)
{
    // A touch that ends outside the buttons closes the sheet.
    event->accept();
    removeFromSuperview();
}
