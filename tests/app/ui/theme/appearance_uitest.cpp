// Appearance mode and accent theme: which of the property, the environment
// switches, the stored mode and the platform scheme decides.
#include <cctype>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>

#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/ThemePalette.h"
#include "support/EnvScope.h"
#include "support/FakeColorScheme.h"

namespace theme = korvane::app::ui::theme;
using theme::ColorScheme;

namespace {

// Each row of this table sets several sources of the appearance at once and names the mode,
// darkness, accent and palette that must come out. ModeAndAccent installs a row's inputs, loads
// the stored mode if there is one, and then asks the theme functions. Two further tests cover the
// setters and a change of scheme while the program runs. The state under test lies outside the
// fixture, in application properties, QSettings and the environment, so AppearanceTest clears the
// properties and the stored mode around each test, and the tests set the rest through local scope
// objects.
struct ThemeCase {
    // Also turned into the test's name, so it must stay unique after every character other than a
    // letter or digit has become an underscore.
    const char* label;
    const char* property;     // "korvaneAppearance"; null: none
    const char* forceLight;   // KORVANE_FORCE_LIGHT_THEME; null: unset
    const char* forceDark;    // KORVANE_FORCE_DARK_THEME
    const char* appearance;   // KORVANE_APPEARANCE
    const char* stored;       // "appearance/mode", applied by loadAppearanceFromSettings
    ColorScheme scheme;       // the platform's
    // "korvaneAccentTheme"; null: not set. It is taken ahead of accentEnv.
    const char* accentProperty;
    const char* accentEnv;    // KORVANE_ACCENT_THEME
    // The expected results start here. This one is the mode as chosen, so "system" stays "system"
    // whatever the platform reports.
    const char* mode;
    // The outcome once "system" has been resolved: true for a dark platform, false for a light or
    // unknown one.
    bool dark;
    // The accent after trimming, lower-casing and expanding the short name, kept even if no
    // palette has that name.
    const char* accentName;
    // The palette in use, which differs from accentName for an unknown accent: " Jade " gives
    // "jade" but the korvane-mars palette.
    const char* paletteName;
};

// Rows are filled by position, so a new member in the middle of ThemeCase shifts every value after
// it. Null and "" differ: an empty force variable still counts as set, so "" for force light beats
// "1" for force dark, while an empty KORVANE_APPEARANCE gives "system".
const ThemeCase kCases[] = {
    {"nothing set follows a light platform", nullptr, nullptr, nullptr, nullptr, nullptr,
     ColorScheme::Light, nullptr, nullptr, "system", false, "korvane-mars", "korvane-mars"},
    {"nothing set follows a dark platform", nullptr, nullptr, nullptr, nullptr, nullptr,
     ColorScheme::Dark, nullptr, nullptr, "system", true, "korvane-mars", "korvane-mars"},
    {"an unknown platform scheme is not dark", nullptr, nullptr, nullptr, nullptr, nullptr,
     ColorScheme::Unknown, nullptr, nullptr, "system", false, "korvane-mars", "korvane-mars"},
    {"property wins over every variable", "Light ", "1", "1", "dark", nullptr,
     ColorScheme::Dark, nullptr, nullptr, "light", false, "korvane-mars", "korvane-mars"},
    {"force light wins over force dark", nullptr, "", "1", "dark", nullptr,
     ColorScheme::Dark, nullptr, nullptr, "light", false, "korvane-mars", "korvane-mars"},
    {"force dark wins over the appearance variable", nullptr, nullptr, "", "light", nullptr,
     ColorScheme::Light, nullptr, nullptr, "dark", true, "korvane-mars", "korvane-mars"},
    {"appearance variable in capitals with blanks", nullptr, nullptr, nullptr, "  DARK ", nullptr,
     ColorScheme::Light, nullptr, nullptr, "dark", true, "korvane-mars", "korvane-mars"},
    {"appearance variable with another word", nullptr, nullptr, nullptr, "dim", nullptr,
     ColorScheme::Dark, nullptr, nullptr, "system", true, "korvane-mars", "korvane-mars"},
    {"appearance variable set but empty", nullptr, nullptr, nullptr, "", nullptr,
     ColorScheme::Light, nullptr, nullptr, "system", false, "korvane-mars", "korvane-mars"},
    {"stored mode applies without a variable", nullptr, nullptr, nullptr, nullptr, "Dark",
     ColorScheme::Light, nullptr, nullptr, "dark", true, "korvane-mars", "korvane-mars"},
    {"stored mode is not read under a variable", nullptr, nullptr, nullptr, "system", "dark",
     ColorScheme::Light, nullptr, nullptr, "system", false, "korvane-mars", "korvane-mars"},
    {"stored word of no mode is ignored", nullptr, nullptr, nullptr, nullptr, "sepia",
     ColorScheme::Light, nullptr, nullptr, "system", false, "korvane-mars", "korvane-mars"},
    {"accent property in mixed case with blanks", nullptr, nullptr, nullptr, nullptr, nullptr,
     ColorScheme::Light, " Celestial-Blue ", "korvane-mars", "system", false, "celestial-blue",
     "celestial-blue"},
    {"accent from the variable", nullptr, nullptr, nullptr, nullptr, nullptr, ColorScheme::Light,
     nullptr, "celestial-blue", "system", false, "celestial-blue", "celestial-blue"},
    {"short accent name", nullptr, nullptr, nullptr, nullptr, nullptr, ColorScheme::Light, "MARS",
     "celestial-blue", "system", false, "korvane-mars", "korvane-mars"},
    {"unknown accent is kept but wears mars", nullptr, nullptr, nullptr, nullptr, nullptr,
     ColorScheme::Light, nullptr, " Jade ", "system", false, "jade", "korvane-mars"},
};

class AppearanceTest : public ::testing::TestWithParam<ThemeCase> {
protected:
    // Clearing before the test as well as after it keeps out a mode left by earlier tests or by an
    // earlier run, since QSettings outlives the process.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        // Setting a dynamic property to an invalid QVariant removes it, which is the state the
        // rows with a null property need.
        qApp->setProperty("korvaneAppearance", QVariant());
        qApp->setProperty("korvaneAccentTheme", QVariant());
        QSettings().remove(QStringLiteral("appearance/mode"));
    }
};

TEST_P(AppearanceTest, ModeAndAccent)
{
    const ThemeCase& c = GetParam();
    korvane::test::FakeColorScheme platform(c.scheme);
    // All four switches are listed even when null, so that a value in the environment the tests
    // are started from does not decide a row.
    korvane::test::SwitchScope env({{"KORVANE_FORCE_LIGHT_THEME", c.forceLight},
                                    {"KORVANE_FORCE_DARK_THEME", c.forceDark},
                                    {"KORVANE_APPEARANCE", c.appearance},
                                    {"KORVANE_ACCENT_THEME", c.accentEnv}});
    if (c.property)
        qApp->setProperty("korvaneAppearance", QString::fromLatin1(c.property));
    if (c.accentProperty)
        qApp->setProperty("korvaneAccentTheme", QString::fromLatin1(c.accentProperty));
    // This comes after the environment is set, because loading looks at it: with
    // KORVANE_APPEARANCE at "system", a stored "dark" must leave the mode at "system".
    if (c.stored) {
        QSettings().setValue(QStringLiteral("appearance/mode"), QString::fromLatin1(c.stored));
        theme::loadAppearanceFromSettings();
    }

    EXPECT_EQ(theme::currentAppearanceMode(), QLatin1String(c.mode));
    EXPECT_EQ(theme::isDarkAppearance(), c.dark);
    // isDarkMode and isLightMode ask for the chosen mode, not the look. With nothing set on a dark
    // platform isDarkAppearance is true, yet both of these are false.
    EXPECT_EQ(theme::isDarkMode(), QLatin1String(c.mode) == QLatin1String("dark"));
    EXPECT_EQ(theme::isLightMode(), QLatin1String(c.mode) == QLatin1String("light"));
    EXPECT_EQ(theme::currentAccentThemeName(), QLatin1String(c.accentName));
    EXPECT_EQ(theme::currentPalette(c.dark).name, QLatin1String(c.paletteName));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppearanceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ThemeCase>& info) {
                             std::string name;
                             for (const char* p = info.param.label; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// A plain TEST_F on a parameterised fixture has no parameter, so GetParam must not be called in
// this test or the next.
TEST_F(AppearanceTest, SettersTakeOnlyKnownNames)
{
    korvane::test::SwitchScope env({{"KORVANE_FORCE_DARK_THEME", "1"}, {"KORVANE_ACCENT_THEME", nullptr}});
    EXPECT_TRUE(theme::setAppearanceMode(" LiGhT"));
    // The mode that was set wins although force dark is on, because the setter writes the
    // property, which ranks above the variables.
    EXPECT_EQ(theme::currentAppearanceMode(), "light");
    EXPECT_FALSE(theme::setAppearanceMode("dim"));
    // A refused word leaves the earlier choice standing.
    EXPECT_EQ(qApp->property("korvaneAppearance").toString(), "light");

    EXPECT_FALSE(theme::setAccentTheme("jade"));
    // The setter is stricter than the variable: "jade" from KORVANE_ACCENT_THEME is kept as the
    // name, but here it is refused and no property is created.
    EXPECT_TRUE(qApp->property("korvaneAccentTheme").isNull());
    EXPECT_TRUE(theme::setAccentTheme(" MARS "));
    // The full name is stored, not the short one that was passed in.
    EXPECT_EQ(qApp->property("korvaneAccentTheme").toString(), "korvane-mars");
    EXPECT_TRUE(theme::setAccentTheme("Celestial-Blue"));
    EXPECT_EQ(theme::currentPalette(true).name, "celestial-blue");
}

TEST_F(AppearanceTest, SystemModeFollowsSchemeChanges)
{
    korvane::test::SwitchScope env({{"KORVANE_FORCE_LIGHT_THEME", nullptr},
                                    {"KORVANE_FORCE_DARK_THEME", nullptr},
                                    {"KORVANE_APPEARANCE", nullptr}});
    korvane::test::FakeColorScheme platform(ColorScheme::Light);
    EXPECT_FALSE(theme::isDarkAppearance());
    platform.set(ColorScheme::Dark);
    // Nothing is reloaded between the two calls, so the answer has to follow the source and not a
    // value kept from the first call.
    EXPECT_TRUE(theme::isDarkAppearance());
}

} // namespace
