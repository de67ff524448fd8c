/*
 * Shows an overlay once, numbering each first showing from a file-wide counter. It hands the
 * overlay to the current main window or, when there is none, sizes it as a window of its own.
 * shownOverlays() gathers the live overlays among all widgets, sorted by that number.
 */
#include "OverlayView.h"

#include "MainWindow.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>

namespace {
quint64 s_nextShowOrder = 1;
} // namespace

OverlayView::~OverlayView() = default;

void OverlayView::setVisible(bool visible)
{
    if (visible && !m_presented) {
        m_presented = true;
        // The number rises with each first showing, so sorting by it puts the overlay shown last
        // at the end.
        m_showOrder = s_nextShowOrder++;
        buildContents();
        if (MainWindow *window = MainWindow::current()) {
            window->presentOverlay(this, m_level);
            return;
        }
        resize(MainWindow::kWidth, MainWindow::kHeight);
    }
    QWidget::setVisible(visible);
}

void OverlayView::buttonTapped(int index)
{
    // Setting the flag turns a second tap into a no-op. It also drops the overlay from
    // shownOverlays() at once, before deleteLater() runs.
    if (m_dismissed)
        return;
    m_dismissed = true;
    emit clickedButtonAtIndex(index);
    hide();
    deleteLater();
}

void OverlayView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 102));
}

QList<OverlayView *> OverlayView::shownOverlays()
{
    QList<OverlayView *> overlays;
    for (QWidget *widget : QApplication::allWidgets()) {
        auto *overlay = qobject_cast<OverlayView *>(widget);
        if (overlay && overlay->isVisible() && !overlay->m_dismissed)
            overlays.append(overlay);
    }
    std::sort(overlays.begin(), overlays.end(),
              [](const OverlayView *a, const OverlayView *b) { return a->m_showOrder < b->m_showOrder; });
    return overlays;
}
