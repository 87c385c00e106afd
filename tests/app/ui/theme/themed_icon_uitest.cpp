// Themed icons: which paths are recoloured and cached, and how the icon
// engine sizes and paints its drawings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

#include <memory>

#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/StyleSheet.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/theme/ThemedIcon.h"

namespace theme = korvane::app::ui::theme;

namespace {

// Tests themed icons at two levels: the QIcon that themedIcon returns, and the engine that draws
// it, built here directly from drawings in memory. Caching is judged by QIcon::cacheKey, which
// copies of one icon share and separately built icons do not. What an icon draws is judged by a
// single pixel, compared with the palette role expected for the mode. Accent and appearance are
// properties of the application object, so the fixture clears both after a test, but it does not
// clear the icon cache.
const QString kAdd = QStringLiteral(":/KORVANE/icon/action_add.svg");

class ThemedIconTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        qApp->setProperty("korvaneAccentTheme", QVariant());
        qApp->setProperty("korvaneAppearance", QVariant());
    }
};

// The colour at the centre of the icon's plus sign.
QColor centreColour(const QIcon& icon, QIcon::Mode mode = QIcon::Normal)
{
    // The position belongs to the 32 by 32 size; if one changes the other must follow, or the
    // sample may miss the sign.
    return icon.pixmap(QSize(32, 32), mode).toImage().pixelColor(16, 16);
}

} // namespace

TEST_F(ThemedIconTest, OtherPathsGivePlainUncachedIcons)
{
    const QString png = QStringLiteral(":/KORVANE/icon/1-16.png");
    const QIcon a = theme::themedIcon(png, true);
    EXPECT_FALSE(a.isNull());
    // Two calls for the same path give different keys, so nothing was kept from the first.
    EXPECT_NE(a.cacheKey(), theme::themedIcon(png, true).cacheKey());
    // The suffix is matched by case: in capitals it does not count as a drawing to recolour, and
    // each call builds a new icon.
    const QString upper = QStringLiteral(":/KORVANE/icon/action_add.SVG");
    EXPECT_NE(theme::themedIcon(upper, false).cacheKey(), theme::themedIcon(upper, false).cacheKey());
}

TEST_F(ThemedIconTest, OneCacheEntryPerAccentAppearanceAndPath)
{
    const QIcon light = theme::themedIcon(kAdd, false);
    const QIcon dark = theme::themedIcon(kAdd, true);
    EXPECT_EQ(light.cacheKey(), theme::themedIcon(kAdd, false).cacheKey());
    EXPECT_EQ(dark.cacheKey(), theme::themedIcon(kAdd, true).cacheKey());
    EXPECT_NE(light.cacheKey(), dark.cacheKey());
    // Different keys alone would not show that the right palette was used, so the drawn colour is
    // checked for each appearance.
    EXPECT_EQ(centreColour(light), theme::currentPalette(false).TEXT_SECONDARY);
    EXPECT_EQ(centreColour(dark), theme::currentPalette(true).TEXT_SECONDARY);

    ASSERT_TRUE(theme::setAccentTheme(QStringLiteral("celestial-blue")));
    const QIcon blue = theme::themedIcon(kAdd, false);
    // TEXT_SECONDARY has the same value in both accents, so the pixel could not tell these icons
    // apart; only the key shows that the accent is part of the cache entry.
    EXPECT_NE(blue.cacheKey(), light.cacheKey());
    EXPECT_NE(blue.cacheKey(), dark.cacheKey());
    EXPECT_EQ(blue.cacheKey(), theme::themedIcon(kAdd, false).cacheKey());
    // Old entries stay: the first accent gets its first icon back.
    ASSERT_TRUE(theme::setAccentTheme(QStringLiteral("korvane-mars")));
    EXPECT_EQ(theme::themedIcon(kAdd, false).cacheKey(), light.cacheKey());
}

TEST_F(ThemedIconTest, ModesDrawTheirOwnVariants)
{
    const QIcon icon = theme::themedIcon(kAdd, false);
    const theme::ThemePalette palette = theme::currentPalette(false);
    EXPECT_EQ(centreColour(icon, QIcon::Disabled), palette.DISABLED_FOREGROUND);
    EXPECT_EQ(centreColour(icon, QIcon::Active), palette.ACTIVE_FOREGROUND);
    // Selected has no colour of its own and is drawn like the normal mode.
    EXPECT_EQ(centreColour(icon, QIcon::Selected), palette.TEXT_SECONDARY);
}

TEST_F(ThemedIconTest, AnUnreadableIconIsNullAndTriedAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("action_later.svg"));
    // This null result must not be cached, or the same path would still give a null icon once the
    // file exists.
    EXPECT_TRUE(theme::themedIcon(path, false).isNull());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(theme::readResourceFile(kAdd));
    // Closing puts the bytes on disk before the icon is loaded again by its path.
    file.close();
    EXPECT_FALSE(theme::themedIcon(path, false).isNull());
}

TEST_F(ThemedIconTest, CurrentAppearanceChoosesTheDarkFlag)
{
    ASSERT_TRUE(theme::setAppearanceMode(QStringLiteral("dark")));
    // Equal keys mean that both calls returned the same cached icon, which says more than equal
    // pixels would.
    EXPECT_EQ(theme::themedIconForCurrentAppearance(kAdd).cacheKey(), theme::themedIcon(kAdd, true).cacheKey());
    ASSERT_TRUE(theme::setAppearanceMode(QStringLiteral("light")));
    EXPECT_EQ(theme::themedIconForCurrentAppearance(kAdd).cacheKey(), theme::themedIcon(kAdd, false).cacheKey());
}

TEST(ThemeIconEngine, SizesKeepTheDrawingsAspectAndScale)
{
    const QByteArray pill = theme::readResourceFile(QStringLiteral(":/KORVANE/icon/rev.svg")); // 40 x 20
    // The last argument is the active drawing, left empty here for the fallback check further
    // down. The engine is handed to no QIcon, so the test owns it and has to delete it.
    std::unique_ptr<QIconEngine> engine(theme::detail::newThemeIconEngine(pill, pill, QByteArray()));
    // The 40 x 20 drawing is fitted into the box by its tighter side: 20/40 gives a factor of 0.5,
    // so 20 x 10.
    EXPECT_EQ(engine->actualSize(QSize(20, 20), QIcon::Normal, QIcon::Off), QSize(20, 10));
    // A factor of 15/40 makes the height 7.5, which is rounded up to 8.
    EXPECT_EQ(engine->actualSize(QSize(15, 15), QIcon::Normal, QIcon::Off), QSize(15, 8));
    EXPECT_TRUE(engine->actualSize(QSize(0, 20), QIcon::Normal, QIcon::Off).isEmpty());

    // The size is given in logical units: a scale of 2.0 doubles the pixels to 80 x 40 and records
    // the ratio, so the pixmap still shows at 40 x 20.
    const QPixmap doubled = engine->scaledPixmap(QSize(40, 20), QIcon::Normal, QIcon::Off, 2.0);
    EXPECT_EQ(doubled.size(), QSize(80, 40));
    EXPECT_EQ(doubled.devicePixelRatio(), 2.0);
    // A scale of zero or below gives a null pixmap, not one of size zero or with an unusable
    // ratio.
    EXPECT_TRUE(engine->scaledPixmap(QSize(40, 20), QIcon::Normal, QIcon::Off, 0.0).isNull());
    EXPECT_TRUE(engine->scaledPixmap(QSize(40, 20), QIcon::Normal, QIcon::Off, -1.0).isNull());
    const QPixmap plain = engine->pixmap(QSize(40, 20), QIcon::Normal, QIcon::On);
    EXPECT_EQ(plain.size(), QSize(40, 20));
    EXPECT_EQ(plain.devicePixelRatio(), 1.0);

    // An empty active drawing falls back to the normal one; a clone paints the same.
    std::unique_ptr<QIconEngine> copy(engine->clone());
    // The first pixmap was drawn as Normal and On, this one as Active and Off, so equality also
    // shows that the on or off state makes no difference here.
    EXPECT_EQ(copy->pixmap(QSize(40, 20), QIcon::Active, QIcon::Off).toImage(), plain.toImage());

    // With no drawing at all the engine reports an empty size and a null pixmap, not a blank
    // picture of the size asked for.
    std::unique_ptr<QIconEngine> empty(theme::detail::newThemeIconEngine(QByteArray(), QByteArray(), QByteArray()));
    EXPECT_TRUE(empty->actualSize(QSize(16, 16), QIcon::Normal, QIcon::Off).isEmpty());
    EXPECT_TRUE(empty->pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off).isNull());
}
