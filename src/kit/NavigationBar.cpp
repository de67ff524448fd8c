/*
 * Lays out and paints the navigation bar. The bar puts a centred title between a left and a right
 * widget; the title is either the bar's own label or a title view given by the page. setContent
 * picks the widgets, place reparents one into a slot and hides the one it replaces, and
 * layoutContent positions them. Layout runs again on resize, show, layout requests and tint
 * changes. The title's width comes from titleRoom, and any colour left invalid falls back to the
 * defaults below.
 */
#include "NavigationBar.h"

#include "BarButtonItem.h"
#include "NavigationItem.h"
#include "TitleLabel.h"

#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace {
const QColor kDefaultBar(248, 248, 248);
const QColor kDefaultTitle(0, 0, 0);
const QColor kDefaultTint(0, 122, 255);
const QColor kHairline(178, 178, 178);
// Gap between the bar's edge and a side item, and again between a side item and the title's room.
constexpr int kSideMargin = 8;

QSize widgetSize(const QWidget *widget)
{
    // A size set by the page wins over the widget's own wish.
    return widget->testAttribute(Qt::WA_Resized) ? widget->size() : widget->sizeHint();
}
} // namespace

NavigationBar::NavigationBar(QWidget *parent) : QWidget(parent), m_titleLabel(new QLabel(this))
{
    setObjectName(QStringLiteral("navigationBar"));
    m_titleLabel->setObjectName(QStringLiteral("navigationTitle"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    QFont font = m_titleLabel->font();
    font.setPixelSize(17);
    font.setBold(true);
    m_titleLabel->setFont(font);
    // An invalid colour makes setTitleColor give the label the default title colour while
    // titleColor() stays invalid.
    setTitleColor({});
}

void NavigationBar::setContent(NavigationItem *item, const QString &fallbackTitle, QWidget *backWidget)
{
    QWidget *titleView = item ? item->titleView() : nullptr;
    // The replaced title view is only hidden; it stays a child of the bar.
    if (m_titleView != titleView) {
        if (m_titleView)
            m_titleView->hide();
        m_titleView = titleView;
        if (titleView) {
            titleView->setParent(this);
            titleView->show();
        }
    }
    // The item's title wins only when it is non-empty: an item titled "" with fallback "Inbox"
    // shows "Inbox".
    const QString title = item && !item->title().isEmpty() ? item->title() : fallbackTitle;
    m_titleLabel->setText(title);
    // The label keeps its text even while hidden behind a title view.
    m_titleLabel->setVisible(!titleView);

    BarButtonItem *left = item ? item->leftBarButtonItem() : nullptr;
    BarButtonItem *right = item ? item->rightBarButtonItem() : nullptr;
    // A left item replaces the back widget; with neither, the left slot is emptied and its old
    // widget hidden.
    QWidget *leftWidget = left ? left->widget() : backWidget;
    QWidget *rightWidget = right ? right->widget() : nullptr;
    place(m_left, leftWidget);
    place(m_right, rightWidget);
    layoutContent();
}

void NavigationBar::place(QPointer<QWidget> &slot, QWidget *widget)
{
    // Placing the same widget again does nothing, so it is not tinted or shown twice.
    if (slot == widget)
        return;
    if (slot)
        slot->hide();
    slot = widget;
    if (widget) {
        widget->setParent(this);
        applyTint(widget);
        widget->show();
    }
}

void NavigationBar::applyTint(QWidget *widget) const
{
    // Only the bar's own buttons; a page's custom view keeps its colours.
    if (!qobject_cast<QToolButton *>(widget))
        return;
    if (widget->objectName() != QLatin1String("barButtonItem") &&
        widget->objectName() != QLatin1String("navigationBack"))
        return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::ButtonText, tintColor());
    widget->setPalette(palette);
    QFont font = widget->font();
    font.setPixelSize(16);
    widget->setFont(font);
    // Resizing to the new font lets widgetSize report the button's new width to the layout.
    widget->adjustSize();
}

QColor NavigationBar::tintColor() const
{
    return m_tintColor.isValid() ? m_tintColor : kDefaultTint;
}

void NavigationBar::setTintColor(const QColor &color)
{
    m_tintColor = color;
    for (QWidget *widget : {m_left.data(), m_right.data()}) {
        if (widget)
            applyTint(widget);
    }
    // Re-tinting resized the side buttons, so the title's room changes too.
    layoutContent();
}

void NavigationBar::setBarTintColor(const QColor &color)
{
    m_barTintColor = color;
    update();
}

void NavigationBar::setTitleColor(const QColor &color)
{
    m_titleColor = color;
    QPalette palette = m_titleLabel->palette();
    palette.setColor(QPalette::WindowText, color.isValid() ? color : kDefaultTitle);
    m_titleLabel->setPalette(palette);
}

QString NavigationBar::titleText() const
{
    if (m_titleView) {
        if (auto *label = qobject_cast<QLabel *>(m_titleView.data()))
            return label->text();
        // A title view that is not a QLabel has no text to report.
        return {};
    }
    return m_titleLabel->text();
}

QSize NavigationBar::sizeHint() const
{
    // A fixed width of 320, the same as the main window's width.
    return {320, kHeight};
}

void NavigationBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_barTintColor.isValid() ? m_barTintColor : kDefaultBar);
    // A half-pixel hairline along the bottom edge.
    painter.fillRect(QRectF(0, height() - 0.5, width(), 0.5), kHairline);
}

bool NavigationBar::event(QEvent *event)
{
    // A title view whose text changed asks for room again.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        layoutContent();
    return QWidget::event(event);
}

void NavigationBar::resizeEvent(QResizeEvent *)
{
    layoutContent();
}

int NavigationBar::titleRoom() const
{
    int leftEdge = kSideMargin;
    int rightEdge = width() - kSideMargin;
    if (m_left)
        leftEdge = kSideMargin + widgetSize(m_left).width() - 1 + kSideMargin;
    if (m_right)
        rightEdge = width() - kSideMargin - widgetSize(m_right).width() - kSideMargin;
    // The title stays centred, so it gets twice the smaller distance from the centre to either
    // side's edge. Example: width 320, a left item 50 wide and no right item give leftEdge 65 and
    // rightEdge 312. The two distances are 95 and 152, so the room is 190. A negative distance is
    // clamped to 0.
    return 2 * qMax(0, qMin(width() / 2 - leftEdge, rightEdge - width() / 2));
}

void NavigationBar::layoutContent()
{
    if (m_left) {
        const QSize size = widgetSize(m_left);
        // Side items keep their own size, sit against the side margins and are centred vertically.
        m_left->setGeometry(kSideMargin, (height() - size.height()) / 2, size.width(), size.height());
    }
    if (m_right) {
        const QSize size = widgetSize(m_right);
        m_right->setGeometry(width() - kSideMargin - size.width(), (height() - size.height()) / 2, size.width(),
                             size.height());
    }
    // The title stays centred on the bar; it only shrinks to keep clear of
    // the items on both sides.
    const int room = titleRoom();
    if (m_titleView) {
        const QSize size = widgetSize(m_titleView);
        // A page's title label takes the width its text needs, beyond the
        // page's size when the bar has room, rather than cutting it short.
        int wanted = size.width();
        if (qobject_cast<TitleLabel *>(m_titleView.data()))
            wanted = qMax(wanted, m_titleView->sizeHint().width());
        // Any title view is cut to the room.
        const int w = qMin(wanted, room);
        m_titleView->setGeometry((width() - w) / 2, (height() - size.height()) / 2, w, size.height());
    }
    // The label always spans the room and the full bar height, with its text centred in it.
    m_titleLabel->setGeometry(width() / 2 - room / 2, 0, room, height());
}
