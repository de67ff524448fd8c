/*
 * Draws a text in at most a set number of lines. displayedLines works out the lines at the current
 * width: one line is elided in the chosen mode, while several lines are word-wrapped and the last
 * one that fits takes the rest of the text, cut at its tail. paintEvent centres those lines
 * vertically.
 */
#include "KZElidedLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

KZElidedLabel::KZElidedLabel(int maximumLines, Qt::TextElideMode mode, QWidget *parent)
    : QWidget(parent), m_maximumLines(qMax(1, maximumLines)), m_mode(mode)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void KZElidedLabel::setText(const QString &text)
{
    // Setting the same text again does not repaint.
    if (text == m_text)
        return;
    m_text = text;
    update();
}

void KZElidedLabel::setTextColor(const QColor &color)
{
    m_color = color;
    update();
}

QStringList KZElidedLabel::displayedLines() const
{
    const QFontMetrics metrics(font());
    // A width of at least 1 keeps elision and layout defined before the widget is sized.
    const int width = qMax(1, this->width());
    // A single line uses the constructor's elide mode; multi-line text always cuts at the right.
    if (m_maximumLines == 1)
        return {metrics.elidedText(m_text, m_mode, width)};
    QStringList lines;
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // The loop ends when the text runs out (the next line is invalid) or when the maximum is
    // reached.
    while (lines.size() < m_maximumLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == m_maximumLines - 1) {
            lines << metrics.elidedText(m_text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        lines << m_text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

void KZElidedLabel::paintEvent(QPaintEvent *)
{
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color);
    const QFontMetrics metrics(font());
    const QStringList lines = displayedLines();
    const int lineHeight = metrics.lineSpacing();
    // Centred vertically, as a label draws its text.
    int y = (height() - lineHeight * int(lines.size())) / 2;
    for (const QString &line : lines) {
        painter.drawText(QRect(0, y, width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
}
