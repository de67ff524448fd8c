/*
 * Tests KZCircleView, the download ring, and the layout of KZStoreCell rows, on the FreshHomeTest
 * fixture. The ring tests cover how setProgress treats its value, where the arc is painted (found
 * by sampling the grabbed widget), and that taps reach a delegate only once one is set. The row
 * tests check fixed geometry at a width of 320, eliding of long texts, and the ring shown for a
 * download the manager does not hold.
 */
#include "StoreFixture.h"

#include <QImage>

#include <cmath>

namespace {

// A delegate that records every ring whose cancel is asked for, so a test can count the taps that
// reached it.
struct Recorder : KZCircleViewDelegate {
    void cancelDownloadAPP(KZCircleView *view) override { rings << view; }
    QList<KZCircleView *> rings;
};

// The colour of the ring's stroke at the angle (0 at the top, clockwise).
QColor strokeAt(KZCircleView &ring, double turns)
{
    const QImage image = ring.grab().toImage();
    // The radius of the stroke's centre line: half the width less one pixel on each side, minus 5.
    // A 40 wide ring gives 19 - 5 = 14.
    const double radius = (ring.width() - 2) / 2.0 - 5;
    // Shifts by -π/2 so that 0 turns points straight up, since y grows downwards on screen; 0.25
    // turns gives angle 0, the right side.
    const double angle = turns * 2 * M_PI - M_PI / 2;
    // For the 40 by 40 ring at 0.25 turns this is (20 + 14, 20) = (34, 20).
    const QPointF point(ring.width() / 2.0 + radius * std::cos(angle), ring.height() / 2.0 + radius * std::sin(angle));
    // The grab is in device pixels, so logical coordinates are scaled by the ratio before the
    // pixel is sampled.
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(int(point.x() * ratio), int(point.y() * ratio));
}

// Two colours count as near when each of red, green and blue differs by less than 40; alpha is not
// compared.
bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

} // namespace

// Each case builds a new ring and feeds its values in order. A value above 1 or below 0 leaves the
// last progress as it was, and a value between 0.99 and 1 is held at 0.99, so only exactly 1
// closes the circle. For example 0.995 shows 0.99, and {1.5, 0.3} shows 0.3.
TEST_F(FreshHomeTest, RingProgressIsClampedToTheFraction)
{
    struct Case {
        const char *name;
        QList<double> given;
        double shown;
    };
    const Case cases[] = {
        {.name = "a plain fraction", .given = {0.5}, .shown = 0.5},
        {.name = "just short of done stays open", .given = {0.995}, .shown = 0.99},
        {.name = "done closes the circle", .given = {1.0}, .shown = 1.0},
        {.name = "above one is ignored", .given = {0.3, 1.5}, .shown = 0.3},
        {.name = "below zero is ignored", .given = {0.3, -0.1}, .shown = 0.3},
        {.name = "a value after an ignored one", .given = {1.5, 0.3}, .shown = 0.3},
        {.name = "0.99 itself", .given = {0.99}, .shown = 0.99},
        {.name = "zero", .given = {0.4, 0.0}, .shown = 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KZCircleView ring(QRect(0, 0, 40, 40));
        for (double value : c.given)
            ring.setProgress(value);
        EXPECT_DOUBLE_EQ(ring.progress(), c.shown);
    }
}

// The cancel buttons are hidden so that only the stroke is sampled. The quarter-turn point on the
// right is in the background colour before any progress and in the progress colour at 0.5, while
// the three-quarter point on the left stays in the background colour.
TEST_F(FreshHomeTest, RingDrawsItsArcClockwiseFromTheTop)
{
    ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
    KZCircleView ring(QRect(0, 0, 40, 40));
    ring.cancelBtn()->hide();
    ring.longCancelBtn()->hide();
    EXPECT_TRUE(near(strokeAt(ring, 0.25), ring.backColor()));
    ring.setProgress(0.5);
    // The right half is drawn in the progress colour, the left half is not.
    EXPECT_TRUE(near(strokeAt(ring, 0.25), ring.progressColor()));
    EXPECT_TRUE(near(strokeAt(ring, 0.75), ring.backColor()));
}

// The first click comes before any delegate is set and reaches nobody. After setDelegate, clicks
// at the edge and in the middle of the long cancel button each count once.
TEST_F(FreshHomeTest, ATapAnywhereOnTheRingCancelsOnlyWithADelegate)
{
    KZCircleView ring(QRect(0, 0, 40, 40));
    ring.show();
    Recorder recorder;
    QTest::mouseClick(ring.longCancelBtn(), Qt::LeftButton, {}, QPoint(14, 5));
    EXPECT_TRUE(recorder.rings.isEmpty());
    ring.setDelegate(&recorder);
    QTest::mouseClick(ring.longCancelBtn(), Qt::LeftButton, {}, QPoint(14, 5));  // the ring's edge
    QTest::mouseClick(ring.longCancelBtn(), Qt::LeftButton, {}, QPoint(32, 20)); // the middle
    EXPECT_EQ(recorder.rings.size(), 2);
}

// At a width of 320 the icon, the state button and the hidden ring sit at fixed rectangles, with
// the button and the ring both at x 262. The over-long name is cut in the middle with an ellipsis
// (U+2026) and keeps its first and last two characters. The 200-character description fills
// exactly two lines, and the second line ends with the ellipsis.
TEST_F(FreshHomeTest, RowLaysOutAndCutsLongTexts)
{
    ThemeManager::sharedInstance().setTheme(QLatin1String(ThemeManager::kWhiteBlue));
    KZStoreCell cell(320);
    EXPECT_EQ(cell.appIcon()->geometry(), QRect(16, 12, 49, 49));
    EXPECT_EQ(cell.stateButton()->geometry(), QRect(262, 23, 50, 27));
    EXPECT_EQ(cell.circularProgressView()->geometry(), QRect(262, 17, 40, 40));
    EXPECT_FALSE(cell.circularProgressView()->isVisibleTo(&cell));

    KZAppModel app;
    app.appId = QStringLiteral("long");
    app.appName = QStringLiteral("一个名字非常非常长的应用程序名称用来测试截断效果");
    app.appDescription = QString(200, QChar(0x7535));
    cell.setAppInfo(app);
    const QString name = cell.nameLabel()->displayedLines().value(0);
    EXPECT_TRUE(name.contains(QChar(0x2026)));
    EXPECT_TRUE(name.startsWith(app.appName.left(2)));
    EXPECT_TRUE(name.endsWith(app.appName.right(2))); // cut in the middle
    const QStringList lines = cell.descLabel()->displayedLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(1).endsWith(QChar(0x2026)));
}

// An app stored as downloading under an id the download manager holds no download for is shown
// with the ring full at 1.0 rather than at 0.
TEST_F(FreshHomeTest, RowOfADownloadTheManagerDoesNotHoldShowsAFullRing)
{
    KZStoreCell cell(320);
    KZAppModel app;
    app.appId = QStringLiteral("gone");
    app.state = KZAppStateDownloading;
    cell.setAppInfo(app);
    EXPECT_DOUBLE_EQ(cell.circularProgressView()->progress(), 1.0);
}
