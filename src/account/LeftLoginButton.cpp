/*
 * Builds a bar item from a 30 by 30 avatar label and a greeting label beside it, both watched by
 * this widget's event filter. setUserName reads the login state to choose the picture, the
 * greeting and whether the greeting takes taps. The filter turns a left-button release on either
 * label into the stored action. Theme changes only recolour the greeting.
 */
#include "LeftLoginButton.h"

#include "GlobalData.h"
#include "KitFont.h"
#include "KitImage.h"

#include <QLabel>
#include <QMouseEvent>

namespace {

const QString kWelcomeUser = QStringLiteral("欢迎您,%1");
const QString kWelcomeGuest = QStringLiteral("欢迎您,请登录");
const QString kDefaultHead = QStringLiteral("myHeaderImg");

// Shared by the constructor and the theme method, so both set the same palette role.
void setLabelColour(QLabel *label, const QColor &colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

LeftLoginButton::LeftLoginButton(const QRect &frame, std::function<void()> action, QWidget *parent)
    : QWidget(parent), m_action(std::move(action))
{
    setObjectName(QStringLiteral("leftLoginButton"));
    setGeometry(frame);

    m_userIcon = new QLabel(this);
    m_userIcon->setObjectName(QStringLiteral("userIcon"));
    m_userIcon->setGeometry(0, 0, 30, 30);
    m_userIcon->setScaledContents(true);
    // The labels have no handlers of their own; this filter is what makes them tappable.
    m_userIcon->installEventFilter(this);

    m_userlabel = new QLabel(this);
    m_userlabel->setObjectName(QStringLiteral("userlabel"));
    m_userlabel->setGeometry(35, 3, 250, 27);
    QFont font = KitFont::helvetica(14);
    m_userlabel->setFont(font);
    m_userlabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The same blue that the theme method falls back to for unknown keys.
    setLabelColour(m_userlabel, QColor(76, 143, 224));
    m_userlabel->installEventFilter(this);
}

void LeftLoginButton::setUserName(const QString &name, const QByteArray &headIcon)
{
    QPixmap head;
    // The global session state decides. With nobody logged in, the name and picture passed in are
    // ignored.
    if (GlobalData::shareInstance().isLogin) {
        if (!headIcon.isNull())
            head.loadFromData(headIcon);
        // Covers both null data and bytes that fail to decode.
        if (head.isNull())
            head = KitImage::imageNamed(kDefaultHead);
        m_userlabel->setText(kWelcomeUser.arg(name));
        m_labelTaps = false;
    } else {
        head = KitImage::imageNamed(kDefaultHead);
        m_userlabel->setText(kWelcomeGuest);
        m_labelTaps = true;
    }
    m_userIcon->setPixmap(head);
}

void LeftLoginButton::setUIColorForTheme(const QString &themeKey)
{
    if (themeKey == QLatin1String("Net_Green"))
        setLabelColour(m_userlabel, QColor(232, 246, 247));
    else if (themeKey == QLatin1String("White_Green"))
        setLabelColour(m_userlabel, QColor(11, 126, 129));
    else
        setLabelColour(m_userlabel, QColor(76, 143, 224));
}

bool LeftLoginButton::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // The avatar always answers; the greeting only while nobody is logged in.
        const bool taps = watched == m_userIcon || (watched == m_userlabel && m_labelTaps);
        // A handled release returns true. A greeting release while taps are off, or any release
        // with no action, goes on to the base filter.
        if (taps && m_action) {
            m_action();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
