/*
 * Lets the user move and scale a picture behind a fixed crop frame, and returns the pixels under
 * that frame. Four rectangles drive it: m_oldFrame is the starting and smallest size, m_largeFrame
 * the largest, m_showFrame what paintEvent draws now, and m_latestFrame the settled frame that
 * getSubImage crops from. Mouse drags, pinches, touchpad zoom and the wheel call pinchBy or panBy,
 * which move m_showFrame directly. pinchEnded or panEnded then clamp it with the static geometry
 * helpers and animate to the result, setting m_latestFrame at once. The delegate hears confirm and
 * cancel only while its QObject lives.
 */
#include "KZCropperImageViewController.h"

#include "BarButtonItem.h"
#include "KZAvatarPipeline.h"
#include "KitFont.h"
#include "KitImage.h"
#include "MainWindow.h"
#include "NavigationController.h"
#include "NavigationItem.h"

#include <QGestureEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPinchGesture>
#include <QPushButton>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

const QString kTitle = QStringLiteral("移动和缩放");
const QString kConfirm = QStringLiteral("确定");
const QString kCancel = QStringLiteral("取消");

QSizeF screenSize()
{
    // Layout uses MainWindow's fixed size, not the widget's own size.
    return {qreal(MainWindow::kWidth), qreal(MainWindow::kHeight)};
}

QPushButton *barButton(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    // Only the confirm title gets cropperConfirm; any other title is named cropperCancel.
    button->setObjectName(title == kConfirm ? QStringLiteral("cropperConfirm") : QStringLiteral("cropperCancel"));
    QFont font = button->font();
    font.setPixelSize(12);
    font.setBold(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; padding: 5px;"
                                         " border-radius: 4px; background: rgb(76, 143, 224); }"
                                         "QPushButton:pressed { background: rgb(52, 110, 190); }"));
    return button;
}

} // namespace

KZCropperImageViewController::KZCropperImageViewController(const QImage &originalImage, const QRectF &cropFrame,
                                                           int limitScaleRatio, QWidget *parent)
    : KZBaseViewController(parent), m_originalImage(originalImage), m_cropFrame(cropFrame),
      m_limitRatio(double(limitScaleRatio))
{
    setObjectName(QStringLiteral("cropperPage"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Pinch gestures reach event() only because the widget grabs them here.
    grabGesture(Qt::PinchGesture);
}

KZCropperImageViewController::~KZCropperImageViewController()
{
    // Stops a running animation before the page's members are destroyed.
    if (m_animation)
        m_animation->stop();
}

void KZCropperImageViewController::viewDidLoad()
{
    KZBaseViewController::viewDidLoad();
    if (myNavTitle())
        myNavTitle()->setText(kTitle);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    initView();
    // The camera layout gets a bottom bar with both cancel and confirm; otherwise a single confirm
    // button goes into the navigation bar.
    if (m_isCamera)
        initControlBtn();
    else
        initNavigationBar();
}

void KZCropperImageViewController::viewWillAppear(bool animated)
{
    KZBaseViewController::viewWillAppear(animated);
    // The camera layout has its own bar at the bottom and uses the full screen.
    if (m_isCamera && navigationController()) {
        // The previous bar state is kept so viewWillDisappear can put it back.
        m_barWasHidden = navigationController()->isNavigationBarHidden();
        navigationController()->setNavigationBarHidden(true);
    }
}

void KZCropperImageViewController::viewWillDisappear(bool animated)
{
    KZBaseViewController::viewWillDisappear(animated);
    if (m_isCamera && navigationController())
        navigationController()->setNavigationBarHidden(m_barWasHidden);
}

QRectF KZCropperImageViewController::startFrame(QSizeF pixels, QSizeF screen)
{
    const qreal w = pixels.width(), h = pixels.height();
    // The reference height is the screen height minus the status-bar and tab-bar heights. The
    // picture is drawn at half its pixel size, centred horizontally on the screen and vertically
    // within that height. Example: pixels 640×480, screen width 320 and reference 400 give (0, 80,
    // 320, 240).
    const qreal reference = screen.height() - KZAvatarPipeline::kStatusBarHeight - KZAvatarPipeline::kTabBarHeight;
    return {(screen.width() - w / 2) / 2, (reference - h / 2) / 2, w / 2, h / 2};
}

void KZCropperImageViewController::initView()
{
    m_oldFrame = startFrame(QSizeF(m_originalImage.size()), screenSize());
    m_latestFrame = m_oldFrame;
    m_showFrame = m_oldFrame;
    // Only the size of the largest frame matters, since handleScaleOverflow reads only its width
    // and size. Example: a start size of 320×240 with ratio 3 gives 960×720.
    m_largeFrame = QRectF(0, 0, m_limitRatio * m_oldFrame.width(), m_limitRatio * m_oldFrame.height());
}

void KZCropperImageViewController::initNavigationBar()
{
    auto *button = new QPushButton(kConfirm);
    button->setObjectName(QStringLiteral("cropperConfirm"));
    button->setFixedSize(60, 30);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: rgb(0, 122, 255); border: none; background: "
                                         "transparent; font-size: 16px; }"));
    auto *item = new BarButtonItem(button, navigationItem());
    connect(item, &BarButtonItem::triggered, this, &KZCropperImageViewController::confirm);
    navigationItem()->setRightBarButtonItem(item);
}

void KZCropperImageViewController::initControlBtn()
{
    const qreal width = screenSize().width(), height = screenSize().height();
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("cropperControlBar"));
    bar->setGeometry(0, int(height - 60), int(width), 60);
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, QColor(41, 46, 47));
    bar->setPalette(palette);

    QPushButton *cancelButton = barButton(kCancel, bar);
    cancelButton->setGeometry(20, 15, 60, 30);
    connect(cancelButton, &QPushButton::clicked, this, &KZCropperImageViewController::cancel);

    auto *label = new QLabel(kTitle, bar);
    label->setGeometry(int(width / 2 - 80), 15, 160, 30);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(KitFont::helvetica(18));
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

    QPushButton *confirmButton = barButton(kConfirm, bar);
    confirmButton->setGeometry(int(width - 80), 15, 60, 30);
    connect(confirmButton, &QPushButton::clicked, this, &KZCropperImageViewController::confirm);
}

void KZCropperImageViewController::cancel()
{
    // setDelegate sets both pointers together. m_delegateObject goes null once the delegate's
    // QObject is destroyed, and then the raw m_delegate is not used.
    if (m_delegateObject && m_delegate)
        m_delegate->imageCropperDidCancel(this);
}

void KZCropperImageViewController::confirm()
{
    if (m_delegateObject && m_delegate)
        m_delegate->imageCropper(this, getSubImage());
}

QRectF KZCropperImageViewController::handleScaleOverflow(const QRectF &rect, const QRectF &oldFrame,
                                                         const QRectF &largeFrame)
{
    // The size is clamped by width alone, and the rectangle keeps its centre. Example: with an old
    // width of 320 and a large width of 960, a width of 200 snaps to the whole old size, 1000
    // snaps to the large size, and 500 stays as it is.
    const QPointF centre = rect.center();
    QSizeF size = rect.size();
    if (size.width() < oldFrame.width())
        size = oldFrame.size();
    if (size.width() > largeFrame.width())
        size = largeFrame.size();
    QRectF result(QPointF(), size);
    result.moveCenter(centre);
    return result;
}

QRectF KZCropperImageViewController::handleBorderOverflow(const QRectF &rect, const QRectF &cropFrame, bool wide)
{
    qreal x = rect.x(), y = rect.y();
    const qreal w = rect.width(), h = rect.height();
    const qreal X = cropFrame.x(), Y = cropFrame.y(), S = cropFrame.width(), T = cropFrame.height();
    // On each axis the picture's left or top edge may not lie inside the frame, and then its right
    // or bottom edge may not end inside the frame. When the picture is narrower than the frame,
    // the second rule wins. Example: with the frame at x 0 and width 320, a picture at x 40 and
    // width 400 moves to x 0; at x -100 its right edge is 300, which is less than 320, so x
    // becomes -80.
    if (x > X)
        x = X;
    if (x + w < X + S)
        x = X + S - w;
    if (y > Y)
        y = Y;
    if (y + h < Y + T)
        y = Y + T - h;
    // A wide picture lower than the frame is centred in it.
    if (wide && h <= T)
        y = Y + (T - h) / 2;
    return {x, y, w, h};
}

QRectF KZCropperImageViewController::subImageRect(const QRectF &cropFrame, const QRectF &latestFrame, QSizeF pixels)
{
    const qreal X = cropFrame.x(), Y = cropFrame.y(), S = cropFrame.width(), T = cropFrame.height();
    const qreal w = pixels.width(), h = pixels.height();
    if (latestFrame.width() <= 0 || w <= 0 || h <= 0)
        return {};
    // r is screen points per picture pixel; dividing the frame's offset from the picture, and the
    // frame's side, by r gives pixels. Example: a picture 640 pixels wide shown 320 wide gives r
    // 0.5. With the frame at x 0 and the picture at x -80, x becomes 160 pixels, and a frame side
    // of 320 becomes 640 pixels.
    const qreal r = latestFrame.width() / w;
    qreal x = (X - latestFrame.x()) / r;
    qreal y = (Y - latestFrame.y()) / r;
    qreal side = S / r;
    // When the picture is narrower than the frame, the crop starts at x 0 and its side becomes
    // w*T/S. y moves by half the difference between the two sides, so the square stays centred.
    if (latestFrame.width() < S) {
        const qreal narrowSide = w * T / S;
        y += (side - narrowSide) / 2;
        x = 0;
        side = narrowSide;
    }
    // Likewise, a picture lower than the frame is cropped over its whole height: y becomes 0, the
    // side becomes h, and x moves by half the difference between the previous side and h*S/T.
    if (latestFrame.height() < T) {
        x += (side - h * S / T) / 2;
        y = 0;
        side = h;
    }
    return {x, y, side, side};
}

QPointF KZCropperImageViewController::panDamping(const QRectF &cropFrame, const QRectF &frame)
{
    const QPointF centre = cropFrame.center();
    // s is the picture's size relative to the frame. A larger s divides the offset by more, so a
    // bigger picture follows the pointer more closely. Example: frame centre x 160, s 2 and
    // picture centre x 240 give a factor of 1 - 80/320 = 0.75.
    const qreal s = cropFrame.width() > 0 ? frame.width() / cropFrame.width() : 0;
    auto factor = [s](qreal c, qreal current) {
        if (c <= 0 || s <= 0)
            return qreal(1);
        return std::clamp(1 - std::abs(c - current) / (c * s), qreal(0), qreal(1));
    };
    return {factor(centre.x(), frame.center().x()), factor(centre.y(), frame.center().y())};
}

QImage KZCropperImageViewController::getSubImage() const
{
    // This reads m_latestFrame, the settled frame, so a confirm during an animation crops where
    // the picture is heading.
    const QRectF square = subImageRect(m_cropFrame, m_latestFrame, QSizeF(m_originalImage.size()));
    // Parts of the square outside the bitmap are cut off.
    const QRect pixels = square.toAlignedRect().intersected(m_originalImage.rect());
    // An empty intersection gives a null QImage, which confirm passes on to the delegate.
    if (pixels.isEmpty())
        return {};
    return m_originalImage.copy(pixels);
}

void KZCropperImageViewController::pinchBy(qreal scale)
{
    // Zero and negative factors are ignored. A gesture step stops any settling animation so the
    // two do not fight.
    if (scale <= 0)
        return;
    if (m_animation)
        m_animation->stop();
    QRectF frame = m_showFrame;
    const QPointF centre = frame.center();
    // Factors compound across calls: two steps of 1.1 give 1.21 times the size before them.
    frame.setSize(frame.size() * scale);
    frame.moveCenter(centre);
    setShowFrame(frame);
}

void KZCropperImageViewController::pinchEnded()
{
    // The aspect is read before clamping and is passed on so that a short, wide picture is centred
    // vertically.
    const bool wide = m_showFrame.width() > m_showFrame.height();
    QRectF frame = handleScaleOverflow(m_showFrame, m_oldFrame, m_largeFrame);
    frame = handleBorderOverflow(frame, m_cropFrame, wide);
    animateTo(frame);
}

void KZCropperImageViewController::panBy(QPointF translation)
{
    if (m_animation)
        m_animation->stop();
    // Damping is computed from the frame as it was before this move.
    const QPointF damping = panDamping(m_cropFrame, m_showFrame);
    setShowFrame(m_showFrame.translated(translation.x() * damping.x(), translation.y() * damping.y()));
}

void KZCropperImageViewController::panEnded()
{
    const bool wide = m_showFrame.width() > m_showFrame.height();
    animateTo(handleBorderOverflow(m_showFrame, m_cropFrame, wide));
}

void KZCropperImageViewController::animateTo(const QRectF &frame)
{
    // The end frame counts as soon as the animation starts.
    m_latestFrame = frame;
    if (m_animation)
        m_animation->stop();
    // DeleteWhenStopped frees each animation once it stops or finishes. m_animation is a QPointer,
    // so it goes null then, and the checks elsewhere see no animation.
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(kAnimationMilliseconds);
    animation->setStartValue(m_showFrame);
    animation->setEndValue(frame);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setShowFrame(value.toRectF()); });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void KZCropperImageViewController::finishAnimation()
{
    if (!m_animation)
        return;
    // The end value is read before stop(), because the animation was started with
    // DeleteWhenStopped.
    const QRectF end = m_animation->endValue().toRectF();
    m_animation->stop();
    setShowFrame(end);
}

void KZCropperImageViewController::setShowFrame(const QRectF &frame)
{
    m_showFrame = frame;
    update();
}

bool KZCropperImageViewController::event(QEvent *event)
{
    if (event->type() == QEvent::Gesture) {
        auto *gestures = static_cast<QGestureEvent *>(event);
        // gesture() is null when the event holds no pinch; handling then falls through to the
        // native-gesture check and then the base class.
        if (auto *pinch = static_cast<QPinchGesture *>(gestures->gesture(Qt::PinchGesture))) {
            if (pinch->state() == Qt::GestureStarted || pinch->state() == Qt::GestureUpdated)
                pinchBy(pinch->scaleFactor());
            else if (pinch->state() == Qt::GestureFinished)
                pinchEnded();
            gestures->accept(pinch);
            return true;
        }
    }
    if (event->type() == QEvent::NativeGesture) {
        // A touchpad's pinch.
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The native value is a change in scale, so adding 1 turns it into a factor: 0.05
            // gives 1.05.
            pinchBy(1 + gesture->value());
            return true;
        }
        if (gesture->gestureType() == Qt::EndNativeGesture) {
            pinchEnded();
            return true;
        }
    }
    return KZBaseViewController::event(event);
}

void KZCropperImageViewController::mousePressEvent(QMouseEvent *event)
{
    // Only the left button drags. Other buttons go to the base class and leave m_panning
    // unchanged.
    if (event->button() != Qt::LeftButton)
        return KZBaseViewController::mousePressEvent(event);
    m_panning = true;
    m_lastPointer = event->position();
}

void KZCropperImageViewController::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_panning)
        return KZBaseViewController::mouseMoveEvent(event);
    const QPointF now = event->position();
    // Each move applies only the step since the previous pointer position.
    panBy(now - m_lastPointer);
    m_lastPointer = now;
}

void KZCropperImageViewController::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_panning)
        return KZBaseViewController::mouseReleaseEvent(event);
    m_panning = false;
    panEnded();
}

void KZCropperImageViewController::wheelEvent(QWheelEvent *event)
{
    // One wheel notch scales by a tenth, and settles like the end of a pinch.
    const qreal steps = event->angleDelta().y() / 120.0;
    // Wheel input with no vertical delta is ignored. Example: a delta of -240 gives -2 steps and a
    // factor of 1.1^-2, about 0.83.
    if (steps == 0)
        return;
    pinchBy(std::pow(1.1, steps));
    // Each wheel event settles at once, so the clamp to m_oldFrame and m_largeFrame applies after
    // every notch.
    pinchEnded();
    event->accept();
}

void KZCropperImageViewController::paintEvent(QPaintEvent *event)
{
    KZBaseViewController::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture is stretched into m_showFrame, which may extend past the widget's edges.
    painter.drawImage(m_showFrame, m_originalImage);
    // The grey veil at half strength outside the frame.
    QPainterPath outside;
    outside.addRect(QRectF(rect()));
    QPainterPath inside;
    inside.addRect(m_cropFrame);
    QColor veil(Qt::gray);
    veil.setAlphaF(0.5);
    // Subtracting the frame's path leaves the veil only around the frame.
    painter.fillPath(outside.subtracted(inside), veil);
    painter.setPen(QPen(Qt::yellow, 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the one-pixel yellow line sharp and inside the frame.
    painter.drawRect(m_cropFrame.adjusted(0.5, 0.5, -0.5, -0.5));
}
