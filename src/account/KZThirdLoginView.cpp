/*
 * Builds the provider-login row: a title, a 1-pixel line, and one tool button per action name laid
 * out as 80-point columns with equal gaps. Each button's click looks up its action name as a
 * method on the target at run time. A QPointer guards the target, so a destroyed target is
 * skipped. setUIColorForTheme recolours the title, the line and the buttons, and it needs the
 * widgets that initUIWithframe creates.
 */
#include "KZThirdLoginView.h"

#include "KitFont.h"
#include "KitImage.h"
#include "ThemeManager.h"

#include <QMetaObject>

namespace {

using KitFont::helvetica;

struct ButtonLook {
    const char *image;
    const char *title;
};
const ButtonLook kLooks[] = {
    {"weixin_log", "微信账号登录"},
    {"qq", "QQ账号登录"},
    {"weibo_log", "新浪微博登录"},
};

} // namespace

KZThirdLoginView::KZThirdLoginView(const QRect &frame, QObject *target, const QStringList &actions, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("thirdLoginView"));
    setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(frame);
    initUIWithframe(frame, target, actions);
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

void KZThirdLoginView::initUIWithframe(const QRect &frame, QObject *target, const QStringList &actions)
{
    const int w = frame.width();
    m_titleLabel = new QLabel(QStringLiteral("还可以选择以下方式登录"), this);
    m_titleLabel->setGeometry(16, 0, w - 32, 20);
    m_titleLabel->setFont(helvetica(12));
    m_lineView = new QWidget(this);
    m_lineView->setGeometry(0, m_titleLabel->geometry().bottom() + 1, w, 1);
    m_lineView->setAutoFillBackground(true);

    // Three 80-wide buttons take 240 of the width, and the rest splits into four equal gaps. For a
    // 320-wide frame, a is 20 and the buttons start at x 20, 120 and 220.
    const int a = (w - 240) / 4;
    // QRect::bottom is the last row inside the rect. The title at y 0 with height 20 gives 19, the
    // line sits at 20, so the buttons start at 26.
    const int top = m_lineView->geometry().bottom() + 1 + 5;
    for (int i = 0; i < actions.size(); ++i) {
        auto *button = new QToolButton(this);
        button->setObjectName(actions[i]);
        button->setGeometry(a + (a + 80) * i, top, 80, 100);
        button->setFont(helvetica(12));
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        // Actions past the third get a button with no icon and no title.
        if (i < int(std::size(kLooks))) {
            // The icon above its title.
            const QPixmap image = KitImage::imageNamed(QLatin1String(kLooks[i].image));
            button->setIcon(KitImage::icon(image));
            button->setIconSize(QSize(60, 60));
            button->setText(QString::fromUtf8(kLooks[i].title));
        }
        // The name is kept as Latin-1 bytes because invokeMethod takes the method name as a C
        // string; the method is called with no arguments.
        const QByteArray action = actions[i].toLatin1();
        QPointer<QObject> receiver(target);
        connect(button, &QToolButton::clicked, this, [receiver, action] {
            if (receiver)
                QMetaObject::invokeMethod(receiver, action.constData());
        });
        if (i == 0)
            m_weixinBtn = button;
        else if (i == 1)
            m_QQBtn = button;
        else if (i == 2)
            m_sinaBtn = button;
        m_buttons.append(button);
    }
}

void KZThirdLoginView::setUIColorForTheme(const QString &themeKey)
{
    const QColor colour =
        themeKey == QLatin1String(ThemeManager::kNetGreen) ? QColor(11, 126, 129) : QColor(51, 51, 51);
    QColor title = colour;
    title.setAlphaF(0.5);
    // The title gets half alpha through a stylesheet colour in ARGB hex. The line gets 30% alpha
    // through its palette, which autoFillBackground paints.
    m_titleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(title.name(QColor::HexArgb)));
    QColor line = colour;
    line.setAlphaF(0.3);
    QPalette palette = m_lineView->palette();
    palette.setColor(QPalette::Window, line);
    m_lineView->setPalette(palette);
    for (QToolButton *button : m_buttons) {
        // Icon over title: the title sits under the 60-point icon.
        button->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; background: transparent;"
                                             " }")
                                  .arg(colour.name()));
    }
}
