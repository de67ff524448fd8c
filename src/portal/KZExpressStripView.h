#pragma once

#include "KZExpressAppModel.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

// The portal's quick-launch strip: square cells four to a row, no spacing,
// a white ground with a light border. The cells show a row, the "更多" cell
// or nothing; a tap on a cell emits didSelectItemAtIndex. It never scrolls.
class KZExpressStripView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumns = 4;
    // One cell filled with a row model, or empty with none.
    using CellMaker = std::function<QWidget *(const std::optional<KZExpressAppModel> &data, QWidget *parent)>;

    explicit KZExpressStripView(QWidget *parent = nullptr);

    // Cells from now on come from the maker; an empty one brings back the
    // strip's own plain cell.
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
    void layoutCells();

    QList<QWidget *> m_cells;
    int m_pressedIndex = -1;
};

// The strip's own cell: a 45 x 45 icon, the name (Helvetica 12, centred) and
// a 12 x 12 mark while the app has an update waiting.
class KZPlainStripCell : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *kMoreIcon = "expressAppMore";

    explicit KZPlainStripCell(QWidget *parent = nullptr);
    void setCellData(const std::optional<KZExpressAppModel> &data);

    QWidget *iconView() const { return m_icon; }
    QString name() const;
    bool showsUpdateMark() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_icon = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_mark = nullptr;
};
