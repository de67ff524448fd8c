/*
 * Draws the download ring and turns clicks into a cancel request. The constructor sizes both
 * cancel buttons from the frame and applies the current theme's colours. setProgress stores a
 * value in 0..1 and repaints. paintEvent draws a grey or pale track and, over it, an arc for the
 * progress. A click on either button reaches the delegate through cancelAction.
 */
#include "KZCircleView.h"

#include "ThemeManager.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

KZCircleView::KZCircleView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("circularProgressView"));
    setGeometry(frame);
    setAttribute(Qt::WA_TranslucentBackground);
    const int w = frame.width();
    const int h = frame.height();
    m_cancelBtn = new QPushButton(this);
    m_cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
    // Example: a 40×40 frame gives a 15×15 square at (12.5, 11.8), rounded to whole pixels by
    // toRect.
    m_cancelBtn->setGeometry(QRectF(12.5, 11.8, w / 2.0 - 5, h / 2.0 - 5).toRect());
    m_cancelBtn->setFlat(true);
    m_cancelBtn->setFocusPolicy(Qt::NoFocus);
    // The invisible area lies over the whole ring (and beyond its left edge).
    m_longCancelBtn = new QPushButton(this);
    m_longCancelBtn->setObjectName(QStringLiteral("longCancelBtn"));
    // Example: a 40×40 frame gives an 80×40 area starting at x = −12.
    m_longCancelBtn->setGeometry(-12, 0, 2 * w, h);
    m_longCancelBtn->setFlat(true);
    m_longCancelBtn->setFocusPolicy(Qt::NoFocus);
    m_longCancelBtn->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    m_longCancelBtn->setCursor(Qt::PointingHandCursor);
    // Both buttons lead to the same cancel path.
    connect(m_cancelBtn, &QPushButton::clicked, this, [this] { cancelAction(); });
    connect(m_longCancelBtn, &QPushButton::clicked, this, [this] { cancelAction(); });
    setUIColorForTheme(ThemeManager::sharedInstance().theme());
}

void KZCircleView::setCancelIndex(int row, int tableTag)
{
    m_cancelIndex = row;
    m_tableTag = tableTag;
}

void KZCircleView::setProgress(double progress)
{
    // Example: −0.1 and 1.2 are ignored. 0.995 is stored as 0.99, and exactly 1 is stored as 1.
    if (progress < 0 || progress > 1)
        return;
    m_progress = progress > 0.99 && progress < 1 ? 0.99 : progress;
    update();
}

void KZCircleView::setUIColorForTheme(const QString &theme)
{
    const bool green =
        theme == QLatin1String(ThemeManager::kNetGreen) || theme == QLatin1String(ThemeManager::kWhiteGreen);
    // The two green themes use teal colours; every other theme name gets blue and light grey.
    m_progressColor = green ? QColor(36, 126, 129) : QColor(76, 143, 224);
    m_backColor = green ? QColor(202, 232, 234) : QColor(244, 244, 244);
    // Only the small square takes the progress colour; the large area stays transparent.
    m_cancelBtn->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(m_progressColor.name()));
    update();
}

void KZCircleView::cancelAction()
{
    // Without a delegate a click does nothing.
    if (m_delegate)
        m_delegate->cancelDownloadAPP(this);
}

void KZCircleView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    // Example: for a width of 40 the radius is 38 / 2 − 5 = 14, so the circle fits in a 28×28 box
    // centred in the widget.
    const double radius = (width() - 2) / 2.0 - 5;
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(m_backColor, 2));
    painter.drawEllipse(box);
    if (m_progress != 0) {
        // Qt counts angles anticlockwise from three o'clock in 1/16 degrees:
        // start at the top and sweep clockwise (negative).
        painter.setPen(QPen(m_progressColor, 2));
        // Example: progress 0.25 gives a span of −1440, a quarter turn clockwise from twelve
        // o'clock.
        painter.drawArc(box, 90 * 16, -qRound(m_progress * 360 * 16));
    }
}
