// The playback panel under the preview and the output controls: widgets,
// items and ranges, the playback-mode button, the wiring of shortcuts and
// lists, and the filter of the saved clip list before its restore.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>

#include "MainWindowTestAccess.h"
#include "app/ui/widgets/TimeRangeBar.h"
#include "support/LogCheck.h"

using Access = MainWindowTestAccess;
using korvane::test::LogCheck;

namespace {

// Reads the items' values in list order. toInt() turns a missing value into 0, so a 0 in the
// result can also mean an item without a value.
QList<int> itemData(QComboBox* combo)
{
    QList<int> data;
    for (int i = 0; i < combo->count(); ++i)
        data << combo->itemData(i).toInt();
    return data;
}

// Looks widgets up by object name, which is how they are found from outside the class. The window
// is never shown, so the checks use isHidden(), the widget's own flag, and not isVisible().
TEST(MainWindowPlaybackPanel, PanelWidgetsAndTheirPlaces)
{
    auto window = mwtest::freshWindow();
    auto* panel = window->findChild<QWidget*>(QStringLiteral("playbackControlPanel"));
    ASSERT_NE(panel, nullptr);
    // A plain QWidget draws the background of a style sheet only with this attribute set.
    EXPECT_TRUE(panel->testAttribute(Qt::WA_StyledBackground));
    auto* info = window->findChild<QLabel*>(QStringLiteral("timeRangeInfoLabel"));
    ASSERT_NE(info, nullptr);
    // The named label is the form's own label_frame, placed in the new header, and not a second
    // label that would have to be kept in step.
    EXPECT_EQ(info, Access::ui(*window).label_frame);
    EXPECT_EQ(info->parentWidget()->objectName(), "timeRangeHeader");
    EXPECT_EQ(info->alignment(), Qt::AlignRight);
    EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("buttonContainer")), nullptr);
    auto* fpsGroup = window->findChild<QWidget*>(QStringLiteral("fpsControlGroup"));
    ASSERT_NE(fpsGroup, nullptr);
    // Equal minimum and maximum sizes fix the group at 118 x 28, whatever the layout around it
    // does.
    EXPECT_EQ(fpsGroup->minimumSize(), QSize(118, 28));
    EXPECT_EQ(fpsGroup->maximumSize(), QSize(118, 28));
    EXPECT_EQ(Access::ui(*window).comboBox_FPS->parentWidget(), fpsGroup);
    auto* notice = window->findChild<QWidget*>(QStringLiteral("speedSamplingNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isHidden());
    QWidget* container = Access::glContainer(*window);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->objectName(), "glContainer");
    EXPECT_TRUE(container->isHidden());
    auto* bar = window->findChild<TimeRangeBar*>(QStringLiteral("timeRangeBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->height() > 0 ? bar->maximumHeight() : 48, 48);

    // The transport buttons are in the panel, 44 x 40.
    QPushButton* play = Access::ui(*window).pushButton_playpause;
    // isAncestorOf() accepts any depth, so the button may sit in a container within the panel.
    EXPECT_TRUE(panel->isAncestorOf(play));
    EXPECT_EQ(play->minimumSize(), QSize(44, 40));
    EXPECT_TRUE(play->isFlat());
    QPushButton* reverse = Access::reverseButton(*window);
    ASSERT_NE(reverse, nullptr);
    EXPECT_EQ(reverse->objectName(), "pushButton_reverseClip");
    EXPECT_TRUE(reverse->isCheckable());
    EXPECT_TRUE(reverse->text().isEmpty());
    EXPECT_EQ(reverse->minimumSize(), QSize(44, 36));
    EXPECT_EQ(Access::playbackModeButton(*window)->objectName(), "pushButton_playbackMode");
    // The form's slider still exists, so code that refers to it keeps working, but it must not
    // show.
    EXPECT_TRUE(Access::ui(*window).horizontalSlider->isHidden());
}

TEST(MainWindowPlaybackPanel, ChoiceItemsRangesAndStartValues)
{
    auto window = mwtest::freshWindow();
    MainWindowUI& ui = Access::ui(*window);
    EXPECT_EQ(mwtest::comboTexts(ui.comboBox_FPS),
              (QStringList{"24 FPS", "25 FPS", "30 FPS", "50 FPS", "60 FPS", "100 FPS", "120 FPS"}));
    EXPECT_EQ(mwtest::comboTexts(ui.comboBox_AnamorphicDirection), (QStringList{"Off", "Vertical", "Horizontal"}));
    // The values are what the rest of the window works with: 0 is Off, 1 Vertical and 2
    // Horizontal. Changing the order of the items is harmless only if each one keeps its value.
    EXPECT_EQ(itemData(ui.comboBox_AnamorphicDirection), (QList<int>{0, 1, 2}));
    EXPECT_EQ(mwtest::comboTexts(ui.comboBox_frame_fit_rule), (QStringList{"Fit", "Fill", "Crop"}));
    EXPECT_EQ(itemData(ui.comboBox_frame_fit_rule), (QList<int>{0, 1, 2}));
    QComboBox* mode = Access::playbackModeCombo(*window);
    EXPECT_EQ(mwtest::comboTexts(mode), (QStringList{"Single", "Loop Clip", "List Loop"}));
    // The values do not follow the position: "Loop Clip" is 2 and "List Loop" is 1. Code that used
    // the index as the mode would swap the two.
    EXPECT_EQ(itemData(mode), (QList<int>{0, 2, 1}));
    // The combo box holds the mode but is not shown; the user changes it through the mode button.
    EXPECT_TRUE(mode->isHidden());

    // Sliders hold whole numbers only, so their ranges are in slider steps and not always in the
    // unit shown next to them. White balance starts at 65 here while its number field reads 6500,
    // a factor of 100.
    const struct {
        QSlider* slider;
        int minimum;
        int maximum;
        int value;
    } sliders[] = {
        {ui.horizontalSlider_Exposure, -100, 240, 0}, {ui.horizontalSlider_Lightness, -100, 100, 0},
        {ui.horizontalSlider_WB, 20, 110, 65},        {ui.horizontalSlider_Tint, -160, 160, 0},
        {ui.horizontalSlider_Contrast, -100, 100, 0}, {ui.horizontalSlider_Saturation, -100, 100, 0},
    };
    for (const auto& s : sliders) {
        SCOPED_TRACE(s.slider->objectName().toStdString());
        EXPECT_EQ(s.slider->minimum(), s.minimum);
        EXPECT_EQ(s.slider->maximum(), s.maximum);
        EXPECT_EQ(s.slider->value(), s.value);
    }
    EXPECT_EQ(ui.lineEdit_WB->value(), 6500);
    // The ranges also bound what a clip's record can put into these fields, because a spin box
    // limits any value it is given. A step of 2 from an even minimum keeps the height even when it
    // is changed by the arrows.
    EXPECT_EQ(ui.spinBox_frame_width->minimum(), 1280);
    EXPECT_EQ(ui.spinBox_frame_width->maximum(), 4608);
    EXPECT_EQ(ui.spinBox_frame_height->minimum(), 720);
    EXPECT_EQ(ui.spinBox_frame_height->maximum(), 3072);
    EXPECT_EQ(ui.spinBox_frame_height->singleStep(), 2);

    QDoubleSpinBox* speed = Access::speedSpinBox(*window);
    EXPECT_EQ(speed->objectName(), "playbackSpeedSpinBox");
    // The speed starts at its minimum of 1.0, so it can only be raised: slower than normal cannot
    // be entered.
    EXPECT_DOUBLE_EQ(speed->minimum(), 1.0);
    EXPECT_DOUBLE_EQ(speed->maximum(), 16.0);
    EXPECT_EQ(speed->decimals(), 1);
    EXPECT_DOUBLE_EQ(speed->singleStep(), 0.1);
    EXPECT_EQ(speed->suffix(), "x");
    EXPECT_DOUBLE_EQ(speed->value(), 1.0);
    EXPECT_EQ(Access::speedToggle(*window)->objectName(), "playbackSpeedToggle");
    EXPECT_FALSE(Access::speedToggle(*window)->isChecked());
    EXPECT_TRUE(ui.frame_BadPixelSettings->isHidden());
}

// Three clicks must visit each mode once and end where they began, with the combo box and the
// snapshot following the button.
TEST(MainWindowPlaybackPanel, ModeButtonStepsThroughTheModesAndBack)
{
    auto window = mwtest::freshWindow();
    QPushButton* button = Access::playbackModeButton(*window);
    QComboBox* combo = Access::playbackModeCombo(*window);
    EXPECT_EQ(combo->currentText(), "Single");
    // Without an open clip the refresh disables it.
    button->setEnabled(true);
    QList<int> modes;
    for (int i = 0; i < 3; ++i) {
        button->click();
        modes << Access::playbackMode(*window);
    }
    // The button follows the order of the items, Single, Loop Clip, List Loop, and therefore not
    // the order of the numbers.
    EXPECT_EQ(modes, (QList<int>{2, 1, 0}));
    EXPECT_EQ(combo->currentText(), "Single");
    EXPECT_EQ(Access::snapshot(*window).playbackMode, 0);
}

TEST(MainWindowPlaybackPanel, RangeLabelText)
{
    auto window = mwtest::freshWindow();
    // The arguments are range start, current frame, range end and total. Four different numbers
    // make sure that a swapped pair would show in the text.
    EXPECT_EQ(Access::rangeLabel(*window, 3, 5, 9, 10), QStringLiteral("[3, 9] \u2022 Current 5 - Total 10"));
}

// The manager's own load already skips most such entries; the window's
// filter drops what the loaded list still holds.
TEST(MainWindowPlaybackPanel, SavedListOfUnsupportedFilesIsFilteredAndSavedOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto window = mwtest::freshWindow();
    FileInstanceManager* files = Access::files(*window);
    // Real clips are added first, and their records are then pointed at text files. That puts
    // entries into the list whose files are of an unsupported type, without adding them as such.
    for (int i = 0; i < 2; ++i) {
        const QString clip = mwtest::writeClip(QDir(dir.path()), QStringLiteral("c%1.krvc").arg(i));
        std::string error;
        ASSERT_GE(files->addFile(clip.toStdString(), error), 0) << error;
        files->fileAt(i)->filePath =
            mwtest::writeBytes(QDir(dir.path()), QStringLiteral("other%1.txt").arg(i), 16).toStdString();
    }
    // Created after the clips are added, because the count of saves below is meant for the filter
    // alone.
    LogCheck log;
    // The result is 0 although two entries are dropped, so it is not the number of dropped
    // entries.
    EXPECT_EQ(Access::dropUnsupportedSavedEntries(*window), 0);
    int filtered = 0;
    int saves = 0;
    for (const std::string& l : log.lines()) {
        // Each comparison adds 0 or 1, which makes the two sums the number of matching log lines.
        filtered += l.find("[ImportProgress] Filtering unsupported restored file: ") != std::string::npos;
        saves += l.find("[FileManager] Saving file instances") != std::string::npos;
    }
    EXPECT_EQ(filtered, 2);
    // Two entries go but the list is written once, after the filtering and not for each entry.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(files->fileCount(), 0);
    MainWindowUI& ui = Access::ui(*window);
    // The controls must follow the emptied list: a count of 0/0, and the box for all clips both
    // disabled and hidden.
    EXPECT_EQ(ui.label_import_name->text(), "0/0");
    EXPECT_FALSE(ui.checkBox_import_all->isEnabled());
    EXPECT_TRUE(ui.checkBox_import_all->isHidden());
}

TEST(MainWindowPlaybackPanel, ShortcutAutoRepeatAndNoItemClickedConnections)
{
    auto window = mwtest::freshWindow();
    QMap<QString, bool> repeat;
    // Only shortcuts that belong directly to the window are collected; those of its child widgets
    // would mix in keys with another meaning. The key's text is the map key.
    for (QShortcut* s : window->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly))
        repeat[s->key().toString()] = s->autoRepeat();
    // Only the two arrow keys repeat while held. The others act once per press, so that holding a
    // key does not set off its action again and again.
    const struct {
        const char* key;
        bool autoRepeat;
    } cases[] = {{"Space", false}, {"Left", true},   {"Right", true},     {"R", false},
                 {"F", false},     {"F9", false},    {"Ctrl+M", false},   {"Alt+Space", false},
                 {"F11", false},   {"Esc", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Has to come before the comparison: value() gives false for an absent key, which would
        // pass as "no repeat" for a shortcut that does not exist.
        ASSERT_TRUE(repeat.contains(QString::fromLatin1(c.key)));
        EXPECT_EQ(repeat.value(QString::fromLatin1(c.key)), c.autoRepeat);
    }
    // Qt connects slots named on_<object>_<signal> by itself when a form is set up. disconnect()
    // returns false if it finds no such connection, so it serves here as the test for one; a
    // connection left over would mean a second reaction to each click.
    MainWindowUI& ui = Access::ui(*window);
    // Nothing left to undo: the form's by-name connections are gone.
    EXPECT_FALSE(QObject::disconnect(ui.listWidget_import, SIGNAL(itemClicked(QListWidgetItem*)), window.get(),
                                     SLOT(on_listWidget_import_itemClicked(QListWidgetItem*))));
    EXPECT_FALSE(QObject::disconnect(ui.listWidget_queue, SIGNAL(itemClicked(QListWidgetItem*)), window.get(),
                                     SLOT(on_listWidget_queue_itemClicked(QListWidgetItem*))));
}

} // namespace
