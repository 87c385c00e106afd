// Small window services: the title-bar caption, the reverse marker of clip
// titles, combo font fitting with its floors, and the inert queue modifier.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QLabel>
#include <QLayout>
#include <QSettings>

#include "MainWindowTestAccess.h"
#include "app/ui/widgets/TitleBarButton.h"
#include "app/ui/widgets/WindowCompositing.h"

using Access = MainWindowTestAccess;

namespace {

class MainWindowTitle : public ::testing::Test {
protected:
    void SetUp() override { window = mwtest::freshWindow(); }
    MainWindowUI& form() { return Access::ui(*window); }
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTitle, TheReverseMarkerIsAddedOnceAndOnlyWhenReversed)
{
    UiParams reversed;
    reversed.playbackOrder = 1;
    UiParams forward;
    struct Case {
        QString title;
        const UiParams* options;
        QString expected;
    };
    const QList<Case> cases = {
        {"clip.krvc", &reversed, "clip.krvc [REV]"},
        {"clip.krvc [REV]", &reversed, "clip.krvc [REV]"},
        {"clip.krvc [rev]", &reversed, "clip.krvc [rev] [REV]"},
        {"clip.krvc", &forward, "clip.krvc"},
        {"clip.krvc", nullptr, "clip.krvc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Access::reverseSuffix(c.title, c.options), c.expected) << c.title.toStdString();
}

TEST_F(MainWindowTitle, TheTitleBarShowsTheTitleWithoutTheProductPrefix)
{
    CustomTitleBar bar;
    Access::setTitleBar(*window, &bar);
    auto* shown = bar.findChild<QLabel*>(QStringLiteral("titleBarTitle"));
    ASSERT_NE(shown, nullptr);
    struct Case {
        QString base;
        QString shown;
    };
    for (const Case& c : {Case{"KORVANE Ruro \u2014 clip.krvc [Import]", "KORVANE Ruro \u2014 clip.krvc [Import]"},
                          // Without a clip the product title is not shown
                          // twice, and no dash stands before the page.
                          Case{"KORVANE Ruro [Export Queue]", "KORVANE Ruro [Export Queue]"},
                          Case{"KORVANE Ruro [Import]", "KORVANE Ruro [Import]"},
                          Case{"korvane ruro \u2014 x", "KORVANE Ruro \u2014 korvane ruro \u2014 x"}}) {
        Access::setBaseTitle(*window, c.base);
        EXPECT_EQ(window->windowTitle(), c.base);
        EXPECT_EQ(shown->text(), c.shown) << c.base.toStdString();
    }
    // A clip after the page: the dash is back.
    Access::setBaseTitle(*window, "KORVANE Ruro \u2014 clip.krvc [Import]");
    EXPECT_EQ(shown->text(), "KORVANE Ruro \u2014 clip.krvc [Import]");
    Access::setTitleBar(*window, nullptr);
    Access::setBaseTitle(*window, "KORVANE Ruro [Import]");
    EXPECT_EQ(window->windowTitle(), "KORVANE Ruro [Import]");
}

// The window is maximised by its restored geometry before the bar exists;
// the middle button's symbol says what a click does. Without a window
// manager the window keeps its normal frame, and the click fills the screen.
TEST(MainWindowTitleBar, TheMaximiseButtonOfAStartedWindowShowsWhatAClickDoes)
{
    struct Case {
        const char* name;
        bool windowManager;
        bool savedMaximised;
        TitleBarButton::Kind symbol;
        int inset; // of the title bar and the content, from the frame
    };
    const Case cases[] = {
        {"maximised by the window manager", true, true, TitleBarButton::Restore, 8},
        {"normal with a window manager", true, false, TitleBarButton::Maximize, 0},
        {"saved maximised, no window manager", false, true, TitleBarButton::Maximize, 0},
        {"normal, no window manager", false, false, TitleBarButton::Maximize, 0},
    };
    struct OverrideScope {
        ~OverrideScope() { korvane::app::ui::setWindowManagerRunsOverride(std::nullopt); }
    } scope;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvane::app::ui::setWindowManagerRunsOverride(c.windowManager);
        // A frame an earlier window saved would bring its own state back.
        QSettings().remove(QStringLiteral("windowGeometry"));
        QSettings().setValue(QStringLiteral("windowMaximized"), c.savedMaximised);
        std::unique_ptr<MainWindow> window = mwtest::freshWindow();
        QSettings().remove(QStringLiteral("windowMaximized"));
        ASSERT_EQ(window->isMaximized(), c.savedMaximised);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
        CustomTitleBar* bar = Access::titleBar(*window);
        ASSERT_NE(bar, nullptr);
        const QList<TitleBarButton*> buttons = bar->findChildren<TitleBarButton*>();
        ASSERT_EQ(buttons.size(), 3);
        EXPECT_EQ(buttons.at(1)->kind(), c.symbol);
        EXPECT_EQ(bar->y(), c.inset);
        EXPECT_EQ(Access::ui(*window).mainContainer->layout()->contentsMargins().left(), c.inset);
    }
}

TEST_F(MainWindowTitle, FittedFontsStopAtTheirFloorAndTheListKeepsTheBaseFont)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    struct Case {
        QComboBox* combo;
        int floor;
    };
    for (const Case& c : {Case{form().comboBox_export_format_main, 9}, Case{form().comboBox_frame_resolution, 7}}) {
        QComboBox* combo = c.combo;
        combo->setProperty("baseDisplayFont", QVariant());
        QFont base = combo->font();
        base.setPointSize(14);
        combo->setFont(base);
        combo->setFixedWidth(120);
        combo->insertItem(0, QString(60, QLatin1Char('W')));
        combo->setCurrentIndex(0);
        Access::fitFonts(*window, combo);
        EXPECT_EQ(combo->font().pointSize(), c.floor) << combo->objectName().toStdString();
        EXPECT_EQ(combo->view()->font().pointSize(), 14);

        // A second fit starts from the stored base font, not the shrunk one.
        combo->setItemText(0, "W");
        Access::fitFonts(*window, combo);
        EXPECT_EQ(combo->font().pointSize(), 14);
        combo->removeItem(0);
    }
    QComboBox* skipped = form().comboBox_FPS;
    skipped->setProperty("skipDisplayFit", true);
    const QFont before = skipped->font();
    Access::fitFonts(*window, skipped);
    EXPECT_EQ(skipped->font(), before);
    EXPECT_FALSE(skipped->property("baseDisplayFont").isValid());
}

TEST_F(MainWindowTitle, QueueModifiersAreNeverApplied)
{
    ExportItem item;
    item.filePath = "/nowhere/a.krvc";
    Access::queueModel(*window)->AddItem(item);
    bool called = false;
    EXPECT_FALSE(Access::applyToQueueItem(*window, [&](ExportItem& i) {
        called = true;
        i.uiParams.whiteBalance = 3000;
    }));
    EXPECT_FALSE(called);
    ExportItem stored;
    ASSERT_TRUE(Access::queueModel(*window)->GetItem(0, &stored));
    EXPECT_EQ(stored.uiParams.whiteBalance, 6500);
}

} // namespace
