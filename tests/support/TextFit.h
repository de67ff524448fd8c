#pragma once

// Whether every text on a screen shows whole: each visible label, text button
// and tab-bar title is laid out in its own font (line heights from ascent and
// descent, fallback fonts included) and must lie inside its own rectangle and
// inside every parent up to the window or the scroller it scrolls in. A text
// the widget cuts with an ellipsis on purpose only counts when there is room
// it does not take.

#include "NavigationBar.h"
#include "TabBar.h"
#include "TitleLabel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>

namespace TextFit {

struct Block {
    qreal width = 0;  // the widest line
    qreal height = 0; // the lines' ascent and descent, summed
};

// The text as a plain-text label lays it out; `wrapWidth` <= 0: no wrapping.
inline Block measure(const QFont &font, const QString &text, qreal wrapWidth)
{
    Block block;
    QString lines = text;
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(lines, font);
    QTextOption option;
    option.setWrapMode(wrapWidth > 0 ? QTextOption::WordWrap : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(wrapWidth > 0 ? wrapWidth : 1e6);
        block.width = qMax(block.width, line.naturalTextWidth());
        block.height += line.ascent() + line.descent();
    }
    layout.endLayout();
    return block;
}

inline Block measureRich(const QFont &font, const QString &html, qreal wrapWidth)
{
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    document.setHtml(html);
    if (wrapWidth > 0)
        document.setTextWidth(wrapWidth);
    return {.width = document.idealWidth(), .height = document.size().height()};
}

inline QString describe(const QWidget *widget, const QString &text)
{
    QStringList path;
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        path.prepend(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
        if (w->isWindow())
            break;
    }
    return QStringLiteral("\"%1\" in %2").arg(text, path.join(QLatin1Char('/')));
}

// The rectangle's first clipper: the widget itself or a parent up to the
// window, or up to the viewport of a scroller (its content scrolls into view).
inline QString clippedBy(const QWidget *widget, const QRectF &rect)
{
    constexpr qreal kSlack = 0.5;
    QRectF r = rect;
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QRectF bounds = QRectF(w->rect()).adjusted(-kSlack, -kSlack, kSlack, kSlack);
        if (!bounds.contains(r)) {
            return QStringLiteral("text %1x%2 at (%3,%4) outside %5 (%6x%7)")
                .arg(rect.width(), 0, 'f', 1)
                .arg(rect.height(), 0, 'f', 1)
                .arg(r.x(), 0, 'f', 1)
                .arg(r.y(), 0, 'f', 1)
                .arg(w == widget ? QStringLiteral("its own rectangle")
                                 : QString::fromLatin1(w->metaObject()->className()))
                .arg(w->width())
                .arg(w->height());
        }
        const QWidget *parent = w->parentWidget();
        if (w->isWindow() || !parent)
            break;
        if (auto *area = qobject_cast<const QAbstractScrollArea *>(parent->parentWidget());
            area && area->viewport() == parent)
            break;
        r.translate(w->pos());
    }
    return {};
}

inline QRectF place(const QRectF &room, const QSizeF &size, Qt::Alignment alignment)
{
    qreal x = room.left();
    if (alignment & Qt::AlignHCenter)
        x = room.left() + (room.width() - size.width()) / 2;
    else if (alignment & Qt::AlignRight)
        x = room.right() - size.width();
    qreal y = room.top() + (room.height() - size.height()) / 2;
    if (alignment & Qt::AlignTop)
        y = room.top();
    else if (alignment & Qt::AlignBottom)
        y = room.bottom() - size.height();
    return {QPointF(x, y), size};
}

inline void checkLabel(const QLabel *label, QStringList &out)
{
    const QString text = label->text();
    if (text.isEmpty() || !label->pixmap().isNull())
        return;
    QRectF room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    int indent = label->indent();
    if (indent < 0 && label->frameWidth())
        indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - label->margin();
    const Qt::Alignment alignment = label->alignment();
    if (indent > 0) {
        if (alignment & Qt::AlignLeft)
            room.setLeft(room.left() + indent);
        else if (alignment & Qt::AlignRight)
            room.setRight(room.right() - indent);
        if (alignment & Qt::AlignTop)
            room.setTop(room.top() + indent);
        else if (alignment & Qt::AlignBottom)
            room.setBottom(room.bottom() - indent);
    }
    const qreal wrap = label->wordWrap() ? room.width() : 0;
    const bool rich =
        label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    const Block block = rich ? measureRich(label->font(), text, wrap) : measure(label->font(), text, wrap);
    if (const auto *title = qobject_cast<const TitleLabel *>(label)) {
        // Cut at its end on purpose, but only where the bar has no more room.
        const auto *bar = qobject_cast<const NavigationBar *>(label->parentWidget());
        const bool cut = title->displayedText() != text;
        if (cut && bar && label->width() < bar->titleRoom())
            out << describe(label, text) + QStringLiteral(": cut at %1 wide while the bar has %2")
                                               .arg(label->width())
                                               .arg(bar->titleRoom());
        if (cut)
            return;
    }
    const QString clip = clippedBy(label, place(room, {block.width, block.height}, alignment));
    if (!clip.isEmpty())
        out << describe(label, text) + QStringLiteral(": ") + clip;
}

// Buttons that carry a text they never draw (their picture is all they show).
inline const QStringList kTextNotDrawn{
    QStringLiteral("userButton"), // the "…" pop-up's number buttons: the number, for the tap
};

inline void checkButton(const QAbstractButton *button, QStringList &out)
{
    const QString text = button->text();
    if (text.isEmpty() || kTextNotDrawn.contains(button->objectName()))
        return;
    QRectF room = button->rect();
    if (auto *push = qobject_cast<const QPushButton *>(button)) {
        QStyleOptionButton option;
        option.initFrom(push);
        room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
    }
    if (auto *tool = qobject_cast<const QToolButton *>(button);
        tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull())
        return;
    const Block block = measure(button->font(), text, 0);
    const QString clip = clippedBy(button, place(room, {block.width, block.height}, Qt::AlignCenter));
    if (!clip.isEmpty())
        out << describe(button, text) + QStringLiteral(": ") + clip;
}

inline void checkTabBar(const TabBar *bar, QStringList &out)
{
    for (int i = 0; i < bar->count(); ++i) {
        const QString text = bar->titleAt(i);
        if (text.isEmpty())
            continue;
        const QRect room = bar->titleRect(i);
        const Block block = measure(bar->titleFont(), text, 0);
        const QRectF drawn = place(room, {block.width, block.height}, Qt::AlignCenter);
        if (!QRectF(room).adjusted(-0.5, -0.5, 0.5, 0.5).contains(drawn))
            out << describe(bar, text) + QStringLiteral(": text %1x%2 in a title rectangle of %3x%4")
                                             .arg(block.width, 0, 'f', 1)
                                             .arg(block.height, 0, 'f', 1)
                                             .arg(room.width())
                                             .arg(room.height());
        else if (const QString clip = clippedBy(bar, drawn); !clip.isEmpty())
            out << describe(bar, text) + QStringLiteral(": ") + clip;
    }
}

// Every text under `root` (itself included) that is on screen and not whole.
inline QStringList problems(QWidget *root)
{
    QStringList out;
    if (!root || !root->isVisible())
        return out;
    QList<QWidget *> widgets{root};
    widgets += root->findChildren<QWidget *>();
    for (QWidget *widget : std::as_const(widgets)) {
        if (!widget->isVisible() || widget->width() <= 0 || widget->height() <= 0)
            continue;
        if (auto *label = qobject_cast<QLabel *>(widget))
            checkLabel(label, out);
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            checkButton(button, out);
        else if (auto *bar = qobject_cast<TabBar *>(widget))
            checkTabBar(bar, out);
    }
    return out;
}

} // namespace TextFit
