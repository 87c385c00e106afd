// Palette tables of both accent themes in both appearances, and the colour
// helpers they are built with.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QVariant>

#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/ThemePalette.h"

namespace theme = korvane::app::ui::theme;

namespace {

// Compares the palette of each accent theme, light and dark, with a table of expected colours,
// then tests the colour helpers by themselves. The table test sets an accent, takes a copy of its
// palette, does the same for the other accent, and reads each role from both copies through the
// member pointer that themeRoles supplies. Rows and roles are paired by index, so the table has to
// keep the order of that list. The chosen accent is a property of the application object and
// outlives a test, which is why the fixture clears it.
struct RoleRow {
    const char* role;
    const char* marsLight;
    const char* marsDark;
    const char* blueLight; // empty: the korvane-mars value of that appearance
    const char* blueDark;
};

// The values are compared as text with what cssColor writes, so they must be upper-case hex; the
// same colour in lower case would fail.
const RoleRow kRoles[] = {
    {"PRIMARY", "#FF4800", "#FF4800", "#4958E1", "#4958E1"},
    {"PRIMARY_STRONG", "#C63800", "#C63800", "#283189", "#283189"},
    {"PRIMARY_SOFT", "#FFCCB8", "#512F22", "#E8EAFC", "#2E345E"},
    {"ON_PRIMARY", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF"},
    {"ON_PRIMARY_STRONG", "#FFFFFF", "#FFFFFF", "", ""},
    {"ON_PRIMARY_SOFT", "#1D1D1D", "#FFCCB8", "#283189", "#CCD0FF"},
    {"FOCUS", "#FF4800", "#FF4800", "#4958E1", "#9CA6FF"},
    {"SUBTLE_HOVER", "#F5EBE8", "#3F2921", "#EAECF6", "#2A2D42"},
    {"ACTIVE_SURFACE", "#F5EBE8", "#442A21", "#E3E5F5", "#2D304F"},
    {"ACTIVE_BORDER", "#FF4800", "#FF4800", "#4958E1", "#9CA6FF"},
    {"HOVER_BORDER", "#FFCCB8", "#FF4800", "#E8EAFC", "#4958E1"},
    {"ACTIVE_FOREGROUND", "#C63800", "#FFCCB8", "#283189", "#9CA6FF"},
    {"DISABLED_SURFACE", "#F3F3F3", "#252526", "", ""},
    {"DISABLED_BORDER", "#E1E1E1", "#3E3E42", "", ""},
    {"DISABLED_FOREGROUND", "#90969C", "#777D85", "", ""},
    {"TEXT", "#1D1D1D", "#EDEDED", "", ""},
    {"TEXT_SECONDARY", "#60666D", "#A7ADB5", "", ""},
    {"SURFACE", "#FFFFFF", "#1E1E1E", "", ""},
    {"PANEL", "#F4F5F7", "#252526", "", ""},
    {"BORDER", "#C9CBD0", "#4A4C54", "", ""},
    {"NEUTRAL_HOVER", "#EDEDED", "#34363C", "", ""},
    {"POPUP_BORDER", "#E3E6EA", "#3A3C42", "", ""},
    {"POPUP_SCROLL_HANDLE", "#A7ADB5", "#3A3C42", "", ""},
    {"SLIDER_HANDLE", "#C63800", "#FFCCB8", "#4958E1", "#9CA6FF"},
    {"WARNING", "#83651A", "#FFC635", "", ""},
    {"WARNING_SURFACE", "#EAE8E3", "#393327", "", ""},
    {"ERROR", "#BB1E1E", "#FF7A7A", "", ""},
    {"ERROR_SURFACE", "#EFE2E3", "#392D2E", "", ""},
    {"SUCCESS", "#0F5D55", "#9FE1DA", "", ""},
};

class PaletteTest : public ::testing::Test {
protected:
    // Setting an invalid QVariant removes a dynamic property, so the next test starts with no
    // accent chosen.
    void TearDown() override { qApp->setProperty("korvaneAccentTheme", QVariant()); }
};

TEST_F(PaletteTest, EveryRoleOfBothThemesInBothAppearances)
{
    const auto& roles = theme::themeRoles();
    // This has to stop the test on a mismatch: the loop below runs over roles but also indexes
    // kRoles, and a longer role list would read past the table.
    ASSERT_EQ(std::size(kRoles), roles.size());
    for (const bool dark : {false, true}) {
        ASSERT_TRUE(theme::setAccentTheme("korvane-mars"));
        // currentPalette follows the accent set at the moment of the call, so each copy is taken
        // before the next setAccentTheme.
        const theme::ThemePalette mars = theme::currentPalette(dark);
        ASSERT_TRUE(theme::setAccentTheme("celestial-blue"));
        const theme::ThemePalette blue = theme::currentPalette(dark);
        EXPECT_EQ(mars.name, "korvane-mars");
        EXPECT_EQ(blue.name, "celestial-blue");
        for (size_t i = 0; i < roles.size(); ++i) {
            const RoleRow& row = kRoles[i];
            SCOPED_TRACE(std::string(row.role) + (dark ? " dark" : " light"));
            EXPECT_STREQ(roles[i].name, row.role);
            const char* marsValue = dark ? row.marsDark : row.marsLight;
            const char* blueValue = dark ? row.blueDark : row.blueLight;
            // PANEL, for example, has an empty blue cell, so in the dark appearance both accents
            // are expected to give #252526.
            if (!*blueValue)
                blueValue = marsValue;
            EXPECT_EQ(theme::cssColor(mars.*roles[i].color), QLatin1String(marsValue));
            EXPECT_EQ(theme::cssColor(blue.*roles[i].color), QLatin1String(blueValue));
        }
    }
}

TEST_F(PaletteTest, BrandIconsAreTheSameForBothThemes)
{
    // Dark palette of one accent against the light palette of the other: a single comparison
    // covers a change of accent and of appearance.
    const theme::ThemePalette mars = theme::defaultAccentPalette(true);
    ASSERT_TRUE(theme::setAccentTheme("celestial-blue"));
    const theme::ThemePalette blue = theme::currentPalette(false);
    EXPECT_EQ(mars.brandIcons, blue.brandIcons);
    EXPECT_EQ(mars.brandIcons[theme::RevOnBrandIcon], ":/KORVANE/icon/rev_on_brand.svg");
    EXPECT_EQ(mars.brandIcons[theme::SwitchOnBrandIcon], ":/KORVANE/icon/switch_on_brand.svg");
    EXPECT_EQ(mars.brandIcons[theme::ActionCloseBrandIcon], ":/KORVANE/icon/action_close_brand.svg");
}

TEST_F(PaletteTest, DefaultRecordIsEmpty)
{
    const theme::ThemePalette empty;
    EXPECT_TRUE(empty.name.isEmpty());
    // A default QColor is invalid rather than black, so isValid tells an unset role from one that
    // is set to black.
    EXPECT_FALSE(empty.PRIMARY.isValid());
    EXPECT_TRUE(empty.brandIcons[0].isEmpty());
}

TEST(ThemeColors, CssColorWritesHexWhenOpaqueElseRgba)
{
    EXPECT_EQ(theme::cssColor(QColor(255, 255, 255)), "#FFFFFF");
    EXPECT_EQ(theme::cssColor(QColor(0x0F, 0x5D, 0x05)), "#0F5D05");
    // Alpha goes out as the 0 to 255 channel value, so about half opacity reads 128 and not 0.5.
    EXPECT_EQ(theme::cssColor(QColor(255, 72, 0, 128)), "rgba(255, 72, 0, 128)");
    EXPECT_EQ(theme::cssColor(QColor(1, 2, 3, 0)), "rgba(1, 2, 3, 0)");
}

TEST(ThemeColors, MixWeightsAndIgnoresAlpha)
{
    // Both alphas differ from 255, so an alpha carried over into the mix would show in the
    // comparisons below.
    const QColor a(255, 72, 0, 10);
    const QColor b(37, 38, 40, 200);
    EXPECT_EQ(theme::mixColors(a, b, 1.0), QColor(255, 72, 0));
    EXPECT_EQ(theme::mixColors(a, b, 0.0), QColor(37, 38, 40));
    EXPECT_EQ(theme::mixColors(a, b, 1.0).alpha(), 255);
    // The weight belongs to the first colour. At 0.5 the channels are (255+37)/2 = 146, (72+38)/2
    // = 55 and (0+40)/2 = 20, which is 92, 37 and 14 in hex; none of them needs rounding.
    EXPECT_EQ(theme::cssColor(theme::mixColors(a, b, 0.5)), "#923714");
}

} // namespace
