// The about box: its version line, its single button and its width, no
// internal-build line, and the link colour of each appearance.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "MainWindowTestAccess.h"
#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/widgets/ConfirmDialog.h"

using Access = MainWindowTestAccess;
namespace theme = korvane::app::ui::theme;

namespace {

// What one look at the open dialog found, copied into plain values because the dialog is read only
// while its modal loop runs. If found stays false, the other fields hold nothing, so each test
// asserts it first.
struct AboutSeen {
    bool found = false;
    QString page;
    QString title;
    int width = 0;
    QStringList visibleButtons;
    int okWidth = 0;
};

// Opens the about box and reads it from inside its modal loop.
AboutSeen openAbout(MainWindow& window)
{
    AboutSeen seen;
    // Queued before the box opens, since the call that opens it returns only once the box closes.
    // The zero timer fires inside the modal loop, when the dialog is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<korvane::app::ui::ConfirmDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen.found = true;
        seen.width = dialog->width();
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            // The page is recognised by its version text, the title by an exact match.
            if (label->text().contains("Version: "))
                seen.page = label->text();
            if (label->text() == "About KORVANE Ruro")
                seen.title = label->text();
        }
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (!button->isHidden()) {
                seen.visibleButtons << button->text();
                // Holds the width of the last button not hidden, so it is the OK button's width
                // only when visibleButtons has a single entry.
                seen.okWidth = button->width();
            }
        }
        // Ends the modal loop; without it the opening call would keep waiting for a click.
        dialog->accept();
    });
    Access::about(window);
    return seen;
}

TEST(MainWindowAbout, VersionSingleOkButtonAndWidth)
{
    // Set before the box is opened, because the page is expected to show the application's
    // version.
    QCoreApplication::setApplicationVersion("0.5.2.26101201");
    MainWindow window;
    const AboutSeen seen = openAbout(window);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.title, "About KORVANE Ruro");
    EXPECT_TRUE(seen.page.contains("Version: 0.5.2.26101201")) << seen.page.toStdString();
    EXPECT_TRUE(seen.page.contains("KORVANE Ruro</h2>"));
    EXPECT_FALSE(seen.page.contains("Internal Build: "));
    // These names are placeholders in the page's text; none may remain once the page is filled in.
    EXPECT_FALSE(seen.page.contains("$BRAND_LINK") || seen.page.contains("$QT_LICENSE_URL") ||
                 seen.page.contains("$FFMPEG_LICENSE_URL"));
    EXPECT_TRUE(seen.page.contains("QT_OPEN_SOURCE_LICENSES.txt"));
    EXPECT_TRUE(seen.page.contains("FFMPEG_COPYING.LGPLv2.1.txt"));
    // qVersion() gives the Qt version running now, so the expected text follows the library in
    // use.
    EXPECT_TRUE(seen.page.contains(QString("Built with Qt ") + qVersion() + "."));
    EXPECT_EQ(seen.visibleButtons, QStringList{"OK"});
    EXPECT_EQ(seen.okWidth, 120);
    EXPECT_EQ(seen.width, 540);
}

TEST(MainWindowAbout, LinksTakeTheAppearancesActiveForeground)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The mode is set before the window is built, so each pass opens its box entirely in one
        // appearance.
        theme::setAppearanceMode(dark ? "dark" : "light");
        MainWindow window;
        const AboutSeen seen = openAbout(window);
        ASSERT_TRUE(seen.found);
        // Looked up in the palette instead of written out, so a changed palette colour does not
        // break the test.
        const QString colour = theme::cssColor(theme::currentPalette(dark).ACTIVE_FOREGROUND);
        EXPECT_TRUE(seen.page.contains("color: " + colour + "; text-decoration: none;")) << seen.page.toStdString();
        EXPECT_TRUE(seen.page.contains("color: " + colour + "; font-size: 20px;"));
    }
    // The appearance mode outlives the window, so light is put back for tests that run later in
    // the same process.
    theme::setAppearanceMode("light");
}

} // namespace
