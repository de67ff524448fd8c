// The avatar arithmetic: pre-scaling, crop frames, the 500 rule with its cap,
// the JPEG quality loop; and the cropper's frames, gestures and crop.

#include "KZAvatarPipeline.h"
#include "KZCropperImageViewController.h"
#include "KitTesting.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "TestKit.h"

#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

using namespace KZAvatarPipeline;

// Every geometry check allows 0.01 of slack, so expected values such as 853.333 or 36.17 can be
// written rounded to two places.
constexpr double kTolerance = 0.01;

// Compares width and height separately with the shared tolerance, so floating-point results like
// 640 × 853.333 pass without exact equality.
void expectSize(QSizeF actual, QSizeF expected)
{
    EXPECT_NEAR(actual.width(), expected.width(), kTolerance);
    EXPECT_NEAR(actual.height(), expected.height(), kTolerance);
}

// Checks each of the four components on its own and labels the failing one, because a crop rect is
// usually only off in a single coordinate.
void expectRect(const QRectF &actual, const QRectF &expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), kTolerance) << "x";
    EXPECT_NEAR(actual.y(), expected.y(), kTolerance) << "y";
    EXPECT_NEAR(actual.width(), expected.width(), kTolerance) << "width";
    EXPECT_NEAR(actual.height(), expected.height(), kTolerance) << "height";
}

// One table row for the size tests: the name only labels the row, while in and out are the input
// and expected output sizes.
struct SizeCase {
    const char *name = "";
    QSizeF in{};
    QSizeF out{};
};

// Lets gtest and TestKit::RowName print a row as its name rather than as raw bytes.
void PrintTo(const SizeCase &row, std::ostream *out)
{
    *out << row.name;
}

class PreScale : public ::testing::TestWithParam<SizeCase> {};

// preScaleSize scales by 640 / width on both axes. For 3000 × 4000 the factor is 0.2133, which
// gives 640 × 853.333. A 320-wide picture is scaled up by 2, and a zero size stays zero.
TEST_P(PreScale, BringsTheWidthTo640)
{
    expectSize(preScaleSize(GetParam().in), GetParam().out);
}

// The rows cover shrinking (portrait and landscape), growing ("small") and the empty size, which
// must not divide by zero.
INSTANTIATE_TEST_SUITE_P(Pictures, PreScale,
                         ::testing::Values(SizeCase{.name = "portrait", .in = {3000, 4000}, .out = {640, 853.333}},
                                           SizeCase{.name = "landscape", .in = {4000, 3000}, .out = {640, 480}},
                                           SizeCase{.name = "small", .in = {320, 100}, .out = {640, 200}},
                                           SizeCase{.name = "empty", .in = {0, 0}, .out = {0, 0}}),
                         TestKit::RowName());

class Compression : public ::testing::TestWithParam<SizeCase> {};

// Pictures whose long side is at least 500 are brought down so that side is 500, e.g. 300 × 800 ×
// 0.625 = 187.5 × 500. Smaller ones grow by 1.5 unless that passes 500: 400 × 300 would become 600
// × 450, so it is capped at 500 × 375, while 200 × 100 becomes 300 × 150.
TEST_P(Compression, BringsTheLongSideTo500AtMost)
{
    expectSize(compressedSize(GetParam().in), GetParam().out);
}

// A zero side gives a zero size both ways, as the "empty" row {0, 10} → {0, 0} shows.
INSTANTIATE_TEST_SUITE_P(Crops, Compression,
                         ::testing::Values(SizeCase{.name = "square640", .in = {640, 640}, .out = {500, 500}},
                                           SizeCase{.name = "tall", .in = {300, 800}, .out = {187.5, 500}},
                                           SizeCase{.name = "exact500", .in = {500, 500}, .out = {500, 500}},
                                           SizeCase{.name = "wide", .in = {1000, 400}, .out = {500, 200}},
                                           // Growing by half would pass 500: capped.
                                           SizeCase{.name = "smallCapped", .in = {400, 300}, .out = {500, 375}},
                                           SizeCase{.name = "smallGrows", .in = {200, 100}, .out = {300, 150}},
                                           SizeCase{.name = "empty", .in = {0, 10}, .out = {0, 0}}),
                         TestKit::RowName());

// On a 320 × 568 screen the square crop frame is always screen-wide and 320 tall. Only its top
// differs by source: 89.5 for the album and 102 for the camera.
TEST(CropFrame, AlbumAndCameraOnTheReferenceScreen)
{
    const QSizeF screen(320, 568);
    // This album rect is the same one used as kCrop for all the cropper tests below.
    expectRect(cropFrame(Source::Album, screen), QRectF(0, 89.5, 320, 320));
    expectRect(cropFrame(Source::Camera, screen), QRectF(0, 102, 320, 320));
}

// The same 640-width rule as preScaleSize, applied to real pixels.
TEST(PreScaling, DrawsThePictureAtTheNewSize)
{
    QImage picture(300, 400, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QImage scaled = imageByScalingToMaxSize(picture);
    // 300 × 400 scaled by 640 / 300 gives 853.33 rows, stored as 853. The red pixel at the centre
    // shows the content was drawn and not just allocated.
    EXPECT_EQ(scaled.size(), QSize(640, 853));
    EXPECT_EQ(QColor(scaled.pixel(320, 400)), QColor(Qt::red));
    // A null image in gives a null image out, not an empty picture of some default size.
    EXPECT_TRUE(imageByScalingToMaxSize(QImage()).isNull());
    // Aspect fill: a square into a wide target keeps the middle band.
    QImage square(100, 100, QImage::Format_RGB32);
    square.fill(Qt::blue);
    // A 100 × 100 square filling 200 × 50 is scaled by 2 to 200 × 200, and only the middle 50 rows
    // are kept. The output size must equal the target exactly.
    EXPECT_EQ(imageByScalingAndCroppingForSourceImage(square, QSizeF(200, 50)).size(), QSize(200, 50));
}

// Random pixels barely compress as JPEG, so they force the quality loop down.
QImage noise(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    // Seed 7 makes the noise the same on every run, so the quality reached in JpegLoop does not
    // change between runs.
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, random.generate());
    return picture;
}

// jpegUnderLimit reports the quality it settled on through the pointer. The flat colour is small
// enough at the first try, 100.
TEST(JpegLoop, KeepsTheFirstQualityUnderTheLimit)
{
    QImage flat(500, 500, QImage::Format_RGB32);
    flat.fill(QColor(200, 120, 40));
    int quality = -1;
    // With no third argument the limit is kJpegLimit.
    EXPECT_LT(jpegUnderLimit(flat, &quality).size(), kJpegLimit);
    EXPECT_EQ(quality, 100);

    // Noise stays large at every quality: the last try (0) is sent.
    const QByteArray loud = jpegUnderLimit(noise({1200, 1200}), &quality);
    // When no quality gets under the limit, the loop stops at 0 and still returns that encoding.
    // The result is then at or above the limit, not empty.
    EXPECT_EQ(quality, 0);
    EXPECT_GE(loud.size(), kJpegLimit);

    // In between: the first quality below the limit, not a lower one.
    const QImage middle = noise({120, 120});
    // A 120 × 120 noise image with a 12000-byte limit lands strictly between the two ends. This
    // proves the loop stops at the first quality that fits instead of running to 0.
    const QByteArray data = jpegUnderLimit(middle, &quality, 12000);
    EXPECT_LT(data.size(), 12000);
    EXPECT_GT(quality, 0);
    EXPECT_LT(quality, 100);
    // A null image encodes to an empty byte array.
    EXPECT_TRUE(jpegUnderLimit(QImage()).isEmpty());
}

// compress scales with the 500 rule and encodes the scaled picture. The decoded JPEG must have the
// same size as the returned picture.
TEST(Compress, ScalesAndEncodes)
{
    // 640 × 641 has a long side of 641, so the factor is 500 / 641. The width becomes 640 × 0.78 =
    // 499.2, which is stored as 499.
    QImage cropped(640, 641, QImage::Format_ARGB32);
    cropped.fill(Qt::transparent);
    const Compressed avatar = compress(cropped);
    EXPECT_EQ(avatar.picture.size(), QSize(499, 500));
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(avatar.jpeg, "JPEG"));
    // Checks the JPEG decodes and round-trips to the same size as the returned picture.
    EXPECT_EQ(decoded.size(), avatar.picture.size());
    // Transparency is laid on white.
    EXPECT_GT(QColor(decoded.pixel(10, 10)).lightness(), 240);
    // A null image yields no JPEG bytes.
    EXPECT_TRUE(compress(QImage()).jpeg.isEmpty());
}

// ---- the cropper ----

struct FrameCase {
    // Labels the row in test output only.
    const char *name = "";
    QRectF in{};
    // When true, the picture is shown shorter than the frame and is centred vertically instead of
    // pushed to an edge.
    bool wide = false;
    QRectF out{};
};

void PrintTo(const FrameCase &row, std::ostream *out)
{
    *out << row.name;
}

// The album crop frame from CropFrame: it spans x 0–320 and y 89.5–409.5. Every cropper test
// measures against it.
const QRectF kCrop(0, 89.5, 320, 320);

class BorderOverflow : public ::testing::TestWithParam<FrameCase> {};

// handleBorderOverflow moves the shown picture, never resizes it, so that it covers the crop
// frame. Each row traces one edge.
TEST_P(BorderOverflow, LeavesNoStripUncovered)
{
    expectRect(KZCropperImageViewController::handleBorderOverflow(GetParam().in, kCrop, GetParam().wide),
               GetParam().out);
}

// Worked rows: x 20 leaves a gap on the left, so it moves to 0. Starting at −100 the right edge is
// 300 < 320, so it moves to −80. Starting at y 0 the bottom edge is 400 < 409.5, so it moves to
// 9.5. A 240-tall wide picture is centred at 89.5 + (320 − 240) / 2 = 129.5. A 200-wide picture is
// centred at (320 − 200) / 2 = 120.
INSTANTIATE_TEST_SUITE_P(
    Frames, BorderOverflow,
    ::testing::Values(FrameCase{.name = "inside", .in = {-10, 50, 400, 400}, .out = {-10, 50, 400, 400}},
                      FrameCase{.name = "leftEdgeIn", .in = {20, 50, 400, 400}, .out = {0, 50, 400, 400}},
                      FrameCase{.name = "rightEdgeIn", .in = {-100, 50, 400, 400}, .out = {-80, 50, 400, 400}},
                      FrameCase{.name = "topEdgeIn", .in = {0, 100, 320, 426.67}, .out = {0, 89.5, 320, 426.67}},
                      FrameCase{.name = "bottomEdgeIn", .in = {0, 0, 320, 400}, .out = {0, 9.5, 320, 400}},
                      FrameCase{
                          .name = "wideCentred", .in = {0, 150, 320, 240}, .wide = true, .out = {0, 129.5, 320, 240}},
                      // Narrower than the frame: the width rule runs second.
                      FrameCase{.name = "narrow", .in = {10, 89.5, 200, 320}, .out = {120, 89.5, 200, 320}}),
    TestKit::RowName());

// The start frame is screen-wide, which gives 320 × 426.67 for this picture. It is centred on the
// crop frame's middle (y 249.5), not the screen's: 249.5 − 213.33 = 36.17.
TEST(CropperGeometry, StartFrameAndCropOfAPortraitPicture)
{
    const QRectF start = KZCropperImageViewController::startFrame(QSizeF(640, 853.333), QSizeF(320, 568));
    expectRect(start, QRectF(0, 36.17, 320, 426.67));
    // subImageRect maps the crop frame into picture pixels at 640 / 320 = 2. The top is (89.5 −
    // 36.17) × 2 = 106.67, and the width is 320 × 2 = 640.
    expectRect(KZCropperImageViewController::subImageRect(kCrop, start, QSizeF(640, 853.333)),
               QRectF(0, 106.67, 640, 640));
}

TEST(CropperGeometry, WideAndNarrowPictures)
{
    // 640 x 480 shown 320 x 240, centred in the frame: the full-height square.
    const QRectF wide(0, 129.5, 320, 240);
    // The frame's top maps to (89.5 − 129.5) × 2 = −80, so the square is clamped to the picture's
    // 480 rows. It is then centred horizontally at (640 − 480) / 2 = 80.
    expectRect(KZCropperImageViewController::subImageRect(kCrop, wide, QSizeF(640, 480)), QRectF(80, 0, 480, 480));
    // A frame wider than the picture: its full width.
    const QRectF crop(0, 89.5, 400, 400);
    const QRectF narrow(40, 50, 320, 480);
    // The frame starts at (0 − 40) × 2 = −80 in picture pixels and is clamped to 0. Its width is
    // limited to the picture's 640.
    const QRectF square = KZCropperImageViewController::subImageRect(crop, narrow, QSizeF(640, 960));
    EXPECT_NEAR(square.x(), 0, kTolerance);
    EXPECT_NEAR(square.width(), 640, kTolerance);
}

// old is the start frame and large is three times it. handleScaleOverflow returns old if the
// result is narrower than old, and large's size if it is wider than large. In that second case the
// frame keeps its centre.
TEST(CropperGeometry, ScaleOverflowSpringsBackAboutTheCentre)
{
    const QRectF old(0, 36, 320, 426);
    const QRectF large(0, 0, 960, 1278);
    expectRect(KZCropperImageViewController::handleScaleOverflow(QRectF(80, 142.5, 160, 213), old, large),
               QRectF(0, 36, 320, 426));
    // The centre of (−480, −600, 1280, 1704) is (160, 252). A 960 × 1278 frame about it starts at
    // 160 − 480 = −320 and 252 − 639 = −387.
    expectRect(KZCropperImageViewController::handleScaleOverflow(QRectF(-480, -600, 1280, 1704), old, large),
               QRectF(-320, -387, 960, 1278));
    // A 500-wide frame lies between the two limits and is returned unchanged.
    expectRect(KZCropperImageViewController::handleScaleOverflow(QRectF(0, 0, 500, 600), old, large),
               QRectF(0, 0, 500, 600));
}

// panDamping gives, per axis, how far a drag is followed. It falls from 1 when the picture sits on
// the frame to 0 when it has left it.
TEST(CropperGeometry, DampingStaysBetweenNoneAndFull)
{
    // Centred: full follow.
    const QPointF centred = KZCropperImageViewController::panDamping(kCrop, QRectF(0, 89.5, 320, 320));
    EXPECT_DOUBLE_EQ(centred.x(), 1);
    EXPECT_DOUBLE_EQ(centred.y(), 1);
    // Half way out: half.
    const QPointF half = KZCropperImageViewController::panDamping(kCrop, QRectF(80, 89.5, 320, 320));
    // An 80-point horizontal offset halves the follow.
    EXPECT_DOUBLE_EQ(half.x(), 0.5);
    // Far beyond: none, never against the pointer.
    const QPointF far = KZCropperImageViewController::panDamping(kCrop, QRectF(2000, -3000, 320, 320));
    // The value is clamped at 0 rather than going negative, so a far drag never moves the picture
    // backwards.
    EXPECT_DOUBLE_EQ(far.x(), 0);
    EXPECT_DOUBLE_EQ(far.y(), 0);
}

// A delegate that records the cropper's answers.
class CropRecorder : public QObject, public TamselImageCropperDelegate {
public:
    // Each confirmed crop is stored in order, so tests can check there was exactly one and read
    // its pixels.
    void imageCropper(KZCropperImageViewController *, const QImage &edited) override { crops.append(edited); }
    void imageCropperDidCancel(KZCropperImageViewController *) override { ++cancels; }
    // Stays empty when the user cancels. CameraLayoutHasItsBarAndCancels relies on this.
    QList<QImage> crops;
    int cancels = 0;
};

// Red and green hold x and y modulo 256. A pixel of a crop therefore tells which source row or
// column it came from.
QImage gradient(QSize size)
{
    // RGB32 with 128 in blue keeps every pixel opaque, so no background colour leaks into the
    // comparisons.
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 256, y % 256, 128));
    return picture;
}

class CropperPage : public ::testing::Test {
protected:
    // The window is shown and the root stack is in place before the cropper is pushed. The
    // cropper's frames are then computed against a laid-out 320 × 568 screen.
    void open(const QImage &picture, bool camera)
    {
        window = std::make_unique<MainWindow>();
        stack = new NavigationController(new KZBaseViewController);
        window->setRootViewController(stack);
        window->show();
        // The 3 gives the largest zoom. largeFrame is later expected to be three times oldFrame
        // (960 = 3 × 320).
        cropper = new KZCropperImageViewController(picture, kCrop, 3);
        cropper->setIsCamera(camera);
        cropper->setDelegate(&recorder);
        stack->pushViewController(cropper, false);
        // Runs pending layout and show events so oldFrame and largeFrame are set before the test
        // reads them.
        TestKit::processEvents();
    }

    // Destroying the window and then processing events runs deferred deletions before recorder is
    // destroyed. The cropper holds recorder as its delegate.
    void TearDown() override
    {
        window.reset();
        TestKit::processEvents();
    }

    CropRecorder recorder;
    std::unique_ptr<MainWindow> window;
    // QPointer turns null if the window deletes these pages. Later checks can then see a popped
    // page as gone instead of dangling.
    QPointer<NavigationController> stack;
    QPointer<KZCropperImageViewController> cropper;
};

TEST_F(CropperPage, AlbumLayoutConfirmsTheSquareUnderTheFrame)
{
    open(gradient({640, 853}), false);
    // 640 × 853 shown 320 wide is 426.5 tall. Centred on y 249.5, the top is 249.5 − 213.25 =
    // 36.25.
    expectRect(cropper->oldFrame(), QRectF(0, 36.25, 320, 426.5));
    // largeFrame is oldFrame's size times 3 with its origin at 0: 960 × 1279.5.
    expectRect(cropper->largeFrame(), QRectF(0, 0, 960, 1279.5));
    ASSERT_TRUE(KitTesting::tapBarItem(stack, QStringLiteral("确定")));
    ASSERT_EQ(recorder.crops.size(), 1);
    EXPECT_EQ(recorder.crops.first().width(), 640);
    EXPECT_NEAR(recorder.crops.first().height(), 640, 1);
    // The crop starts at picture row 106.67, so its first row is source row 106. With the
    // gradient, that row's green is 106.
    EXPECT_EQ(QColor(recorder.crops.first().pixel(5, 0)).green(), 106);
    // The album layout has no bottom control bar. Confirming goes through the navigation bar item
    // instead.
    EXPECT_FALSE(KitTesting::findWidget(QStringLiteral("cropperControlBar"), window.get()));
    EXPECT_FALSE(KitTesting::screenshot(window.get(), QStringLiteral("cropper-album")).isNull());
}

TEST_F(CropperPage, CameraLayoutHasItsBarAndCancels)
{
    open(gradient({640, 480}), true);
    QWidget *bar = KitTesting::findWidget(QStringLiteral("cropperControlBar"), window.get());
    ASSERT_TRUE(bar);
    // On the camera layout the bar is the bottom 60 points: 568 − 60 = 508.
    EXPECT_EQ(bar->geometry(), QRect(0, 508, 320, 60));
    // The camera layout uses its own bar instead of the stack's navigation bar.
    EXPECT_TRUE(stack->isNavigationBarHidden());
    EXPECT_FALSE(KitTesting::screenshot(window.get(), QStringLiteral("cropper-camera")).isNull());
    ASSERT_TRUE(KitTesting::tapButtonOf(bar, QStringLiteral("取消")));
    EXPECT_EQ(recorder.cancels, 1);
    EXPECT_TRUE(recorder.crops.isEmpty());
}

TEST_F(CropperPage, GesturesSpringBackToLegalFrames)
{
    open(gradient({640, 853}), false);
    const QRectF start = cropper->oldFrame();
    // Pinching smaller springs back to the starting size.
    cropper->pinchBy(0.5);
    // Ending a pinch below the start size snaps back. finishAnimation completes the spring, so
    // both latestFrame and showFrame can be compared to the start.
    cropper->pinchEnded();
    cropper->finishAnimation();
    expectRect(cropper->latestFrame(), start);
    expectRect(cropper->showFrame(), start);
    // Past three times springs back to three times.
    cropper->pinchBy(4);
    cropper->pinchEnded();
    // A pinch of 4 exceeds the threefold limit. latestFrame is checked right after pinchEnded,
    // without finishing the animation, and is already the clamped 960 width.
    EXPECT_NEAR(cropper->latestFrame().width(), 960, kTolerance);
    // Dragging the left edge into the frame springs back onto the frame's edge.
    cropper->finishAnimation();
    // Dragging 2000 right would open a gap on the left. handleBorderOverflow brings x back to 0
    // when the pan ends.
    cropper->panBy(QPointF(2000, 0));
    cropper->panEnded();
    EXPECT_NEAR(cropper->latestFrame().x(), 0, kTolerance);
    // The mouse wheel scales too.
    cropper->finishAnimation();
    // A single wheel notch (−120) scales by 1 / 1.1, here from 960 to about 872.7. The half-point
    // tolerance absorbs rounding in the event path.
    QWheelEvent wheel(QPointF(160, 200), cropper->mapToGlobal(QPointF(160, 200)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(cropper, &wheel);
    EXPECT_NEAR(cropper->latestFrame().width(), 960 / 1.1, 0.5);
    // A drag with the mouse moves it.
    cropper->finishAnimation();
    // The frame is captured after finishAnimation, so any change seen next comes from the drag
    // itself.
    const QRectF before = cropper->showFrame();
    QTest::mousePress(cropper, Qt::LeftButton, Qt::NoModifier, QPoint(160, 200));
    QTest::mouseMove(cropper, QPoint(150, 190));
    // The move is checked while the button is still down, so it is the drag that moves the
    // picture, not the release.
    EXPECT_NE(cropper->showFrame(), before);
    QTest::mouseRelease(cropper, Qt::LeftButton, Qt::NoModifier, QPoint(150, 190));
}

} // namespace
