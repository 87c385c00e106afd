// The main window's form on a bare QMainWindow: window settings, tabs, the
// kinds and limits of its inputs, start values and hidden widgets, and the
// by-name binding of on_<object>_<signal> slots.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>

#include "app/ui/mainwindow/MainWindowUI.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/StyledSplitter.h"

namespace {

// A window with two by-name slots, to see the form bind them.
class BoundWindow : public QMainWindow {
    Q_OBJECT
public:
    // Both counters go up only in the slots below, and nothing calls those directly, so a count
    // above zero shows that the form made the connection.
    int importClicks = 0;
    int fpsChanges = 0;
private slots:
    void on_pushButton_import_clicked() { ++importClicks; }
    // The int parameter is part of the match: Qt binds by object name, signal name and argument
    // types, so renaming the box or changing the signature drops the connection without a compile
    // error.
    void on_comboBox_FPS_currentIndexChanged(int) { ++fpsChanges; }
};

TEST(MainWindowForm, NamesOnlyAnUnnamedWindowAndSetsItsSizes)
{
    QMainWindow unnamed;
    MainWindowUI form;
    form.setupUi(&unnamed);
    EXPECT_EQ(unnamed.objectName(), "MainWindowUI");
    EXPECT_EQ(unnamed.size(), QSize(1280, 720));
    EXPECT_EQ(unnamed.minimumSize(), QSize(1024, 720));
    // 16777215 is Qt's default maximum widget size, so the form sets no upper limit.
    EXPECT_EQ(unnamed.maximumSize(), QSize(16777215, 16777215));
    EXPECT_EQ(unnamed.centralWidget(), form.mainContainer);
    EXPECT_EQ(unnamed.windowTitle(), "KORVANE Ruro");

    QMainWindow named;
    // The name must be set before setupUi, which fills in its own name only when it finds none.
    named.setObjectName("KeepMe");
    MainWindowUI other;
    other.setupUi(&named);
    EXPECT_EQ(named.objectName(), "KeepMe");
}

TEST(MainWindowForm, TabsPanesAndTheirFirstPages)
{
    QMainWindow window;
    MainWindowUI form;
    form.setupUi(&window);
    // An assertion rather than an expectation, as the lines below read pages by index.
    ASSERT_EQ(form.tabWidget->count(), 2);
    EXPECT_EQ(form.tabWidget->tabText(0), "Clips");
    EXPECT_EQ(form.tabWidget->tabText(1), "Export Queue");
    EXPECT_EQ(form.tabWidget->currentIndex(), 0);
    EXPECT_EQ(form.tabWidget->widget(0), form.tab_import);
    EXPECT_EQ(form.tabWidget->minimumWidth(), 251);
    ASSERT_EQ(form.tabWidget_2->count(), 1);
    EXPECT_EQ(form.tabWidget_2->tabText(0), "");
    EXPECT_EQ(form.tabWidget_2->currentIndex(), 0);
    EXPECT_EQ(form.tabWidget_2->minimumWidth(), 280);

    ASSERT_EQ(form.splitter_left_center->count(), 2);
    EXPECT_EQ(form.splitter_left_center->widget(0), form.tabWidget);
    EXPECT_EQ(form.splitter_left_center->widget(1), form.centerFrame);
    // Index 1 puts the right panel beside the splitter as a second item of the outer layout, not
    // as a third pane inside it.
    EXPECT_EQ(form.horizontalLayout_9->indexOf(form.rightPanelFrame), 1);
    EXPECT_EQ(form.settingsScroll->widget(), form.settingsScrollContent);
    EXPECT_EQ(window.findChild<QWidget*>("splitter_left_center"), form.splitter_left_center);
    // A QWidget takes only one layout and Qt refuses a second, so a layout set by the form would
    // block the later one.
    EXPECT_EQ(form.tab->layout(), nullptr) << "the settings page gets its layout later";
}

TEST(MainWindowForm, ValueBoxKindsFollowTheirValuesNotTheirNames)
{
    QMainWindow window;
    MainWindowUI form;
    form.setupUi(&window);
    // findChild matches type as well as name and returns null when either differs, so a lineEdit_
    // name passes only if the widget really is a spin box.
    for (const char* name : {"lineEdit_Exposure", "lineEdit_Tint"})
        EXPECT_NE(window.findChild<QDoubleSpinBox*>(name), nullptr) << name;
    for (const char* name : {"lineEdit_Lightness", "lineEdit_WB", "lineEdit_Contrast", "lineEdit_Saturation"}) {
        EXPECT_NE(window.findChild<QSpinBox*>(name), nullptr) << name;
        EXPECT_EQ(window.findChild<QDoubleSpinBox*>(name), nullptr) << name;
    }
    for (QSlider* slider : {form.horizontalSlider_Exposure, form.horizontalSlider_Lightness, form.horizontalSlider_WB,
                            form.horizontalSlider_Tint, form.horizontalSlider_Contrast,
                            form.horizontalSlider_Saturation}) {
        EXPECT_EQ(slider->maximumSize(), QSize(105, 20)) << slider->objectName().toStdString();
        EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    }
    // Equal minimum and maximum heights fix the box at 28, while its width may run from 51 to 61.
    EXPECT_EQ(form.lineEdit_WB->minimumSize(), QSize(51, 28));
    EXPECT_EQ(form.lineEdit_WB->maximumSize(), QSize(61, 28));
}

TEST(MainWindowForm, BadPixelBlockStartsAtItsDefaultsWhileHidden)
{
    QMainWindow window;
    MainWindowUI form;
    form.setupUi(&window);
    // The window is never shown, so isVisible() would be false for every child; isHidden() is true
    // for a child only when it was hidden explicitly.
    EXPECT_TRUE(form.frame_BadPixelSettings->isHidden());
    EXPECT_TRUE(form.checkBox_BadPixelHot->isChecked());
    EXPECT_TRUE(form.checkBox_BadPixelDead->isChecked());
    for (QAbstractSlider* s : {static_cast<QAbstractSlider*>(form.horizontalSlider_BadPixelThreshold)}) {
        EXPECT_EQ(s->minimum(), 20);
        EXPECT_EQ(s->maximum(), 200);
        EXPECT_EQ(s->singleStep(), 2);
        EXPECT_EQ(s->value(), 100);
    }
    // Same range and step as the slider, so a value of either one fits the other without clamping.
    EXPECT_EQ(form.spinBox_BadPixelThreshold->minimum(), 20);
    EXPECT_EQ(form.spinBox_BadPixelThreshold->maximum(), 200);
    EXPECT_EQ(form.spinBox_BadPixelThreshold->singleStep(), 2);
    EXPECT_EQ(form.spinBox_BadPixelThreshold->value(), 100);
}

TEST(MainWindowForm, HiddenWidgetsTransportLimitsAndTexts)
{
    QMainWindow window;
    MainWindowUI form;
    form.setupUi(&window);
    for (QWidget* w : {static_cast<QWidget*>(form.label_frame), static_cast<QWidget*>(form.widget_custom_frame_resolution),
                       static_cast<QWidget*>(form.line_export_section)})
        EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();

    // This button is capped in both directions; the six below are capped in width only.
    EXPECT_EQ(form.pushButton_to1->maximumSize(), QSize(33, 33));
    for (QPushButton* b : {form.pushButton_is1, form.pushButton_back1, form.pushButton_playpause,
                           form.pushButton_forward1, form.pushButton_is2, form.pushButton_to2}) {
        EXPECT_EQ(b->maximumSize(), QSize(33, 16777215)) << b->objectName().toStdString();
        EXPECT_TRUE(b->text().isEmpty());
        EXPECT_EQ(b->iconSize(), QSize(32, 32));
    }
    EXPECT_EQ(form.pushButton_false_color->size(), QSize(116, 28));
    EXPECT_TRUE(form.pushButton_false_color->isCheckable());
    EXPECT_EQ(form.pushButton_false_color->text(), "  False Color");
    EXPECT_EQ(form.pushButton_false_color->toolTip(), "Toggle false color exposure assist (F9)");
    // In a UTF-8 build the escape becomes two bytes, which fromUtf8 turns back into the single
    // multiplication sign.
    EXPECT_EQ(form.label_frame_resolution_times->text(), QString::fromUtf8("\u00d7"));
    EXPECT_EQ(form.label_Tint->text(), "CC");
    EXPECT_EQ(form.pushButton_exportall->text(), "Export all");
    EXPECT_EQ(form.pushButton_import->height(), 33);

    // Overwritten first, since setupUi has already put "Import" there and the check below would
    // otherwise pass even if retranslateUi did nothing.
    form.pushButton_import->setText("changed");
    form.retranslateUi(&window);
    EXPECT_EQ(form.pushButton_import->text(), "Import");
}

TEST(MainWindowForm, BindsTheWindowsSlotsByObjectName)
{
    BoundWindow window;
    MainWindowUI form;
    form.setupUi(&window);
    form.pushButton_import->click();
    // click() emits synchronously, so no event loop is needed; exactly 1 also rules out a slot
    // connected twice.
    EXPECT_EQ(window.importClicks, 1);
    form.comboBox_FPS->addItems({"24 FPS", "25 FPS"});
    form.comboBox_FPS->setCurrentIndex(1);
    // A lower bound, because filling an empty box already moves its index from -1 to 0 and emits,
    // before the change to 1 emits again.
    EXPECT_GE(window.fpsChanges, 1);
}

} // namespace

#include "main_window_form_uitest.moc"
