/*
 * Makes navigation-bar buttons 25 points high and paints them itself instead of the style. make()
 * creates one with the bar font and ties its click to a function for as long as the page lives.
 * drawBackBarBtnItem() sizes one to its title, sets stretch caps and gives it to the page's
 * navigation item as the left item. paintEvent() picks a background by state, draws it through
 * drawBackground()'s nine-part stretch, then draws the centred image and the title.
 */
#include "KitBarButton.h"

#include "BarButtonItem.h"
#include "KitFont.h"
#include "NavigationItem.h"
#include "ViewController.h"

#include <QFontMetrics>
#include <QPainter>

QFont KitBarButton::barButtonFont()
{
    return KitFont::helvetica(14);
}

KitBarButton *KitBarButton::make(ViewController *page, std::function<void()> function, int width)
{
    auto *button = new KitBarButton;
    button->setObjectName(QStringLiteral("barButton"));
    button->setFont(barButtonFont());
    button->setFixedSize(width, kHeight);
    button->setCursor(Qt::PointingHandCursor);
    // The page is the connection's context, so the function stops being called once the page is
    // destroyed; an empty function connects nothing.
    if (function)
        QObject::connect(button, &QPushButton::clicked, page, std::move(function));
    return button;
}

void KitBarButton::drawBackBarBtnItem(ViewController *page, std::function<void()> function, const QString &btnTitle,
                                      const QPixmap &bgImage)
{
    if (!page)
        return;
    // Ten points beyond the title's advance in the bar font, the font make() gives the button.
    const int width = QFontMetrics(barButtonFont()).horizontalAdvance(btnTitle) + 10;
    KitBarButton *button = make(page, std::move(function), width);
    button->setText(btnTitle);
    button->titleAlignment = Qt::AlignRight;
    button->normalBackground = bgImage;
    button->leftCap = 25;
    button->topCap = 20;
    page->navigationItem()->setLeftBarButtonItem(new BarButtonItem(button));
}

void KitBarButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool highlighted = isDown();
    const bool selected = isChecked();
    // A pressed or checked button uses the highlighted background when it has one, else the normal
    // one.
    const QPixmap &background =
        (highlighted || selected) && !highlightedBackground.isNull() ? highlightedBackground : normalBackground;
    if (!background.isNull())
        drawBackground(painter, background);
    if (!image.isNull()) {
        const QSizeF size = image.deviceIndependentSize();
        const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.drawPixmap(target, image, image.rect());
    }
    if (!text().isEmpty()) {
        painter.setFont(font());
        // Pressed wins over checked.
        painter.setPen(highlighted ? highlightedTitle : selected ? selectedTitle : normalTitle);
        painter.drawText(rect(), int(titleAlignment | Qt::AlignVCenter), text());
    }
}

// The middle row and column between the caps stretch; the rest keeps its size.
void KitBarButton::drawBackground(QPainter &painter, const QPixmap &pixmap)
{
    if (leftCap < 0 || topCap < 0) {
        painter.drawPixmap(rect(), pixmap);
        return;
    }
    const qreal ratio = pixmap.devicePixelRatio();
    const QSizeF size = pixmap.deviceIndependentSize();
    // For example, a 40 x 30 picture with caps 25 and 20 gives right 14 and bottom 9, so the
    // source columns are 0–25, 25–26 and 26–40. On a 100-wide button they land at 0–25, 25–86 and
    // 86–100, and only the one-point middle column stretches.
    const qreal left = qMin<qreal>(leftCap, size.width());
    const qreal top = qMin<qreal>(topCap, size.height());
    const qreal right = qMax<qreal>(0, size.width() - left - 1);
    const qreal bottom = qMax<qreal>(0, size.height() - top - 1);
    const qreal xs[] = {0, left, size.width() - right, size.width()};
    const qreal ys[] = {0, top, size.height() - bottom, size.height()};
    const qreal txs[] = {0, left, width() - right, qreal(width())};
    const qreal tys[] = {0, top, height() - bottom, qreal(height())};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // Source rectangles are in the pixmap's device pixels, hence the ratio; targets are in
            // widget points.
            const QRectF source(xs[column] * ratio, ys[row] * ratio, (xs[column + 1] - xs[column]) * ratio,
                                (ys[row + 1] - ys[row]) * ratio);
            const QRectF target(txs[column], tys[row], txs[column + 1] - txs[column], tys[row + 1] - tys[row]);
            // A cap as wide as the picture leaves zero-width slices, which are skipped.
            if (source.isEmpty() || target.isEmpty())
                continue;
            painter.drawPixmap(target, pixmap, source);
        }
    }
}
