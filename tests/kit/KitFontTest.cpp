// Which face each of the kit's fonts draws Latin and Chinese texts in: the
// pages' frames were made for these faces' widths, so another face cuts
// texts.

#include "KitFont.h"
#include "KitBarButton.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// The result of laying out one text: the distinct families used and whether every run was bold.
struct Drawn {
    QStringList families;
    // Starts true and is combined with AND over all glyph runs, so a text with no runs counts as
    // bold.
    bool bold = true;
};

// The faces the glyphs of text are drawn in, in order of use.
Drawn drawnIn(const QFont &font, const QString &text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine().setLineWidth(1e6);
    layout.endLayout();
    Drawn drawn;
    // Font fallback shows up here as separate runs, each carrying the raw font that actually drew
    // its glyphs.
    for (const QGlyphRun &run : layout.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        // Each family is kept once, in order of first use; for example, mixed Latin and Chinese
        // text could give two families.
        if (!drawn.families.contains(raw.familyName()))
            drawn.families << raw.familyName();
        // A run lighter than QFont::Bold makes the whole text count as not bold.
        drawn.bold = drawn.bold && raw.weight() >= QFont::Bold;
    }
    return drawn;
}

} // namespace

TEST(KitFontTest, EachFontDrawsInTheDesignsFaces)
{
    const struct {
        const char *name;
        QFont font;
        // The weight the design expects for this font; it is checked against every run of each
        // sample text.
        bool bold;
    } fonts[] = {
        {"KitFont::helvetica(12)", KitFont::helvetica(12), false},
        {"KitFont::helvetica(18, bold)", KitFont::helvetica(18, true), true},
        {"KitFont::face() at 14 points",
         [] {
             QFont font = KitFont::face();
             font.setPointSize(14);
             return font;
         }(),
         false},
        {"KitBarButton::barButtonFont()", KitBarButton::barButtonFont(), false},
    };
    // The kit is expected to require exactly two faces: index 0 for Latin text and index 1 for
    // Chinese text.
    ASSERT_EQ(KitFont::faces().size(), 2);
    const KitFont::Face &latin = KitFont::faces().at(0);
    const KitFont::Face &chinese = KitFont::faces().at(1);
    const struct {
        QString text;
        const KitFont::Face &face;
    } texts[] = {{QStringLiteral("Account 3200000101"), latin}, {QStringLiteral("户号服务暂不可用"), chinese}};
    for (const auto &font : fonts) {
        for (const auto &text : texts) {
            const Drawn drawn = drawnIn(font.font, text.text);
            // Exactly one family is expected; the message tells an installed face that lost to
            // fallback apart from one that is absent.
            EXPECT_EQ(drawn.families, QStringList{text.face.family})
                << font.name << " draws \"" << text.text.toStdString() << "\" in "
                << drawn.families.join(QStringLiteral(", ")).toStdString() << ", not in "
                << text.face.family.toStdString()
                << (QFontDatabase::families().contains(text.face.family, Qt::CaseInsensitive)
                        ? ": the face is installed, yet another face was chosen for the text"
                        : ": install the Debian package " + text.face.package.toStdString());
            EXPECT_EQ(drawn.bold, font.bold) << font.name << " on \"" << text.text.toStdString() << "\"";
        }
    }
}

TEST(KitFontTest, AMissingFaceIsNamedWithItsPackage)
{
    // missingFaces takes the names of the installed families and returns one message for each
    // required face that is not among them; extra faces such as DejaVu Sans do no harm.
    EXPECT_EQ(KitFont::missingFaces({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                                     QStringLiteral("Noto Sans CJK SC")}),
              QStringList());
    // Names are matched without regard to case: the lowercase CJK name counts as installed, so
    // only Liberation Sans is reported, with its package.
    EXPECT_EQ(KitFont::missingFaces({QStringLiteral("DejaVu Sans"), QStringLiteral("noto sans cjk sc")}),
              QStringList{
                  QStringLiteral("the face \"Liberation Sans\" is not installed (Debian package fonts-liberation2)")});
    // With nothing installed, every required face is reported, which gives two messages.
    EXPECT_EQ(KitFont::missingFaces({}).size(), 2);
}
