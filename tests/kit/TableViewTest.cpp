/*
 * Tests that the table builds widgets only for rows on screen and reuses them while scrolling,
 * that a tap selects the row under it, and that the footer asks for more rows once until
 * refreshing ends. The Table fixture feeds the table through two lambdas: one reads the row count
 * from `rows` on each call, the other reuses the widget it is handed or makes a new label,
 * counting new ones in `made`.
 */
#include "TableView.h"

#include "TestKit.h"

#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

// A table of 100 rows of 50 points in a 200-point window.
struct Table {
    Table()
    {
        table.resize(320, 200);
        table.setRowHeight(50);
        table.setDataSource([this](TableView *) { return rows; },
                            [this](TableView *, int row, QWidget *reusable) -> QWidget * {
                                // The reusable widget is null or a label from a row scrolled off;
                                // only when it isn't a QLabel is a new one made.
                                auto *label = qobject_cast<QLabel *>(reusable);
                                if (!label) {
                                    label = new QLabel;
                                    ++made;
                                }
                                label->setText(QString::number(row));
                                return label;
                            });
        table.show();
    }
    TableView table;
    int rows = 100;
    int made = 0;
};

} // namespace

TEST(TableView, MakesRowsOnlyForTheScreenAndReusesThem)
{
    Table t;
    // 200 points of window over 50-point rows gives four rows, 0 to 3.
    EXPECT_EQ(t.table.visibleCells().keys(), (QList<int>{0, 1, 2, 3}));
    const int first = t.made;
    // Steps of 25 points leave every other step half a row in, where parts of five rows show.
    for (int y = 0; y <= t.table.verticalScrollBar()->maximum(); y += 25)
        t.table.verticalScrollBar()->setValue(y);
    // That fifth partly shown row may need one more widget than the first screen made.
    EXPECT_LE(t.made, first + 1); // scrolled through 100 rows with the same few widgets
    auto *last = qobject_cast<QLabel *>(t.table.cellForRow(99));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->text(), QStringLiteral("99"));
    EXPECT_EQ(t.table.cellForRow(0), nullptr);
}

TEST(TableView, ATapSelectsItsRowAndTheFooterAsksForMore)
{
    Table t;
    t.rows = 2;
    t.table.setLoadMoreEnabled(true);
    t.table.reloadData();
    QSignalSpy selected(&t.table, &TableView::rowSelected);
    QSignalSpy more(&t.table, &TableView::loadMoreRequested);
    // y 75 lies between 50 and 100, so it lands on row 1.
    QTest::mouseClick(t.table.viewport(), Qt::LeftButton, {}, QPoint(100, 75));
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().first().toInt(), 1);
    // The two rows end at y 100, so y 120 lands on the footer below them.
    QTest::mouseClick(t.table.viewport(), Qt::LeftButton, {}, QPoint(100, 120)); // the footer
    EXPECT_EQ(more.size(), 1);
    EXPECT_TRUE(t.table.isRefreshing());
    QTest::mouseClick(t.table.viewport(), Qt::LeftButton, {}, QPoint(100, 120));
    EXPECT_EQ(more.size(), 1); // not again while refreshing
    t.table.endRefreshing();
    QTest::mouseClick(t.table.viewport(), Qt::LeftButton, {}, QPoint(100, 180)); // below everything
    EXPECT_EQ(selected.size(), 1);
}
