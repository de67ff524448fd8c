/*
 * Lays out one child widget per item in rows of kColumns equal squares and rebuilds them all when
 * the items change or a resize changes the side. Cells ignore the mouse; the strip maps press and
 * release to an index by position and emits when both land on one cell. One maker shared by every
 * strip builds the cells, storeCell while none is set.
 */
#include "KZExpressStripView.h"

#include "ExpressCollectionViewCell.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

const QColor kBorder(229, 229, 229);
constexpr qreal kBorderWidth = 0.5;

KZExpressStripView::CellMaker &cellMaker()
{
    // A function-local static, so setCellMaker changes the maker for every strip's next rebuild.
    static KZExpressStripView::CellMaker maker;
    return maker;
}

QWidget *storeCell(const std::optional<KZExpressAppModel> &data, const QRect &frame, QWidget *parent)
{
    auto *cell = new ExpressCollectionViewCell(frame, parent);
    cell->setCellData(data);
    return cell;
}

void paintBorder(QWidget *widget)
{
    QPainter painter(widget);
    painter.fillRect(widget->rect(), Qt::white);
    painter.setPen(QPen(kBorder, kBorderWidth));
    // The rectangle is inset by half the pen width so the whole line falls inside the widget.
    painter.drawRect(
        QRectF(widget->rect()).adjusted(kBorderWidth / 2, kBorderWidth / 2, -kBorderWidth / 2, -kBorderWidth / 2));
}

} // namespace

KZExpressStripView::KZExpressStripView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("expressCollectionView"));
}

void KZExpressStripView::setCellMaker(CellMaker maker)
{
    cellMaker() = std::move(maker);
}

int KZExpressStripView::cellSide() const
{
    return width() / kColumns;
}

void KZExpressStripView::reloadData(const QList<std::optional<KZExpressAppModel>> &items)
{
    m_items = items;
    makeCells();
}

void KZExpressStripView::makeCells()
{
    qDeleteAll(m_cells);
    m_cells.clear();
    // A press begun over the old cells cannot complete a tap on the new ones.
    m_pressedIndex = -1;
    const CellMaker &maker = cellMaker() ? cellMaker() : CellMaker(storeCell);
    const int side = cellSide();
    m_cellSide = side;
    for (int i = 0; i < m_items.size(); ++i) {
        // Cell i sits at column i % 4 and row i / 4: with a side of 80, cell 5 gets the frame (80,
        // 80, 80, 80).
        QWidget *cell = maker(m_items.at(i), QRect((i % kColumns) * side, (i / kColumns) * side, side, side), this);
        // The strip takes every tap itself and finds the cell by position.
        cell->setAttribute(Qt::WA_TransparentForMouseEvents);
        cell->setObjectName(QStringLiteral("expressCell"));
        cell->show();
        m_cells.append(cell);
    }
    update();
}

int KZExpressStripView::indexAt(const QPoint &point) const
{
    const int side = cellSide();
    if (side <= 0 || point.x() < 0 || point.y() < 0 || point.x() >= side * kColumns)
        return -1;
    // With side 80, a point at (170, 90) is row 1, column 2, index 6; with only five cells that
    // gives -1. x must stay below 4 × side, so the leftover pixels of a width like 322 hit
    // nothing.
    const int index = (point.y() / side) * kColumns + point.x() / side;
    return index < m_cells.size() ? index : -1;
}

void KZExpressStripView::mousePressEvent(QMouseEvent *event)
{
    m_pressedIndex = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()) : -1;
    event->accept();
}

void KZExpressStripView::mouseReleaseEvent(QMouseEvent *event)
{
    const int index = indexAt(event->position().toPoint());
    // A press and release on different cells, or with another button, emit nothing.
    const bool tapped = event->button() == Qt::LeftButton && index >= 0 && index == m_pressedIndex;
    m_pressedIndex = -1;
    event->accept();
    if (tapped)
        emit didSelectItemAtIndex(index);
}

void KZExpressStripView::paintEvent(QPaintEvent *)
{
    paintBorder(this);
}

void KZExpressStripView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // An unchanged side keeps the cells: widths 320 and 323 both give 80.
    if (cellSide() != m_cellSide && !m_items.isEmpty())
        makeCells();
}
