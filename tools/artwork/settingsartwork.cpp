/*
 * Draws the settings and login bitmaps in two passes and writes each as a "<name>@2x.png" PNG.
 * kThemed pictures are painted once per kPalettes entry into a subfolder of resourceFolder named
 * after that palette's theme, with the palette supplying the colours. plainPictures are painted
 * once with kPlain into bundleTop. save holds the shared render step, and the first failed mkpath
 * or save makes drawSettingsArtwork return false, leaving files already written in place.
 */
#include "settingsartwork.h"

#include "artworkfile.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// theme serves both as the subfolder name and as the key login_view_bg compares against.
struct Palette {
    const char *theme;
    QColor accent, soft, ink;
};

// Each of the three entries gets the full kThemed set, so 21 files are written under
// resourceFolder.
const std::vector<Palette> kPalettes = {
    {"Net_Green", QColor(11, 126, 129), QColor(232, 246, 247), QColor(5, 63, 64)},
    {"White_Blue", QColor(76, 143, 224), QColor(227, 238, 251), QColor(51, 51, 51)},
    {"White_Green", QColor(36, 126, 129), QColor(226, 245, 234), QColor(51, 51, 51)},
};

using Draw = std::function<void(QPainter &, const QRectF &, const Palette &)>;

struct Picture {
    const char *name;
    QSize pixels;
    Draw draw;
};

// Fills the canvas transparent because new QImage pixels are uninitialised. The painter is scoped
// so it finishes before writeArtwork reads the image.
bool save(const QString &file, const QSize &pixels, const Draw &draw, const Palette &palette)
{
    QImage canvas(pixels, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter, QRectF(QPointF(0, 0), QSizeF(pixels)), palette);
    }
    return writeArtwork(canvas, file);
}

// Scaled to r and offset by its origin, so one shape serves both 40×60 and 124×198. A corner
// radius of half the capsule's width rounds its ends. The 180° arc from 180° draws the lower
// cradle, and the stem and base follow below it.
void drawMicrophone(QPainter &p, const QRectF &r, const QColor &colour)
{
    const qreal w = r.width(), h = r.height();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(r.left() + w * 0.3, r.top() + h * 0.05, w * 0.4, h * 0.55), w * 0.2, w * 0.2);
    p.setPen(QPen(colour, w * 0.08, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(r.left() + w * 0.15, r.top() + h * 0.25, w * 0.7, h * 0.5), 180 * 16, 180 * 16);
    p.drawLine(QPointF(r.center().x(), r.top() + h * 0.75), QPointF(r.center().x(), r.top() + h * 0.92));
    p.drawLine(QPointF(r.left() + w * 0.3, r.top() + h * 0.93), QPointF(r.left() + w * 0.7, r.top() + h * 0.93));
}

// Most lambdas here use fixed pixel coordinates tied to the listed sizes; the checkbox tick, for
// example, assumes 30×30.
const std::vector<Picture> kThemed = {
    {"login_view_bg",
     {540, 400},
     [](QPainter &p, const QRectF &r, const Palette &t) {
         p.setPen(QPen(t.accent, 2));
         // Only the Net_Green palette gets a coloured fill; every other theme gets white.
         p.setBrush(t.theme == QLatin1String("Net_Green") ? QColor(31, 138, 140) : QColor(Qt::white));
         // The 1-pixel inset keeps the 2-pixel pen, centred on the path, inside the canvas.
         p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 14, 14);
     }},
    {"login_title_icon",
     {36, 36},
     [](QPainter &p, const QRectF &r, const Palette &t) {
         p.setPen(Qt::NoPen);
         p.setBrush(t.accent);
         p.drawEllipse(r.adjusted(1, 1, -1, -1));
         p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
         // The line plus the round-capped 4-pixel point draw an exclamation mark on the 36-pixel
         // disc.
         p.drawLine(QPointF(18, 9), QPointF(18, 21));
         p.drawPoint(QPointF(18, 27));
     }},
    {"checkbox_default",
     {30, 30},
     [](QPainter &p, const QRectF &r, const Palette &t) {
         p.setPen(QPen(t.accent, 2));
         p.setBrush(Qt::white);
         p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 4, 4);
     }},
    {"checkbox_selected",
     {30, 30},
     [](QPainter &p, const QRectF &r, const Palette &t) {
         p.setPen(Qt::NoPen);
         p.setBrush(t.accent);
         p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 4, 4);
         p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
         p.drawPolyline(QPolygonF{{8, 15}, {13, 20}, {22, 10}});
     }},
    {"login_btn_off",
     {200, 60},
     [](QPainter &p, const QRectF &r, const Palette &t) {
         p.setPen(QPen(t.accent, 2));
         p.setBrush(Qt::white);
         // The off state is outlined and inset so the stroke stays inside; the on state is filled
         // edge to edge.
         p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 8, 8);
     }},
    {"login_btn_on",
     {200, 60},
     [](QPainter &p, const QRectF &r, const Palette &t) {
         p.setPen(Qt::NoPen);
         p.setBrush(t.accent);
         p.drawRoundedRect(r, 8, 8);
     }},
    // The voice message's bubble behind its length.
    {"setting_record_detail",
     {440, 36},
     [](QPainter &p, const QRectF &r, const Palette &t) {
         p.setPen(Qt::NoPen);
         p.setBrush(t.soft);
         p.drawRoundedRect(r.adjusted(8, 0, 0, 0), 10, 10);
         // The pointer's apex sits at x = 0 at mid-height. Its 14-pixel base at x = 10 overlaps
         // the body, which starts at 8, so the two join without a seam.
         p.drawPolygon(QPolygonF{{0, r.height() / 2}, {10, r.height() / 2 - 7}, {10, r.height() / 2 + 7}});
     }},
};

// Of this palette the plain drawings read only accent: the AppIcon gradient end and the new_record
// disc.
const Palette kPlain = {"", QColor(0, 116, 225), QColor(227, 238, 251), QColor(51, 51, 51)};

std::vector<Picture> plainPictures()
{
    std::vector<Picture> pictures = {
        {"AppIcon",
         {160, 160},
         [](QPainter &p, const QRectF &r, const Palette &t) {
             // A vertical gradient from a light blue at the top to the accent at the bottom, under
             // a white six-vertex bolt scaled to the icon.
             QLinearGradient wash(r.topLeft(), r.bottomLeft());
             wash.setColorAt(0, QColor(64, 156, 255));
             wash.setColorAt(1, t.accent);
             p.fillRect(r, wash);
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::white);
             const qreal w = r.width(), h = r.height();
             p.drawPolygon(QPolygonF{{w * 0.58, h * 0.12},
                                     {w * 0.26, h * 0.56},
                                     {w * 0.48, h * 0.56},
                                     {w * 0.4, h * 0.88},
                                     {w * 0.76, h * 0.42},
                                     {w * 0.54, h * 0.42}});
         }},
        {"setting_updateVersion",
         {80, 40},
         [](QPainter &p, const QRectF &r, const Palette &) {
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(232, 70, 60));
             // A corner radius of 18 on a 40-pixel height makes the badge almost a pill.
             p.drawRoundedRect(r, 18, 18);
             QFont font(QStringLiteral("Helvetica"));
             font.setPixelSize(22);
             font.setBold(true);
             p.setFont(font);
             p.setPen(Qt::white);
             p.drawText(r, Qt::AlignCenter, QStringLiteral("NEW"));
         }},
        {"microphon",
         {40, 60},
         [](QPainter &p, const QRectF &r, const Palette &) { drawMicrophone(p, r, QColor(153, 153, 153)); }},
        {"new_record",
         {50, 50},
         [](QPainter &p, const QRectF &r, const Palette &t) {
             p.setPen(Qt::NoPen);
             p.setBrush(t.accent);
             p.drawEllipse(r.adjusted(1, 1, -1, -1));
             p.setBrush(Qt::white);
             // Fixed play triangle sized for the 50-pixel canvas.
             p.drawPolygon(QPolygonF{{19, 14}, {37, 25}, {19, 36}});
         }},
        {"new_delete",
         {50, 50},
         [](QPainter &p, const QRectF &r, const Palette &) {
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(232, 70, 60));
             p.drawEllipse(r.adjusted(1, 1, -1, -1));
             p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(17, 17), QPointF(33, 33));
             p.drawLine(QPointF(33, 17), QPointF(17, 33));
         }},
        {"RecordingBkg",
         {124, 198},
         [](QPainter &p, const QRectF &r, const Palette &) { drawMicrophone(p, r, Qt::white); }},
        {"RecordCancel",
         {200, 200},
         [](QPainter &p, const QRectF &r, const Palette &) {
             p.setPen(QPen(Qt::white, 10, Qt::SolidLine, Qt::RoundCap));
             // Inset by 30, the ring is 140 across, and the cross spans 70–130 inside it.
             p.drawArc(r.adjusted(30, 30, -30, -30), 0, 360 * 16);
             p.drawLine(QPointF(70, 70), QPointF(130, 130));
             p.drawLine(QPointF(130, 70), QPointF(70, 130));
         }},
    };
    // The level pictures: one to eight bars from the bottom.
    static const char *const names[] = {"RecordingSignal001", "RecordingSignal002", "RecordingSignal003",
                                        "RecordingSignal004", "RecordingSignal005", "RecordingSignal006",
                                        "RecordingSignal007", "RecordingSignal008"};
    // Each lambda captures its own copy of level, and names[level - 1] maps levels 1–8 onto the
    // eight names.
    for (int level = 1; level <= 8; ++level)
        pictures.push_back({names[level - 1], {36, 122}, [level](QPainter &p, const QRectF &r, const Palette &) {
                                p.setPen(Qt::NoPen);
                                p.setBrush(Qt::white);
                                // Each bar's slot is 15.25 pixels on the 122-pixel canvas. Bars
                                // are 4 pixels shorter than the slot, starting 2 below its top,
                                // and widen from 30% to 100%: 10.8 pixels for i = 0, 36 for i = 7.
                                const qreal bar = r.height() / 8;
                                for (int i = 0; i < level; ++i) {
                                    const qreal width = r.width() * (0.3 + 0.7 * i / 7.0);
                                    p.drawRoundedRect(QRectF(0, r.height() - (i + 1) * bar + 2, width, bar - 4), 2, 2);
                                }
                            }});
    return pictures;
}

} // namespace

bool drawSettingsArtwork(const QString &resourceFolder, const QString &bundleTop)
{
    for (const Palette &palette : kPalettes) {
        const QString folder = QDir(resourceFolder).filePath(QLatin1String(palette.theme));
        // mkpath also creates missing parent folders and succeeds if the folder already exists.
        if (!QDir().mkpath(folder))
            return false;
        for (const Picture &picture : kThemed)
            if (!save(QDir(folder).filePath(QLatin1String(picture.name) + QStringLiteral("@2x.png")), picture.pixels,
                      picture.draw, palette))
                return false;
    }
    // plainPictures() builds a fresh vector, and the range-for keeps that temporary alive for the
    // whole loop.
    for (const Picture &picture : plainPictures())
        if (!save(QDir(bundleTop).filePath(QLatin1String(picture.name) + QStringLiteral("@2x.png")), picture.pixels,
                  picture.draw, kPlain))
            return false;
    return true;
}
