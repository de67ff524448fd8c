/*
 * A bottom panel whose button grid is laid out again each time a button is added and again on
 * show. Every way of closing it ends in hide: the close button, a button's action, or a downward
 * drag. hide acts once. It hides the panel at once, then on the next event-loop turn it posts the
 * close notification and deletes the panel. m_closed makes taps that arrive in between do nothing.
 */
#include "KZShareActivityView.h"

#include "AccountNotifications.h"
#include "KitFont.h"
#include "NotificationCenter.h"
#include "ShareViewProtocalDelegate.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

namespace {

// Heights of the title strip, of each button row and of the close button; a one-row panel is 40 +
// 86 + 44 = 170 tall.
constexpr int kTitleHeight = 40;
constexpr int kRowHeight = 86;
constexpr int kCloseHeight = 44;
constexpr int kIconSide = 46;
// A drag this far down closes the panel.
constexpr int kSwipeDistance = 40;

using KitFont::helvetica;

} // namespace

KZShareActivityView::KZShareActivityView(const QString &title, QWidget *parent, int perLine)
    : QWidget(parent), m_perLine(qMax(1, perLine))
{
    setObjectName(QStringLiteral("shareActivityView"));
    m_title = new QLabel(title, this);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(helvetica(15));
    m_title->setStyleSheet(QStringLiteral("color: rgb(51,51,51);"));
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("shareCloseButton"));
    m_close->setText(QStringLiteral("取消"));
    m_close->setFont(helvetica(16));
    m_close->setAutoRaise(true);
    m_close->setStyleSheet(QStringLiteral("QToolButton { color: rgb(51,51,51); background: white; border: none;"
                                          " border-top: 1px solid rgb(221,221,221); }"
                                          "QToolButton:pressed { background: rgb(238,238,238); }"));
    connect(m_close, &QToolButton::clicked, this, &KZShareActivityView::hide);
    // The base hide is called rather than this class's own, so the starting hidden state neither
    // marks the panel closed nor schedules its deletion.
    QWidget::hide();
}

void KZShareActivityView::addButton(const QString &text, const QIcon &image, std::function<void()> action)
{
    auto *button = new QToolButton(this);
    button->setObjectName(QStringLiteral("shareButton%1").arg(m_buttons.size()));
    button->setText(text);
    button->setIcon(image);
    button->setIconSize(QSize(kIconSide, kIconSide));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setFont(helvetica(10));
    button->setAutoRaise(true);
    button->setStyleSheet(QStringLiteral("QToolButton { color: rgb(51,51,51); border: none; }"));
    connect(button, &QToolButton::clicked, this, [this, action = std::move(action)] {
        // A tap that lands after the panel closed, before the deferred deletion, runs no action.
        if (m_closed)
            return;
        if (action)
            action();
        hide();
    });
    m_buttons.append(button);
    layoutPanel();
}

void KZShareActivityView::layoutPanel()
{
    QWidget *host = parentWidget();
    const int width = host ? host->width() : 320;
    // Rows round up and there is always at least one: 6 buttons at 6 per row make 1 row, 7 make 2,
    // 0 make 1.
    const int lines = qMax(1, int((m_buttons.size() + m_perLine - 1) / m_perLine));
    const int height = kTitleHeight + lines * kRowHeight + kCloseHeight;
    // The panel sits flush with its parent's bottom edge. Without a parent it is placed at y 0 and
    // is 320 wide.
    setGeometry(0, (host ? host->height() : height) - height, width, height);
    m_title->setGeometry(0, 0, width, kTitleHeight);
    // Integer division leaves the remainder empty at the right: 320 wide at 6 per row gives
    // 53-pixel cells and 2 pixels spare.
    const int cell = width / m_perLine;
    for (int i = 0; i < m_buttons.size(); ++i) {
        const int line = i / m_perLine;
        const int column = i % m_perLine;
        m_buttons[i]->setGeometry(column * cell, kTitleHeight + line * kRowHeight, cell, kRowHeight - 6);
    }
    m_close->setGeometry(0, height - kCloseHeight, width, kCloseHeight);
}

void KZShareActivityView::show()
{
    layoutPanel();
    QWidget::show();
    raise();
}

void KZShareActivityView::hide()
{
    // A second call, such as a button's action followed by its own hide, returns here, so the
    // notification is posted once and the panel is deleted once.
    if (m_closed)
        return;
    m_closed = true;
    QWidget::hide();
    // Told once the tap that closed it has finished.
    QTimer::singleShot(0, this, [this] {
        NotificationCenter::defaultCenter().postNotificationName(
            QLatin1String(AccountNotifications::kCloseButtonClicked));
        deleteLater();
    });
}

void KZShareActivityView::mousePressEvent(QMouseEvent *event)
{
    m_pressY = int(event->position().y());
    QWidget::mousePressEvent(event);
}

void KZShareActivityView::mouseReleaseEvent(QMouseEvent *event)
{
    // A release at least 40 pixels below the press closes the panel. A release with no recorded
    // press (-1) does nothing.
    if (m_pressY >= 0 && int(event->position().y()) - m_pressY >= kSwipeDistance)
        hide();
    m_pressY = -1;
    QWidget::mouseReleaseEvent(event);
}

void KZShareActivityView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(246, 246, 246));
}
