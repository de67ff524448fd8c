/*
 * Renders the portal tab's bitmaps with QPainter and writes each as a PNG named after its entry
 * plus "@2x.png" in the given folder. Each Picture pairs a base file name, a pixel size and a Draw
 * callable. slide and tile build those callables from colours and two caption strings by layering
 * drawWash, drawCaption, drawEmblem and drawBolt, while the small icons are inline lambdas.
 * drawPortalArtwork paints the list in order onto transparent canvases and stops at the first
 * failed write, so files written before it stay on disk.
 */
#include "portalartwork.h"

#include "artworkfile.h"

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

using Draw = std::function<void(QPainter &, const QRectF &)>;

// int() truncates the pixel size, so a 256-pixel-high slide's title factor of 0.2 gives 51 pixels,
// not 51.2.
QFont cjkFont(qreal pixels, bool bold)
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(int(pixels));
    font.setBold(bold);
    return font;
}

// A wash from one colour to the next, left to right, with two soft circles.
void drawWash(QPainter &p, const QRectF &r, const QColor &from, const QColor &to)
{
    // The gradient axis is the rectangle's diagonal, so 'from' sits at the top-left corner and
    // 'to' at the bottom-right.
    QLinearGradient wash(r.topLeft(), r.bottomRight());
    wash.setColorAt(0, from);
    wash.setColorAt(1, to);
    p.fillRect(r, wash);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 40));
    // On a 640×256 slide this circle is centred at (512, 51.2) with radius 179.2, so it runs past
    // the top and right edges and the image clips it; alpha 40 keeps it faint.
    p.drawEllipse(QPointF(r.right() - r.height() * 0.5, r.top() + r.height() * 0.2), r.height() * 0.7,
                  r.height() * 0.7);
    p.setBrush(QColor(255, 255, 255, 28));
    // Centred on the bottom edge at x = 307.2 with radius 128, so only its upper half shows.
    p.drawEllipse(QPointF(r.right() - r.height() * 1.3, r.bottom()), r.height() * 0.5, r.height() * 0.5);
}

// Title and subtitle on the left of a picture.
void drawCaption(QPainter &p, const QRectF &r, const QString &title, const QString &subtitle, const QColor &ink)
{
    // Offsets come from the rectangle's size alone, measured from the painter origin; r.left() and
    // r.top() are not added. On 640×256 the title box starts at (44.8, 56.32) and is 448 by 76.8.
    const qreal left = r.width() * 0.07;
    p.setPen(ink);
    p.setFont(cjkFont(r.height() * 0.2, true));
    p.drawText(QRectF(left, r.height() * 0.22, r.width() * 0.7, r.height() * 0.3), Qt::AlignLeft | Qt::AlignVCenter,
               title);
    // The subtitle uses 28 pixels here (256 × 0.11 = 28.16, truncated), and the alpha 210 applies
    // only to a local copy of ink.
    p.setFont(cjkFont(r.height() * 0.11, false));
    QColor soft = ink;
    soft.setAlpha(210);
    p.setPen(soft);
    p.drawText(QRectF(left, r.height() * 0.52, r.width() * 0.75, r.height() * 0.2), Qt::AlignLeft | Qt::AlignVCenter,
               subtitle);
}

// Six-vertex zigzag scaled to r and offset by r.left() and r.top(), so it fits whatever box it is
// given.
void drawBolt(QPainter &p, const QRectF &r, const QColor &color)
{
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

// An emblem in a white disc at the right of a picture.
void drawEmblem(QPainter &p, const QRectF &r, const QColor &color)
{
    // On 640×256 the disc is 128 wide at (460.8, 64). The bolt box is inset 25% at the sides and
    // 20% at top and bottom, giving 64 by 76.8.
    const qreal side = r.height() * 0.5;
    const QRectF disc(r.right() - side - r.width() * 0.08, r.center().y() - side / 2, side, side);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawEllipse(disc);
    drawBolt(p, disc.adjusted(side * 0.25, side * 0.2, -side * 0.25, -side * 0.2), color);
}

Draw slide(QColor from, QColor to, QString title, QString subtitle)
{
    // Captures copies of the colours and strings, so the returned Draw stays usable after slide
    // returns. Later layers paint over earlier ones, and the emblem reuses 'from', the gradient's
    // start colour.
    return [=](QPainter &p, const QRectF &r) {
        drawWash(p, r, from, to);
        drawCaption(p, r, title, subtitle, Qt::white);
        drawEmblem(p, r, from);
    };
}

Draw tile(QColor ink, QColor ground, QString title, QString subtitle)
{
    return [=](QPainter &p, const QRectF &r) {
        p.fillRect(r, ground);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        // A full-height accent bar 1.5% of the width, drawn at the origin.
        p.drawRect(QRectF(0, 0, r.width() * 0.015, r.height()));
        // Because drawCaption measures from the origin, this adjustment only narrows the width it
        // scales by: 640 becomes 627.2, moving the text left edge to about 43.9.
        drawCaption(p, r.adjusted(r.width() * 0.02, 0, 0, 0), title, subtitle, ink);
        // On 640×140 the disc is 78.4 across at (523.2, 30.8). It is filled with ink and carries a
        // white bolt, the inverse of a slide's white disc.
        const qreal side = r.height() * 0.56;
        const QRectF disc(r.right() - side - r.width() * 0.06, r.center().y() - side / 2, side, side);
        p.setBrush(ink);
        p.drawEllipse(disc);
        drawBolt(p, disc.adjusted(side * 0.25, side * 0.2, -side * 0.25, -side * 0.2), Qt::white);
    };
}

// name is the file name without its "@2x.png" suffix, and pixels is both the canvas size and the
// rectangle handed to draw.
struct Picture {
    const char *name;
    QSize pixels;
    Draw draw;
};

} // namespace

bool drawPortalArtwork(const QString &bundleTop)
{
    const QColor blue(0x1e, 0x7c, 0xe8), green(0x2f, 0xb3, 0x6a), orange(0xef, 0x7d, 0x22), teal(0x00, 0x83, 0x8f);
    // List order is write order. A failure partway leaves the earlier pictures written and the
    // later ones skipped.
    const std::vector<Picture> pictures = {
        {"slideImagespic1",
         {640, 256},
         slide(blue, QColor(0x4f, 0xa3, 0xf7), QStringLiteral("掌上电力 服务到家"),
               QStringLiteral("查询 缴费 报修 一手掌握"))},
        {"slideImagespic2",
         {640, 256},
         slide(green, QColor(0x7c, 0xd3, 0x9b), QStringLiteral("节约用电 绿色生活"),
               QStringLiteral("随手关灯 从点滴做起"))},
        {"slideImagespic3",
         {640, 256},
         slide(orange, QColor(0xf8, 0xb1, 0x5c), QStringLiteral("电费线上缴"), QStringLiteral("足不出户 轻松缴费"))},
        {"slideImagespic4",
         {640, 256},
         slide(teal, QColor(0x3c, 0xb8, 0xc4), QStringLiteral("安全用电 人人有责"),
               QStringLiteral("规范用电 守护家庭平安"))},
        {"QNbanner",
         {640, 140},
         tile(blue, QColor(0xe8, 0xf1, 0xfd), QStringLiteral("掌上营业厅"), QStringLiteral("业务办理 一站完成"))},
        {"90710btn",
         {640, 140},
         tile(orange, QColor(0xfd, 0xf0, 0xe4), QStringLiteral("服务热线 90710"), QStringLiteral("全天候为您服务"))},
        {"new_ydcx",
         {640, 140},
         tile(green, QColor(0xe6, 0xf6, 0xec), QStringLiteral("用电查询"), QStringLiteral("用电量 电费 一目了然"))},
        {"news_center",
         {44, 44},
         [blue](QPainter &p, const QRectF &r) {
             // Envelope: a rounded box inset 12% horizontally and 22% vertically. The polyline
             // forms a V from both top corners to 55% of the box height. At 44 pixels the pen is
             // 3.52 wide.
             const QRectF box = r.adjusted(r.width() * 0.12, r.height() * 0.22, -r.width() * 0.12, -r.height() * 0.22);
             p.setPen(QPen(blue, r.width() * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(box, r.width() * 0.05, r.width() * 0.05);
             p.drawPolyline(
                 QPolygonF{box.topLeft(), {box.center().x(), box.top() + box.height() * 0.55}, box.topRight()});
         }},
        // The web home page's failure picture: a cloud with a circular arrow
        // and "点击重试" under it.
        {"dynamicmain_notice",
         {240, 384},
         [](QPainter &p, const QRectF &r) {
             // Every size derives from the width, so on 240×384 the cloud fills the upper part.
             // The text box starts at y = 228 and is 72 high, with a 28-pixel font.
             const QColor ink(0xb4, 0xbc, 0xc8);
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(0xee, 0xf1, 0xf5));
             const qreal w = r.width();
             p.drawEllipse(QRectF(w * 0.12, w * 0.42, w * 0.4, w * 0.4));
             p.drawEllipse(QRectF(w * 0.32, w * 0.26, w * 0.5, w * 0.5));
             p.drawRoundedRect(QRectF(w * 0.1, w * 0.56, w * 0.8, w * 0.26), w * 0.13, w * 0.13);
             p.setPen(QPen(ink, w * 0.035, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
             p.setBrush(Qt::NoBrush);
             const QRectF ring(w * 0.38, w * 0.42, w * 0.26, w * 0.26);
             // Qt arc angles are in sixteenths of a degree: the arc starts at 120° and sweeps 290°
             // counter-clockwise, leaving a gap near the top-left where the arrowhead goes.
             p.drawArc(ring, 120 * 16, 290 * 16);
             const QPointF tip(ring.center().x() - ring.width() * 0.25, ring.top() + ring.height() * 0.07);
             p.drawPolyline(QPolygonF{tip + QPointF(w * 0.07, -w * 0.05), tip, tip + QPointF(w * 0.06, w * 0.06)});
             QFont font(QStringLiteral("Noto Sans CJK SC"));
             font.setPixelSize(int(w * 0.12));
             p.setFont(font);
             p.setPen(ink);
             p.drawText(QRectF(0, w * 0.95, w, w * 0.3), Qt::AlignCenter, QStringLiteral("点击重试"));
         }},
        // The masks over an app's icon until it is installed.
        {"icon_app_default_mask",
         {98, 98},
         [](QPainter &p, const QRectF &r) {
             // Fixed pixel offsets assume the 98-pixel canvas. A translucent black rounded square
             // is overlaid by a white downward triangle with a 10×18 shaft above it.
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(0, 0, 0, 90));
             p.drawRoundedRect(r, 16, 16);
             p.setBrush(Qt::white);
             const QPointF c = r.center();
             p.drawPolygon(QPolygonF{c + QPointF(-14, 0), c + QPointF(14, 0), c + QPointF(0, 16)});
             p.drawRect(QRectF(c.x() - 5, c.y() - 18, 10, 18));
         }},
        {"icon_app_sync_mask",
         {98, 98},
         [](QPainter &p, const QRectF &r) {
             // The two 150° arcs leave 30° gaps at 0–30° and 180–210°.
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(0, 0, 0, 90));
             p.drawRoundedRect(r, 16, 16);
             p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
             p.setBrush(Qt::NoBrush);
             const QRectF ring(r.center() - QPointF(18, 18), QSizeF(36, 36));
             p.drawArc(ring, 30 * 16, 150 * 16);
             p.drawArc(ring, 210 * 16, 150 * 16);
         }},
        {"expressAppMore",
         {90, 90},
         [](QPainter &p, const QRectF &r) {
             // The dots sit at the centre ±20% of the width; at 90 pixels that is x = 27, 45, 63,
             // each with radius 5.4.
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(0xee, 0xf1, 0xf5));
             p.drawRoundedRect(r.adjusted(4, 4, -4, -4), 18, 18);
             p.setBrush(QColor(0x8a, 0x94, 0xa3));
             for (int i = -1; i <= 1; ++i)
                 p.drawEllipse(QPointF(r.center().x() + i * r.width() * 0.2, r.center().y()), r.width() * 0.06,
                               r.width() * 0.06);
         }},
    };
    for (const Picture &picture : pictures) {
        // A new QImage's pixels are uninitialised, so the fill gives a transparent background.
        QImage canvas(picture.pixels, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            // The painter is scoped so painting ends before writeArtwork reads the image.
            QPainter painter(&canvas);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::TextAntialiasing);
            picture.draw(painter, QRectF(QPointF(0, 0), QSizeF(picture.pixels)));
        }
        const QString file = QDir(bundleTop).filePath(QLatin1String(picture.name) + QStringLiteral("@2x.png"));
        // The first false result returns at once, and no later picture is drawn.
        if (!writeArtwork(canvas, file))
            return false;
    }
    return true;
}
