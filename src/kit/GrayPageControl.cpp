/*
 * Draws page dots as plain child widgets named pageDot. setNumberOfPages creates or deletes them
 * and clamps the current page, layoutDots centres the row on each resize, and the update calls
 * paint each dot's window brush from the selected or normal picture, falling back to flat greys.
 * dots() finds the dots by name among the direct children, so their order is the order in which
 * they were added.
 */
#include "GrayPageControl.h"

#include "KitImage.h"

#include <QMouseEvent>

#include <algorithm>

namespace {
// Dot centres lie this far apart.
constexpr int kDotPitch = 16;
} // namespace

GrayPageControl::GrayPageControl(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pageControl"));
}

void GrayPageControl::setNumberOfPages(int pages)
{
    pages = std::max(0, pages);
    QList<QWidget *> current = dots();
    // Surplus dots are deleted from the end, so the first pages keep their widgets.
    while (current.size() > pages)
        delete current.takeLast();
    while (current.size() < pages) {
        auto *dot = new QWidget(this);
        dot->setObjectName(QStringLiteral("pageDot"));
        dot->setAttribute(Qt::WA_TransparentForMouseEvents);
        dot->setAutoFillBackground(true);
        dot->show();
        current.append(dot);
    }
    m_numberOfPages = pages;
    // With zero pages the range collapses to 0..0, so m_currentPage stays 0 rather than becoming
    // -1.
    m_currentPage = std::clamp(m_currentPage, 0, std::max(0, pages - 1));
    layoutDots();
    upDateDots();
}

void GrayPageControl::setCurrentPage(int page)
{
    m_currentPage = std::clamp(page, 0, std::max(0, m_numberOfPages - 1));
    upDateDots();
}

QList<QWidget *> GrayPageControl::dots() const
{
    return findChildren<QWidget *>(QStringLiteral("pageDot"), Qt::FindDirectChildrenOnly);
}

void GrayPageControl::upDateDots()
{
    // Every system this runs on lays its dots out the newer way.
    updateDotsIos7();
}

void GrayPageControl::updateDotsIos7()
{
    // Without images of their own the dots take the bundle's dot pictures.
    const QPixmap normal = m_normalImage.isNull() ? KitImage::imageNamed(QStringLiteral("page_dot")) : m_normalImage;
    const QPixmap select =
        m_selectImage.isNull() ? KitImage::imageNamed(QStringLiteral("page_dot_selected")) : m_selectImage;
    const QList<QWidget *> all = dots();
    for (int at = 0; at < all.size(); ++at) {
        QWidget *dot = all.at(at);
        dot->resize(kDotSide, kDotSide);
        const bool current = at == m_currentPage;
        const QPixmap &image = current ? select : normal;
        QPalette palette = dot->palette();
        // Neither the set picture nor the bundle's exists, so the current dot is dark grey and the
        // others light grey.
        if (image.isNull()) {
            palette.setColor(QPalette::Window, current ? QColor(102, 102, 102) : QColor(204, 204, 204));
        } else {
            // The picture is scaled to the dot side times its pixel ratio, so it fills the dot at
            // full resolution: at ratio 2 a 7 x 7 dot gets a 14 x 14 pixmap.
            palette.setBrush(QPalette::Window, QBrush(image.scaled(QSize(kDotSide, kDotSide) * image.devicePixelRatio(),
                                                                   Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        }
        dot->setPalette(palette);
        dot->setProperty("selected", current);
    }
}

void GrayPageControl::upDateDotsIos6()
{
    // The older systems showed image views; the dots here are all plain views.
    updateDotsIos7();
}

void GrayPageControl::layoutDots()
{
    const QList<QWidget *> all = dots();
    // The row spans from the first dot's left edge to the last dot's right edge: 3 dots give 2 *
    // 16 + 7 = 39 pixels, and x then starts at (width - 39) / 2.
    const int span = all.isEmpty() ? 0 : int(all.size() - 1) * kDotPitch + kDotSide;
    int x = (width() - span) / 2;
    const int y = (height() - kDotSide) / 2;
    for (QWidget *dot : all) {
        dot->move(x, y);
        x += kDotPitch;
    }
}

void GrayPageControl::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutDots();
}

void GrayPageControl::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_numberOfPages < 2) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // A tap exactly on the middle counts as right. The clamp holds the first or last page in
    // place, and such a tap emits nothing.
    const int step = event->position().x() < width() / 2.0 ? -1 : 1;
    const int page = std::clamp(m_currentPage + step, 0, m_numberOfPages - 1);
    if (page == m_currentPage)
        return;
    setCurrentPage(page);
    emit valueChanged();
}
