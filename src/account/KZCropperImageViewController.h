#pragma once

#include "KZBaseViewController.h"

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>

class KZCropperImageViewController;

// What an avatar page hears from the cropper. The cropper never leaves the
// screen by itself: the delegate takes it away in both cases.
class TamselImageCropperDelegate {
public:
    virtual ~TamselImageCropperDelegate() = default;
    // The user confirmed; `edited` is the part of the picture inside the frame.
    virtual void imageCropper(KZCropperImageViewController *cropper, const QImage &edited) = 0;
    virtual void imageCropperDidCancel(KZCropperImageViewController *cropper) = 0;
};

// Moves and scales a picture under a fixed square frame and crops what lies
// inside it. The picture is shown at one point for two pixels; the crop is in
// the picture's pixels. Drag to move; pinch, or the mouse wheel, to scale.
// Main thread.
class KZCropperImageViewController : public KZBaseViewController {
    Q_OBJECT
public:
    static constexpr int kAnimationMilliseconds = 300;

    KZCropperImageViewController(const QImage &originalImage, const QRectF &cropFrame, int limitScaleRatio,
                                 QWidget *parent = nullptr);
    ~KZCropperImageViewController() override;

    // Not retained: a delegate that has gone is not called.
    template <typename Delegate> void setDelegate(Delegate *delegate)
    {
        m_delegateObject = delegate;
        m_delegate = delegate;
    }
    bool isCamera() const { return m_isCamera; }
    void setIsCamera(bool camera) { m_isCamera = camera; }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    QImage originalImage() const { return m_originalImage; }
    QRectF cropFrame() const { return m_cropFrame; }
    double limitRatio() const { return m_limitRatio; }
    QRectF oldFrame() const { return m_oldFrame; }
    QRectF largeFrame() const { return m_largeFrame; }
    QRectF latestFrame() const { return m_latestFrame; }
    // Where the picture is drawn now (during a gesture or its animation).
    QRectF showFrame() const { return m_showFrame; }

    void cancel();
    void confirm();
    QImage getSubImage() const;

    // Gestures, as the pointer and the pinch drive them: a scale step about
    // the picture's centre, a move, and the end of each.
    void pinchBy(qreal scale);
    void pinchEnded();
    void panBy(QPointF translation);
    void panEnded();
    // Jumps to the end of a running animation (tests).
    void finishAnimation();

    // The geometry, for any screen.
    // The starting frame of a picture of `pixels` on a screen.
    static QRectF startFrame(QSizeF pixels, QSizeF screen);
    static QRectF handleScaleOverflow(const QRectF &rect, const QRectF &oldFrame, const QRectF &largeFrame);
    // `wide`: the picture is now wider than high.
    static QRectF handleBorderOverflow(const QRectF &rect, const QRectF &cropFrame, bool wide);
    // The square of the picture's pixels under the frame.
    static QRectF subImageRect(const QRectF &cropFrame, const QRectF &latestFrame, QSizeF pixels);
    // How far a move follows the pointer on each axis: 1 at the frame's
    // centre, less the farther the picture's centre lies from it, never
    // below 0 (the picture never moves against the pointer).
    static QPointF panDamping(const QRectF &cropFrame, const QRectF &frame);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void initView();
    void initNavigationBar();
    void initControlBtn();
    void animateTo(const QRectF &frame);
    void setShowFrame(const QRectF &frame);

    QImage m_originalImage;
    QRectF m_cropFrame;
    double m_limitRatio = 1;
    bool m_isCamera = false;
    int m_tag = 0;
    QPointer<QObject> m_delegateObject;
    TamselImageCropperDelegate *m_delegate = nullptr;

    QRectF m_oldFrame;
    QRectF m_largeFrame;
    QRectF m_latestFrame;
    QRectF m_showFrame;
    QPointer<QVariantAnimation> m_animation;
    QPointF m_lastPointer;
    bool m_panning = false;
    bool m_barWasHidden = false;
};
