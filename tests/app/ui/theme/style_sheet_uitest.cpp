// The assembled application style sheet and the compiled-in assets it and
// the windows use.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QRegularExpression>
#include <QWidget>

#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/StyleSheet.h"
#include "app/ui/theme/ThemePalette.h"
#include "support/ChildProcess.h"

namespace theme = korvane::app::ui::theme;

namespace {

// Builds the application style sheet and checks its finished text: no token left over, icon links
// that lead to real files, and rules that Qt can parse. The raw sheets are also read straight from
// the resources, to check which tokens they hold before any are replaced. Link targets are pulled
// out of a sheet by iconUrls; one that starts with :/ is a compiled-in resource, the others are
// recoloured files on disk. The last test starts this same program again as a child, because it
// needs a process that has not yet made its icon folder.
const char* const kIconTokens[] = {
    "SWITCH_ON_ICON",       "SWITCH_DISABLED_ICON",       "SWITCH_OFF_DISABLED_ICON",  "SPIN_PLUS_ICON",
    "SPIN_MINUS_ICON",      "SPIN_PLUS_DISABLED_ICON",    "SPIN_MINUS_DISABLED_ICON",
};

class StyleSheetTest : public ::testing::Test {
protected:
    // Tests that set no accent, such as the token replacement one, expect the korvane-mars
    // colours, so an accent left behind by an earlier test would break them.
    void TearDown() override { qApp->setProperty("korvaneAccentTheme", QVariant()); }
};

QStringList iconUrls(const QString& sheet)
{
    // Captures up to the first closing bracket, so it suits plain unquoted links; quotes around a
    // path would become part of the result.
    static const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    QStringList urls;
    for (auto it = url.globalMatch(sheet); it.hasNext();)
        urls << it.next().captured(1);
    return urls;
}

} // namespace

TEST_F(StyleSheetTest, AssembledSheetHoldsNoFontFamilyAndNoTokenInEveryThemeAndAppearance)
{
    for (const char* accent : {"korvane-mars", "celestial-blue"}) {
        ASSERT_TRUE(theme::setAccentTheme(QString::fromLatin1(accent)));
        for (bool dark : {false, true}) {
            SCOPED_TRACE(std::string(accent) + (dark ? " dark" : " light"));
            // A font family is passed on purpose: neither its name nor a font-family rule may
            // reach the result, although each base sheet has one such rule with a token in it.
            const QString sheet = theme::buildApplicationStyleSheet(dark, QStringLiteral("Serif Display"));
            ASSERT_FALSE(sheet.isEmpty());
            EXPECT_FALSE(sheet.contains(QLatin1String("font-family")));
            EXPECT_FALSE(sheet.contains(QLatin1String("Serif Display")));
            // The message shows the text around the leftover token, starting 80 characters before
            // it. It is built only when the check fails, so a missing token does no harm here.
            EXPECT_FALSE(sheet.contains(QLatin1String("{{"))) << sheet.mid(sheet.indexOf(QLatin1String("{{")) - 80, 200).toStdString();
            const theme::ThemePalette palette = theme::currentPalette(dark);
            EXPECT_TRUE(sheet.contains(theme::cssColor(palette.PRIMARY)));
            EXPECT_TRUE(sheet.contains(theme::cssColor(palette.POPUP_SCROLL_HANDLE)));
            // The recoloured icons are files of the private icon folder.
            int recoloured = 0;
            for (const QString& url : iconUrls(sheet)) {
                if (url.startsWith(QLatin1String(":/")))
                    continue;
                ++recoloured;
                EXPECT_TRUE(QFileInfo::exists(url)) << url.toStdString();
                EXPECT_TRUE(url.contains(QLatin1String("/korvane-theme-"))) << url.toStdString();
                EXPECT_TRUE(url.endsWith(QLatin1String(".svg")));
            }
            // Seven is the number of names in kIconTokens. Links are counted, not distinct files,
            // so using one icon twice in the sheet would raise the number.
            EXPECT_EQ(recoloured, 7);
        }
    }
}

// Qt drops a whole application sheet it cannot parse (one warning, every
// rule gone), so a brace lost in any of the three sheets unstyles the GUI.
TEST_F(StyleSheetTest, AssembledSheetParsesInBothAppearances)
{
    // Static because the handler below must convert to a plain function pointer and so cannot
    // capture; for the same reason the list outlives the test and is cleared before use.
    static QStringList warnings;
    warnings.clear();
    // While this handler is in place messages are only collected and not passed on, so it must be
    // put back before the test ends.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
    for (bool dark : {false, true}) {
        qApp->setStyleSheet(theme::buildApplicationStyleSheet(dark, QString()));
        QWidget probe;
        // Polishing a widget makes Qt work out the application sheet's rules for it, which needs
        // the sheet parsed; no window has to be shown.
        probe.ensurePolished();
    }
    // The sheet and the handler are shared by the whole process, so both are reset before the
    // checks, whose failures then report as usual.
    qApp->setStyleSheet(QString());
    qInstallMessageHandler(previous);
    // Only the parse message counts as a failure; other warnings gathered on the way are let
    // through.
    for (const QString& w : warnings)
        EXPECT_FALSE(w.contains(QLatin1String("Could not parse"))) << w.toStdString();
}

TEST_F(StyleSheetTest, BaseAndBrandSheetsUseTheirTokensOnly)
{
    const QString brand = QString::fromUtf8(theme::readResourceFile(QStringLiteral(":/styles/brand_theme.qss")));
    for (const theme::ThemeRole& role : theme::themeRoles()) {
        const QString token = QStringLiteral("{{BRAND_%1}}").arg(QLatin1String(role.name));
        // Checked in both directions: the token of ON_PRIMARY_STRONG must be absent from the brand
        // sheet, and the token of every other role must be present. A new role therefore needs a
        // use there or an exception here.
        EXPECT_EQ(brand.contains(token), qstrcmp(role.name, "ON_PRIMARY_STRONG") != 0) << role.name;
    }
    for (const char* icon : kIconTokens)
        EXPECT_TRUE(brand.contains(QStringLiteral("{{BRAND_%1}}").arg(QLatin1String(icon)))) << icon;
    EXPECT_FALSE(brand.contains(QLatin1String("font-family")));
    QStringList baseRoles = {"HOVER_BORDER", "FOCUS", "TEXT", "ACTIVE_SURFACE", "ACTIVE_BORDER",
                             "PRIMARY", "PRIMARY_SOFT", "BORDER", "ACTIVE_FOREGROUND"};
    baseRoles.sort();
    for (const char* base : {":/styles/dark_room.qss", ":/styles/light_room.qss"}) {
        const QString text = QString::fromUtf8(theme::readResourceFile(QString::fromLatin1(base)));
        // This is the raw sheet. Its single font-family rule is the one that must be gone from the
        // assembled sheet.
        EXPECT_EQ(text.count(QLatin1String("font-family")), 1) << base;
        EXPECT_EQ(text.count(QLatin1String("{{APP_FONT_FAMILY}}")), 1) << base;
        // Matches capitals and underscores only, so a role name with a digit would not be listed.
        static const QRegularExpression token(QStringLiteral("\\{\\{BRAND_([A-Z_]+)\\}\\}"));
        QStringList used;
        for (auto it = token.globalMatch(text); it.hasNext();)
            used << it.next().captured(1);
        // What matters is which roles a sheet uses, not how often or where, so repeats are dropped
        // and both lists are sorted before they are compared.
        used.removeDuplicates();
        used.sort();
        QStringList expected = baseRoles;
        // The light sheet alone is expected to use the slider handle role, so it is added by the
        // word in the path.
        if (QLatin1String(base).contains(QLatin1String("light")))
            expected << QStringLiteral("SLIDER_HANDLE");
        expected.sort();
        EXPECT_EQ(used, expected) << base;
    }
}

TEST_F(StyleSheetTest, TokensAreReplacedInPlaceAndNullIsIgnored)
{
    theme::applyBrandTokens(nullptr, theme::currentPalette(false));
    // The lower-case token must survive, which shows that token names are matched by case.
    QString text = QStringLiteral("a {{BRAND_PRIMARY}} b {{BRAND_ON_PRIMARY_SOFT}} {{brand_primary}} "
                                  "url({{BRAND_SPIN_PLUS_ICON}})");
    theme::applyBrandTokens(&text, theme::currentPalette(false));
    // The expected text stops at the opening bracket because what follows is the path of the icon
    // file, which depends on the machine's temporary folder.
    EXPECT_TRUE(text.startsWith(QLatin1String("a #FF4800 b #1D1D1D {{brand_primary}} url(")));
    EXPECT_FALSE(text.contains(QLatin1String("{{BRAND_")));
}

TEST(ResourceFiles, ReadsWholeResourcesAndNothingForAMissingPath)
{
    // Two kinds of missing path, one in the resources and one on disk; both give empty bytes.
    EXPECT_TRUE(theme::readResourceFile(QStringLiteral(":/KORVANE/icon/no_such_icon.svg")).isEmpty());
    EXPECT_TRUE(theme::readResourceFile(QStringLiteral("/no/such/file")).isEmpty());
    EXPECT_TRUE(theme::readResourceFile(QStringLiteral(":/KORVANE/icon/warning.svg")).startsWith("<svg"));
}

TEST(ResourceFiles, EveryIconAndTheApplicationIconsLoad)
{
    const QDir icons(QStringLiteral(":/KORVANE/icon"));
    const QStringList files = icons.entryList(QDir::Files);
    EXPECT_EQ(files.size(), 93); // 92 named icons and the application icon
    // 83 drawings and 9 bitmaps make 92; the one file left of the 93 is logo.ico. A new icon
    // changes the total and the count of its kind.
    EXPECT_EQ(icons.entryList({QStringLiteral("*.svg")}, QDir::Files).size(), 83);
    EXPECT_EQ(icons.entryList({QStringLiteral("*.png")}, QDir::Files).size(), 9);
    for (const QString& name : files) {
        const QIcon icon(icons.filePath(name));
        EXPECT_FALSE(icon.isNull()) << name.toStdString();
        // A QIcon can be non-null and still draw nothing, so a pixmap is asked for as well.
        EXPECT_FALSE(icon.pixmap(32, 32).isNull()) << name.toStdString();
    }
    const QIcon logo(QStringLiteral(":/KORVANE/icon/logo.ico"));
    ASSERT_FALSE(logo.isNull());
    EXPECT_GE(logo.availableSizes().size(), 4);
    // value(0) returns a default size when the list is empty, so an icon that did not load fails
    // the comparison instead of causing an index error.
    EXPECT_EQ(QIcon(QStringLiteral(":/KORVANE/icon/korvane_ruro_icon.png")).availableSizes().value(0),
              QSize(256, 256));
}

// In a fresh process whose temporary path is missing, the icon folder cannot
// be made (it is made once per process) and the sheet points to the sources.
TEST(StyleSheetFreshProcess, IconTokensFallBackToTheSourceIconsWithoutATemporaryFolder)
{
    // Parent and child run this same body, and the variable tells them apart. The return at the
    // end of this branch keeps the child from starting a child of its own.
    if (qEnvironmentVariableIsSet("KORVANE_STYLE_SHEET_CHILD")) {
        const QString sheet = theme::buildApplicationStyleSheet(false, QString());
        for (const char* source : {":/KORVANE/icon/switch_on_brand.svg", ":/KORVANE/icon/switch_off_light.svg",
                                   ":/KORVANE/icon/spin_plus_brand.svg", ":/KORVANE/icon/spin_minus_brand.svg"})
            EXPECT_TRUE(sheet.contains(QStringLiteral("url(%1)").arg(QLatin1String(source)))) << source;
        EXPECT_FALSE(sheet.contains(QLatin1String("{{")));
        // With no folder to write to, no link may lead to a file on disk, so each must start with
        // the resource prefix.
        for (const QString& url : iconUrls(sheet))
            EXPECT_TRUE(url.startsWith(QLatin1String(":/"))) << url.toStdString();
        return;
    }
    korvane::test::ChildCommand command;
    command.program = QCoreApplication::applicationFilePath();
    command.args = {QStringLiteral("--gtest_filter=StyleSheetFreshProcess.*")};
    // Not TMPDIR for the child as a whole: the test main makes its temporary
    // home under the temporary path first, and then takes this one.
    command.env = {{QStringLiteral("KORVANE_STYLE_SHEET_CHILD"), QStringLiteral("1")},
                   {QStringLiteral("KORVANE_TEST_TMPDIR_AFTER_HOME"), QStringLiteral("/nonexistent/korvane-no-tmp")}};
    const korvane::test::ChildResult result = korvane::test::runChild(command);
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    // A run whose filter matches nothing can also exit with 0, so the output must show that one
    // test ran and passed. Adding a test to this suite changes that line.
    EXPECT_TRUE(result.out.contains("[  PASSED  ] 1 test")) << result.out.toStdString();
}
