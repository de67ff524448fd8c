// The main-page app cell, the news cell and the segment view, built directly.

#include "PortalFixture.h"

#include "KZAppIconView.h"
#include "KZCircleView.h"
#include "KZElidedLabel.h"
#include "KZNewsCell.h"
#include "KZSegmentView.h"
#include "MainPageCell.h"
#include "TabBarBadageView.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Builds on FreshHomeTest. SetUp opens the database that BadgeTest writes app records into through
// KZAppOperations, and sets the white-blue theme so every colour check starts from the same theme.
// TearDown closes that database again, pairing with the open in SetUp.
class CellsTest : public FreshHomeTest {
protected:
    void SetUp() override
    {
        FreshHomeTest::SetUp();
        KZDBManager::initDBSettings();
        ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
    }
    void TearDown() override { KZDBManager::closeDB(); }

    // Makes a model with the given id, state, update flag and default-app value, and a fixed name
    // and description. Its unread count is left at the model's default for each test to set.
    static KZAppModel app(const QString &id, qint32 state, bool updateMessage = false, qint32 defaultApp = 0)
    {
        KZAppModel model;
        model.appId = id;
        model.appName = QStringLiteral("电费账单");
        model.appDescription = QStringLiteral("查询每月电费账单和缴费记录，按时缴纳电费");
        model.state = state;
        model.isHasUpdateMsg = updateMessage;
        model.isDefaultApp = defaultApp;
        return model;
    }
};

// One badge row: the unread count on the model, whether an update message is also recorded in the
// store, and the text the badge must show. An empty text means the badge must be hidden.
struct BadgeCase {
    const char *name;
    qint64 unread;
    bool updateMessage;
    QString text; // empty: no badge
};

void PrintTo(const BadgeCase &c, std::ostream *out)
{
    *out << c.name;
}

class BadgeTest : public CellsTest, public ::testing::WithParamInterface<BadgeCase> {};

TEST_P(BadgeTest, ShowsTheUnreadCountWithTheUpdateMessage)
{
    const BadgeCase &c = GetParam();
    // app() leaves isHasUpdateMsg false, so in the update rows the flag reaches the cell only
    // through the store, written by updateAPPUpdateMsg after the insert. The badge therefore
    // follows the stored record, not just the model handed to setAppInfo.
    KZAppModel model = app(QStringLiteral("demo.webapp.bill"), KZAppStateInstalled);
    model.unreadMsgNum = c.unread;
    ASSERT_TRUE(KZAppOperations::insertAppModel(model));
    if (c.updateMessage) {
        ASSERT_TRUE(KZAppOperations::updateAPPUpdateMsg(model.appId, 1));
    }
    MainPageCell cell;
    cell.setAppInfo(model);
    // The cell is never shown, so isVisible would be false for every child. isVisibleTo(&cell)
    // asks only whether the badge would show within the cell.
    EXPECT_EQ(cell.badageView()->isVisibleTo(&cell), !c.text.isEmpty());
    if (!c.text.isEmpty()) {
        EXPECT_EQ(cell.badageView()->text(), c.text);
    }
}

// The update message counts as one more unread. 0 plus an update shows "1", 98 plus an update
// shows "99", and 99 plus an update makes 100, shown as "99+", the same as a plain 100. Any total
// over 99 is capped at "99+".
INSTANTIATE_TEST_SUITE_P(
    Counts, BadgeTest,
    ::testing::Values(
        BadgeCase{.name = "None", .unread = 0, .updateMessage = false, .text = {}},
        BadgeCase{.name = "One", .unread = 1, .updateMessage = false, .text = QStringLiteral("1")},
        BadgeCase{.name = "UpdateOnly", .unread = 0, .updateMessage = true, .text = QStringLiteral("1")},
        BadgeCase{.name = "NinetyNine", .unread = 99, .updateMessage = false, .text = QStringLiteral("99")},
        BadgeCase{.name = "Hundred", .unread = 100, .updateMessage = false, .text = QStringLiteral("99+")},
        BadgeCase{.name = "NinetyEightAndUpdate", .unread = 98, .updateMessage = true, .text = QStringLiteral("99")},
        BadgeCase{.name = "NinetyNineAndUpdate", .unread = 99, .updateMessage = true, .text = QStringLiteral("99+")}),
    TestKit::RowName());

// One install-state row: the model given to the cell, whether the mask shows and with which
// picture, and whether the progress ring shows.
struct StateCase {
    const char *name = "";
    KZAppModel model{};
    bool mask = false;
    QString maskImage{};
    bool ring = false;
};

void PrintTo(const StateCase &c, std::ostream *out)
{
    *out << c.name;
}

class MaskTest : public CellsTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(MaskTest, ShowsTheMaskAndRingByInstallState)
{
    const StateCase &c = GetParam();
    MainPageCell cell;
    // The model is only handed to the cell and never inserted, so these rows depend on the model's
    // own fields.
    cell.setAppInfo(c.model);
    EXPECT_EQ(cell.appMaskImgView()->isVisibleTo(&cell), c.mask);
    if (c.mask) {
        EXPECT_EQ(cell.maskImageName(), c.maskImage);
    }
    EXPECT_EQ(cell.circularProgressView()->isVisibleTo(&cell), c.ring);
}

// Unlike app(), this sets no name or description. Its native argument is stored as isThirdApp.
KZAppModel appOf(qint32 state, bool updateMessage = false, qint32 defaultApp = 0, bool native = false)
{
    KZAppModel model;
    // Not queued with the download manager: its fraction is 1 (no ring)
    // unless a test sets one.
    model.appId = QStringLiteral("demo.webapp.cell");
    model.state = state;
    model.isHasUpdateMsg = updateMessage;
    model.isDefaultApp = defaultApp;
    model.isThirdApp = native;
    return model;
}

// The mask shows only for the not-installed rows. A default value of 2 switches the picture from
// the default mask to the sync mask. The Native row has the same state and default value as
// Synchronised, but isThirdApp set, and shows no mask. No row is queued for download, so the ring
// stays hidden even in the downloading state.
INSTANTIATE_TEST_SUITE_P(
    States, MaskTest,
    ::testing::Values(
        StateCase{.name = "Installed", .model = appOf(KZAppStateInstalled), .mask = false, .ring = false},
        StateCase{.name = "Updatable", .model = appOf(KZAppStateUpdatable, true), .mask = false, .ring = false},
        StateCase{.name = "NotInstalled",
                  .model = appOf(KZAppStateNotInstalled),
                  .mask = true,
                  .maskImage = QStringLiteral("icon_app_default_mask.png"),
                  .ring = false},
        StateCase{.name = "Synchronised",
                  .model = appOf(KZAppStateNotInstalled, false, 2),
                  .mask = true,
                  .maskImage = QStringLiteral("icon_app_sync_mask.png"),
                  .ring = false},
        StateCase{.name = "UpdateDownload", .model = appOf(KZAppStateDownloading, true), .mask = false, .ring = false},
        StateCase{
            .name = "Native", .model = appOf(KZAppStateNotInstalled, false, 2, true), .mask = false, .ring = false}),
    TestKit::RowName());

// Any fraction below 1 shows the ring with that exact progress, here 0.99. 1.0 counts as done and
// hides the ring.
TEST_F(CellsTest, TheRingFollowsThePercentAndCancelsThroughTheDelegate)
{
    struct Recorder : MainPageCellDelegate {
        QList<MainPageCell *> cancelled;
        void cancelAppDownLoad(MainPageCell *cell) override { cancelled << cell; }
    } recorder;
    MainPageCell cell;
    cell.setPercent(0.99);
    EXPECT_TRUE(cell.circularProgressView()->isVisibleTo(&cell));
    EXPECT_DOUBLE_EQ(cell.circularProgressView()->progress(), 0.99);
    cell.setPercent(1.0);
    EXPECT_FALSE(cell.circularProgressView()->isVisibleTo(&cell));

    // A delegate without the operation hears nothing; with it, the cell.
    struct Silent : MainPageCellDelegate {
    } silent;
    // Silent overrides nothing, so this first click must neither crash nor reach any recorder.
    // Only the second click, made with the recorder as delegate, is recorded, and it carries the
    // cell itself.
    cell.setMainPageDelegate(&silent);
    cell.circularProgressView()->cancelBtn()->click();
    cell.setMainPageDelegate(&recorder);
    cell.circularProgressView()->cancelBtn()->click();
    EXPECT_EQ(recorder.cancelled, QList<MainPageCell *>{&cell});
}

// Geometry of a cell built with no model. The ring lies exactly over the icon, and the mask is
// already visible before any app is set.
TEST_F(CellsTest, MainPageCellLayoutAndThemes)
{
    MainPageCell cell;
    EXPECT_EQ(cell.IconImgView()->geometry(), QRect(16, 12, 49, 49));
    EXPECT_EQ(cell.nameLab()->geometry(), QRect(76, 10, 230, 21));
    EXPECT_EQ(cell.describeLab()->geometry(), QRect(76, 30, 230, 36));
    EXPECT_EQ(cell.badageView()->pos(), QPoint(52, 8));
    EXPECT_EQ(cell.circularProgressView()->geometry(), QRect(16, 12, 49, 49));
    EXPECT_TRUE(cell.appMaskImgView()->isVisibleTo(&cell));

    // Expected colours per theme name. The "Unknown" row shows that a name no theme matches falls
    // back to the White_Blue colours. The delete button's red is the same in every theme.
    struct ThemeCase {
        const char *theme;
        QColor content, more, name, description;
    };
    for (const ThemeCase &c : {ThemeCase{"Net_Green", {232, 246, 247}, {11, 126, 129}, {5, 63, 64}, {85, 166, 169}},
                               ThemeCase{"White_Green", Qt::white, {11, 126, 129}, {51, 51, 51}, {170, 170, 170}},
                               ThemeCase{"White_Blue", Qt::white, {79, 145, 221}, {51, 51, 51}, {170, 170, 170}},
                               ThemeCase{"Unknown", Qt::white, {79, 145, 221}, {51, 51, 51}, {170, 170, 170}}}) {
        SCOPED_TRACE(c.theme);
        cell.setUIColorForTheme(QLatin1String(c.theme));
        EXPECT_EQ(cell.contentView()->palette().color(QPalette::Window), c.content);
        // The button colours live in style sheets, so they are checked by the colour's name(), its
        // "#rrggbb" form, appearing in the sheet text.
        EXPECT_TRUE(cell.moreButton()->styleSheet().contains(c.more.name()));
        EXPECT_TRUE(cell.deleteButton()->styleSheet().contains(QColor(229, 61, 61).name()));
        EXPECT_EQ(cell.nameLab()->textColor(), c.name);
        EXPECT_EQ(cell.describeLab()->textColor(), c.description);
    }
}

// The cell is sized to 320 x 120 before its model is set, and the geometry below follows from that
// size. The title starts at 95 and ends 10 before the right edge, 320 - 10 - 95 = 215 wide. The
// source label sits 10 above the bottom, at y 120 - 10 - 20 = 90.
TEST_F(CellsTest, NewsCellLayoutAndColours)
{
    KZNewsCell cell;
    cell.resize(320, 120);
    cell.setNewsModel({.title = QStringLiteral("迎峰度夏 电网负荷创新高，供电公司全力保障全省电力供应平稳有序")});
    EXPECT_EQ(cell.titleLabel()->text(), cell.newsModel().title);
    EXPECT_EQ(cell.iconView()->geometry(), QRect(10, 10, 80, 60));
    EXPECT_EQ(cell.titleLabel()->x(), 95);
    EXPECT_EQ(cell.titleLabel()->y(), 10);
    EXPECT_EQ(cell.titleLabel()->width(), 320 - 10 - 95);
    // The long title wraps over more than one line.
    EXPECT_GT(cell.titleLabel()->height(), QFontMetrics(cell.titleLabel()->font()).height() * 3 / 2);
    EXPECT_EQ(cell.sourceLabel()->geometry(), QRect(95, 120 - 10 - 20, 150, 20));
    // No mark picture: the mark is 0 x 0 and the count ends 15 before the edge.
    EXPECT_EQ(cell.markView()->size(), QSize(0, 0));
    // The count's right edge is 15 in from 320, so a 100-wide label starts at 205.
    EXPECT_EQ(cell.commentLabel()->geometry(), QRect(320 - 15 - 100, 10, 100, 20));
    EXPECT_EQ(cell.titleLabel()->palette().color(QPalette::WindowText), QColor(51, 51, 51));
    EXPECT_EQ(cell.sourceLabel()->palette().color(QPalette::WindowText), QColor(131, 131, 131));

    // The theme is read from the theme manager, not the argument.
    ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kNetGreen));
    cell.setUIColorForTheme(QLatin1String(ThemeManager::kWhiteBlue));
    // These are the Net_Green colours from the cell test above, not White_Blue, even though
    // White_Blue was the name passed in.
    EXPECT_EQ(cell.titleLabel()->palette().color(QPalette::WindowText), QColor(5, 63, 64));
    EXPECT_EQ(cell.commentLabel()->palette().color(QPalette::WindowText), QColor(85, 166, 169));
    EXPECT_EQ(cell.contentView()->palette().color(QPalette::Window), QColor(232, 246, 247));
    EXPECT_EQ(cell.selectBgView()->palette().color(QPalette::Window), QColor(202, 232, 234));
}

// A 300-wide frame over three titles gives 100-wide buttons at x 0, 100 and 200. Each button's tag
// equals its index, and none starts checked.
TEST_F(CellsTest, SegmentViewButtonsAndSelection)
{
    struct Recorder : KZSegmentViewDelegate {
        QList<int> indexes;
        void segmentViewSelectedAtIndex(int index) override { indexes << index; }
    } recorder;
    KZSegmentView view(QRect(0, 0, 300, 40), {QStringLiteral("全部"), QStringLiteral("电费"), QStringLiteral("公告")});
    ASSERT_EQ(view.segmentButtons().size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(view.segmentButtons().at(i)->geometry(), QRect(100 * i, 0, 100, 40));
        EXPECT_EQ(KZSegmentView::tagOf(view.segmentButtons().at(i)), i);
        EXPECT_FALSE(view.segmentButtons().at(i)->isChecked());
    }
    // Collects the tags of the checked buttons, so one list shows both how many are checked and
    // which.
    const auto selected = [&] {
        QList<int> tags;
        for (QPushButton *button : view.segmentButtons())
            if (button->isChecked())
                tags << KZSegmentView::tagOf(button);
        return tags;
    };

    // Without a delegate nothing is told and nothing fails.
    view.segmentButtons().at(0)->click();
    EXPECT_EQ(selected(), QList<int>{0});
    view.setDelegate(&recorder);
    view.segmentButtons().at(1)->click();
    // A second click on the selected button leaves it selected and reports index 1 again. The
    // delegate therefore hears every click, not only changes.
    view.segmentButtons().at(1)->click(); // again: stays selected, told again
    EXPECT_EQ(selected(), QList<int>{1});
    EXPECT_EQ(recorder.indexes, (QList<int>{1, 1}));

    // Setting the highlight in code moves the selection without telling the delegate: the recorded
    // list stays {1, 1}. An index past the last button, here 7, clears every selection instead of
    // failing.
    view.setHighLightedAtIndex(2);
    EXPECT_EQ(selected(), QList<int>{2});
    view.setHighLightedAtIndex(7);
    EXPECT_EQ(selected(), QList<int>{});
    EXPECT_EQ(recorder.indexes, (QList<int>{1, 1}));

    // An empty title list builds a view with no buttons.
    KZSegmentView empty(QRect(0, 0, 300, 40), {});
    EXPECT_TRUE(empty.segmentButtons().isEmpty());
}

// A sheet with the segment view, three app cells and a news cell, for a picture of each look. The
// layout reparents every widget to the sheet, which frees them.
TEST_F(CellsTest, Screenshots)
{
    QWidget sheet;
    sheet.resize(320, 400);
    sheet.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *segment = new KZSegmentView(QRect(0, 0, 320, 40),
                                      {QStringLiteral("全部"), QStringLiteral("电费"), QStringLiteral("公告")});
    segment->setFixedSize(320, 40);
    segment->setHighLightedAtIndex(1);
    layout->addWidget(segment);
    for (int i = 0; i < 3; ++i) {
        auto *cell = new MainPageCell(320);
        cell->setFixedSize(320, MainPageCell::kRowHeight);
        // The three rows differ. Row 0 is installed with 120 unread, which the badge rule caps at
        // "99+". Row 1 has 3 unread. Row 2 has none and a ring at 40%.
        KZAppModel model = app(QStringLiteral("demo.webapp.cell%1").arg(i), i == 0 ? KZAppStateInstalled : 0);
        model.unreadMsgNum = i == 0 ? 120 : i == 1 ? 3 : 0;
        cell->setAppInfo(model);
        if (i == 2)
            cell->setPercent(0.4);
        layout->addWidget(cell);
    }
    auto *news = new KZNewsCell;
    news->setFixedSize(320, 100);
    news->setNewsModel({.title = QStringLiteral("居民阶梯电价问答：按年度累计用电量分档计费")});
    news->sourceLabel()->setText(QStringLiteral("供电资讯"));
    news->commentLabel()->setText(QStringLiteral("12 评论"));
    layout->addWidget(news);
    layout->addStretch();
    sheet.show();
    TestKit::processEvents();
    // Saves the picture under the given name. It only has to be non-blank; its content is not
    // compared.
    const QImage shot = KitTesting::screenshot(&sheet, QStringLiteral("main-page-cells"));
    EXPECT_FALSE(KitTesting::isBlank(shot));
}

} // namespace
