// Recolouring of the real icon files by family, and the content-addressed
// recoloured files that style sheets point to.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/ui/theme/StyleSheet.h"
#include "app/ui/theme/SvgRecolor.h"
#include "app/ui/theme/ThemePalette.h"

namespace theme = korvane::app::ui::theme;

namespace {

// Checks what recolorSvg does to the icon drawings and how recoloredSvgFile keeps the results on
// disk. The colours are read back from the recoloured bytes in document order, so most tests
// compare short colour lists or palette roles instead of whole drawings. The family test runs
// through a table that gives, for a file name and variant, the role of the first colour and the
// role of the rest. The file tests work out the expected name themselves, as the SHA-256 of the
// recoloured bytes, and the last one replaces the file writer for a while to force a failure.
QStringList colourAttributes(const QByteArray& svg)
{
    // Only double-quoted six-digit values and the names white and black are listed; a value such
    // as none is left out and does not shift the positions the tests rely on.
    static const QRegularExpression attribute(QStringLiteral("(?:fill|stroke)=\"(#[0-9a-fA-F]{6}|white|black)\""));
    QStringList colours;
    for (auto it = attribute.globalMatch(QString::fromUtf8(svg)); it.hasNext();)
        colours << it.next().captured(1);
    return colours;
}

QString icon(const char* name)
{
    return QStringLiteral(":/KORVANE/icon/") + QLatin1String(name);
}

QString lower(const QColor& c)
{
    // Gives lower-case #rrggbb without alpha, the form in which recolorSvg writes its colours;
    // cssColor would give upper case and not match.
    return c.name(QColor::HexRgb);
}

// Stands for the two flags of recolorSvg, with Normal meaning neither. Setting both at once cannot
// be expressed here.
enum class Variant { Normal, Disabled, Active };

// The role in first is expected for the first colour attribute of the drawing and other for all
// that follow. A drawing in one colour names the same role twice.
struct RecolorCase {
    const char* icon;
    Variant variant;
    QColor theme::ThemePalette::*first;
    QColor theme::ThemePalette::*other;
};

using P = theme::ThemePalette;
const RecolorCase kRecolorCases[] = {
    {"switch_on_brand.svg", Variant::Normal, &P::PRIMARY, &P::ON_PRIMARY},
    {"switch_on_brand.svg", Variant::Disabled, &P::DISABLED_SURFACE, &P::DISABLED_FOREGROUND},
    {"switch_off_light.svg", Variant::Normal, &P::BORDER, &P::SURFACE},
    {"switch_off_dark_disabled.svg", Variant::Disabled, &P::DISABLED_SURFACE, &P::DISABLED_FOREGROUND},
    {"rev_on_brand.svg", Variant::Normal, &P::PRIMARY, &P::ON_PRIMARY},
    {"rev_on_.svg", Variant::Normal, &P::PRIMARY, &P::ON_PRIMARY},
    {"loop_list.svg", Variant::Normal, &P::PRIMARY, &P::ON_PRIMARY},
    {"loop_single.svg", Variant::Normal, &P::TEXT, &P::SURFACE},
    {"rev_.svg", Variant::Normal, &P::TEXT, &P::SURFACE},
    {"is2_.svg", Variant::Normal, &P::TEXT, &P::SURFACE},
    {"is1.svg", Variant::Disabled, &P::DISABLED_SURFACE, &P::DISABLED_FOREGROUND},
    {"action_add.svg", Variant::Normal, &P::TEXT_SECONDARY, &P::TEXT_SECONDARY},
    {"action_add.svg", Variant::Active, &P::ACTIVE_FOREGROUND, &P::ACTIVE_FOREGROUND},
    {"action_add.svg", Variant::Disabled, &P::DISABLED_FOREGROUND, &P::DISABLED_FOREGROUND},
    {"action_add_brand.svg", Variant::Normal, &P::ON_PRIMARY, &P::ON_PRIMARY},
    {"action_add_brand.svg", Variant::Active, &P::ON_PRIMARY, &P::ON_PRIMARY},
    {"action_close_white.svg", Variant::Normal, &P::ON_PRIMARY, &P::ON_PRIMARY},
    {"edit_active_brand.svg", Variant::Normal, &P::ACTIVE_FOREGROUND, &P::ACTIVE_FOREGROUND},
    {"false_color_off.svg", Variant::Normal, &P::TEXT_SECONDARY, &P::TEXT_SECONDARY},
    {"spin_plus_accent.svg", Variant::Normal, &P::ACTIVE_FOREGROUND, &P::ACTIVE_FOREGROUND},
    {"spin_minus_light.svg", Variant::Normal, &P::TEXT_SECONDARY, &P::TEXT_SECONDARY},
    {"pause_brand.svg", Variant::Normal, &P::TEXT, &P::TEXT},
    {"back_to_presets.svg", Variant::Normal, &P::TEXT, &P::TEXT},
};

QByteArray recolor(const QString& path, const P& palette, Variant v)
{
    return theme::recolorSvg(path, palette, v == Variant::Disabled, v == Variant::Active);
}

} // namespace

TEST(SvgRecolor, SwitchOnBrandInLightMarsHasThePrimaryTrackAndAWhiteKnob)
{
    // The expected colours below are written out, whereas the family test compares with whatever
    // the palette holds and would not notice a wrong palette value.
    const P palette = theme::defaultAccentPalette(false);
    EXPECT_EQ(colourAttributes(recolor(icon("switch_on_brand.svg"), palette, Variant::Normal)),
              (QStringList{"#ff4800", "#ffffff"}));
    EXPECT_EQ(colourAttributes(recolor(icon("switch_on_brand.svg"), palette, Variant::Disabled)),
              (QStringList{"#f3f3f3", "#90969c"}));
}

TEST(SvgRecolor, EachFamilyTakesItsRolesInBothAppearances)
{
    for (bool dark : {false, true}) {
        const P palette = theme::defaultAccentPalette(dark);
        for (const RecolorCase& c : kRecolorCases) {
            SCOPED_TRACE(std::string(c.icon) + (dark ? " dark" : " light") + " variant "
                         + std::to_string(int(c.variant)));
            const QStringList colours = colourAttributes(recolor(icon(c.icon), palette, c.variant));
            // first() must not be called on an empty list, and a drawing that lost its colour
            // attributes has to fail here.
            ASSERT_GE(colours.size(), 1);
            EXPECT_EQ(colours.first(), lower(palette.*c.first));
            // Starts at the second attribute, so a drawing with a single colour is covered by the
            // check above alone.
            for (qsizetype i = 1; i < colours.size(); ++i)
                EXPECT_EQ(colours[i], lower(palette.*c.other)) << "attribute " << i;
        }
    }
}

TEST(SvgRecolor, IconsOfNoFamilyKeepTheirOwnColoursInEveryVariant)
{
    const P palette = theme::defaultAccentPalette(true);
    for (const char* name : {"chevron_up.svg", "warning.svg", "white.svg", "list_check_dark.svg", "1-16.svg"}) {
        const QByteArray source = theme::readResourceFile(icon(name));
        // recolorSvg gives empty bytes for a missing file, so without this check a missing icon
        // would compare as empty with empty and pass.
        ASSERT_FALSE(source.isEmpty()) << name;
        for (Variant v : {Variant::Normal, Variant::Disabled, Variant::Active})
            EXPECT_EQ(recolor(icon(name), palette, v), source) << name;
    }
}

TEST(SvgRecolor, OnlyQuotedSixDigitAndNamedAttributesChange)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The action_ prefix puts the probe in a family that is recoloured; under a name of no family
    // it would come back unchanged and prove nothing.
    const QString path = dir.filePath(QStringLiteral("action_probe.svg"));
    // Just two values here should change, the quoted black and #A0B1C2. The three-digit colour,
    // the style property, the single-quoted value, none and the capitalised White must all stay as
    // they are.
    const QByteArray source =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\">"
        "<rect fill=\"#abc\" width=\"1\" height=\"1\"/>"
        "<rect style=\"fill:#123456\" width=\"1\" height=\"1\"/>"
        "<rect fill='#123456' stroke=\"none\" width=\"1\" height=\"1\"/>"
        "<rect fill=\"black\" stroke=\"#A0B1C2\" width=\"1\" height=\"1\"/>"
        "<rect fill=\"White\" width=\"1\" height=\"1\"/></svg>";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(source);
    // The file is read again by its path below, so the buffered bytes have to be on disk first.
    file.close();

    const P palette = theme::defaultAccentPalette(false);
    const QByteArray out = theme::recolorSvg(path, palette, false, false);
    // replace changes the array it is called on, hence the copy of source. The new colour is
    // TEXT_SECONDARY of the light palette, in lower case.
    const QByteArray expected = QByteArray(source)
                                    .replace("fill=\"black\"", "fill=\"#60666d\"")
                                    .replace("stroke=\"#A0B1C2\"", "stroke=\"#60666d\"");
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(theme::recolorSvg(dir.filePath(QStringLiteral("action_missing.svg")), palette, false, false).isEmpty());
}

TEST(RecoloredSvgFile, EqualContentSharesOneDigestNamedFile)
{
    const P palette = theme::defaultAccentPalette(false);
    const QString a = theme::recoloredSvgFile(icon("spin_plus_brand.svg"), palette, false);
    const QString b = theme::recoloredSvgFile(icon("spin_plus_brand.svg"), palette, false);
    // The accent drawing recolours to the same bytes as the brand one.
    const QString c = theme::recoloredSvgFile(icon("spin_plus_accent.svg"), palette, false);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    const QByteArray bytes = theme::recolorSvg(icon("spin_plus_brand.svg"), palette, false, false);
    // The digest is taken over the recoloured bytes and not over the source, so a palette that
    // gives other colours leads to another file name.
    EXPECT_EQ(QFileInfo(a).fileName(),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) + ".svg");
    QFile file(a);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    EXPECT_TRUE(QFileInfo(a).absolutePath().startsWith(QDir::tempPath() + QStringLiteral("/korvane-theme-")));

    const QString missing = icon("no_such_icon.svg");
    // With nothing to recolour, the caller gets back the path it passed in, not an empty string.
    EXPECT_EQ(theme::recoloredSvgFile(missing, palette, false), missing);
}

namespace {
// Really writes half of the bytes and returns that count without any device error, so the
// shortfall shows only when the count is compared with the full size.
qint64 shortWrite(QFileDevice& file, const QByteArray& bytes)
{
    return file.write(bytes.left(bytes.size() / 2));
}
} // namespace

TEST(RecoloredSvgFile, AShortWriteLeavesNoFileUnderTheDigestNameAndIsNotServedLater)
{
    // A colour no other test uses, so the file cannot exist yet.
    P palette = theme::defaultAccentPalette(true);
    palette.TEXT_SECONDARY = QColor(0x65, 0x43, 0x21);
    const QString source = icon("action_folder.svg");
    // The folder is learned from the path of a finished file, so this call has to come while the
    // normal writer is still in place.
    const QString folder = QFileInfo(theme::recoloredSvgFile(icon("spin_plus_brand.svg"), palette, false)).absolutePath();
    // Recolouring in memory gives the digest, and so the final path, without creating the file.
    const QByteArray bytes = theme::recolorSvg(source, palette, false, false);
    const QString digestPath = QDir(folder).filePath(
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) + ".svg");

    // From here until the writer is put back, the checks are of the kind that lets the test go on
    // after a failure; one that ended it early would leave the short writer active for later
    // tests.
    const auto previous = theme::detail::setSvgFileWriter(shortWrite);
    EXPECT_EQ(theme::recoloredSvgFile(source, palette, false), source);
    EXPECT_FALSE(QFileInfo::exists(digestPath));
    // The partial file under its .part name must be gone too, not just the final one.
    EXPECT_FALSE(QFileInfo::exists(digestPath + ".part"));
    // A second call fails in the same way, so the first failure left nothing behind that is taken
    // for a finished file.
    EXPECT_EQ(theme::recoloredSvgFile(source, palette, false), source);
    theme::detail::setSvgFileWriter(previous);
    // Once writing works again the same request succeeds, which shows that the failure was not
    // remembered.
    EXPECT_EQ(theme::recoloredSvgFile(source, palette, false), digestPath);
    QFile file(digestPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
}
