// Draws the app's placeholder artwork: flat, simple shapes in each theme's
// colours, written as resource/<theme>/<name>@2x.png (pixel sizes are 2x).
//
//   makeartwork <output folder>

#include "artworkfile.h"
#include "portalartwork.h"
#include "settingsartwork.h"

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSize>
#include <QtMath>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>
#include <vector>

namespace {

// One colour set per output folder. Every entry of kImages is drawn once per theme, and each image
// lambda picks the field it needs. The theme-free images ignore it and use fixed colours.
struct Theme {
    // Used as is as the sub-folder name under the output folder, so it must be a valid path
    // component.
    const char *key;
    QColor accent;   // selected tabs, icons, highlights
    QColor bar;      // navigation bar background
    QColor onBar;    // glyphs drawn on the navigation bar
    QColor idle;     // unselected tabs
    QColor backdrop; // soft fills behind glyphs
};

// Net_Green has an accent-coloured bar with white glyphs on it. The other two have white bars with
// glyphs in the accent colour, and the nav_bar_bg lambda keys its hairline on that. The first
// entry is also the Theme handed to the plain images.
const std::vector<Theme> kThemes = {
    {"Net_Green", QColor(0x1f, 0x8a, 0x4c), QColor(0x1f, 0x8a, 0x4c), Qt::white, QColor(0x8e, 0x99, 0x93),
     QColor(0xdf, 0xf1, 0xe6)},
    {"White_Blue", QColor(0x1e, 0x7c, 0xe8), Qt::white, QColor(0x1e, 0x7c, 0xe8), QColor(0x99, 0x99, 0x99),
     QColor(0xe3, 0xee, 0xfb)},
    {"White_Green", QColor(0x2f, 0xb3, 0x6a), Qt::white, QColor(0x2f, 0xb3, 0x6a), QColor(0x99, 0x99, 0x99),
     QColor(0xe2, 0xf5, 0xea)},
};

using Draw = std::function<void(QPainter &, const QRectF &, const Theme &)>;

// One output picture. main makes a transparent canvas of exactly pixels, then calls draw with the
// rectangle (0,0)–pixels and a theme. The file is written as name followed by "@2x.png".
struct Image {
    const char *name;
    QSize pixels;
    Draw draw;
};

// Round caps and joins make open strokes such as chevrons, ticks and arcs end softly. Most outline
// glyphs below take their pen from here, with the width scaled to the image.
QPen strokePen(const QColor &color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The chevron is measured from the origin, using width and height only, which holds because main
// always passes a rectangle at (0,0). For 24x40 the pen is 3.84 and the tip is at (7.2, 20). The
// arms end at x 17.28, y 8.8 and 31.2.
void drawBack(QPainter &p, const QRectF &r, const QColor &color)
{
    p.setPen(strokePen(color, r.width() * 0.16));
    const qreal x = r.width() * 0.3, right = r.width() * 0.72;
    p.drawPolyline(QPolygonF{{right, r.height() * 0.22}, {x, r.height() * 0.5}, {right, r.height() * 0.78}});
}

// Four rounded tiles: the app portal.
void drawPortal(QPainter &p, const QRectF &r, const QColor &color)
{
    // The tiles are filled with no outline, so their size is exactly cell. Callers that need the
    // grid elsewhere move the painter origin first, because the offsets below ignore r.left() and
    // r.top().
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Both cell and gap come from the width, so the grid is square and takes 2 × 0.3 + 0.08 = 68%
    // of the width. For a 50 px tab, cell is 15 and gap is 4.
    const qreal cell = r.width() * 0.3, gap = r.width() * 0.08;
    // This centres the 68% block. For 50x50, left = top = (50 − 30 − 4) / 2 = 8, so the tiles sit
    // at 8 and 27.
    const qreal left = (r.width() - 2 * cell - gap) / 2, top = (r.height() - 2 * cell - gap) / 2;
    // Each tile's corner radius is a quarter of its side, 3.75 px at 50 px.
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 2; ++col)
            p.drawRoundedRect(QRectF(left + col * (cell + gap), top + row * (cell + gap), cell, cell), cell * 0.25,
                              cell * 0.25);
}

// A page with a headline block and text lines.
void drawNews(QPainter &p, const QRectF &r, const QColor &color)
{
    // The page is inset 18% at the sides and 14% at top and bottom. For 50x50 that is the
    // rectangle from (9, 7) to (41, 43), 32 wide and 36 tall.
    const QRectF page = r.adjusted(r.width() * 0.18, r.height() * 0.14, -r.width() * 0.18, -r.height() * 0.14);
    // The outline uses the round stroke pen at 6% of the width. The brush is cleared so the page
    // stays hollow and the shapes inside remain visible.
    p.setPen(strokePen(color, r.width() * 0.06));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(page, r.width() * 0.06, r.width() * 0.06);
    // The pen is switched off so the headline block has no stroke and is exactly the rectangle
    // computed below.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Every inner shape is inset 20% of the page width from both sides. The headline block starts
    // 18% down the page and is 16% of its height.
    const qreal inset = page.width() * 0.2;
    p.drawRect(
        QRectF(page.left() + inset, page.top() + page.height() * 0.18, page.width() - 2 * inset, page.height() * 0.16));
    // The three text lines sit at 52%, 68% and 84% of the page height, spaced evenly below the
    // headline block.
    p.setPen(strokePen(color, r.width() * 0.05));
    for (qreal y : {0.52, 0.68, 0.84})
        p.drawLine(QPointF(page.left() + inset, page.top() + page.height() * y),
                   QPointF(page.right() - inset, page.top() + page.height() * y));
}

// Head and shoulders.
void drawPerson(QPainter &p, const QRectF &r, const QColor &color)
{
    // Head and body are filled with no outline, so the figure matches the computed shapes exactly.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The head is a circle 34% of the width across, centred horizontally and starting 14% down.
    // For 50x50 it spans x 16.5–33.5 and y 7–24.
    const qreal head = r.width() * 0.34;
    // This uses r.center() and r.top(), so unlike drawPortal the figure follows a rectangle placed
    // anywhere.
    p.drawEllipse(QRectF(r.center().x() - head / 2, r.top() + r.height() * 0.14, head, head));
    // The body is a closed half-ellipse, built as a path so it can be filled in one call.
    QPainterPath body;
    // The ellipse starts 56% down and is 60% of the height tall, so it reaches to 116%. Only its
    // upper half is used, and that ends at its centre line, 86% down. For 50x50 the shoulders run
    // from y 28 to a flat base at y 43.
    const QRectF shoulders(r.left() + r.width() * 0.18, r.top() + r.height() * 0.56, r.width() * 0.64,
                           r.height() * 0.6);
    // Upper half of the ellipse, closed by a flat base.
    body.arcMoveTo(shoulders, 180);
    // Qt angles run anticlockwise from 3 o'clock. Starting at 180° (left) and sweeping −180°
    // passes over the top to 0° (right).
    body.arcTo(shoulders, 180, -180);
    // Closing the subpath adds the straight base from the right end back to the left along the
    // ellipse's centre line.
    body.closeSubpath();
    p.drawPath(body);
}

// Envelope outline: the box leaves 14% at the sides and 24% top and bottom. The flap is a V from
// the top corners down to 55% of the box height.
void drawEnvelope(QPainter &p, const QRectF &r, const QColor &color)
{
    // For 44x44 the box is about (6.2, 10.6) to (37.8, 33.4), and the stroke is 3.5 px wide.
    const QRectF box = r.adjusted(r.width() * 0.14, r.height() * 0.24, -r.width() * 0.14, -r.height() * 0.24);
    p.setPen(strokePen(color, r.width() * 0.08));
    // No brush, so only the outline is drawn and the bar colour behind shows through the envelope.
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, r.width() * 0.05, r.width() * 0.05);
    p.drawPolyline(QPolygonF{box.topLeft(), {box.center().x(), box.top() + box.height() * 0.55}, box.topRight()});
}

// Filled gear with a round hole, centred on r, with tip radius 42% and root radius 31% of the
// width.
void drawGear(QPainter &p, const QRectF &r, const QColor &color)
{
    const QPointF c = r.center();
    // For 44 px these are 18.5 and 13.6. The 0.42 tip radius leaves about 1.8 px of margin at the
    // edge.
    const qreal outer = r.width() * 0.42, inner = r.width() * 0.31;
    QPainterPath gear;
    // Eight teeth, each built from four vertices: two on the outer circle, then two on the inner
    // one.
    const int teeth = 8;
    // The loop makes 32 vertices, one every 360 / 32 = 11.25°.
    for (int i = 0; i < teeth * 4; ++i) {
        // The −0.5 shifts each vertex half a step, so a tooth's two outer points straddle its
        // centre angle. For tooth 0 these are vertices 0 and 1 at −5.625° and +5.625°. The tooth
        // centres fall at multiples of 45°.
        const qreal angle = 2 * M_PI * (i - 0.5) / (teeth * 4);
        // Vertices 0 and 1 of each group of four are on the outer circle and vertices 2 and 3 on
        // the inner one. Top land and gap therefore each span one 11.25° step.
        const qreal radius = (i % 4 < 2) ? outer : inner;
        const QPointF at(c.x() + radius * qCos(angle), c.y() + radius * qSin(angle));
        // The first vertex starts the subpath and the rest join it. The ternary just keeps this on
        // one line.
        i == 0 ? gear.moveTo(at) : gear.lineTo(at);
    }
    // Closing joins the last inner vertex back to the first outer one, completing the final gap.
    gear.closeSubpath();
    const qreal hole = r.width() * 0.14;
    // The hole is a second subpath of the same path. A QPainterPath uses the odd-even fill rule by
    // default, so the overlapping circle is left unfilled rather than painted over.
    gear.addEllipse(c, hole, hole);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(gear);
}

// A gesture dot: a ring, filled in the middle while highlighted.
void drawGestureDot(QPainter &p, const QRectF &r, const QColor &color, bool on)
{
    // The ring is 5% of the width. The outline is inset by that much, and the pen is 1.5 times as
    // wide, so half the stroke still lands inside the canvas. For 120 px: inset 6, pen 9, which
    // leaves 1.5 px of margin.
    const qreal ring = r.width() * 0.05;
    const QRectF outer = r.adjusted(ring, ring, -ring, -ring);
    // A plain QPen uses square caps, but that makes no difference on a closed ellipse.
    p.setPen(QPen(color, ring * 1.5));
    // When highlighted, the ring's inside gets the same colour at alpha 40 out of 255. When not,
    // it stays transparent, so the off state is only a ring.
    p.setBrush(on ? QColor(color.red(), color.green(), color.blue(), 40) : QColor(Qt::transparent));
    p.drawEllipse(outer);
    // Only the highlighted dot gets a solid centre, 17% of the width in radius: 20.4 px at 120 and
    // 6.8 px at 40.
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const qreal inner = r.width() * 0.17;
        p.drawEllipse(r.center(), inner, inner);
    }
}

// A closed padlock.
void drawPadlock(QPainter &p, const QRectF &r, const QColor &color)
{
    // The body starts 42% down and is 55% tall, so it ends at 97%. The shackle's legs must meet
    // its top edge.
    const QRectF body(r.left() + r.width() * 0.1, r.top() + r.height() * 0.42, r.width() * 0.8, r.height() * 0.55);
    // The shackle is a thick round-capped outline with no fill, so the arc and legs read as one
    // bent bar.
    p.setPen(strokePen(color, r.width() * 0.12));
    p.setBrush(Qt::NoBrush);
    // The shackle box is 50% wide and 55% tall, starting 8% down, so its centre line is at 35.5%.
    // The arc's ends sit there.
    const QRectF shackle(r.left() + r.width() * 0.25, r.top() + r.height() * 0.08, r.width() * 0.5, r.height() * 0.55);
    // drawArc counts in sixteenths of a degree. 0 to 180 × 16 is the upper half, from 3 o'clock
    // over the top to 9 o'clock.
    p.drawArc(shackle, 0, 180 * 16);
    // The legs run down from the arc's end points to the body's top edge. The body is drawn
    // afterwards, so it covers their round caps.
    p.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), body.top()));
    p.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), body.top()));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(body, r.width() * 0.08, r.width() * 0.08);
    // The keyhole is always white: a round head 8% of the body height above its centre, and a slot
    // going down from the centre.
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(body.center().x(), body.center().y() - body.height() * 0.08), body.width() * 0.09,
                  body.width() * 0.09);
    p.drawRect(
        QRectF(body.center().x() - body.width() * 0.04, body.center().y(), body.width() * 0.08, body.height() * 0.25));
}

// The hotline button: a rounded bar with a handset and the number.
void drawHotline(QPainter &p, const QRectF &r, const QColor &color)
{
    // The hotline bar is a filled rounded rectangle over the whole canvas, with a corner radius of
    // 15% of its height: 12 px for 80.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(r, r.height() * 0.15, r.height() * 0.15);
    QFont font;
    // The font size is 45% of the bar height, truncated to an integer: 36 px for the 80 px bar.
    // The family is left at the default.
    font.setPixelSize(int(r.height() * 0.45));
    font.setBold(true);
    p.setFont(font);
    // The caption is always white, so it must contrast with whatever colour the caller passes.
    p.setPen(Qt::white);
    // The same fixed caption is drawn in both states. Only the bar colour passed in differs.
    p.drawText(r, Qt::AlignCenter, QStringLiteral("\u62e8\u6253 90710"));
}

// The delete key: a left-pointing tag with a cross.
void drawDeleteKey(QPainter &p, const QRectF &r, const QColor &color)
{
    // This is measured from the origin with w and h only. The tag's point is at 5% of the width on
    // the left and its body spans 18% to 82% of the height.
    const qreal w = r.width(), h = r.height();
    p.setPen(strokePen(color, w * 0.06));
    p.setBrush(Qt::NoBrush);
    // drawPolygon closes the outline from the last vertex back to the tip. The brush is none, so
    // the tag stays hollow.
    p.drawPolygon(QPolygonF{
        {w * 0.05, h * 0.5}, {w * 0.32, h * 0.18}, {w * 0.95, h * 0.18}, {w * 0.95, h * 0.82}, {w * 0.32, h * 0.82}});
    // The cross sits in the body, from 50% to 75% of the width and 35% to 65% of the height.
    p.drawLine(QPointF(w * 0.5, h * 0.35), QPointF(w * 0.75, h * 0.65));
    p.drawLine(QPointF(w * 0.75, h * 0.35), QPointF(w * 0.5, h * 0.65));
}

// The caps-lock key: an upward arrow, filled for upper case.
void drawCapsKey(QPainter &p, const QRectF &r, const QColor &color, bool filled)
{
    // An arrow of seven vertices: the tip at 10% height, shoulders at 52%, and the stem from 32%
    // to 68% of the width down to 90%.
    const qreal w = r.width(), h = r.height();
    QPolygonF arrow{{w * 0.5, h * 0.1},  {w * 0.92, h * 0.52}, {w * 0.68, h * 0.52}, {w * 0.68, h * 0.9},
                    {w * 0.32, h * 0.9}, {w * 0.32, h * 0.52}, {w * 0.08, h * 0.52}};
    p.setPen(strokePen(color, w * 0.06));
    // The filled variant gets a solid brush in the pen's colour, and the outline variant gets
    // none. The upper-case image passes white for both.
    p.setBrush(filled ? QBrush(color) : QBrush(Qt::NoBrush));
    p.drawPolygon(arrow);
}

// ---- the web-app page's more button and its pop-up ----

// A disc in the colour with a glyph drawn in white over it.
void drawRoundGlyph(QPainter &p, const QRectF &r, const QColor &disc,
                    const std::function<void(QPainter &, const QRectF &)> &glyph)
{
    // The disc is inset 1 px so its antialiased edge stays within the canvas.
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(r.adjusted(1, 1, -1, -1));
    // The brush is cleared before the glyph runs, so glyph arcs and ellipses are outlines only.
    p.setBrush(Qt::NoBrush);
    // Every glyph strokes with this white pen, 8% of the width: 4.8 px on the 60 px buttons. The
    // glyphs use r.width() alone, so they expect a square rectangle at the origin.
    p.setPen(strokePen(Qt::white, r.width() * 0.08));
    glyph(p, r);
}

void glyphQuit(QPainter &p, const QRectF &r)
{
    const qreal w = r.width();
    // The arc starts at 120° and sweeps 300°, leaving a 60° gap centred on 12 o'clock. The
    // vertical stroke from 22% to 50% stands in that gap.
    p.drawArc(QRectF(w * 0.28, w * 0.3, w * 0.44, w * 0.44), 120 * 16, 300 * 16);
    p.drawLine(QPointF(w * 0.5, w * 0.22), QPointF(w * 0.5, w * 0.5));
}

void glyphRefresh(QPainter &p, const QRectF &r)
{
    const qreal w = r.width();
    // The arc starts at 30° and sweeps 280°, ending at 310°. That leaves an 80° gap on the right
    // side. The centre is 0.5w and the radius 0.23w, so the start point is about (0.70w, 0.385w),
    // near the polyline's corner at (0.72w, 0.36w).
    p.drawArc(QRectF(w * 0.27, w * 0.27, w * 0.46, w * 0.46), 30 * 16, 280 * 16);
    p.drawPolyline(QPolygonF{{w * 0.6, w * 0.3}, {w * 0.72, w * 0.36}, {w * 0.7, w * 0.22}});
}

void glyphArrow(QPainter &p, const QRectF &r, bool forward)
{
    const qreal w = r.width();
    // Forward swaps tip and tail. The wing x is 18% of the width behind the tip either way: 0.7 −
    // 0.52 forward, and 0.48 − 0.3 back.
    const qreal tip = forward ? w * 0.7 : w * 0.3;
    const qreal tail = forward ? w * 0.3 : w * 0.7;
    const qreal wing = forward ? w * 0.52 : w * 0.48;
    p.drawLine(QPointF(tail, w * 0.5), QPointF(tip, w * 0.5));
    // The head is an open V whose corner is the tip of the shaft.
    p.drawPolyline(QPolygonF{{wing, w * 0.32}, {tip, w * 0.5}, {wing, w * 0.68}});
}

void glyphPerson(QPainter &p, const QRectF &r)
{
    const qreal w = r.width();
    // Outline figure: a head circle 24% across, and below it the upper half of an ellipse as
    // shoulders, drawn as an arc with no base line.
    p.drawEllipse(QRectF(w * 0.38, w * 0.24, w * 0.24, w * 0.24));
    p.drawArc(QRectF(w * 0.26, w * 0.54, w * 0.48, w * 0.4), 0, 180 * 16);
}

void glyphPlus(QPainter &p, const QRectF &r)
{
    const qreal w = r.width();
    // The plus spans the middle 40% both ways: 24 to 56 px on the 80 px add-account button.
    p.drawLine(QPointF(w * 0.5, w * 0.3), QPointF(w * 0.5, w * 0.7));
    p.drawLine(QPointF(w * 0.3, w * 0.5), QPointF(w * 0.7, w * 0.5));
}

// The one list of images every theme gets.
const std::vector<Image> kImages = {
    {"nav_back", {24, 40}, [](QPainter &p, const QRectF &r, const Theme &t) { drawBack(p, r, t.onBar); }},
    {"nav_bar_bg",
     {640, 128},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // The bar colour covers the whole canvas, so the bar image never has transparent pixels.
         p.fillRect(r, t.bar);
         // White bars need a hairline to part them from white pages.
         if (t.bar == Qt::white)
             p.fillRect(QRectF(r.left(), r.bottom() - 2, r.width(), 2), t.backdrop.darker(115));
     }},
    {"tab_portal", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &t) { drawPortal(p, r, t.idle); }},
    {"tab_portal_selected", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &t) { drawPortal(p, r, t.accent); }},
    {"tab_news", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &t) { drawNews(p, r, t.idle); }},
    {"tab_news_selected", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &t) { drawNews(p, r, t.accent); }},
    {"tab_mine", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &t) { drawPerson(p, r, t.idle); }},
    {"tab_mine_selected", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &t) { drawPerson(p, r, t.accent); }},
    {"default_app_icon",
     {120, 120},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // A solid accent tile with 22% rounded corners. White portal tiles are drawn over it.
         p.setPen(Qt::NoPen);
         p.setBrush(t.accent);
         p.drawRoundedRect(r, r.width() * 0.22, r.width() * 0.22);
         drawPortal(p, r.adjusted(r.width() * 0.18, r.height() * 0.18, -r.width() * 0.18, -r.height() * 0.18),
                    Qt::white);
     }},
    {"default_avatar",
     {120, 120},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // A soft disc in the backdrop colour. The figure is drawn on it in the accent colour.
         p.setPen(Qt::NoPen);
         p.setBrush(t.backdrop);
         p.drawEllipse(r);
         // Keep the figure inside the round backdrop.
         QPainterPath clip;
         // The clip is the same circle as the backdrop. Any part of the figure outside the disc is
         // cut away instead of drawn onto the transparent corners.
         clip.addEllipse(r);
         // The clip stays on this painter only. main makes a new painter for each image, so it
         // never reaches the next one.
         p.setClipPath(clip);
         // The last adjustment is +10% of the height, which pushes the rectangle's bottom past the
         // canvas. The shoulders run off the bottom of the disc and the clip trims them along its
         // curve.
         drawPerson(p, r.adjusted(r.width() * 0.08, r.height() * 0.1, -r.width() * 0.08, r.height() * 0.1), t.accent);
     }},
    // The account pages' large buttons and the captcha's placeholder.
    {"setting_large_default",
     {40, 40},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // The plain and focused large buttons are flat squares with no outline. The focused one
         // is darkened with factor 125.
         p.setPen(Qt::NoPen);
         p.setBrush(t.accent);
         p.drawRect(r);
     }},
    {"setting_large_focus",
     {40, 40},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         p.setPen(Qt::NoPen);
         // darker(125) divides the brightness by 1.25, giving a visibly pressed shade of the same
         // hue.
         p.setBrush(t.accent.darker(125));
         p.drawRect(r);
     }},
    {"verify_btn_default",
     {140, 60},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // The captcha placeholder is a backdrop fill with a fixed 28 px circular arrow centred on
         // it. The arrow does not scale with the canvas.
         p.fillRect(r, t.backdrop);
         p.setPen(strokePen(t.idle, 3));
         // A circular arrow: tap for a new picture.
         const QRectF ring(r.center().x() - 14, r.center().y() - 14, 28, 28);
         // The arc runs from 60° through 280° to 340°, leaving an 80° gap at the upper right. The
         // short line at the ring box's top-right corner sits there as the arrowhead.
         p.drawArc(ring, 60 * 16, 280 * 16);
         p.drawLine(QPointF(ring.right() - 4, ring.top() + 2), QPointF(ring.right() + 2, ring.top() + 8));
     }},
    {"message", {44, 44}, [](QPainter &p, const QRectF &r, const Theme &t) { drawEnvelope(p, r, t.onBar); }},
    {"setting", {44, 44}, [](QPainter &p, const QRectF &r, const Theme &t) { drawGear(p, r, t.onBar); }},
    {"gesture_off",
     {120, 120},
     [](QPainter &p, const QRectF &r, const Theme &) { drawGestureDot(p, r, QColor(0xb4, 0xbc, 0xc6), false); }},
    {"gesture_on",
     {120, 120},
     [](QPainter &p, const QRectF &r, const Theme &t) { drawGestureDot(p, r, t.accent, true); }},
    {"gesture_small_off",
     {40, 40},
     [](QPainter &p, const QRectF &r, const Theme &) { drawGestureDot(p, r, QColor(0xb4, 0xbc, 0xc6), false); }},
    {"gesture_small_on",
     {40, 40},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // The small highlighted dot is a solid accent disc inset 2 px, with no ring. This differs
         // from the large one.
         p.setPen(Qt::NoPen);
         p.setBrush(t.accent);
         p.drawEllipse(r.adjusted(2, 2, -2, -2));
     }},
    {"remote_lock", {120, 140}, [](QPainter &p, const QRectF &r, const Theme &t) { drawPadlock(p, r, t.accent); }},
    {"90710", {600, 80}, [](QPainter &p, const QRectF &r, const Theme &t) { drawHotline(p, r, t.accent); }},
    {"90710_click",
     {600, 80},
     [](QPainter &p, const QRectF &r, const Theme &t) { drawHotline(p, r, t.accent.darker(130)); }},
    {"deleteChar", {44, 32}, [](QPainter &p, const QRectF &r, const Theme &) { drawDeleteKey(p, r, Qt::black); }},
    {"capsLock", {36, 36}, [](QPainter &p, const QRectF &r, const Theme &) { drawCapsKey(p, r, Qt::black, false); }},
    {"capsLockUpper",
     {36, 36},
     [](QPainter &p, const QRectF &r, const Theme &) { drawCapsKey(p, r, Qt::white, true); }},
    // The web-app page's more button: three dots on the bar.
    {"webview_more_up",
     {60, 60},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // Three dots at 25%, 50% and 75% of the width on the vertical centre, each with a radius
         // of 7%. For 60 px they sit at x 15, 30 and 45 with a radius of 4.2.
         p.setPen(Qt::NoPen);
         p.setBrush(t.onBar);
         for (int i = 0; i < 3; ++i)
             p.drawEllipse(QPointF(r.width() * (0.25 + 0.25 * i), r.height() / 2), r.width() * 0.07, r.width() * 0.07);
     }},
    {"webview_more_down",
     {60, 60},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // This is the same layout as the up state, only in the idle colour.
         p.setPen(Qt::NoPen);
         p.setBrush(t.idle);
         for (int i = 0; i < 3; ++i)
             p.drawEllipse(QPointF(r.width() * (0.25 + 0.25 * i), r.height() / 2), r.width() * 0.07, r.width() * 0.07);
     }},
    {"webview_more_quit_up",
     {60, 60},
     [](QPainter &p, const QRectF &r, const Theme &t) { drawRoundGlyph(p, r, t.accent, glyphQuit); }},
    {"webview_more_quit_down",
     {60, 60},
     [](QPainter &p, const QRectF &r, const Theme &t) { drawRoundGlyph(p, r, t.idle, glyphQuit); }},
    {"webview_more_refresh_up",
     {60, 60},
     [](QPainter &p, const QRectF &r, const Theme &t) { drawRoundGlyph(p, r, t.accent, glyphRefresh); }},
    {"webview_more_refresh_down",
     {60, 60},
     [](QPainter &p, const QRectF &r, const Theme &t) { drawRoundGlyph(p, r, t.idle, glyphRefresh); }},
    {"webview_more_back_up",
     {60, 60},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // drawRoundGlyph only passes painter and rectangle, so a lambda fixes the arrow's
         // direction. Back points left.
         drawRoundGlyph(p, r, t.accent, [](QPainter &q, const QRectF &g) { glyphArrow(q, g, false); });
     }},
    {"webview_more_back_down",
     {60, 60},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         drawRoundGlyph(p, r, t.idle, [](QPainter &q, const QRectF &g) { glyphArrow(q, g, false); });
     }},
    {"webview_more_forward_up",
     {60, 60},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         drawRoundGlyph(p, r, t.accent, [](QPainter &q, const QRectF &g) { glyphArrow(q, g, true); });
     }},
    {"webview_more_forward_down",
     {60, 60},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         drawRoundGlyph(p, r, t.idle, [](QPainter &q, const QRectF &g) { glyphArrow(q, g, true); });
     }},
    {"icon_header",
     {60, 60},
     [](QPainter &p, const QRectF &r, const Theme &t) { drawRoundGlyph(p, r, t.idle, glyphPerson); }},
    {"icon_header_press",
     {60, 60},
     [](QPainter &p, const QRectF &r, const Theme &t) { drawRoundGlyph(p, r, t.accent, glyphPerson); }},
    {"icon_add_account_default",
     {80, 80},
     [](QPainter &p, const QRectF &r, const Theme &t) { drawRoundGlyph(p, r, t.idle, glyphPlus); }},
    {"icon_add_account_focus",
     {80, 80},
     [](QPainter &p, const QRectF &r, const Theme &t) { drawRoundGlyph(p, r, t.accent, glyphPlus); }},
    // The update mark on the portal tab.
    {"icon_unread",
     {20, 20},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // The unread mark is the same red in every theme, inset 1 px so its edge stays inside the
         // 20 px canvas.
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(0xe5, 0x39, 0x35));
         p.drawEllipse(r.adjusted(1, 1, -1, -1));
     }},
    // ---- the app store ----
    // The state button: outlined for "install", filled for "open" and "update".
    {"store_setup_btn",
     {100, 54},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // The install state is a fixed grey 2 px outline around a white fill, the same in all
         // themes. The corners are rounded 8 px.
         p.setPen(QPen(QColor(0xbb, 0xbb, 0xbb), 2));
         p.setBrush(Qt::white);
         p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 8, 8);
     }},
    {"store_setup_btn_HL",
     {100, 54},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // The highlighted state is filled in the accent colour with the same 8 px corners and no
         // outline.
         p.setPen(Qt::NoPen);
         p.setBrush(t.accent);
         p.drawRoundedRect(r, 8, 8);
     }},
    {"appDefaultIcon",
     {98, 98},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // The backdrop fills the whole square. The portal tiles are then drawn lighter in the
         // accent colour.
         p.setPen(Qt::NoPen);
         p.setBrush(t.backdrop);
         p.drawRect(r);
         // The tiles draw from the origin: move it to the inner square.
         p.translate(r.width() * 0.2, r.height() * 0.2);
         // After the shift by 19.6 px, the 58.8 px rectangle puts cells of 17.64 with a 4.70 gap
         // starting at 9.41. The grid spans x 29.0–69.0, centred on 49, half of 98.
         drawPortal(p, QRectF(0, 0, r.width() * 0.6, r.height() * 0.6), t.accent.lighter(130));
     }},
    // The check mark of the app choosers.
    {"setting_appLinkShake",
     {40, 40},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // A solid accent disc with a white round-capped tick. The tick is measured in fractions
         // of the width from the origin.
         p.setPen(Qt::NoPen);
         p.setBrush(t.accent);
         p.drawEllipse(r.adjusted(1, 1, -1, -1));
         const qreal w = r.width();
         p.setPen(strokePen(Qt::white, w * 0.1));
         p.drawPolyline(QPolygonF{{w * 0.28, w * 0.52}, {w * 0.44, w * 0.68}, {w * 0.72, w * 0.34}});
     }},
    // The web home page's login button: the same figure logged in or not.
    {"new_icon_login_user_false",
     {60, 60},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // An accent ring of 3 px with a white fill, inset 2 px so the stroke stays inside the
         // canvas.
         p.setPen(QPen(t.accent, 3));
         p.setBrush(Qt::white);
         p.drawEllipse(r.adjusted(2, 2, -2, -2));
         QPainterPath clip;
         // The clip matches the ring's ellipse, so the figure, which extends 10% past the bottom,
         // is cut along the circle.
         clip.addEllipse(r.adjusted(2, 2, -2, -2));
         p.setClipPath(clip);
         drawPerson(p, r.adjusted(r.width() * 0.14, r.height() * 0.16, -r.width() * 0.14, r.height() * 0.1), t.accent);
     }},
    {"common_line",
     {4, 1},
     [](QPainter &p, const QRectF &r, const Theme &) { p.fillRect(r, QColor(0xdd, 0xdd, 0xdd)); }},
    // ---- message list ----
    // The row's fold mark: pointing down while folded, up while open.
    {"msg_opn",
     {18, 10},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // The open mark points down, from both top corners to the bottom middle, inset 1 px. For
         // 18x10 that is (1,1) → (9,9) → (17,1).
         p.setPen(strokePen(QColor(0xa3, 0xa3, 0xa3), 2));
         p.drawLine(QPointF(1, 1), QPointF(r.width() / 2, r.height() - 1));
         p.drawLine(QPointF(r.width() / 2, r.height() - 1), QPointF(r.width() - 1, 1));
     }},
    {"msg_unopn",
     {18, 10},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // The folded mark is the same V flipped vertically, from the bottom corners to the top
         // middle.
         p.setPen(strokePen(QColor(0xa3, 0xa3, 0xa3), 2));
         p.drawLine(QPointF(1, r.height() - 1), QPointF(r.width() / 2, 1));
         p.drawLine(QPointF(r.width() / 2, 1), QPointF(r.width() - 1, r.height() - 1));
     }},
    // The wide button under a list ("进入应用").
    {"login_btn_default",
     {580, 80},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // The default wide button is an accent outline on white. The focus state below fills it
         // solid.
         p.setPen(QPen(t.accent, 2));
         p.setBrush(Qt::white);
         p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 10, 10);
     }},
    {"login_btn_focus",
     {580, 80},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // There is no outline here, so the filled shape is the full canvas. The default one is
         // inset 1 px for its 2 px stroke.
         p.setPen(Qt::NoPen);
         p.setBrush(t.accent);
         p.drawRoundedRect(r, 10, 10);
     }},
    {"new_icon_no_data",
     {100, 100},
     [](QPainter &p, const QRectF &r, const Theme &) { drawNews(p, r, QColor(0xc8, 0xc8, 0xc8)); }},
    // The account flows: the disabled submit, password rows, the result
    // picture and the number switch sheet's buttons.
    {"btn_register_cancel",
     {40, 40},
     [](QPainter &p, const QRectF &r, const Theme &) { p.fillRect(r, QColor(0xd6, 0xd6, 0xd6)); }},
    {"login_textfield_bg",
     {576, 86},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // The border is the backdrop darkened by 20%, a quiet edge around a white field.
         p.setPen(QPen(t.backdrop.darker(120), 2));
         p.setBrush(Qt::white);
         p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 8, 8);
     }},
    {"login_pwd_icon",
     {32, 32},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // A small padlock in the idle colour: the shackle is the upper half of an ellipse, and
         // over its lower part is a filled body with 3 px corners.
         p.setPen(strokePen(t.idle, 3));
         p.setBrush(Qt::NoBrush);
         p.drawArc(QRectF(r.width() * 0.28, r.height() * 0.08, r.width() * 0.44, r.height() * 0.5), 0, 180 * 16);
         p.setPen(Qt::NoPen);
         p.setBrush(t.idle);
         p.drawRoundedRect(QRectF(r.width() * 0.18, r.height() * 0.4, r.width() * 0.64, r.height() * 0.52), 3, 3);
     }},
    {"bind_success",
     {120, 110},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         p.setPen(Qt::NoPen);
         p.setBrush(t.accent);
         // The disc's diameter is the smaller side. For 120x110, d is 110, centred, which leaves 5
         // px clear on each side horizontally.
         const qreal d = std::min(r.width(), r.height());
         const QRectF disc(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
         p.drawEllipse(disc);
         // The tick pen is 9% of d, 9.9 px, and its points are fractions of d from the disc's
         // corner, so the tick follows the disc.
         p.setPen(strokePen(Qt::white, d * 0.09));
         p.drawPolyline(QPolygonF{{disc.left() + d * 0.27, disc.top() + d * 0.52},
                                  {disc.left() + d * 0.44, disc.top() + d * 0.68},
                                  {disc.left() + d * 0.74, disc.top() + d * 0.36}});
     }},
    {"btu_cancel", {40, 40}, [](QPainter &p, const QRectF &r, const Theme &t) { p.fillRect(r, t.accent); }},
    {"btu_cancel_select",
     {40, 40},
     [](QPainter &p, const QRectF &r, const Theme &t) { p.fillRect(r, t.accent.darker(120)); }},
    {"changeUser_1", {40, 40}, [](QPainter &p, const QRectF &r, const Theme &t) { p.fillRect(r, t.backdrop); }},
    {"changeUser_1_down",
     {40, 40},
     [](QPainter &p, const QRectF &r, const Theme &t) { p.fillRect(r, t.backdrop.darker(110)); }},
    {"changeUser_2",
     {40, 40},
     [](QPainter &p, const QRectF &r, const Theme &) { p.fillRect(r, QColor(0xf4, 0xf4, 0xf4)); }},
    {"changeUser_2_down",
     {40, 40},
     [](QPainter &p, const QRectF &r, const Theme &) { p.fillRect(r, QColor(0xe0, 0xe0, 0xe0)); }},
    {"changeUser_3",
     {40, 40},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // A white cell with a 1 px grey rule along the top edge.
         p.fillRect(r, Qt::white);
         p.fillRect(QRectF(r.left(), r.top(), r.width(), 1), QColor(0xdd, 0xdd, 0xdd));
     }},
    {"changeUser_3_down",
     {40, 40},
     [](QPainter &p, const QRectF &r, const Theme &) { p.fillRect(r, QColor(0xee, 0xee, 0xee)); }},
    {"searchBar_bg",
     {640, 88},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         // For a QRectF, bottom() is top plus height, so bottom() − 1 is the last pixel row. The
         // same applies to the 2 px bar hairline above.
         p.fillRect(r, t.backdrop);
         p.fillRect(QRectF(r.left(), r.bottom() - 1, r.width(), 1), t.backdrop.darker(115));
     }},
    {"searchBar_search",
     {28, 28},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // A magnifier: an open ring 50% across at the upper left, and a handle from 58% to 85%
         // along the diagonal, both with a pen 10% of the width.
         p.setPen(strokePen(QColor(0x99, 0x99, 0x99), r.width() * 0.1));
         p.setBrush(Qt::NoBrush);
         p.drawEllipse(QRectF(r.width() * 0.15, r.height() * 0.15, r.width() * 0.5, r.height() * 0.5));
         p.drawLine(QPointF(r.width() * 0.58, r.height() * 0.58), QPointF(r.width() * 0.85, r.height() * 0.85));
     }},
};

// ---- guide pictures, page dots, the guide's button and the advertisements ----

// A full-screen picture: a soft vertical wash, a round emblem and two lines
// of text above the place where the guide keeps its button and dots.
void drawPoster(QPainter &p, const QRectF &r, const QColor &top, const QColor &bottom, const QColor &ink,
                const std::function<void(QPainter &, const QRectF &)> &emblem, const QString &title,
                const QString &subtitle)
{
    // The wash runs from top to bottom of the full picture: the given colour at the top fading to
    // the bottom one.
    QLinearGradient wash(r.topLeft(), r.bottomLeft());
    wash.setColorAt(0, top);
    wash.setColorAt(1, bottom);
    p.fillRect(r, wash);
    // The disc is half the picture's width, centred, and its top is at 20% of the height. For
    // 640x1136 it spans x 160–480 and y 227.2–547.2.
    const qreal side = r.width() * 0.5;
    const QRectF disc(r.center().x() - side / 2, r.height() * 0.2, side, side);
    p.setPen(Qt::NoPen);
    // A translucent white halo, alpha 170, 8% of the side larger all round (25.6 px at 640 wide),
    // sits behind the coloured disc.
    p.setBrush(QColor(255, 255, 255, 170));
    p.drawEllipse(disc.adjusted(-side * 0.08, -side * 0.08, side * 0.08, side * 0.08));
    p.setBrush(ink);
    p.drawEllipse(disc);
    // The emblem gets the disc shrunk by 22% of the side on each edge: a 179.2 px square for 640
    // wide. Emblems must draw relative to that rectangle, not the origin.
    emblem(p, disc.adjusted(side * 0.22, side * 0.22, -side * 0.22, -side * 0.22));
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    // Font sizes follow the width only, so the 640x960 and 640x1136 pictures get the same text.
    // The title is int(54.4) = 54 px, and the subtitle below is int(28.8) = 28 px.
    font.setPixelSize(int(r.width() * 0.085));
    font.setBold(true);
    p.setFont(font);
    p.setPen(ink);
    // The title band starts at 56% of the height and is 8% tall. Its position scales with the
    // height, so the gap to the disc differs between the two screen shapes.
    p.drawText(QRectF(0, r.height() * 0.56, r.width(), r.height() * 0.08), Qt::AlignCenter, title);
    // The same QFont is reused, so bold has to be turned off before the smaller subtitle size is
    // set.
    font.setBold(false);
    font.setPixelSize(int(r.width() * 0.045));
    p.setFont(font);
    // The subtitle is in a fixed grey, whatever ink the title used.
    p.setPen(QColor(0x55, 0x5f, 0x6b));
    p.drawText(QRectF(0, r.height() * 0.645, r.width(), r.height() * 0.05), Qt::AlignCenter, subtitle);
}

// A lightning bolt.
void drawBolt(QPainter &p, const QRectF &r, const QColor &color)
{
    // Points are offset by r's left and top, since the poster's emblem rectangle lies inside the
    // picture rather than at the origin.
    const qreal w = r.width(), h = r.height(), x = r.left(), y = r.top();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(QPolygonF{{x + w * 0.58, y},
                            {x + w * 0.18, y + h * 0.56},
                            {x + w * 0.46, y + h * 0.56},
                            {x + w * 0.38, y + h},
                            {x + w * 0.82, y + h * 0.4},
                            {x + w * 0.53, y + h * 0.4}});
}

// A phone with a tick on its screen.
void drawPhoneTick(QPainter &p, const QRectF &r, const QColor &color)
{
    // The phone body is 56% wide and the full height of r, centred horizontally. The tick inside
    // is placed in fractions of the phone's own size.
    const QRectF phone(r.left() + r.width() * 0.22, r.top(), r.width() * 0.56, r.height());
    p.setPen(strokePen(color, r.width() * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(phone, r.width() * 0.08, r.width() * 0.08);
    p.drawPolyline(QPolygonF{{phone.left() + phone.width() * 0.25, phone.center().y()},
                             {phone.left() + phone.width() * 0.45, phone.center().y() + phone.height() * 0.12},
                             {phone.left() + phone.width() * 0.78, phone.center().y() - phone.height() * 0.14}});
}

// A light bulb.
void drawBulb(QPainter &p, const QRectF &r, const QColor &color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The bulb's glass is a circle 70% of the width across at the top. Below it are a neck
    // starting at 80% of the glass and a rounded base along r's bottom, all filled.
    const qreal glass = r.width() * 0.7;
    p.drawEllipse(QRectF(r.center().x() - glass / 2, r.top(), glass, glass));
    p.drawRect(QRectF(r.center().x() - glass * 0.22, r.top() + glass * 0.8, glass * 0.44, r.height() * 0.2));
    p.drawRoundedRect(
        QRectF(r.center().x() - glass * 0.2, r.bottom() - r.height() * 0.14, glass * 0.4, r.height() * 0.14),
        r.width() * 0.03, r.width() * 0.03);
}

// The guide's button background: a rounded bar whose corners fit inside the
// 10-point caps it is stretched by.
void drawGuideButton(QPainter &p, const QRectF &r, const QColor &line, const QColor &fill)
{
    // The outline is inset by half the pen, so the 2 px stroke lands entirely inside the 42x60
    // canvas.
    const qreal pen = 2;
    p.setPen(QPen(line, pen));
    p.setBrush(fill);
    // An 18 px radius is 9 points at 2x, which stays inside the 10-point caps the button is
    // stretched by.
    p.drawRoundedRect(r.adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2), 18, 18);
}

// A rounded tile with a camera and a plus: "choose a picture".
void drawSelectPhoto(QPainter &p, const QRectF &r, const QColor &fill)
{
    // A dashed grey 3 px border, inset 2 px so the whole stroke shows. The fill colour is the only
    // difference between the two states.
    p.setPen(QPen(QColor(0xc8, 0xc8, 0xc8), 3, Qt::DashLine));
    p.setBrush(fill);
    p.drawRoundedRect(r.adjusted(2, 2, -2, -2), r.width() * 0.08, r.width() * 0.08);
    const QColor ink(0x99, 0x99, 0x99);
    // The camera body is 44% wide, 36% to 66% down, measured from the origin. A small rectangle on
    // top forms the viewfinder bump.
    const QRectF body(r.width() * 0.28, r.height() * 0.36, r.width() * 0.44, r.height() * 0.3);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(body, r.width() * 0.04, r.width() * 0.04);
    p.drawRect(QRectF(r.width() * 0.42, r.height() * 0.31, r.width() * 0.16, r.height() * 0.06));
    // The lens is painted in the tile's fill colour over the body, so it reads as a hole whichever
    // fill is chosen.
    p.setBrush(fill);
    p.drawEllipse(body.center(), r.width() * 0.09, r.width() * 0.09);
    // The plus under the camera spans 12% of the canvas each way, centred at (50%, 78%).
    p.setPen(strokePen(ink, r.width() * 0.03));
    p.drawLine(QPointF(r.width() * 0.5, r.height() * 0.72), QPointF(r.width() * 0.5, r.height() * 0.84));
    p.drawLine(QPointF(r.width() * 0.44, r.height() * 0.78), QPointF(r.width() * 0.56, r.height() * 0.78));
}

// This blue is the same value as White_Blue's accent. The welcome and advertisement posters use it
// as ink.
const QColor kGuideInk(0x1e, 0x7c, 0xe8);
const QColor kGuideGreen(11, 126, 129);
const QColor kGuideBlue(76, 143, 224);

// A round service badge with a short mark: the share and provider-login icons.
void drawBadge(QPainter &p, const QRectF &r, const QColor &disc, const QString &mark)
{
    // Text antialiasing is requested on top of the general antialiasing main sets, so the mark's
    // edges are smooth.
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    // The diameter is 92% of the smaller side, centred. For 114 px that is 104.88, leaving about
    // 4.6 px clear each side.
    const qreal d = std::min(r.width(), r.height()) * 0.92;
    const QRectF circle(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
    p.drawEllipse(circle);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    // One-character marks get 46% of the diameter (int 48.2 → 48 px at 114), and longer marks 30%
    // so they fit. For the two-character marks at 120 px that gives 33 px.
    font.setPixelSize(int(d * (mark.size() > 1 ? 0.3 : 0.46)));
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(circle, Qt::AlignCenter, mark);
}

// Plain images of the bundle's top level, the same in every theme: the tab
// images, drawn finished so that the bar shows them as they are.
const QColor kTabIdle(0x99, 0x99, 0x99);
// This blue also fills slide_long, written there as the same literal.
const QColor kTabSelected(0, 116, 225);
// These are drawn once, not per theme. Every lambda below leaves its Theme unnamed, so the theme
// main passes has no effect on their pixels.
const std::vector<Image> kPlainImages = {
    // Share sheet, provider login and scan page.
    {"sns_icon_22", {114, 114},
     [](QPainter &p, const QRectF &r, const Theme &) { drawBadge(p, r, QColor(26, 173, 25), QStringLiteral("微")); }},
    {"sns_icon_23", {114, 114},
     [](QPainter &p, const QRectF &r, const Theme &) { drawBadge(p, r, QColor(80, 190, 60), QStringLiteral("圈")); }},
    {"sns_icon_1", {114, 114},
     [](QPainter &p, const QRectF &r, const Theme &) { drawBadge(p, r, QColor(230, 22, 45), QStringLiteral("博")); }},
    {"sns_icon_19", {114, 114},
     [](QPainter &p, const QRectF &r, const Theme &) { drawBadge(p, r, QColor(255, 160, 0), QStringLiteral("信")); }},
    {"sns_icon_18", {114, 114},
     [](QPainter &p, const QRectF &r, const Theme &) { drawBadge(p, r, QColor(0, 122, 255), QStringLiteral("邮")); }},
    {"iconShare", {120, 120},
     [](QPainter &p, const QRectF &r, const Theme &) { drawBadge(p, r, kTabSelected, QStringLiteral("晴川")); }},
    {"weixin_log", {120, 120},
     [](QPainter &p, const QRectF &r, const Theme &) { drawBadge(p, r, QColor(26, 173, 25), QStringLiteral("微")); }},
    {"qq", {120, 120},
     [](QPainter &p, const QRectF &r, const Theme &) { drawBadge(p, r, QColor(18, 150, 219), QStringLiteral("QQ")); }},
    {"weibo_log", {120, 120},
     [](QPainter &p, const QRectF &r, const Theme &) { drawBadge(p, r, QColor(230, 22, 45), QStringLiteral("博")); }},
    {"scan_bg_view", {440, 440},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // Four corner marks around a clear window.
         p.setPen(QPen(QColor(0, 200, 80), 8, Qt::SolidLine, Qt::SquareCap));
         // The corner marks are 15% of the width long: 66 px at 440.
         const qreal k = r.width() * 0.15;
         // The inset of 4 is half the 8 px pen. The square caps reach 4 px past each end point, so
         // the marks touch the canvas edge without being cut.
         const QRectF b = r.adjusted(4, 4, -4, -4);
         // dx and dy point from each corner into the square, so both arms of every mark run
         // inwards along its two edges.
         for (const auto &[corner, dx, dy] : {std::tuple{b.topLeft(), 1, 1}, std::tuple{b.topRight(), -1, 1},
                                               std::tuple{b.bottomLeft(), 1, -1}, std::tuple{b.bottomRight(), -1, -1}}) {
             p.drawLine(corner, corner + QPointF(dx * k, 0));
             p.drawLine(corner, corner + QPointF(0, dy * k));
         }
     }},
    {"scan_line", {440, 20},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // The gradient runs across the width: fully transparent at both ends and alpha 230 in the
         // middle, so the line fades out sideways.
         QLinearGradient wash(r.topLeft(), r.topRight());
         wash.setColorAt(0, QColor(0, 200, 80, 0));
         wash.setColorAt(0.5, QColor(0, 200, 80, 230));
         wash.setColorAt(1, QColor(0, 200, 80, 0));
         // Only the middle 30% of the height is filled. For 20 px that is y 7 to 13, and the rest
         // stays transparent.
         p.fillRect(r.adjusted(0, r.height() * 0.35, 0, -r.height() * 0.35), wash);
     }},
    {"home_nor", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &) { drawPortal(p, r, kTabIdle); }},
    {"home_pre", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &) { drawPortal(p, r, kTabSelected); }},
    {"news_nor", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &) { drawNews(p, r, kTabIdle); }},
    {"news_pre", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &) { drawNews(p, r, kTabSelected); }},
    {"mine_nor", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &) { drawPerson(p, r, kTabIdle); }},
    {"mine_pre", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &) { drawPerson(p, r, kTabSelected); }},
    // The agreement's tick box, ticked and not.
    {"selecter_yes",
     {40, 40},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // The ticked box is a solid rounded square inset 4 px with a white tick, in the same blue
         // as the selected tabs.
         p.setPen(Qt::NoPen);
         p.setBrush(kTabSelected);
         p.drawRoundedRect(r.adjusted(4, 4, -4, -4), 6, 6);
         p.setPen(strokePen(Qt::white, 4));
         p.drawPolyline(QPolygonF{{r.width() * 0.28, r.height() * 0.52},
                                  {r.width() * 0.44, r.height() * 0.68},
                                  {r.width() * 0.74, r.height() * 0.34}});
     }},
    {"selecter_no",
     {40, 40},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // The unticked box is inset 5 px, not 4, so its 3 px outline covers the same area as the
         // ticked box's edge.
         p.setPen(QPen(kTabIdle, 3));
         p.setBrush(Qt::white);
         p.drawRoundedRect(r.adjusted(5, 5, -5, -5), 6, 6);
     }},
    // The captcha while it loads, and the avatar of nobody logged in.
    {"loading",
     {140, 60},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // Three fixed 5 px dots, 20 px apart, centred on a light grey field.
         p.fillRect(r, QColor(0xf2, 0xf2, 0xf2));
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(0xb4, 0xbc, 0xc6));
         for (int i = 0; i < 3; ++i)
             p.drawEllipse(QPointF(r.center().x() + (i - 1) * 20, r.center().y()), 5, 5);
     }},
    {"myHeaderImg",
     {60, 60},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // Same layout as default_avatar but in fixed colours, since plain images take no theme.
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(0xe3, 0xee, 0xfb));
         p.drawEllipse(r);
         QPainterPath clip;
         clip.addEllipse(r);
         p.setClipPath(clip);
         drawPerson(p, r.adjusted(r.width() * 0.08, r.height() * 0.1, -r.width() * 0.08, r.height() * 0.1),
                    QColor(76, 143, 224));
     }},
    // The avatar step's button before a picture is chosen, and while pressed.
    {"selectPhoto_pre",
     {216, 216},
     [](QPainter &p, const QRectF &r, const Theme &) { drawSelectPhoto(p, r, QColor(0xf2, 0xf2, 0xf2)); }},
    {"selectPhoto",
     {216, 216},
     [](QPainter &p, const QRectF &r, const Theme &) { drawSelectPhoto(p, r, QColor(0xdc, 0xdc, 0xdc)); }},
    // A document with a folded corner: the rows of the file lists.
    {"fileIcon",
     {110, 110},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // The sheet is a five-sided polygon whose upper-right corner is cut from (0.6w, 0.08h) to
         // (0.8w, 0.28h). The lighter triangle below fills that cut as the folded flap.
         const qreal w = r.width();
         const qreal h = r.height();
         const QPolygonF sheet{{w * 0.22, h * 0.08}, {w * 0.6, h * 0.08}, {w * 0.8, h * 0.28},
                               {w * 0.8, h * 0.92}, {w * 0.22, h * 0.92}};
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(76, 143, 224));
         p.drawPolygon(sheet);
         p.setBrush(QColor(0xd6, 0xe6, 0xfa));
         p.drawPolygon(QPolygonF{{w * 0.6, h * 0.08}, {w * 0.6, h * 0.28}, {w * 0.8, h * 0.28}});
         // Three white text lines at 46%, 60% and 74% of the height, inside the sheet.
         p.setPen(strokePen(Qt::white, w * 0.04));
         for (int i = 0; i < 3; ++i)
             p.drawLine(QPointF(w * 0.32, h * (0.46 + i * 0.14)), QPointF(w * 0.7, h * (0.46 + i * 0.14)));
     }},
    // The cropper's buttons.
    {"account_pict_btn",
     {120, 60},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // A plain blue rounded bar inset 1 px.
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(76, 143, 224));
         p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 8, 8);
     }},
    // The guide's two pictures, for the tall screen and for the 640 x 960 one.
    {"welcome-568h_1",
     {640, 1136},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // The tall screen's first picture. It is the same poster as welcome_1, drawn on a 1136 px
         // height.
         drawPoster(
             p, r, QColor(0xe3, 0xee, 0xfb), Qt::white, kGuideInk,
             [](QPainter &q, const QRectF &e) { drawBolt(q, e, Qt::white); }, QStringLiteral("欢迎使用"),
             QStringLiteral("用电服务 随时随地"));
     }},
    {"welcome-568h_2",
     {640, 1136},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // The second picture uses a green wash and ink with the phone emblem.
         drawPoster(
             p, r, QColor(0xe2, 0xf5, 0xea), Qt::white, QColor(0x2f, 0xb3, 0x6a),
             [](QPainter &q, const QRectF &e) { drawPhoneTick(q, e, Qt::white); }, QStringLiteral("一手掌握"),
             QStringLiteral("缴费 查询 报修 一步到位"));
     }},
    {"welcome_1",
     {640, 960},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // Same as welcome-568h_1 at 960 px tall. Only vertical positions change, because text
         // size follows the width.
         drawPoster(
             p, r, QColor(0xe3, 0xee, 0xfb), Qt::white, kGuideInk,
             [](QPainter &q, const QRectF &e) { drawBolt(q, e, Qt::white); }, QStringLiteral("欢迎使用"),
             QStringLiteral("用电服务 随时随地"));
     }},
    {"welcome_2",
     {640, 960},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // Same as welcome-568h_2 at 960 px tall.
         drawPoster(
             p, r, QColor(0xe2, 0xf5, 0xea), Qt::white, QColor(0x2f, 0xb3, 0x6a),
             [](QPainter &q, const QRectF &e) { drawPhoneTick(q, e, Qt::white); }, QStringLiteral("一手掌握"),
             QStringLiteral("缴费 查询 报修 一步到位"));
     }},
    // The guide's button: outlined, filled while pressed, and the blue theme's.
    {"coming_btn",
     {42, 60},
     [](QPainter &p, const QRectF &r, const Theme &) { drawGuideButton(p, r, kGuideGreen, Qt::white); }},
    {"coming_btn_HL",
     {42, 60},
     [](QPainter &p, const QRectF &r, const Theme &) { drawGuideButton(p, r, kGuideGreen, kGuideGreen); }},
    {"new__coming_btn",
     {42, 60},
     [](QPainter &p, const QRectF &r, const Theme &) { drawGuideButton(p, r, kGuideBlue, Qt::white); }},
    // The icon grid of the app centre: default icon, add tile, delete badge,
    // page dots, and the quick-launch strip's "more" tile.
    {"icon_app_default",
     {100, 100},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // A light rounded tile with 18 px corners, with portal tiles drawn over it in a mid blue.
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(0xe3, 0xee, 0xfb));
         p.drawRoundedRect(r, 18, 18);
         // drawPortal measures from the origin, so the painter is moved to the inner square first.
         // For 100 px this is (20, 20) with a 60 px square, and the grid spans 30–70.
         p.translate(r.width() * 0.2, r.height() * 0.2);
         drawPortal(p, QRectF(0, 0, r.width() * 0.6, r.height() * 0.6), QColor(0x7f, 0xb0, 0xee));
     }},
    {"new_shop",
     {100, 100},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // The add tile: a dashed border inset 2 px and a plus drawn at fixed coordinates from 28
         // to 72. It is only centred at the 100 px size given here.
         p.setPen(QPen(QColor(0xbb, 0xbb, 0xbb), 3, Qt::DashLine));
         p.setBrush(Qt::white);
         p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 18, 18);
         p.setPen(strokePen(QColor(0x99, 0x99, 0x99), 6));
         p.drawLine(QPointF(50, 28), QPointF(50, 72));
         p.drawLine(QPointF(28, 50), QPointF(72, 50));
     }},
    {"icon_delapp",
     {80, 80},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // A small red disc in a larger touch area, placed so that it sits on
         // the icon's top-right corner and clear of the next tile.
         const QRectF disc(r.width() * 0.08, r.height() * 0.32, r.width() * 0.45, r.height() * 0.45);
         // The white 3 px outline separates the red disc from the icon under it. The disc runs
         // from x 6.4 to 42.4 and y 25.6 to 61.6 on the 80 px canvas.
         p.setPen(QPen(Qt::white, 3));
         p.setBrush(QColor(0xe5, 0x39, 0x35));
         p.drawEllipse(disc);
         p.setPen(strokePen(Qt::white, 4));
         // The cross's ends are pulled in 30% of the disc's width, 10.8 px, from the disc's box
         // corners along each diagonal.
         const qreal m = disc.width() * 0.3;
         p.drawLine(disc.topLeft() + QPointF(m, m), disc.bottomRight() - QPointF(m, m));
         p.drawLine(disc.topRight() + QPointF(-m, m), disc.bottomLeft() + QPointF(m, -m));
     }},
    {"slide_point",
     {6, 6},
     [](QPainter &p, const QRectF &r, const Theme &) { p.fillRect(r, QColor(0xc8, 0xc8, 0xc8)); }},
    {"slide_long",
     {44, 6},
     [](QPainter &p, const QRectF &r, const Theme &) { p.fillRect(r, QColor(0, 116, 225)); }},
    {"expressAppMore",
     {90, 90},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // The more tile: light grey with 16 px corners, and three fixed 6 px dots at 28%, 50% and
         // 72% of the width.
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(0xf0, 0xf0, 0xf0));
         p.drawRoundedRect(r, 16, 16);
         p.setBrush(QColor(0x99, 0x99, 0x99));
         for (int i = 0; i < 3; ++i)
             p.drawEllipse(QPointF(r.width() * (0.28 + 0.22 * i), r.height() * 0.5), 6, 6);
     }},
    // Page dots.
    {"page_dot",
     {14, 14},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // The unselected page dot fills the whole 14 px canvas.
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(0xc8, 0xc8, 0xc8));
         p.drawEllipse(r);
     }},
    {"page_dot_selected",
     {14, 14},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // The selected page dot is the same circle in a darker grey.
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(0x66, 0x66, 0x66));
         p.drawEllipse(r);
     }},
    // The demo platform's start-up advertisements.
    {"advertisement_1",
     {640, 1136},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // The advertisements reuse the poster layout on the tall screen size, with a news page
         // emblem in white.
         drawPoster(
             p, r, QColor(0xff, 0xe9, 0xd2), Qt::white, QColor(0xef, 0x7d, 0x22),
             [](QPainter &q, const QRectF &e) { drawNews(q, e, Qt::white); }, QStringLiteral("电费线上缴"),
             QStringLiteral("足不出户 轻松缴费"));
     }},
    {"advertisement_2",
     {640, 1136},
     [](QPainter &p, const QRectF &r, const Theme &) {
         // The second advertisement uses the guide's blue ink and the bulb emblem.
         drawPoster(
             p, r, QColor(0xe3, 0xee, 0xfb), Qt::white, kGuideInk,
             [](QPainter &q, const QRectF &e) { drawBulb(q, e, Qt::white); }, QStringLiteral("节约用电"),
             QStringLiteral("从点滴做起"));
     }},
};

} // namespace

// Exit codes: 2 for a wrong argument count, 1 as soon as any folder or file fails, 0 when every
// picture was written. There is no cleanup, so a failed run can leave some files written.
int main(int argc, char *argv[])
{
    // A QGuiApplication must exist before QFont and text drawing are used. Several images draw
    // text.
    QGuiApplication app(argc, argv);
    // Exactly one argument is taken: the output folder.
    if (argc != 2) {
        std::fprintf(stderr, "usage: makeartwork <output folder>\n");
        return 2;
    }
    // The argument is decoded with the local 8-bit encoding, so non-ASCII paths from the shell
    // survive.
    const QString out = QString::fromLocal8Bit(argv[1]);
    // Each theme gets its own folder holding the complete kImages set under the same file names.
    for (const Theme &theme : kThemes) {
        // The folder is the output folder plus the theme key, for example out/Net_Green.
        const QString folder = out + QLatin1Char('/') + QLatin1String(theme.key);
        // mkpath also creates missing parent folders and succeeds if the folder already exists, so
        // re-running over old output works.
        if (!QDir().mkpath(folder)) {
            std::fprintf(stderr, "makeartwork: cannot make %s\n", qPrintable(folder));
            return 1;
        }
        for (const Image &image : kImages) {
            // A new canvas per image, at the exact pixel size of the entry.
            QImage canvas(image.pixels, QImage::Format_ARGB32_Premultiplied);
            // A new QImage's pixels are uninitialised. Filling with transparent makes every
            // untouched pixel see-through, and writeArtwork's opacity check depends on that.
            canvas.fill(Qt::transparent);
            {
                // The painter lives only in this block, so painting ends before the file is
                // written. Clip or translate set by one image's lambda cannot carry into the next.
                QPainter painter(&canvas);
                // Antialiasing is on for every image. Helpers such as drawRoundGlyph inset shapes
                // by a pixel so the soft edge stays inside.
                painter.setRenderHint(QPainter::Antialiasing);
                // The rectangle always starts at the origin, which the helpers that measure from
                // width and height alone rely on.
                image.draw(painter, QRectF(QPointF(0, 0), QSizeF(image.pixels)), theme);
            }
            // Each file is the image name plus "@2x.png" inside the theme folder.
            const QString file = folder + QLatin1Char('/') + QLatin1String(image.name) + QStringLiteral("@2x.png");
            // writeArtwork reports the path on failure. Here the whole run stops.
            if (!writeArtwork(canvas, file))
                return 1;
        }
    }
    // The output folder is the bundle's "resource" folder; plain images go
    // beside it, at the bundle's top level.
    const QString bundleTop = QDir(out).absoluteFilePath(QStringLiteral(".."));
    // Plain images are written once, beside the resource folder, using the same canvas setup as
    // the themed ones.
    for (const Image &image : kPlainImages) {
        QImage canvas(image.pixels, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            QPainter painter(&canvas);
            painter.setRenderHint(QPainter::Antialiasing);
            // The first theme is passed only to satisfy the signature. No plain entry reads it.
            image.draw(painter, QRectF(QPointF(0, 0), QSizeF(image.pixels)), kThemes.front());
        }
        // bundleTop ends in "..", and filePath appends to it. The path is resolved by the file
        // system, not cleaned here.
        const QString file = QDir(bundleTop).filePath(QLatin1String(image.name) + QStringLiteral("@2x.png"));
        // This stops the run on the first unwritable plain image.
        if (!writeArtwork(canvas, file))
            return 1;
        // The guide's pictures for the window's own size fill the first
        // screen: a screen of pixel ratio 1 gets them at that size, made from
        // the "@2x" file the way the guide's picture scales it there, so they
        // look the same.
        if (QLatin1String(image.name).startsWith(QLatin1String("welcome-568h"))) {
            // The saved "@2x" file is read back rather than reusing the canvas, so the half-size
            // copy comes from exactly the pixels written. For an opaque picture that includes the
            // alpha channel having been dropped.
            const QImage doubled(file);
            // The half-size file keeps the name without "@2x": 640x1136 becomes 320x568. Only the
            // two welcome-568h entries match the prefix.
            const QString single = QDir(bundleTop).filePath(QLatin1String(image.name) + QStringLiteral(".png"));
            // A file that cannot be read back, or a half-size copy that cannot be written, ends
            // the run with 1.
            if (doubled.isNull() ||
                !writeArtwork(doubled.scaled(doubled.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                              single))
                return 1;
        }
    }
    // This is called only after every themed and plain picture has succeeded. It writes into the
    // bundle's top level, and a false result ends the run with 1.
    if (!drawPortalArtwork(bundleTop))
        return 1;
    // It gets both the resource folder and the bundle top. Like the call before it, a false result
    // ends the run with 1.
    if (!drawSettingsArtwork(out, bundleTop))
        return 1;
    // Reached only when every folder and file above was written.
    return 0;
}
