/*
 * Builds the account pages' line edit: a frameless, transparent QLineEdit with a painted underline
 * and its own clear button. textRectForBounds and clearButtonRectForBounds define the layout.
 * layoutInside applies them as text margins and as the button's geometry at construction, on
 * resize and whenever isMainWidth changes. The button shows only while the field has focus and
 * holds text; clicking it clears the field and emits textEdited with an empty string.
 */
#include "KZCustomTextField.h"

#include "KitFont.h"

#include <QFocusEvent>
#include <QPainter>
#include <QToolButton>

namespace {

// A round grey cross, the look of the phone's clear button.
QIcon clearIcon()
{
    // 40×40 pixels at device ratio 2 make a 20×20 logical icon, which matches the clear button's
    // icon size; the drawing coordinates below are logical.
    QPixmap pixmap(40, 40);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(178, 178, 178));
    painter.drawEllipse(QRectF(2, 2, 16, 16));
    painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(7, 7), QPointF(13, 13));
    painter.drawLine(QPointF(13, 7), QPointF(7, 13));
    return QIcon(pixmap);
}

// The hairline under the field; painted by itself, so no style sheet hides it.
class FieldLine : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(204, 204, 204)); }
};

} // namespace

KZCustomTextField::KZCustomTextField(const QRect &frame, QWidget *parent) : QLineEdit(parent)
{
    setGeometry(frame);
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));

    // Placed from the frame given now; it does not follow later frame changes.
    m_line = new FieldLine(this);
    m_line->setObjectName(QStringLiteral("fieldLine"));
    m_line->setGeometry(0, frame.height() - 1, frame.width(), 1);

    QFont font = KitFont::helvetica(16);
    setFont(font);

    m_clearButton = new QToolButton(this);
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    m_clearButton->setIcon(clearIcon());
    m_clearButton->setIconSize(QSize(20, 20));
    m_clearButton->setAutoRaise(true);
    m_clearButton->setCursor(Qt::ArrowCursor);
    m_clearButton->setFocusPolicy(Qt::NoFocus);
    m_clearButton->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(m_clearButton, &QToolButton::clicked, this, [this] {
        clear();
        // clear() on its own emits only textChanged. textEdited is emitted by hand so that
        // listeners for user edits also see the clearing.
        emit textEdited(QString());
    });
    connect(this, &QLineEdit::textChanged, this, &KZCustomTextField::updateClearButton);
    layoutInside();
    updateClearButton();
}

void KZCustomTextField::setIsMainWidth(bool isMainWidth)
{
    m_isMainWidth = isMainWidth;
    layoutInside();
}

QRect KZCustomTextField::textRectForBounds(const QRect &bounds) const
{
    // Example: bounds of 0,0 300×44 put the text at x 12 with width 250 and height 40.
    // layoutInside turns that into margins of 12 left, 0 top, 38 right and 4 bottom.
    return QRect(bounds.x() + 12, bounds.y(), bounds.width() - 50, bounds.height() - 4);
}

QRect KZCustomTextField::clearButtonRectForBounds(const QRect &bounds) const
{
    // In a full-width field the button sits 40 from the right edge; otherwise it sits 130 from it,
    // which leaves room for a neighbouring button. Either way its top is 12 below the bounds' top.
    const int x = m_isMainWidth ? bounds.width() - 40 : bounds.width() - 130;
    return QRect(x, bounds.y() + 12, 20, 20);
}

void KZCustomTextField::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    layoutInside();
}

void KZCustomTextField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // Focus changes alter the button's visibility, so it is updated on both focus in and focus
    // out.
    updateClearButton();
}

void KZCustomTextField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    updateClearButton();
}

void KZCustomTextField::layoutInside()
{
    const QRect bounds = rect();
    const QRect text = textRectForBounds(bounds);
    setTextMargins(text.left() - bounds.left(), text.top() - bounds.top(), bounds.right() - text.right(),
                   bounds.bottom() - text.bottom());
    m_clearButton->setGeometry(clearButtonRectForBounds(bounds));
}

void KZCustomTextField::updateClearButton()
{
    // Shown while editing, as long as there is something to clear.
    m_clearButton->setVisible(hasFocus() && !text().isEmpty());
}
