// The constructed main window: title, menus, timers, the queue panel, the
// panel chrome in both appearances, the continuous-render switch, Alt+F4
// and teardown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>

#include "MainWindowTestAccess.h"
#include "app/ui/theme/Appearance.h"
#include "support/EnvScope.h"

namespace theme = korvane::app::ui::theme;
using Access = MainWindowTestAccess;

namespace {

// The appearance for one scope.
class AppearanceScope {
public:
    // Sets the process-wide mode, so declare the scope before the window whose construction should
    // see it.
    explicit AppearanceScope(const char* mode) { theme::setAppearanceMode(QString::fromLatin1(mode)); }
    // Goes back to light, not to the mode that was set before, so scopes must not be nested: the
    // end of an inner one would leave the outer one's code running in light.
    ~AppearanceScope() { theme::setAppearanceMode(QStringLiteral("light")); }
};

// Top-level action texts in bar order. The callers compare whole lists, so a reordered or
// additional menu fails as well as a missing one.
QStringList menuTitles(QMenuBar* bar)
{
    QStringList titles;
    for (QAction* a : bar->actions())
        titles << a->text();
    return titles;
}

TEST(MainWindowConstruction, TitleMenusAndMissingFilePoll)
{
    MainWindow window;
    // The first refresh puts the page in brackets: no clip, the import page.
    EXPECT_EQ(window.windowTitle(), "KORVANE Ruro [Import]");
    // The menus sit in the custom title bar.
    ASSERT_NE(Access::titleBar(window), nullptr);
    QMenuBar* bar = Access::titleBar(window)->menuBar();
    ASSERT_NE(bar, nullptr);
    const QStringList titles = menuTitles(bar);
    EXPECT_EQ(titles, (QStringList{"View", "Help"}));
    // The comparison above already rules the entry out; this line is here for its failure message.
    EXPECT_FALSE(titles.contains("Import")) << "DNG input is off";

    // Stays null when no action is called "Help" or that action has no menu. The assertion after
    // the loop ends the test before the pointer is used.
    QMenu* help = nullptr;
    for (QAction* a : bar->actions())
        if (a->text() == "Help")
            help = a->menu();
    ASSERT_NE(help, nullptr);
    QStringList entries;
    for (QAction* a : help->actions())
        entries << a->text();
    EXPECT_EQ(entries, (QStringList{"About KORVANE Ruro", "Visit Support Page"}));
    // Equal minimum and maximum mean the bar's width is fixed, so the title bar's layout can
    // neither stretch nor squeeze it.
    EXPECT_EQ(bar->minimumWidth(), bar->maximumWidth());

    QTimer* poll = Access::pollTimer(window);
    ASSERT_NE(poll, nullptr);
    // Milliseconds. The timer is repeating and has to be running straight after construction,
    // without any file having been opened.
    EXPECT_EQ(poll->interval(), 2000);
    EXPECT_TRUE(poll->isActive());
    EXPECT_FALSE(poll->isSingleShot());
    EXPECT_TRUE(window.acceptDrops());
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
}

TEST(MainWindowConstruction, QueuePanelReplacesTheFormsQueueWidgets)
{
    MainWindow window;
    MainWindowUI& ui = Access::ui(window);
    QWidget* panel = Access::queuePanel(window);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), ui.tab_queue);
    // indexOf() gives -1 for a widget that is not in the layout. Having the right parent alone
    // would not prove that the panel was laid out.
    EXPECT_GE(ui.verticalLayout_8->indexOf(panel), 0);
    // The casts give the braced list a single element type. The last widget is looked up by name
    // and may be null, so the check tests the pointer before isHidden() and the message prints
    // "missing" for it.
    for (QWidget* hidden : {static_cast<QWidget*>(ui.checkBox_queue_all), static_cast<QWidget*>(ui.label_queue_name),
                            static_cast<QWidget*>(ui.listWidget_queue),
                            static_cast<QWidget*>(ui.pushButton_delete_queue),
                            static_cast<QWidget*>(ui.pushButton_exportall),
                            window.findChild<QWidget*>("toolButton_queue_expand_all")})
        EXPECT_TRUE(hidden && hidden->isHidden()) << (hidden ? hidden->objectName().toStdString() : "missing");
}

TEST(MainWindowConstruction, PanelChromeWidgetsAndTexts)
{
    MainWindow window;
    // findChild() goes by object name through the whole child tree, so renaming one of these
    // widgets breaks the test even if the window looks the same.
    for (const char* name :
         {"settingsHeaderTitle", "settingsTabHeader", "pushButton_clip_select", "pushButton_clip_select_all",
          "pushButton_clip_done", "label_import_selection_count", "toolButton_queue_expand_all",
          "clipsFooterContainer", "clipsFooterSeparator", "label_current_clip", "pushButton_render_selected_import"})
        EXPECT_NE(window.findChild<QWidget*>(name), nullptr) << name;
    // Layouts are QObjects too and can be found by object name, but not through a QWidget lookup,
    // hence the separate line.
    EXPECT_NE(window.findChild<QHBoxLayout*>("importActionRow"), nullptr);

    MainWindowUI& ui = Access::ui(window);
    // The member is called reset, but its caption and tooltip are about applying the settings to
    // all clips. Resetting is one of the header tool buttons checked further down.
    EXPECT_EQ(ui.pushButton_reset->text(), "Apply to all");
    EXPECT_EQ(ui.pushButton_reset->toolTip(), "Apply the current settings to all clips");
    EXPECT_TRUE(ui.pushButton_reset->icon().isNull());
    // The refresh puts an em space in front of the workflow captions.
    EXPECT_EQ(ui.pushButton_delete_import->text().trimmed(), "Remove");
    // Compared without trimming, unlike the Remove caption, so this button must not get the
    // leading em space.
    EXPECT_EQ(ui.pushButton_import->text(), "Import");
    EXPECT_GE(ui.horizontalLayout_import_header->indexOf(ui.pushButton_import), 0);
    auto* render = window.findChild<QPushButton*>("pushButton_render_selected_import");
    ASSERT_NE(render, nullptr);
    // Compared untrimmed, so exactly one em space must precede the caption. The escape has to
    // reach fromUtf8() as UTF-8 bytes for the texts to match.
    EXPECT_EQ(render->text(), QString::fromUtf8("\u2003Render Selected"));
    EXPECT_FALSE(render->isEnabled());
    // The test never shows the window, so isVisible() would not tell these buttons apart.
    // isHidden() reads each widget's own state, whatever its parents do: select is offered, while
    // select all and done wait.
    EXPECT_TRUE(window.findChild<QWidget*>("pushButton_clip_select_all")->isHidden());
    EXPECT_TRUE(window.findChild<QWidget*>("pushButton_clip_done")->isHidden());
    EXPECT_FALSE(window.findChild<QWidget*>("pushButton_clip_select")->isHidden());
    EXPECT_TRUE(ui.checkBox_import_all->isHidden());

    const QStringList tips = {"Save current settings as preset", "Open saved presets", "Reset current settings"};
    QStringList found;
    // The tooltips are gathered in child order and compared as a whole list afterwards, which
    // fixes the number of tool buttons and their order as well as their texts.
    for (QToolButton* b : window.findChild<QWidget*>("settingsTabHeader")->findChildren<QToolButton*>()) {
        found << b->toolTip();
        EXPECT_EQ(b->size(), QSize(34, 28));
        // A dynamic property that was never set reads as an invalid QVariant, and toBool() turns
        // that into false, so this fails for a button without the mark.
        EXPECT_TRUE(b->property("settingsHeaderAction").toBool());
    }
    EXPECT_EQ(found, tips);
    // The element type is spelled out because the pointers are of different widget classes and the
    // list could not be deduced from them.
    for (QWidget* hidden : std::initializer_list<QWidget*>{ui.comboBox_export_format_main, ui.pushButton_addtoqueue,
                                                           ui.pushButton_exportone, ui.label_export_section})
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
}

TEST(MainWindowConstruction, LabelColumnHasOneWidthPerGroupAndRowHeight24)
{
    MainWindow window;
    MainWindowUI& ui = Access::ui(window);
    // Each group is a label column of its own. A label added to a column belongs in its list here,
    // otherwise its width goes unchecked.
    const QList<QLabel*> groupA = {ui.label_Exposure,   ui.label_Lightness, ui.label_WB,
                                   ui.label_Tint,       ui.label_Contrast,  ui.label_Saturation,
                                   ui.label_FPS,        ui.label_frame_resolution, ui.label_frame_fit_rule};
    const QList<QLabel*> groupB = {ui.label_AnamorphicDirection, ui.label_AnamorphicFactor};
    const QList<QLabel*> groupC = {ui.label_export_format_main, ui.label_export_resolution_main};
    for (const QList<QLabel*>& group : {groupA, groupB, groupC}) {
        const int width = group.first()->minimumWidth();
        // The width must exceed the 2 px margin used below; otherwise the column would hold no
        // text at all.
        EXPECT_GT(width, 2);
        for (QLabel* label : group) {
            // Minimum and maximum are checked separately because a fixed width needs both. With
            // only the minimum equal, a layout could still widen one label and break the column.
            EXPECT_EQ(label->minimumWidth(), width) << label->objectName().toStdString();
            EXPECT_EQ(label->maximumWidth(), width) << label->objectName().toStdString();
            EXPECT_EQ(label->minimumHeight(), 24) << label->objectName().toStdString();
            EXPECT_EQ(label->maximumHeight(), 24) << label->objectName().toStdString();
            // The export labels are measured again in the first one's font
            // once the export selectors are set up.
            const int margin = group == groupC ? 1 : 2;
            // Every text is measured in the first label's font, not in its own, so the widest
            // caption of the group decides. A caption 70 px wide needs a column of at least 72, or
            // 71 in the export group.
            EXPECT_GE(width, group.first()->fontMetrics().horizontalAdvance(label->text()) + margin)
                << label->objectName().toStdString();
        }
    }
    // The anamorphic labels have their own, wider column, so merging the two groups into one
    // measurement would fail here.
    EXPECT_GT(groupB.first()->minimumWidth(), groupA.first()->minimumWidth());
    EXPECT_EQ(ui.label_export_format_main->text(), "Export as");
    EXPECT_EQ(ui.lineEdit_Exposure->size(), QSize(64, 28));
    // The FPS choice sits in its fixed-size group, without width limits.
    EXPECT_EQ(ui.comboBox_FPS->minimumWidth(), 0);
    // QWIDGETSIZE_MAX is Qt's default maximum, meaning no limit was set.
    EXPECT_EQ(ui.comboBox_FPS->maximumWidth(), QWIDGETSIZE_MAX);
    EXPECT_GE(ui.comboBox_frame_resolution->minimumWidth(), 190);
    EXPECT_TRUE(ui.comboBox_frame_resolution->property("usePopupFullLabels").toBool());
    EXPECT_TRUE(ui.pushButton_reset->property("rightPanelInsetApplied").toBool());
}

TEST(MainWindowConstruction, HeaderAndFooterColoursFollowTheAppearance)
{
    // In dark mode the header and the footer share one colour, while in light mode they differ, so
    // the light row is the one that notices the two being swapped.
    const struct {
        const char* mode;
        const char* header;
        const char* footer;
        const char* page;
    } cases[] = {
        {"light", "#525A63", "#717A84", "#F4F5F7"},
        {"dark", "#8A929A", "#8A929A", "#252526"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Declared before the window: construction then sees the mode, and since locals are
        // destroyed in reverse order, the window is gone before the mode returns to light.
        AppearanceScope appearance(c.mode);
        MainWindow window;
        EXPECT_EQ(Access::darkAppearance(window), QString(c.mode) == "dark");
        const QString header = Access::ui(window).label_import_name->styleSheet();
        const QString footer = window.findChild<QLabel*>("label_current_clip")->styleSheet();
        // A case-sensitive substring search in the style sheet text: the same colour written as
        // #525a63 would not be found.
        EXPECT_TRUE(header.contains(c.header)) << header.toStdString();
        EXPECT_TRUE(footer.contains(c.footer)) << footer.toStdString();
        EXPECT_TRUE(Access::ui(window).tab_import->styleSheet().contains(c.page));
        // The window colour is not the page colour: in dark mode the window is 30, 30, 30, while
        // the page's #252526 is 37, 37, 38 and so slightly lighter.
        EXPECT_EQ(window.palette().color(QPalette::Window),
                  QString(c.mode) == "dark" ? QColor(30, 30, 30) : QColor(255, 255, 255));
    }
}

TEST(MainWindowConstruction, ContinuousRenderFromTheEnvironment)
{
    // A null value stands for an unset variable, which leaves the switch on. Among the set values
    // the numbers other than 0 turn it on, while 0 and the texts that are not numbers turn it off,
    // even "yes please".
    const struct {
        const char* value;
        bool on;
    } cases[] = {{nullptr, true}, {"1", true}, {"2", true}, {"0", false}, {"off", false}, {"yes please", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // The variable has to be in place before the window is built and is put there anew for
        // each case, so every window starts from its own row's value.
        korvane::test::SwitchScope env({{"KORVANE_CONTINUOUS_RENDER", c.value}});
        MainWindow window;
        EXPECT_EQ(Access::continuousRender(window), c.on);
    }
}

TEST(MainWindowConstruction, AltF4ClosesTheWindow)
{
    MainWindow window;
    window.show();
    // Key input needs a window that is on screen and active. Both waits are assertions, so a
    // display that gives neither fails here and not at the key press.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // No window manager: the window is activated by hand.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F4, Qt::AltModifier);
    // qWaitFor() keeps processing events until the window is hidden or 3000 ms have passed, so the
    // close may also arrive through a queued event.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 3000));
}

TEST(MainWindowConstruction, TeardownReturnsAtOnceAndWritesTheClipList)
{
    // Held by pointer so that the teardown can be triggered and timed inside the test, not at the
    // end of the scope.
    auto window = std::make_unique<MainWindow>();
    FileInstanceManager* files = Access::files(*window);
    ASSERT_NE(files, nullptr);
    // The path is built while the window is alive; after the reset the manager pointer must not be
    // used any more.
    const std::filesystem::path stored = std::filesystem::path(files->configFolder()) / "file_instances_v2.json";
    // A file left by an earlier run would satisfy the last check. With it removed first, only the
    // teardown can have written it. remove() does not throw when there is no such file.
    std::filesystem::remove(stored);
    QElapsedTimer clock;
    clock.start();
    window.reset();
    // Milliseconds, covering the destruction alone because the clock starts right before the
    // reset.
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(std::filesystem::exists(stored)) << stored;
}

} // namespace
