/*
 * A tile that holds an icon and a label, placed for the main window's width; a finished touch is
 * passed to the delegate when one is set.
 */
#include "MoreAppView.h"

#include "KitFont.h"
#include "MainWindow.h"

#include <QLabel>
#include <QMouseEvent>

MoreAppView::MoreAppView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    showView();
}

void MoreAppView::showView()
{
    const int w = MainWindow::kWidth;
    m_addIconView = new QLabel(this);
    // The label spans from w/2 - 50 to w/2 + 50, centred on the window; the 15-pixel icon ends 3
    // pixels left of it.
    m_addIconView->setGeometry(w / 2 - 68, 17, 15, 15);
    m_addMoreLab = new QLabel(this);
    m_addMoreLab->setGeometry(w / 2 - 50, 15, 100, 20);
    QFont font = KitFont::helvetica(16);
    m_addMoreLab->setFont(font);
    m_addMoreLab->setAttribute(Qt::WA_TranslucentBackground);
}

void MoreAppView::mousePressEvent(QMouseEvent *event)
{
    // Taking the press keeps the release on this view instead of its parent.
    event->accept();
}

void MoreAppView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (m_delegate)
        m_delegate->TapMoreApp(this);
}
