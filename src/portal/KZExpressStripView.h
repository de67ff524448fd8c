#pragma once

#include "KZExpressAppModel.h"

#include <QList>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

// The portal's quick-launch strip: square cells four to a row, no spacing,
// a white ground with a light border. The cells show a row, the "更多" cell
// or nothing; a tap on a cell emits didSelectItemAtIndex. It never scrolls.
// A cell lays itself out from the frame it is made with, so a strip whose
// cells change size makes them anew.
class KZExpressStripView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumns = 4;
    // One cell in the frame, filled with a row model, or empty with none.
    using CellMaker =
        std::function<QWidget *(const std::optional<KZExpressAppModel> &data, const QRect &frame, QWidget *parent)>;

    explicit KZExpressStripView(QWidget *parent = nullptr);

    // Cells from now on come from the maker; an empty one brings back the
    // store's ExpressCollectionViewCell.
    static void setCellMaker(CellMaker maker);

    // Replaces every cell, in order.
    void reloadData(const QList<std::optional<KZExpressAppModel>> &items);
    int numberOfItems() const { return int(m_cells.size()); }
    QWidget *cellAt(int index) const { return m_cells.value(index); }
    // The side of a cell: a quarter of the strip's width.
    int cellSide() const;

signals:
    void didSelectItemAtIndex(int index);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int indexAt(const QPoint &point) const;
    void makeCells();

    QList<std::optional<KZExpressAppModel>> m_items;
    QList<QWidget *> m_cells;
    int m_cellSide = -1;
    int m_pressedIndex = -1;
};
