/*
 * Exercises the app centre's icon grid: tile positions, content size per scroll mode, page dots,
 * snapping of released pages, masking of tiles and edit mode by long press. It also covers
 * deletion through the badge, carrying tiles and scrolling at the edges while carrying, and
 * building tiles only near the visible page. makeGrid builds each grid in a fresh window it owns.
 * Tests drive the grid with QTest mouse or touch events, mapping content points to widget points
 * through onScreen. A RecordingDelegate on every grid logs what the grid reports, so tests can
 * check both which callbacks came and when. Parameterised suites give their expected numbers per
 * row.
 */
#include "KZMainPageControl.h"
#include "KZScrollGridEditItemView.h"
#include "KZScrollGridEditView.h"
#include "KitTesting.h"
#include "TestKit.h"

#include <QLabel>
#include <QPointingDevice>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The number becomes the id suffix, e.g. app(3) has id "grid.app.3". state and isDefault go into
// the model raw, for the mask table.
KZAppModel app(int number, qint32 state = KZAppStateInstalled, qint32 isDefault = 0)
{
    KZAppModel model;
    model.appId = QStringLiteral("grid.app.%1").arg(number);
    model.appName = QStringLiteral("应用%1").arg(number);
    model.state = state;
    model.isDefaultApp = isDefault;
    return model;
}

// What a grid told its owner.
struct RecordingDelegate : DDGridEditViewDelegate {
    // Logs each item the grid asks about before answering with allowRemoval. An empty asked list
    // shows the grid never consulted the delegate.
    bool shouldRemove(KZScrollGridEditView *, const KZScrollGridItemPtr &item)
    {
        asked << item;
        return allowRemoval;
    }
    bool gridViewShouldRemoveItem(KZScrollGridEditView *grid, const KZScrollGridItemPtr &item) override
    {
        return shouldRemove(grid, item);
    }
    // Tests expect this to arrive only after the removal slide ends, not at the confirming tap.
    void gridViewDidRemoveItem(KZScrollGridEditView *, const KZScrollGridItemPtr &item) override { removed << item; }
    void gridViewDidInsertItem(KZScrollGridEditView *, const KZScrollGridItemPtr &item,
                               const KZScrollGridItemPtr &toItem) override
    {
        // Stored as the carried item paired with the item it was dropped over.
        moves << qMakePair(item, toItem);
    }
    void scrollViewWillBeginDecelerating(KZScrollGridView *) override { ++decelerations; }

    // Set false to make the grid refuse a removal the user has already confirmed.
    bool allowRemoval = true;
    QList<KZScrollGridItemPtr> asked;
    QList<KZScrollGridItemPtr> removed;
    QList<QPair<KZScrollGridItemPtr, KZScrollGridItemPtr>> moves;
    int decelerations = 0;
};

class IconGridTest : public FreshHomeTest {
protected:
    // A grid as the app centre sets it up, in a window of its own.
    KZScrollGridEditView *makeGrid(int apps, qint64 rows, bool addTile = true, int height = 180)
    {
        // Replacing window destroys the previous window and, as its child, the previous grid.
        window = std::make_unique<QWidget>();
        window->resize(320, height + 40);
        auto *grid = new KZScrollGridEditView(QRect(0, 20, 320, height), window.get());
        // Four 75-wide columns plus insets of 10 on each side fill the 320 width exactly. Columns
        // therefore have no gap, and the first centre is at x 10 + 37.5 = 47.5.
        grid->setNumberHorizontal(4);
        grid->setNumberVertical(rows);
        grid->setSpaceVertical(10);
        grid->setItemSize(QSizeF(75, 75));
        grid->setInset(QMarginsF(10, 7, 10, 0));
        grid->setShowAlert(true);
        grid->setDelegate(&delegate);
        QList<KZScrollGridItemPtr> items;
        for (int i = 0; i < apps; ++i)
            items << KZScrollGridItem::itemWithModel(app(i), QSizeF(50, 50), i + 1, true, true);
        if (addTile) {
            // The add tile has no model and tag 0 and always goes last. isLongPress is cleared so
            // pressing it never starts edit mode.
            KZScrollGridItemPtr add = KZScrollGridItem::itemWithModel(std::nullopt, QSizeF(50, 50), 0, false, false);
            add->isLongPress = false;
            items << add;
        }
        grid->setItems(items);
        window->show();
        // Layout and an event pass run first, so itemViewAt finds built tiles in their final
        // frames.
        grid->layoutIfNeeded();
        TestKit::processEvents();
        return grid;
    }

    // The point of the grid's widget over a content point.
    static QPoint onScreen(KZScrollGridView *grid, const QPointF &content)
    {
        // On the second page, at offset 320, content x 442.5 maps to widget x 122.5.
        return (content - grid->contentOffset()).toPoint();
    }

    static KZScrollGridEditItemView *tile(KZScrollGridView *grid, int position)
    {
        // Returns null when no edit tile is built at that position; tests use this to see which
        // tiles exist.
        return qobject_cast<KZScrollGridEditItemView *>(grid->itemViewAt(position));
    }

    static void longPress(KZScrollGridEditView *grid, const QPoint &point)
    {
        // Releases only once editing has begun, and at the same point, so the grid sees no drag.
        QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, point);
        EXPECT_TRUE(TestKit::waitUntil([grid] { return grid->isEditing(); }));
        QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, point);
    }

    // Moves the pressed mouse in steps, as a finger does.
    static void drag(QWidget *widget, QPoint from, QPoint to, int steps = 6)
    {
        // Step i moves to from + (to − from)·i/steps, so the last step lands exactly on to; steps
        // 1 is a single jump.
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(widget, from + (to - from) * i / steps);
    }

    RecordingDelegate delegate;
    std::unique_ptr<QWidget> window;
};

// rows 0 selects vertical scrolling with no row limit; a positive count gives pages of columns ×
// rows tiles.
struct PositionCase {
    const char *name = "";
    qint64 columns = 4;
    qint64 rows = 2;
    int index = 0;
    QPointF centre{};
};

// Rows print as their names, so a failing one names itself.
void PrintTo(const PositionCase &row, std::ostream *out)
{
    *out << row.name;
}

class GridPositionTest : public IconGridTest, public ::testing::WithParamInterface<PositionCase> {};

// Paged, 8 tiles a page: index 5 is column 1, row 1, at x 47.5 + 75 = 122.5 and y 34.5 + 75 + 10 =
// 119.5. Index 9 is slot 1 of page 2, so its x gains a page width: 320 + 122.5 = 442.5. Vertical
// index 9 is in row 2: y 44.5 + 2 × 85 = 214.5. Zero columns or negative rows give (0, 0), and no
// tile is checked for them.
TEST_P(GridPositionTest, TilesAreCentredInTheirSlots)
{
    const PositionCase c = GetParam();
    KZScrollGridEditView *grid = makeGrid(10, c.rows, false);
    grid->setNumberHorizontal(c.columns);
    grid->layoutSubviews();
    EXPECT_EQ(grid->pointInGridWithIndex(c.index), c.centre);
    if (c.columns >= 1 && c.rows >= 0) {
        EXPECT_EQ(tile(grid, c.index)->center(), c.centre);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, GridPositionTest,
    ::testing::Values(PositionCase{.name = "PagedFirst", .index = 0, .centre = {47.5, 34.5}},
                      PositionCase{.name = "PagedSecondRow", .index = 5, .centre = {122.5, 119.5}},
                      PositionCase{.name = "PagedSecondPage", .index = 9, .centre = {442.5, 34.5}},
                      PositionCase{.name = "VerticalFirst", .rows = 0, .index = 0, .centre = {47.5, 44.5}},
                      PositionCase{.name = "VerticalSecondRow", .rows = 0, .index = 5, .centre = {122.5, 129.5}},
                      PositionCase{.name = "VerticalThirdRow", .rows = 0, .index = 9, .centre = {122.5, 214.5}},
                      PositionCase{.name = "NoColumns", .columns = 0, .index = 5, .centre = {0, 0}},
                      PositionCase{.name = "NegativeRows", .rows = -1, .index = 5, .centre = {0, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

struct ContentCase {
    const char *name = "";
    int tiles = 0;
    qint64 columns = 4;
    qint64 rows = 2;
    QSizeF size{};
};

// Rows print as their names, so a failing one names itself.
void PrintTo(const ContentCase &row, std::ostream *out)
{
    *out << row.name;
}

class GridContentTest : public IconGridTest, public ::testing::WithParamInterface<ContentCase> {};

// contentSize is preset to 5×5 so that a layout with no columns or no tiles can be seen leaving it
// alone. Paged width grows by whole pages: nine tiles at eight a page need 640, eight need 320,
// and height stays 0. Vertical mode keeps the width and grows in height, here 272 for three rows.
TEST_P(GridContentTest, ContentSizeFollowsTheMode)
{
    const ContentCase c = GetParam();
    window = std::make_unique<QWidget>();
    KZScrollGridView grid(QRect(0, 0, 320, 180), window.get());
    grid.setNumberHorizontal(c.columns);
    grid.setNumberVertical(c.rows);
    grid.setSpaceVertical(10);
    grid.setItemSize(QSizeF(75, 75));
    grid.setInset(QMarginsF(10, 7, 10, 0));
    grid.setContentSize(QSizeF(5, 5));
    QList<KZScrollGridItemPtr> items;
    for (int i = 0; i < c.tiles; ++i)
        items << KZScrollGridItem::itemWithModel(app(i), QSizeF(50, 50), i, false, false);
    grid.setItems(items);
    grid.layoutIfNeeded();
    EXPECT_EQ(grid.contentSize(), c.size);
    EXPECT_EQ(grid.itemViews().size(), c.tiles);
}

INSTANTIATE_TEST_SUITE_P(Modes, GridContentTest,
                         ::testing::Values(ContentCase{.name = "PagedNine", .tiles = 9, .size = {640, 0}},
                                           ContentCase{.name = "PagedEight", .tiles = 8, .size = {320, 0}},
                                           ContentCase{
                                               .name = "VerticalNine", .tiles = 9, .rows = 0, .size = {320, 272}},
                                           ContentCase{.name = "NoColumns", .tiles = 9, .columns = 0, .size = {5, 5}},
                                           ContentCase{.name = "NoTiles", .tiles = 0, .size = {5, 5}}),
                         [](const auto &info) { return std::string(info.param.name); });

// Short dots are 3 wide, the current one 22, with gaps of 5. The row is 3+5+22+5+3 = 38 wide and
// starts at (320 − 38)/2 = 141. The next dots start at 141+3+5 = 149 and 149+22+5 = 176.
TEST(PageDotsTest, DotsAreCentredWithTheCurrentOneLong)
{
    KZMainPageControl dots(QRect(0, 0, 320, 3));
    dots.setNumberOfPages(3);
    dots.setCurrentPage(1);
    const QList<QRectF> frames = dots.dotFrames();
    ASSERT_EQ(frames.size(), 3);
    EXPECT_EQ(frames.at(0), QRectF(141, 0, 3, 3));
    EXPECT_EQ(frames.at(1), QRectF(149, 0, 22, 3));
    EXPECT_EQ(frames.at(2), QRectF(176, 0, 3, 3));

    dots.setCurrentPage(5); // outside: only short dots
    for (const QRectF &frame : dots.dotFrames())
        EXPECT_EQ(frame.width(), 3);
    // With no pages a redraw leaves no frames at all.
    dots.setNumberOfPages(0);
    dots.redraw();
    EXPECT_TRUE(dots.dotFrames().isEmpty());
}

struct SnapCase {
    qreal offset = 0;
    qreal snapped = 0;
};

// Rows print as their offsets, so a failing one names itself.
void PrintTo(const SnapCase &row, std::ostream *out)
{
    *out << row.offset << " snaps to " << row.snapped;
}

class SnapTest : public ::testing::TestWithParam<SnapCase> {};

// With page 320 and content 960, an offset rounds to the nearest page and is clamped to 0..640. So
// 150 goes to 0, 170 to 320, 900 rounds to 960 and clamps to 640, and −30 goes to 0.
TEST_P(SnapTest, ReleasedPagesSettleOnTheNearestWholePage)
{
    EXPECT_EQ(KZScrollGridEditView::snappedOffsetX(GetParam().offset, 320, 960), GetParam().snapped);
}

INSTANTIATE_TEST_SUITE_P(Offsets, SnapTest,
                         ::testing::Values(SnapCase{.offset = 150, .snapped = 0},
                                           SnapCase{.offset = 170, .snapped = 320},
                                           SnapCase{.offset = 650, .snapped = 640},
                                           SnapCase{.offset = 900, .snapped = 640},
                                           SnapCase{.offset = -30, .snapped = 0}));

struct MaskCase {
    const char *name = "";
    qint32 state = 0;
    qint32 isDefault = 0;
    bool mask = false;
};

// Rows print as their names, so a failing one names itself.
void PrintTo(const MaskCase &row, std::ostream *out)
{
    *out << row.name;
}

class MaskTest : public IconGridTest, public ::testing::WithParamInterface<MaskCase> {};

// In the table the mask shows only for a nonzero isDefault with state 0 or 1. States 2 and 3, or
// isDefault 0, keep it hidden.
TEST_P(MaskTest, PlatformAppsNotInstalledAreMasked)
{
    const MaskCase c = GetParam();
    window = std::make_unique<QWidget>();
    KZScrollGridItemView view(
        KZScrollGridItem::itemWithModel(app(1, c.state, c.isDefault), QSizeF(50, 50), 1, true, true), window.get());
    view.setFrame(QRectF(0, 0, 75, 75));
    view.layoutIfNeeded();
    EXPECT_EQ(!view.maskBtn()->isHidden(), c.mask);
}

INSTANTIATE_TEST_SUITE_P(
    States, MaskTest,
    ::testing::Values(MaskCase{.name = "DefaultNotInstalled", .state = 0, .isDefault = 1, .mask = true},
                      MaskCase{.name = "SyncedDownloading", .state = 1, .isDefault = 2, .mask = true},
                      MaskCase{.name = "DefaultInstalled", .state = 2, .isDefault = 1},
                      MaskCase{.name = "SyncedUpdatable", .state = 3, .isDefault = 2},
                      MaskCase{.name = "UserApp", .state = 0, .isDefault = 0}),
    [](const auto &info) { return std::string(info.param.name); });

// With one app, the add tile sits at position 1; it shows the store label and no mask. Selection
// grows the button to 70×70, centred 20 right and 20 down of the tile's middle. It also moves the
// update mark 20 right and dims the tile to 0.6.
TEST_F(IconGridTest, AddTileAndSelectedLook)
{
    KZScrollGridEditView *grid = makeGrid(1, 2);
    KZScrollGridEditItemView *add = tile(grid, 1);
    EXPECT_EQ(add->label()->text(), QStringLiteral("应用商店"));
    EXPECT_TRUE(add->maskBtn()->isHidden());
    KZScrollGridEditItemView *first = tile(grid, 0);
    first->item()->isHasUpdate = true;
    first->setNeedsLayout();
    first->layoutIfNeeded();
    EXPECT_TRUE(first->updateIcon()->isVisible());
    const int markX = first->updateIcon()->x();
    first->setSelected(true);
    first->layoutIfNeeded();
    EXPECT_EQ(first->button()->size(), QSize(70, 70));
    EXPECT_EQ(first->button()->geometry().center(), QRect(QPoint(), QSize(75, 75)).translated(20, 20).center());
    EXPECT_EQ(first->updateIcon()->x() - markX, 20);
    EXPECT_DOUBLE_EQ(first->alpha(), 0.6);
}

// With three apps the add tile is at position 3. Edit mode attaches tap and pan recognisers to the
// grid and takes long press off the tiles. Only removable tiles get a badge, and the add tile
// neither edits nor enables its buttons. Leaving edit mode undoes each of these.
TEST_F(IconGridTest, LongPressEntersEditModeWithBadgesOnRemovableTiles)
{
    KZScrollGridEditView *grid = makeGrid(3, 2);
    tile(grid, 1)->item()->isRemoveable = false;
    longPress(grid, onScreen(grid, grid->pointInGridWithIndex(0)));
    EXPECT_TRUE(grid->isSingleTapAttached());
    EXPECT_TRUE(grid->isPanAttached());
    EXPECT_TRUE(tile(grid, 0)->buttonOfDelete()->isVisible());
    EXPECT_FALSE(tile(grid, 1)->buttonOfDelete()->isVisible());
    EXPECT_FALSE(tile(grid, 3)->isEditing()); // the add tile
    EXPECT_FALSE(tile(grid, 3)->buttonsEnabled());
    EXPECT_FALSE(tile(grid, 0)->isLongPressAttached());

    // A tap on an icon picks the tile up and puts it back: still editing.
    const QPoint icon = onScreen(grid, grid->pointInGridWithIndex(2));
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, icon);
    EXPECT_TRUE(grid->isEditing());
    ASSERT_TRUE(TestKit::waitUntil([grid] { return !grid->selectedItemView(); }));
    // A tap on empty space, or on the add tile, leaves edit mode.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, onScreen(grid, grid->pointInGridWithIndex(3)));
    EXPECT_FALSE(grid->isEditing());
    EXPECT_FALSE(grid->isPanAttached());
    EXPECT_TRUE(tile(grid, 0)->isLongPressAttached());
    EXPECT_FALSE(tile(grid, 0)->buttonOfDelete()->isVisible());
}

// With two apps, position 2 is the add tile, so holding it past the long-press time does nothing.
// After setAddLongRecognizer(true) and a reload, holding an app tile does nothing either, yet
// startEditing still works.
TEST_F(IconGridTest, LongPressesCanBeSwitchedOffAndTheAddTileHasNone)
{
    KZScrollGridEditView *grid = makeGrid(2, 2);
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, onScreen(grid, grid->pointInGridWithIndex(2)));
    QTest::qWait(KZScrollGridView::kLongPressMilliseconds + 200); // a press that must come to nothing
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, onScreen(grid, grid->pointInGridWithIndex(2)));
    EXPECT_FALSE(grid->isEditing());

    grid->setAddLongRecognizer(true);
    grid->reload();
    grid->layoutIfNeeded();
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, onScreen(grid, grid->pointInGridWithIndex(0)));
    QTest::qWait(KZScrollGridView::kLongPressMilliseconds + 200);
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, onScreen(grid, grid->pointInGridWithIndex(0)));
    EXPECT_FALSE(grid->isEditing());
    grid->startEditing();
    EXPECT_TRUE(grid->isEditing());
}

TEST_F(IconGridTest, TouchLongPressEntersEditMode)
{
    KZScrollGridEditView *grid = makeGrid(2, 2);
    QPointingDevice *device = QTest::createTouchDevice();
    // Touch points are in window coordinates, so the content point is mapped through the grid into
    // the window.
    const QPoint point = grid->mapTo(window.get(), onScreen(grid, grid->pointInGridWithIndex(1)));
    QTest::touchEvent(window.get(), device).press(0, point, window.get());
    EXPECT_TRUE(TestKit::waitUntil([grid] { return grid->isEditing(); }));
    QTest::touchEvent(window.get(), device).release(0, point, window.get());
}

TEST_F(IconGridTest, BadgeAsksFirstAndRemovesAfterTheAnimation)
{
    KZScrollGridEditView *grid = makeGrid(3, 2);
    grid->startEditing();
    const KZScrollGridItemPtr first = tile(grid, 0)->item();
    // Maps the badge centre from tile to grid content, then to the widget, so the tap lands at any
    // scroll offset.
    const auto tapBadge = [&](int position) {
        KZScrollGridEditItemView *t = tile(grid, position);
        const QPointF badge = QRectF(t->buttonOfDelete()->geometry()).translated(t->geometry().topLeft()).center();
        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, onScreen(grid, badge));
    };

    // Cancelling never reaches the delegate. If the delegate refuses, it is asked exactly once and
    // all four tiles stay. Once allowed, the tile goes at once, but the delegate hears of it only
    // after the slide, when the next tile fills position 0 and editing goes on.
    tapBadge(0);
    std::optional<KitTesting::AlertContent> alert = KitTesting::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, QStringLiteral("确定删除该应用？"));
    EXPECT_EQ(alert->buttons, (QStringList{QStringLiteral("取消"), QStringLiteral("确定")}));
    ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("取消")));
    EXPECT_EQ(grid->itemViews().size(), 4);
    EXPECT_TRUE(delegate.asked.isEmpty());

    delegate.allowRemoval = false;
    tapBadge(0);
    ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));
    EXPECT_EQ(delegate.asked, QList<KZScrollGridItemPtr>{first});
    EXPECT_EQ(grid->itemViews().size(), 4);

    delegate.allowRemoval = true;
    tapBadge(0);
    ASSERT_TRUE(KitTesting::tapAlertButton(QStringLiteral("确定")));
    EXPECT_EQ(grid->itemViews().size(), 3);
    EXPECT_FALSE(grid->items().contains(first));
    EXPECT_TRUE(delegate.removed.isEmpty()); // told when the slide ends
    ASSERT_TRUE(TestKit::waitUntil([&] { return !delegate.removed.isEmpty(); }));
    EXPECT_EQ(delegate.removed.first(), first);
    EXPECT_EQ(tile(grid, 0)->index(), 0);
    EXPECT_EQ(tile(grid, 0)->center(), grid->pointInGridWithIndex(0));
    EXPECT_TRUE(grid->isEditing());
}

// Nine tiles with no add tile span two pages, and tile 8 is alone on the second. Deleting it
// shrinks the content to 320 at once, and the grid scrolls back to 0, so no empty page stays in
// view.
TEST_F(IconGridTest, RemovingTheLastTileOfAPageLeavesNoEmptyPage)
{
    KZScrollGridEditView *grid = makeGrid(9, 2, false);
    grid->setShowAlert(false);
    EXPECT_EQ(grid->contentSize(), QSizeF(640, 0));
    grid->setContentOffset(QPointF(320, 0));
    grid->startEditing();
    grid->deleteButtonPressed(tile(grid, 8)->buttonOfDelete());
    EXPECT_EQ(grid->contentSize(), QSizeF(320, 0));
    ASSERT_TRUE(TestKit::waitUntil([&] { return !delegate.removed.isEmpty() && !grid->isScrollAnimating(); }));
    EXPECT_EQ(grid->contentOffset(), QPointF(0, 0));
}

struct MoveCase {
    const char *name = "";
    int from = 0;
    int to = 0;
    QList<int> order{}; // the apps by position afterwards
};

// Rows print as their names, so a failing one names itself.
void PrintTo(const MoveCase &row, std::ostream *out)
{
    *out << row.name;
}

class GridMoveTest : public IconGridTest, public ::testing::WithParamInterface<MoveCase> {};

// Dropping the tile from position from onto position to shifts every tile between by one slot
// toward from. Forward 0→3 gives 1,2,3,0,4,5; Back 5→2 gives 0,1,5,2,3,4. The move is reported
// while the drag is still held, and indices follow positions. On release the carried tile settles
// at full opacity.
TEST_P(GridMoveTest, CarryingATileOverAnotherShiftsTheTilesBetween)
{
    const MoveCase c = GetParam();
    KZScrollGridEditView *grid = makeGrid(6, 2);
    longPress(grid, onScreen(grid, grid->pointInGridWithIndex(c.from)));
    const KZScrollGridItemPtr moved = tile(grid, c.from)->item();
    const KZScrollGridItemPtr target = tile(grid, c.to)->item();
    const QPoint start = onScreen(grid, grid->pointInGridWithIndex(c.from));
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, start);
    EXPECT_EQ(grid->selectedItemView(), tile(grid, c.from));
    // One jump, so that no tile in between is passed over.
    drag(grid, start, onScreen(grid, grid->pointInGridWithIndex(c.to)), 1);
    ASSERT_TRUE(TestKit::waitUntil([&] { return !delegate.moves.isEmpty(); }));
    EXPECT_EQ(delegate.moves.first().first, moved);
    EXPECT_EQ(delegate.moves.first().second, target);
    QList<int> order;
    for (KZScrollGridItemView *view : grid->itemViews()) {
        // The add tile has no model and is skipped; each app number is the id's last dot-separated
        // part.
        if (view->item()->appModel)
            order << view->item()->appModel->appId.section(QLatin1Char('.'), -1).toInt();
    }
    EXPECT_EQ(order, c.order);
    for (qint64 i = 0; i < grid->itemViews().size(); ++i)
        EXPECT_EQ(grid->itemViews().at(i)->index(), i);
    // The add tile is left out of the items, though its tile stays.
    EXPECT_EQ(grid->items().size(), 6);
    EXPECT_EQ(grid->itemViews().size(), 7);

    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, onScreen(grid, grid->pointInGridWithIndex(c.to)));
    ASSERT_TRUE(TestKit::waitUntil([grid] { return !grid->selectedItemView(); }));
    EXPECT_EQ(tile(grid, c.to)->item(), moved);
    EXPECT_EQ(tile(grid, c.to)->center(), grid->pointInGridWithIndex(c.to));
    EXPECT_DOUBLE_EQ(tile(grid, c.to)->alpha(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Moves, GridMoveTest,
                         ::testing::Values(MoveCase{.name = "Forward", .from = 0, .to = 3, .order = {1, 2, 3, 0, 4, 5}},
                                           MoveCase{.name = "Back", .from = 5, .to = 2, .order = {0, 1, 5, 2, 3, 4}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(IconGridTest, NothingIsPickedUpOffTheIconAndTheAddTileIsNeverATarget)
{
    KZScrollGridEditView *grid = makeGrid(3, 2);
    longPress(grid, onScreen(grid, grid->pointInGridWithIndex(1)));
    // The name under the icon, then the add tile.
    const QPointF label = grid->pointInGridWithIndex(0) + QPointF(0, 33);
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, onScreen(grid, label));
    EXPECT_FALSE(grid->selectedItemView());
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, onScreen(grid, label));
    // That tap was on empty space: edit mode is over.
    EXPECT_FALSE(grid->isEditing());
    longPress(grid, onScreen(grid, grid->pointInGridWithIndex(1)));
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, onScreen(grid, grid->pointInGridWithIndex(3)));
    EXPECT_FALSE(grid->selectedItemView());
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, onScreen(grid, grid->pointInGridWithIndex(3)));

    longPress(grid, onScreen(grid, grid->pointInGridWithIndex(1)));
    const QPoint start = onScreen(grid, grid->pointInGridWithIndex(2));
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, start);
    ASSERT_TRUE(grid->selectedItemView());
    drag(grid, start, onScreen(grid, grid->pointInGridWithIndex(3)));
    EXPECT_EQ(grid->hitItemWhenDragMoveWith(grid->pointInGridWithIndex(3)), nullptr);
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, onScreen(grid, grid->pointInGridWithIndex(3)));
    ASSERT_TRUE(TestKit::waitUntil([grid] { return !grid->selectedItemView(); }));
    EXPECT_TRUE(delegate.moves.isEmpty());
    EXPECT_EQ(tile(grid, 2)->center(), grid->pointInGridWithIndex(2));
}

TEST_F(IconGridTest, AWholeDragScrollsAtTheEdgeAndSnapsOnRelease)
{
    // Twelve apps and the add tile: two pages of eight.
    KZScrollGridEditView *grid = makeGrid(12, 2);
    // 13 tiles at eight a page make two pages, 640 wide.
    ASSERT_EQ(grid->contentSize(), QSizeF(640, 0));
    longPress(grid, onScreen(grid, grid->pointInGridWithIndex(0)));
    const KZScrollGridItemPtr carried = tile(grid, 1)->item();

    const QPoint start = onScreen(grid, grid->pointInGridWithIndex(1));
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, start);
    ASSERT_EQ(grid->selectedItemView(), tile(grid, 1));
    // Into the right band: one page on after half a second.
    const QPoint edge(300, start.y());
    drag(grid, start, edge, 1);
    EXPECT_EQ(grid->delayScrollOrientation(), 2);
    EXPECT_TRUE(grid->hasPendingEdgeScroll());
    // The tile keeps under the finger while the content moves on.
    ASSERT_TRUE(TestKit::waitUntil([grid] {
        return grid->contentOffset() == QPointF(320, 0) && grid->selectedItemView()->center().x() == 300 + 320;
    }));
    EXPECT_FALSE(grid->hasPendingEdgeScroll());

    // Over the second tile of the second page (position 9), clear of the
    // edges, then let go.
    const QPoint over = onScreen(grid, grid->pointInGridWithIndex(9));
    drag(grid, edge, over, 1);
    // Clear of both edges the orientation returns to 0.
    EXPECT_EQ(grid->delayScrollOrientation(), 0);
    ASSERT_TRUE(TestKit::waitUntil([&] { return !delegate.moves.isEmpty(); }));
    EXPECT_EQ(delegate.moves.last().first, carried);
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, over);
    ASSERT_TRUE(TestKit::waitUntil([grid] { return !grid->selectedItemView(); }));
    EXPECT_EQ(tile(grid, 9)->item(), carried);
    EXPECT_EQ(tile(grid, 9)->center(), grid->pointInGridWithIndex(9));
    EXPECT_EQ(grid->contentOffset(), QPointF(320, 0));

    // A drag of the content itself moves from where it stood and snaps.
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, QPoint(300, 170));
    // Dragging empty content from x 300 to 100 moves the offset by 200, from 320 to 520. The
    // nearest page, 640, exceeds the 640 − 320 maximum, so release snaps to 320.
    drag(grid, QPoint(300, 170), QPoint(100, 170));
    EXPECT_EQ(grid->contentOffset().x(), 320 + 200);
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, QPoint(100, 170));
    ASSERT_TRUE(TestKit::waitUntil([grid] { return !grid->isScrollAnimating(); }));
    EXPECT_EQ(grid->contentOffset(), QPointF(320, 0));
}

TEST_F(IconGridTest, EditModeMidDragScreenshot)
{
    KZScrollGridEditView *grid = makeGrid(6, 2, true, 180);
    window->setStyleSheet(QStringLiteral("background: rgb(244, 244, 244);"));
    longPress(grid, onScreen(grid, grid->pointInGridWithIndex(0)));
    const QPoint start = onScreen(grid, grid->pointInGridWithIndex(0));
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, start);
    // Carries the first tile 110 right and 40 down and lays it out before the grab. The release
    // after the grab lets it settle back.
    drag(grid, start, start + QPoint(110, 40));
    TestKit::processEvents();
    grid->selectedItemView()->layoutIfNeeded();
    EXPECT_TRUE(KitImage::grabToPng(window.get(), KitTesting::screenshotPath(QStringLiteral("icon-grid-drag"))));
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, start + QPoint(110, 40));
    ASSERT_TRUE(TestKit::waitUntil([grid] { return !grid->selectedItemView(); }));
}

} // namespace

// A grid of many pages makes the tiles within a page of the visible one
// only; a tile scrolled to is made then, in the grid's state, and one
// scrolled away from goes.
TEST_F(IconGridTest, TilesAreMadeNearTheVisiblePageOnly)
{
    KZScrollGridEditView *grid = makeGrid(80, 2); // 8 a page, 11 pages with the add tile
    ASSERT_EQ(grid->tileCount(), 81);
    EXPECT_EQ(grid->itemViews().size(), 16); // the visible page and the next
    // Position 15 ends page 1 and is built with its button; 16 starts page 2 and is not built.
    ASSERT_TRUE(tile(grid, 15));
    EXPECT_TRUE(tile(grid, 15)->button());
    EXPECT_FALSE(tile(grid, 16));
    EXPECT_FALSE(tile(grid, 40));

    longPress(grid, onScreen(grid, grid->pointInGridWithIndex(0)));
    ASSERT_TRUE(grid->isEditing());
    // Five page widths show page 5, positions 40 to 47. Tile 40, built only now, must match the
    // grid's state: its item, label and centre, and the edit look with badge shown and buttons
    // disabled. Meanwhile page 0's tiles are dropped.
    grid->setContentOffset(QPointF(5 * grid->frameSize().width(), 0));
    TestKit::processEvents();
    KZScrollGridEditItemView *far = tile(grid, 40);
    ASSERT_TRUE(far);
    EXPECT_TRUE(far->isVisible());
    ASSERT_TRUE(far->button());
    EXPECT_EQ(far->item(), grid->items().at(40));
    EXPECT_EQ(far->label()->text(), far->item()->text.value_or(QString()));
    EXPECT_EQ(far->center(), grid->pointInGridWithIndex(40));
    EXPECT_TRUE(far->buttonOfDelete()->isVisible());
    EXPECT_FALSE(far->buttonsEnabled());
    EXPECT_FALSE(far->button()->isEnabled());
    EXPECT_FALSE(tile(grid, 0));
    EXPECT_EQ(grid->itemViews().size(), 24); // pages 4, 5 and 6
}

// A drag on a far page moves the right items: the tiles between shift, and
// the grid's order is the items' order with the carried one moved.
TEST_F(IconGridTest, CarryingOnAFarPageMovesTheRightItems)
{
    // Position 41 is carried onto 46 within page 5. The delegate is told of the items that stood
    // at 41 and 46 before the move. The grid's items equal the old list with that one entry moved.
    // After release, every tile from 40 to 47 has the matching item, index and centre.
    KZScrollGridEditView *grid = makeGrid(80, 2);
    const QList<KZScrollGridItemPtr> before = grid->items();
    grid->setContentOffset(QPointF(5 * grid->frameSize().width(), 0));
    TestKit::processEvents();
    longPress(grid, onScreen(grid, grid->pointInGridWithIndex(41)));
    const QPoint start = onScreen(grid, grid->pointInGridWithIndex(41));
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, start);
    ASSERT_EQ(grid->selectedItemView(), tile(grid, 41));
    drag(grid, start, onScreen(grid, grid->pointInGridWithIndex(46)), 1);
    ASSERT_TRUE(TestKit::waitUntil([&] { return !delegate.moves.isEmpty(); }));
    EXPECT_EQ(delegate.moves.first().first, before.at(41));
    EXPECT_EQ(delegate.moves.first().second, before.at(46));
    QList<KZScrollGridItemPtr> expected = before;
    expected.move(41, 46);
    expected.removeLast(); // the add tile is left out of the items
    EXPECT_EQ(grid->items(), expected);
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, onScreen(grid, grid->pointInGridWithIndex(46)));
    ASSERT_TRUE(TestKit::waitUntil([grid] { return !grid->selectedItemView(); }));
    for (qint64 i = 40; i < 48; ++i) {
        ASSERT_TRUE(tile(grid, i)) << i;
        EXPECT_EQ(tile(grid, i)->item(), expected.at(i)) << i;
        EXPECT_EQ(tile(grid, i)->index(), i);
        EXPECT_EQ(tile(grid, i)->center(), grid->pointInGridWithIndex(i)) << i;
    }
    // Back on the first page its tiles are made again, in the new order.
    grid->setContentOffset(QPointF(0, 0));
    TestKit::processEvents();
    ASSERT_TRUE(tile(grid, 0));
    EXPECT_EQ(tile(grid, 0)->item(), expected.at(0));
}
