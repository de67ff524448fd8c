/*
 * Lays out only the rows inside the viewport. The scroll bar's value is the pixel offset, and
 * layoutCells() turns it into a row range. It pools rows that left that range and asks the
 * provider to fill rows that entered it. Reloading, resizing, a new row height and scrolling all
 * end in layoutCells(), after updateScrollRange() has sized the range from the row count plus the
 * footer. Reaching the end and tapping the footer both go through requestMore(), which the
 * refreshing flag blocks until endRefreshing().
 */
#include "TableView.h"

#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

constexpr int kFooterHeight = 44;
constexpr int kTapSlop = 8;

const QString kPullText = QStringLiteral("上拉加载更多");
const QString kLoadingText = QStringLiteral("正在加载...");

} // namespace

// Both labels lie in the viewport with the rows; the empty-text label lets mouse presses through
// to the table.
TableView::TableView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(20);
    m_footer = new QLabel(kPullText, viewport());
    m_footer->setObjectName(QStringLiteral("loadMoreFooter"));
    m_footer->setAlignment(Qt::AlignCenter);
    QFont font = m_footer->font();
    font.setPixelSize(13);
    m_footer->setFont(font);
    m_footer->setStyleSheet(QStringLiteral("color: rgb(131, 131, 131); background: transparent;"));
    m_footer->hide();
    m_empty = new QLabel(viewport());
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_empty->setStyleSheet(QStringLiteral("color: rgb(131, 131, 131); background: transparent;"));
    m_empty->hide();
}

TableView::~TableView() = default;

void TableView::setRowHeight(int height)
{
    // Kept at 1 or more because layoutCells() and rowAt() divide by it.
    m_rowHeight = qMax(1, height);
    updateScrollRange();
    layoutCells();
}

void TableView::setDataSource(RowCounter counter, CellProvider provider)
{
    m_counter = std::move(counter);
    m_provider = std::move(provider);
    reloadData();
}

void TableView::reloadData()
{
    // Every row widget goes back to the pool rather than being deleted, so the provider can refill
    // it; a missing counter or a negative count gives zero rows.
    for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it) {
        it.value()->hide();
        m_reusable.append(it.value());
    }
    m_cells.clear();
    m_rows = m_counter ? qMax(0, m_counter(this)) : 0;
    updateScrollRange();
    layoutCells();
}

int TableView::rowAt(const QPoint &viewportPoint) const
{
    const int y = viewportPoint.y() + verticalScrollBar()->value();
    if (y < 0)
        return -1;
    // Example: row height 44, scrolled by 100, point at y 10: 110 / 44 gives row 2; a point below
    // the last row gives -1.
    const int row = y / m_rowHeight;
    return row < m_rows ? row : -1;
}

void TableView::scrollToRow(int row)
{
    // Example: 10 rows of 44 asked for row 50 clamp to row 9, offset 396; the scroll bar then
    // clamps that to its own maximum.
    verticalScrollBar()->setValue(qBound(0, row, qMax(0, m_rows - 1)) * m_rowHeight);
}

void TableView::setLoadMoreEnabled(bool enabled)
{
    m_loadMoreEnabled = enabled;
    updateScrollRange();
    layoutCells();
}

void TableView::beginRefreshing()
{
    if (m_refreshing)
        return;
    m_refreshing = true;
    m_footer->setText(kLoadingText);
}

void TableView::endRefreshing()
{
    m_refreshing = false;
    m_footer->setText(kPullText);
}

void TableView::setEmptyText(const QString &text)
{
    m_empty->setText(text);
    layoutCells();
}

int TableView::footerHeight() const
{
    return m_loadMoreEnabled ? kFooterHeight : 0;
}

void TableView::updateScrollRange()
{
    // Example: 10 rows of 44 plus a 44 footer is 484 pixels; in a 400-pixel viewport the bar runs
    // from 0 to 84.
    const int content = m_rows * m_rowHeight + footerHeight();
    const int page = viewport()->height();
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setRange(0, qMax(0, content - page));
}

void TableView::layoutCells()
{
    const int offset = verticalScrollBar()->value();
    const int width = viewport()->width();
    const int height = viewport()->height();
    // Example: offset 100, height 300, row height 44 gives rows 2 to 399 / 44 = 9, capped at the
    // last row; with no rows last is -1 and nothing is made.
    const int first = qMax(0, offset / m_rowHeight);
    const int last = qMin(m_rows - 1, (offset + qMax(1, height) - 1) / m_rowHeight);

    // Rows outside the range are pooled before new ones are asked for, so the pool can feed the
    // rows just scrolled in.
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        if (it.key() < first || it.key() > last) {
            it.value()->hide();
            m_reusable.append(it.value());
            it = m_cells.erase(it);
        } else {
            ++it;
        }
    }
    for (int row = first; row <= last && m_provider; ++row) {
        QWidget *cell = m_cells.value(row);
        if (!cell) {
            // The most recently pooled widget is offered; a null result leaves the row empty until
            // the next layout.
            QWidget *reusable = m_reusable.isEmpty() ? nullptr : m_reusable.takeLast();
            cell = m_provider(this, row, reusable);
            if (!cell)
                continue;
            // The provider made a new widget instead of the offered one, which has already left
            // the pool, so it is dropped.
            if (reusable && reusable != cell)
                reusable->deleteLater();
            cell->setParent(viewport());
            m_cells.insert(row, cell);
        }
        cell->setGeometry(0, row * m_rowHeight - offset, width, m_rowHeight);
        cell->show();
    }
    // The footer sits right below the last row, so it comes into view only at the end of the
    // content.
    m_footer->setVisible(m_loadMoreEnabled);
    m_footer->setGeometry(0, m_rows * m_rowHeight - offset, width, kFooterHeight);
    m_empty->setGeometry(0, 0, width, height);
    m_empty->setVisible(m_rows == 0 && !m_empty->text().isEmpty());
}

void TableView::requestMore()
{
    // The flag is set before the signal, so more scroll events during a load, or while a handler
    // runs, ask nothing until endRefreshing().
    if (!m_loadMoreEnabled || m_refreshing)
        return;
    beginRefreshing();
    emit loadMoreRequested();
}

void TableView::scrollContentsBy(int, int)
{
    layoutCells();
    // Scrolling the footer fully into view is the pull past the end.
    QScrollBar *bar = verticalScrollBar();
    // A list that fits the viewport has maximum 0 and never asks here; the wheel and a footer tap
    // still reach requestMore().
    if (m_loadMoreEnabled && bar->maximum() > 0 && bar->value() == bar->maximum())
        requestMore();
}

void TableView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    layoutCells();
}

void TableView::wheelEvent(QWheelEvent *event)
{
    QScrollBar *bar = verticalScrollBar();
    // A downward wheel step while already at the end asks for more, even for a list that fits the
    // viewport (value and maximum both 0).
    if (event->angleDelta().y() < 0 && bar->value() == bar->maximum())
        requestMore();
    QAbstractScrollArea::wheelEvent(event);
}

void TableView::mousePressEvent(QMouseEvent *event)
{
    m_pressPoint = event->position().toPoint();
    // -1 means no row; -2 marks a press on the footer, kept apart from row numbers.
    m_pressedRow = event->button() == Qt::LeftButton ? rowAt(m_pressPoint) : -1;
    if (m_pressedRow < 0 && m_footer->isVisible() && m_footer->geometry().contains(m_pressPoint))
        m_pressedRow = -2;
    event->accept();
}

void TableView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    // A Manhattan distance of at most 8 pixels is a tap; a move of 5 right and 4 down (9) is a
    // drag and selects nothing.
    const bool tap = (point - m_pressPoint).manhattanLength() <= kTapSlop;
    const int pressed = m_pressedRow;
    // Reset before the drag check, so a drag also ends the press.
    m_pressedRow = -1;
    event->accept();
    if (!tap)
        return;
    // The release must land on the same footer or row as the press; sliding onto another row
    // within the slop selects nothing.
    if (pressed == -2 && m_footer->geometry().contains(point))
        requestMore();
    else if (pressed >= 0 && rowAt(point) == pressed)
        emit rowSelected(pressed);
}
