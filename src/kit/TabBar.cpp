/*
 * Paints a bar split into equal cells. Each cell shows its item's image (the selected image when
 * the cell is selected and one is set), a title from the item or the fallback list, and a red
 * badge when the item has a badge value. Releasing the left button over a cell emits tapped() with
 * its index. Items are held through guarded pointers and each one's changed() repaints the bar. A
 * cell whose item is gone still gets its fallback title.
 */
#include "TabBar.h"

#include "KitFont.h"
#include "TabBarItem.h"

#include <QMouseEvent>
#include <QPainter>
#include <QtMath>

namespace {
const QColor kDefaultTabBar(248, 248, 248);
const QColor kDefaultTabTitle(146, 146, 146);
const QColor kDefaultSelectedTabTitle(0, 122, 255);
const QColor kTabBarHairline(178, 178, 178);
const QColor kBadge(255, 59, 48);
constexpr int kImageSide = 30;
constexpr int kTitleLine = 12;
constexpr int kTitleBottom = 2;
} // namespace

TabBar::TabBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("tabBar"));
}

void TabBar::setItems(const QList<TabBarItem *> &items, const QStringList &fallbackTitles)
{
    // Old items are disconnected from this bar only, so their other connections remain; items
    // already deleted are skipped.
    for (const QPointer<TabBarItem> &item : m_items) {
        if (item)
            item->disconnect(this);
    }
    m_items.clear();
    for (TabBarItem *item : items) {
        m_items.append(item);
        connect(item, &TabBarItem::changed, this, qOverload<>(&QWidget::update));
    }
    m_fallbackTitles = fallbackTitles;
    update();
}

void TabBar::setSelectedIndex(int index)
{
    // The index is not checked; a value outside the cells leaves no cell drawn as selected.
    m_selectedIndex = index;
    update();
}

QString TabBar::titleAt(int index) const
{
    if (index < 0 || index >= m_items.size())
        return {};
    const TabBarItem *item = m_items.at(index);
    if (item && !item->title().isEmpty())
        return item->title();
    // value() gives an empty string when the fallback list is shorter than the items.
    return m_fallbackTitles.value(index);
}

QRect TabBar::itemRect(int index) const
{
    if (index < 0 || index >= m_items.size())
        return {};
    // Integer division spreads the remainder: a bar 320 wide with 3 items gives cells 0–106,
    // 106–213 and 213–320, that is widths 106, 107 and 107.
    const int left = width() * index / m_items.size();
    const int right = width() * (index + 1) / m_items.size();
    return {left, 0, right - left, height()};
}

QRect TabBar::titleRect(int index) const
{
    const QRect cell = itemRect(index);
    if (cell.isNull())
        return {};
    // The line is at least 12 high and ends 2 above the bottom. With a height of 49 and a 12 line,
    // its top is at 35.
    const int line = qMax(kTitleLine, qCeil(KitFont::lineHeight(titleFont(), titleAt(index))));
    return {cell.left(), height() - kTitleBottom - line, cell.width(), line};
}

QFont TabBar::titleFont() const
{
    QFont titleFont = font();
    titleFont.setPixelSize(10);
    return titleFont;
}

void TabBar::setBarTintColor(const QColor &color)
{
    m_barTintColor = color;
    update();
}

void TabBar::setTitleColor(const QColor &color)
{
    m_titleColor = color;
    update();
}

QColor TabBar::titleColor() const
{
    // An invalid colour falls back to the default grey; the selected title colour below falls back
    // to blue.
    return m_titleColor.isValid() ? m_titleColor : kDefaultTabTitle;
}

void TabBar::setSelectedTitleColor(const QColor &color)
{
    m_selectedTitleColor = color;
    update();
}

QColor TabBar::selectedTitleColor() const
{
    return m_selectedTitleColor.isValid() ? m_selectedTitleColor : kDefaultSelectedTabTitle;
}

QSize TabBar::sizeHint() const
{
    return {320, kHeight};
}

void TabBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), m_barTintColor.isValid() ? m_barTintColor : kDefaultTabBar);
    // A half-pixel hairline along the top edge, softened by antialiasing.
    painter.fillRect(QRectF(0, 0, width(), 0.5), kTabBarHairline);

    const QFont titleFont = this->titleFont();
    QFont badgeFont = font();
    badgeFont.setPixelSize(12);
    for (int i = 0; i < m_items.size(); ++i) {
        const TabBarItem *item = m_items.at(i);
        const QRect cell = itemRect(i);
        const bool selected = i == m_selectedIndex;
        // The image box is 30 square, 4 from the top, and centred on the cell with a half-pixel
        // shift.
        const QRectF imageRect(cell.center().x() - kImageSide / 2.0 + 0.5, 4, kImageSide, kImageSide);
        if (item) {
            const QPixmap image = selected && !item->selectedImage().isNull() ? item->selectedImage() : item->image();
            if (!image.isNull()) {
                // Keep the image's own size when it fits, as the phone does.
                QSizeF size = image.deviceIndependentSize();
                // A 60×40 image is scaled into the box as 30×20, while a 20×20 image stays 20×20.
                size.scale(size.boundedTo(imageRect.size()), Qt::KeepAspectRatio);
                painter.drawPixmap(QRectF(imageRect.center() - QPointF(size.width() / 2, size.height() / 2), size),
                                   image, image.rect());
            }
        }
        painter.setFont(titleFont);
        painter.setPen(selected ? selectedTitleColor() : titleColor());
        painter.drawText(titleRect(i), Qt::AlignCenter, titleAt(i));

        const QString badge = item ? item->badgeValue() : QString();
        if (!badge.isEmpty()) {
            const QFontMetrics metrics(badgeFont);
            // The badge is at least 18 wide, or the text width plus 10; its radius of 9 on a
            // height of 18 gives round ends.
            const qreal w = qMax<qreal>(18, metrics.horizontalAdvance(badge) + 10);
            // The badge overlaps the image's right edge by 6 and sits 2 from the top.
            const QRectF badgeRect(imageRect.right() - 6, 2, w, 18);
            painter.setPen(Qt::NoPen);
            painter.setBrush(kBadge);
            painter.drawRoundedRect(badgeRect, 9, 9);
            painter.setFont(badgeFont);
            painter.setPen(Qt::white);
            painter.drawText(badgeRect, Qt::AlignCenter, badge);
        }
    }
}

void TabBar::mouseReleaseEvent(QMouseEvent *event)
{
    // Other buttons are ignored, and a release outside every cell emits nothing.
    if (event->button() != Qt::LeftButton)
        return;
    for (int i = 0; i < m_items.size(); ++i) {
        if (itemRect(i).contains(event->position().toPoint())) {
            emit tapped(i);
            return;
        }
    }
}
