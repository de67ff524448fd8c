/*
 * Keeps the pages' ordered face list and builds fonts from it, so Latin text draws in the first
 * family and falls back to the Chinese one for glyphs it lacks. reportMissingFaces() compares the
 * list with the installed families and logs one line per missing face. fitLine() measures one line
 * of a mixed-script sample with lineHeight(), caches that height per font key, and grows a widget
 * that is too short about its centre.
 */
#include "KitFont.h"

#include "Logging.h"

#include <QFontDatabase>
#include <QHash>
#include <QLabel>
#include <QTextLayout>
#include <QtMath>

const QList<KitFont::Face> &KitFont::faces()
{
    static const QList<Face> list = {
        {QStringLiteral("Liberation Sans"), QStringLiteral("fonts-liberation2")},
        {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("fonts-noto-cjk")},
    };
    return list;
}

QFont KitFont::face()
{
    QStringList families;
    for (const Face &face : faces())
        families << face.family;
    QFont font;
    font.setFamilies(families);
    return font;
}

QFont KitFont::helvetica(int pixelSize, bool bold)
{
    QFont font = face();
    font.setPixelSize(pixelSize);
    if (bold)
        font.setBold(true);
    return font;
}

QStringList KitFont::missingFaces(const QStringList &installedFamilies)
{
    QStringList missing;
    for (const Face &face : faces()) {
        if (!installedFamilies.contains(face.family, Qt::CaseInsensitive))
            missing << QStringLiteral("the face \"%1\" is not installed (Debian package %2)")
                           .arg(face.family, face.package);
    }
    return missing;
}

void KitFont::reportMissingFaces()
{
    for (const QString &line : missingFaces(QFontDatabase::families()))
        KZLOG_WARN("{}; the nearest face is used and texts may be cut", line);
}

qreal KitFont::lineHeight(const QFont &font, const QString &text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    qreal height = 0;
    if (line.isValid()) {
        // A very wide line keeps the whole text on it; an invalid line leaves the height at 0.
        line.setLineWidth(1e6);
        height = line.ascent() + line.descent();
    }
    layout.endLayout();
    return height;
}

void KitFont::fitLine(QWidget *widget)
{
    // Every script a page here shows, so a later text fits as well. Grids
    // lay out a tile per app, each in one of a few fonts: the line is
    // measured once per font (widgets live on the main thread only).
    static const QString kSample = QStringLiteral("Ágjy汉字，");
    // Keyed by QFont::key() and never emptied; it is not locked, which relies on widgets staying
    // on the main thread.
    static QHash<QString, int> lines;
    const QFont font = widget->font();
    auto line = lines.constFind(font.key());
    if (line == lines.constEnd())
        line = lines.insert(font.key(), qCeil(lineHeight(font, kSample)));
    // Frame and contents margins. A label's margin lies inside its contents rect, so both sides of
    // it are added.
    int margins = widget->height() - widget->contentsRect().height();
    if (auto *label = qobject_cast<QLabel *>(widget))
        margins += 2 * label->margin();
    const int needed = *line + margins;
    // It only grows, never shrinks.
    if (needed <= widget->height())
        return;
    QRect frame = widget->geometry();
    // For example, a widget 20 high that needs 27 moves its top up 3 and becomes 27 high, with the
    // odd pixel going below.
    frame.setTop(frame.top() - (needed - frame.height()) / 2);
    frame.setHeight(needed);
    widget->setGeometry(frame);
}
