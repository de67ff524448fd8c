/*
 * Builds a row of checkable flat buttons that split the frame's width evenly, each holding its
 * index in the "tag" property. The selection is kept by select, which checks only the buttons
 * whose tag matches. A tap goes through clickedSegmentButton, which selects and then tells the
 * delegate. setHighLightedAtIndex selects without telling anyone.
 */
#include "KZSegmentView.h"

#include <QColor>

namespace {
const char kTag[] = "tag";
}

KZSegmentView::KZSegmentView(const QRect &frame, const QStringList &titles, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    const int count = int(titles.size());
    // With no titles, no buttons are made and the division by count below is never reached.
    if (count == 0)
        return;
    const qreal width = qreal(frame.width()) / count;
    const QString selected = QColor::fromRgb(kSelectedColour).name();
    for (int i = 0; i < count; ++i) {
        auto *button = new QPushButton(titles.at(i), this);
        button->setProperty(kTag, i);
        button->setCheckable(true);
        button->setAutoExclusive(false);
        button->setFlat(true);
        // Checked stands for the selected state; the tap's own press
        // (highlighted) takes the same colour.
        button->setStyleSheet(QStringLiteral("QPushButton { color: darkgray; background: transparent; border: none; }"
                                             "QPushButton:checked, QPushButton:pressed { color: %1; }")
                                  .arg(selected));
        // Each edge is rounded on its own, so the widths add up to the frame width exactly: 320
        // over 3 titles gives 107, 106 and 107.
        const int left = qRound(width * i);
        button->setGeometry(left, 0, qRound(width * (i + 1)) - left, frame.height());
        // The selection is ours to set: a tap must not toggle it off.
        connect(button, &QPushButton::clicked, this, [this, button] { clickedSegmentButton(button); });
        m_segmentButtons.append(button);
    }
}

int KZSegmentView::tagOf(const QPushButton *button)
{
    // A null button gives -1, which matches no tag, so selecting it unchecks every button.
    return button ? button->property(kTag).toInt() : -1;
}

void KZSegmentView::select(int tag)
{
    for (QPushButton *button : std::as_const(m_segmentButtons))
        button->setChecked(tagOf(button) == tag);
}

void KZSegmentView::clickedSegmentButton(QPushButton *button)
{
    const int tag = tagOf(button);
    // A checkable button toggles on its own click, so tapping the selected button unchecks it;
    // select checks it again.
    select(tag);
    if (m_delegate)
        m_delegate->segmentViewSelectedAtIndex(tag);
}

void KZSegmentView::setHighLightedAtIndex(int index)
{
    select(index);
}
