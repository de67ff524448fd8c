// Draws the app's placeholder artwork: flat, simple shapes in each theme's
// colours, written as resource/<theme>/<name>@2x.png (pixel sizes are 2x).
//
//   makeartwork <output folder>

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSize>
#include <QtMath>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Theme {
    const char *key;
    QColor accent;   // selected tabs, icons, highlights
    QColor bar;      // navigation bar background
    QColor onBar;    // glyphs drawn on the navigation bar
    QColor idle;     // unselected tabs
    QColor backdrop; // soft fills behind glyphs
};

const std::vector<Theme> kThemes = {
    {"Net_Green", QColor(0x1f, 0x8a, 0x4c), QColor(0x1f, 0x8a, 0x4c), Qt::white, QColor(0x8e, 0x99, 0x93),
     QColor(0xdf, 0xf1, 0xe6)},
    {"White_Blue", QColor(0x1e, 0x7c, 0xe8), Qt::white, QColor(0x1e, 0x7c, 0xe8), QColor(0x99, 0x99, 0x99),
     QColor(0xe3, 0xee, 0xfb)},
    {"White_Green", QColor(0x2f, 0xb3, 0x6a), Qt::white, QColor(0x2f, 0xb3, 0x6a), QColor(0x99, 0x99, 0x99),
     QColor(0xe2, 0xf5, 0xea)},
};

using Draw = std::function<void(QPainter &, const QRectF &, const Theme &)>;

struct Image {
    const char *name;
    QSize pixels;
    Draw draw;
};

QPen strokePen(const QColor &color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void drawBack(QPainter &p, const QRectF &r, const QColor &color)
{
    p.setPen(strokePen(color, r.width() * 0.16));
    const qreal x = r.width() * 0.3, right = r.width() * 0.72;
    p.drawPolyline(QPolygonF{{right, r.height() * 0.22}, {x, r.height() * 0.5}, {right, r.height() * 0.78}});
}

// Four rounded tiles: the app portal.
void drawPortal(QPainter &p, const QRectF &r, const QColor &color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const qreal cell = r.width() * 0.3, gap = r.width() * 0.08;
    const qreal left = (r.width() - 2 * cell - gap) / 2, top = (r.height() - 2 * cell - gap) / 2;
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 2; ++col)
            p.drawRoundedRect(QRectF(left + col * (cell + gap), top + row * (cell + gap), cell, cell), cell * 0.25,
                              cell * 0.25);
}

// A page with a headline block and text lines.
void drawNews(QPainter &p, const QRectF &r, const QColor &color)
{
    const QRectF page = r.adjusted(r.width() * 0.18, r.height() * 0.14, -r.width() * 0.18, -r.height() * 0.14);
    p.setPen(strokePen(color, r.width() * 0.06));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(page, r.width() * 0.06, r.width() * 0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const qreal inset = page.width() * 0.2;
    p.drawRect(
        QRectF(page.left() + inset, page.top() + page.height() * 0.18, page.width() - 2 * inset, page.height() * 0.16));
    p.setPen(strokePen(color, r.width() * 0.05));
    for (qreal y : {0.52, 0.68, 0.84})
        p.drawLine(QPointF(page.left() + inset, page.top() + page.height() * y),
                   QPointF(page.right() - inset, page.top() + page.height() * y));
}

// Head and shoulders.
void drawPerson(QPainter &p, const QRectF &r, const QColor &color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const qreal head = r.width() * 0.34;
    p.drawEllipse(QRectF(r.center().x() - head / 2, r.top() + r.height() * 0.14, head, head));
    QPainterPath body;
    const QRectF shoulders(r.left() + r.width() * 0.18, r.top() + r.height() * 0.56, r.width() * 0.64,
                           r.height() * 0.6);
    // Upper half of the ellipse, closed by a flat base.
    body.arcMoveTo(shoulders, 180);
    body.arcTo(shoulders, 180, -180);
    body.closeSubpath();
    p.drawPath(body);
}

void drawEnvelope(QPainter &p, const QRectF &r, const QColor &color)
{
    const QRectF box = r.adjusted(r.width() * 0.14, r.height() * 0.24, -r.width() * 0.14, -r.height() * 0.24);
    p.setPen(strokePen(color, r.width() * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, r.width() * 0.05, r.width() * 0.05);
    p.drawPolyline(QPolygonF{box.topLeft(), {box.center().x(), box.top() + box.height() * 0.55}, box.topRight()});
}

void drawGear(QPainter &p, const QRectF &r, const QColor &color)
{
    const QPointF c = r.center();
    const qreal outer = r.width() * 0.42, inner = r.width() * 0.31;
    QPainterPath gear;
    const int teeth = 8;
    for (int i = 0; i < teeth * 4; ++i) {
        const qreal angle = 2 * M_PI * (i - 0.5) / (teeth * 4);
        const qreal radius = (i % 4 < 2) ? outer : inner;
        const QPointF at(c.x() + radius * qCos(angle), c.y() + radius * qSin(angle));
        i == 0 ? gear.moveTo(at) : gear.lineTo(at);
    }
    gear.closeSubpath();
    const qreal hole = r.width() * 0.14;
    gear.addEllipse(c, hole, hole);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(gear);
}

// A gesture dot: a ring, filled in the middle while highlighted.
void drawGestureDot(QPainter &p, const QRectF &r, const QColor &color, bool on)
{
    const qreal ring = r.width() * 0.05;
    const QRectF outer = r.adjusted(ring, ring, -ring, -ring);
    p.setPen(QPen(color, ring * 1.5));
    p.setBrush(on ? QColor(color.red(), color.green(), color.blue(), 40) : QColor(Qt::transparent));
    p.drawEllipse(outer);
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
    const QRectF body(r.left() + r.width() * 0.1, r.top() + r.height() * 0.42, r.width() * 0.8, r.height() * 0.55);
    p.setPen(strokePen(color, r.width() * 0.12));
    p.setBrush(Qt::NoBrush);
    const QRectF shackle(r.left() + r.width() * 0.25, r.top() + r.height() * 0.08, r.width() * 0.5, r.height() * 0.55);
    p.drawArc(shackle, 0, 180 * 16);
    p.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), body.top()));
    p.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), body.top()));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(body, r.width() * 0.08, r.width() * 0.08);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(body.center().x(), body.center().y() - body.height() * 0.08), body.width() * 0.09,
                  body.width() * 0.09);
    p.drawRect(
        QRectF(body.center().x() - body.width() * 0.04, body.center().y(), body.width() * 0.08, body.height() * 0.25));
}

// The hotline button: a rounded bar with a handset and the number.
void drawHotline(QPainter &p, const QRectF &r, const QColor &color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(r, r.height() * 0.15, r.height() * 0.15);
    QFont font;
    font.setPixelSize(int(r.height() * 0.45));
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, QStringLiteral("\u62e8\u6253 90710"));
}

// The delete key: a left-pointing tag with a cross.
void drawDeleteKey(QPainter &p, const QRectF &r, const QColor &color)
{
    const qreal w = r.width(), h = r.height();
    p.setPen(strokePen(color, w * 0.06));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(QPolygonF{
        {w * 0.05, h * 0.5}, {w * 0.32, h * 0.18}, {w * 0.95, h * 0.18}, {w * 0.95, h * 0.82}, {w * 0.32, h * 0.82}});
    p.drawLine(QPointF(w * 0.5, h * 0.35), QPointF(w * 0.75, h * 0.65));
    p.drawLine(QPointF(w * 0.75, h * 0.35), QPointF(w * 0.5, h * 0.65));
}

// The caps-lock key: an upward arrow, filled for upper case.
void drawCapsKey(QPainter &p, const QRectF &r, const QColor &color, bool filled)
{
    const qreal w = r.width(), h = r.height();
    QPolygonF arrow{{w * 0.5, h * 0.1},  {w * 0.92, h * 0.52}, {w * 0.68, h * 0.52}, {w * 0.68, h * 0.9},
                    {w * 0.32, h * 0.9}, {w * 0.32, h * 0.52}, {w * 0.08, h * 0.52}};
    p.setPen(strokePen(color, w * 0.06));
    p.setBrush(filled ? QBrush(color) : QBrush(Qt::NoBrush));
    p.drawPolygon(arrow);
}

// The one list of images every theme gets.
const std::vector<Image> kImages = {
    {"nav_back", {24, 40}, [](QPainter &p, const QRectF &r, const Theme &t) { drawBack(p, r, t.onBar); }},
    {"nav_bar_bg",
     {640, 128},
     [](QPainter &p, const QRectF &r, const Theme &t) {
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
         p.setPen(Qt::NoPen);
         p.setBrush(t.accent);
         p.drawRoundedRect(r, r.width() * 0.22, r.width() * 0.22);
         drawPortal(p, r.adjusted(r.width() * 0.18, r.height() * 0.18, -r.width() * 0.18, -r.height() * 0.18),
                    Qt::white);
     }},
    {"default_avatar",
     {120, 120},
     [](QPainter &p, const QRectF &r, const Theme &t) {
         p.setPen(Qt::NoPen);
         p.setBrush(t.backdrop);
         p.drawEllipse(r);
         // Keep the figure inside the round backdrop.
         QPainterPath clip;
         clip.addEllipse(r);
         p.setClipPath(clip);
         drawPerson(p, r.adjusted(r.width() * 0.08, r.height() * 0.1, -r.width() * 0.08, r.height() * 0.1), t.accent);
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
    // The update mark on the portal tab.
    {"icon_unread",
     {20, 20},
     [](QPainter &p, const QRectF &r, const Theme &) {
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(0xe5, 0x39, 0x35));
         p.drawEllipse(r.adjusted(1, 1, -1, -1));
     }},
};

// Plain images of the bundle's top level, the same in every theme: the tab
// images, drawn finished so that the bar shows them as they are.
const QColor kTabIdle(0x99, 0x99, 0x99);
const QColor kTabSelected(0, 116, 225);
const std::vector<Image> kPlainImages = {
    {"home_nor", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &) { drawPortal(p, r, kTabIdle); }},
    {"home_pre", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &) { drawPortal(p, r, kTabSelected); }},
    {"news_nor", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &) { drawNews(p, r, kTabIdle); }},
    {"news_pre", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &) { drawNews(p, r, kTabSelected); }},
    {"mine_nor", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &) { drawPerson(p, r, kTabIdle); }},
    {"mine_pre", {50, 50}, [](QPainter &p, const QRectF &r, const Theme &) { drawPerson(p, r, kTabSelected); }},
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: makeartwork <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (const Theme &theme : kThemes) {
        const QString folder = out + QLatin1Char('/') + QLatin1String(theme.key);
        if (!QDir().mkpath(folder)) {
            std::fprintf(stderr, "makeartwork: cannot make %s\n", qPrintable(folder));
            return 1;
        }
        for (const Image &image : kImages) {
            QImage canvas(image.pixels, QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::transparent);
            {
                QPainter painter(&canvas);
                painter.setRenderHint(QPainter::Antialiasing);
                image.draw(painter, QRectF(QPointF(0, 0), QSizeF(image.pixels)), theme);
            }
            const QString file = folder + QLatin1Char('/') + QLatin1String(image.name) + QStringLiteral("@2x.png");
            if (!canvas.save(file, "PNG")) {
                std::fprintf(stderr, "makeartwork: cannot write %s\n", qPrintable(file));
                return 1;
            }
        }
    }
    // The output folder is the bundle's "resource" folder; plain images go
    // beside it, at the bundle's top level.
    const QString bundleTop = QDir(out).absoluteFilePath(QStringLiteral(".."));
    for (const Image &image : kPlainImages) {
        QImage canvas(image.pixels, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            QPainter painter(&canvas);
            painter.setRenderHint(QPainter::Antialiasing);
            image.draw(painter, QRectF(QPointF(0, 0), QSizeF(image.pixels)), kThemes.front());
        }
        const QString file = QDir(bundleTop).filePath(QLatin1String(image.name) + QStringLiteral("@2x.png"));
        if (!canvas.save(file, "PNG")) {
            std::fprintf(stderr, "makeartwork: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
