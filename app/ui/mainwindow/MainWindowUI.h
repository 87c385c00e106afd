/*
 * Gives the main window typed, named access to its widgets, layouts and spacers, so its code need
 * not look them up at run time. The pointers start null and setupUi is the entry point that builds
 * the tree, so it has to run before other code dereferences them. Afterwards the window reaches
 * them through its ui member, for instance to measure the settings rows, tell which left tab is in
 * front and set the width limits of the three columns. Those columns compete for one splitter
 * width, so a change to the minimum of one alters what is left for the others.
 */
#pragma once
// The static widget tree of the main window: fixed object names, sizes, size
// policies and start values, its texts, and the by-name binding of the
// window's on_<object>_<signal> slots. GUI thread only.
//
// A plain structure held by value in the window. Its pointers do not own:
// widgets belong to their parents, layouts to the widget or layout holding
// them, spacer items to their layout.

class QCheckBox;
// Forward declarations are enough for pointer members and keep the widget headers out of files
// that include this one. Code that calls into a member, or casts one to QWidget*, must include the
// full class itself, because the inheritance is not visible from here.
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMainWindow;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpacerItem;
class QSpinBox;
class QVBoxLayout;
class QWidget;

namespace korvane::app::ui {
class ExpandingTabWidget;
class PreservingListWidget;
class StyledSplitter;
} // namespace korvane::app::ui

// These are raw pointers, not QPointer, so a member does not return to null when Qt deletes its
// widget. A null check therefore tells whether a member was set, not whether its widget still
// exists. Copying the structure copies addresses only, and both copies then refer to the same
// widgets.
struct MainWindowUI {
    // Top level.
    QWidget* mainContainer = nullptr;
    QHBoxLayout* horizontalLayout_9 = nullptr;
    korvane::app::ui::StyledSplitter* splitter_left_center = nullptr;

    // Left panel: clips and export queue.
    korvane::app::ui::ExpandingTabWidget* tabWidget = nullptr;
    // Compared by address with the current page of tabWidget to decide whether the import list's
    // selection mode may widen the left pane. Replacing the page without updating this pointer
    // would make that test fail silently.
    QWidget* tab_import = nullptr;
    QVBoxLayout* verticalLayout_9 = nullptr;
    // Its size hint sets the left pane's minimum width in import selection mode, with a floor of
    // 360 pixels. A wider item in this row can therefore push the pane wider.
    QHBoxLayout* horizontalLayout_import_header = nullptr;
    QCheckBox* checkBox_import_all = nullptr;
    QLabel* label_import_name = nullptr;
    korvane::app::ui::PreservingListWidget* listWidget_import = nullptr;
    QPushButton* pushButton_delete_import = nullptr;
    QPushButton* pushButton_import = nullptr;
    // The queue counterpart of tab_import in the same address comparison. On this page the needed
    // width comes from the queue panel, not from horizontalLayout_queue_header.
    QWidget* tab_queue = nullptr;
    QVBoxLayout* verticalLayout_8 = nullptr;
    QHBoxLayout* horizontalLayout_queue_header = nullptr;
    QCheckBox* checkBox_queue_all = nullptr;
    QLabel* label_queue_name = nullptr;
    korvane::app::ui::PreservingListWidget* listWidget_queue = nullptr;
    QPushButton* pushButton_delete_queue = nullptr;
    QPushButton* pushButton_exportall = nullptr;

    // Centre: video area and the controls under it.
    QFrame* centerFrame = nullptr;
    QVBoxLayout* verticalLayout_11 = nullptr;
    QLabel* label_video = nullptr;
    QFrame* line_video_separator = nullptr;
    QFrame* controlsFrame = nullptr;
    QVBoxLayout* verticalLayout_7 = nullptr;
    // A QSpacerItem is not a QObject: it has no object name or parent, and findChild cannot find
    // it. This pointer is the direct way to reach it, and it dangles once the owning layout is
    // destroyed.
    QSpacerItem* verticalSpacer_controlsTop = nullptr;
    QFrame* viewerToolsFrame = nullptr;
    QHBoxLayout* horizontalLayout_exposure_assist = nullptr;
    QLabel* label_viewer_tools = nullptr;
    QSpacerItem* horizontalSpacer_viewerTools = nullptr;
    QPushButton* pushButton_false_color = nullptr;
    QGridLayout* gridLayout_headerMeta = nullptr;
    QLabel* label_filename = nullptr;
    QLabel* label_clip_version = nullptr;
    QLabel* label_frame = nullptr;
    QLabel* label_metadata = nullptr;
    QVBoxLayout* verticalLayout_6 = nullptr;
    QVBoxLayout* verticalLayout_5 = nullptr;
    QSlider* horizontalSlider = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QSpacerItem* horizontalSpacer_transportLeft = nullptr;
    QPushButton* pushButton_to1 = nullptr;
    QPushButton* pushButton_is1 = nullptr;
    QPushButton* pushButton_back1 = nullptr;
    QPushButton* pushButton_playpause = nullptr;
    QPushButton* pushButton_forward1 = nullptr;
    QPushButton* pushButton_is2 = nullptr;
    QPushButton* pushButton_to2 = nullptr;
    QSpacerItem* horizontalSpacer_transportRight = nullptr;

    // Right panel: the settings tab.
    QFrame* rightPanelFrame = nullptr;
    QVBoxLayout* verticalLayout_14 = nullptr;
    // Gets the same minimum and maximum width as rightPanelFrame whenever the window is fitted.
    // Code that limits one of the two has to treat the other alike, or the narrower limit wins.
    korvane::app::ui::ExpandingTabWidget* tabWidget_2 = nullptr;
    QWidget* tab = nullptr;
    // Width calculations start here: they take the widget set on this scroll area, read its
    // minimum size hint and add the frame, the scroll bar and whatever surrounds the area.
    QScrollArea* settingsScroll = nullptr;
    QWidget* settingsScrollContent = nullptr;
    QVBoxLayout* verticalLayout_10 = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QSpacerItem* verticalSpacer_settingsEnd = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;

    QHBoxLayout* horizontalLayout_image_settings_header = nullptr;
    QLabel* label_image_settings_section = nullptr;
    QFrame* line_image_settings_section = nullptr;

    QHBoxLayout* horizontalLayout_3 = nullptr;
    QLabel* label_Exposure = nullptr;
    QSlider* horizontalSlider_Exposure = nullptr;
    // A spin box in spite of the lineEdit_ prefix, as in the rows below. Exposure and Tint use
    // fractional boxes, the other four integer ones. QSlider holds integers only, so a fractional
    // value cannot go to its slider unscaled without losing the fraction.
    QDoubleSpinBox* lineEdit_Exposure = nullptr;
    QHBoxLayout* horizontalLayout_lightness = nullptr;
    QLabel* label_Lightness = nullptr;
    QSlider* horizontalSlider_Lightness = nullptr;
    QSpinBox* lineEdit_Lightness = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QLabel* label_WB = nullptr;
    QSlider* horizontalSlider_WB = nullptr;
    QSpinBox* lineEdit_WB = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QLabel* label_Tint = nullptr;
    QSlider* horizontalSlider_Tint = nullptr;
    QDoubleSpinBox* lineEdit_Tint = nullptr;
    QHBoxLayout* horizontalLayout_contrast = nullptr;
    QLabel* label_Contrast = nullptr;
    QSlider* horizontalSlider_Contrast = nullptr;
    QSpinBox* lineEdit_Contrast = nullptr;
    QHBoxLayout* horizontalLayout_saturation = nullptr;
    QLabel* label_Saturation = nullptr;
    QSlider* horizontalSlider_Saturation = nullptr;
    QSpinBox* lineEdit_Saturation = nullptr;

    QFrame* frame_BadPixelSettings = nullptr;
    QVBoxLayout* verticalLayout_bad_pixel_settings = nullptr;
    QLabel* label_BadPixelTitle = nullptr;
    QHBoxLayout* horizontalLayout_bad_pixel_types = nullptr;
    QCheckBox* checkBox_BadPixelHot = nullptr;
    QCheckBox* checkBox_BadPixelDead = nullptr;
    QHBoxLayout* horizontalLayout_bad_pixel_threshold = nullptr;
    QLabel* label_BadPixelThreshold = nullptr;
    QSlider* horizontalSlider_BadPixelThreshold = nullptr;
    QSpinBox* spinBox_BadPixelThreshold = nullptr;

    QHBoxLayout* horizontalLayout_8 = nullptr;
    QLabel* label_FPS = nullptr;
    QComboBox* comboBox_FPS = nullptr;
    QFrame* line_frame_section = nullptr;
    QHBoxLayout* horizontalLayout_frame_info_header = nullptr;
    QLabel* label_frame_info_section = nullptr;
    QFrame* line_frame_info_section = nullptr;
    QHBoxLayout* horizontalLayout_frame_resolution = nullptr;
    QLabel* label_frame_resolution = nullptr;
    QComboBox* comboBox_frame_resolution = nullptr;
    // A QWidget can be hidden or disabled in one call, which a bare layout such as those of the
    // neighbouring rows does not offer.
    QWidget* widget_custom_frame_resolution = nullptr;
    QHBoxLayout* horizontalLayout_custom_frame_resolution = nullptr;
    QSpinBox* spinBox_frame_width = nullptr;
    QLabel* label_frame_resolution_times = nullptr;
    QSpinBox* spinBox_frame_height = nullptr;
    QHBoxLayout* horizontalLayout_frame_fit_rule = nullptr;
    QLabel* label_frame_fit_rule = nullptr;
    QComboBox* comboBox_frame_fit_rule = nullptr;
    QFrame* line_anamorphic_top_section = nullptr;
    QHBoxLayout* horizontalLayout_anamorphic_label = nullptr;
    QLabel* label_AnamorphicLens = nullptr;
    QFrame* line_anamorphic_section = nullptr;
    QHBoxLayout* horizontalLayout_anamorphic_direction = nullptr;
    QLabel* label_AnamorphicDirection = nullptr;
    QComboBox* comboBox_AnamorphicDirection = nullptr;
    QHBoxLayout* horizontalLayout_anamorphic_factor = nullptr;
    QLabel* label_AnamorphicFactor = nullptr;
    QComboBox* comboBox_AnamorphicFactor = nullptr;

    QHBoxLayout* horizontalLayout_playback_output_header = nullptr;
    QLabel* label_playback_output_section = nullptr;
    QFrame* line_playback_output_header = nullptr;
    QSpacerItem* verticalSpacer_reset = nullptr;
    QPushButton* pushButton_reset = nullptr;

    QFrame* line_export_section = nullptr;
    QHBoxLayout* horizontalLayout_export_header = nullptr;
    QLabel* label_export_section = nullptr;
    QFrame* line_export_header = nullptr;
    QHBoxLayout* horizontalLayout_format_selector = nullptr;
    QLabel* label_export_format_main = nullptr;
    QComboBox* comboBox_export_format_main = nullptr;
    QHBoxLayout* horizontalLayout_resolution_selector = nullptr;
    QLabel* label_export_resolution_main = nullptr;
    QComboBox* comboBox_export_resolution_main = nullptr;
    QPushButton* pushButton_addtoqueue = nullptr;
    QPushButton* pushButton_exportone = nullptr;

    // Binding slots by name compares object names as strings at run time. Renaming a member, an
    // object or a slot on its own still compiles, but the connection is then no longer made.
    void setupUi(QMainWindow* window);
    void retranslateUi(QMainWindow* window);

private:
    // The helpers take no parent or window argument, so they can reach the rest of the tree only
    // through the members. That makes their order matter: a pointer one of them builds on must
    // already be set.
    void setupLeftPanel();
    void setupCentre();
    void setupTransportRow();
    void setupRightPanel();
    void setupAdjustmentRows();
    void setupBadPixelBlock();
    void setupFramingRows();
    void setupExportSection();
};
