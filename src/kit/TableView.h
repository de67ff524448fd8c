#pragma once

#include <QAbstractScrollArea>
#include <QList>
#include <QMap>
#include <QPointer>

#include <functional>

class QLabel;

// A list of equal-height rows that makes widgets only for the rows on screen
// and hands rows that scroll off back to the data source for reuse, as the
// phone kit's table does. Rows are plain widgets of the data source's own
// kind; a tap on a row (outside any button of it) selects it. An optional
// "load more" footer below the last row asks for more rows when the user
// scrolls past the end or taps it. Main thread.
class TableView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Fills the row: `reusable` is a row that left the screen (or null);
    // returns the widget to show, which the table then owns.
    using CellProvider = std::function<QWidget *(TableView *table, int row, QWidget *reusable)>;
    using RowCounter = std::function<int(TableView *table)>;

    explicit TableView(QWidget *parent = nullptr);
    ~TableView() override;

    void setRowHeight(int height);
    int rowHeight() const { return m_rowHeight; }
    void setDataSource(RowCounter counter, CellProvider provider);
    int numberOfRows() const { return m_rows; }

    // A number the data source may use to tell tables apart.
    void setTag(int tag) { m_tag = tag; }
    int tag() const { return m_tag; }

    // Asks the data source again for the count and every row on screen.
    void reloadData();
    // The rows on screen by row number, and one of them (null when off screen).
    QMap<int, QWidget *> visibleCells() const { return m_cells; }
    QWidget *cellForRow(int row) const { return m_cells.value(row); }
    // The row whose top-left corner is at the point of the viewport; -1 when none.
    int rowAt(const QPoint &viewportPoint) const;
    void scrollToRow(int row);

    // The "load more" footer: shown while enabled; refreshing shows a busy
    // text and asks nothing more until it ends.
    void setLoadMoreEnabled(bool enabled);
    bool isLoadMoreEnabled() const { return m_loadMoreEnabled; }
    void beginRefreshing();
    void endRefreshing();
    bool isRefreshing() const { return m_refreshing; }
    QLabel *footerLabel() const { return m_footer; }

    // The widget shown when the table has no rows and a text is set: the
    // text centred in the viewport.
    void setEmptyText(const QString &text);

signals:
    void rowSelected(int row);
    // The user asked for more rows (scrolled past the end or tapped the footer).
    void loadMoreRequested();

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void updateScrollRange();
    void layoutCells();
    void requestMore();
    int footerHeight() const;

    RowCounter m_counter;
    CellProvider m_provider;
    int m_rowHeight = 44;
    int m_rows = 0;
    int m_tag = 0;
    QMap<int, QWidget *> m_cells;
    QList<QWidget *> m_reusable;
    QLabel *m_footer;
    QLabel *m_empty;
    bool m_loadMoreEnabled = false;
    bool m_refreshing = false;
    int m_pressedRow = -1;
    QPoint m_pressPoint;
};
