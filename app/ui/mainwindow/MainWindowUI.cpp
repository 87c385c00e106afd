// Builds the main window's static widget tree and sets its texts.
#include "app/ui/mainwindow/MainWindowUI.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

#include <type_traits>

#include "app/ui/widgets/ElidedLabel.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/NumberInput.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/StyledSplitter.h"

using korvane::app::ui::ExpandingTabWidget;
using korvane::app::ui::PreservingListWidget;
using korvane::app::ui::StyledSplitter;

namespace {

constexpr int kNoLimit = 16777215; // Qt's largest widget size

// Names the object and hands it back, so creating and naming fit in one expression. The names are
// more than labels: connectSlotsByName matches slots by them, and findChild and style sheets can
// look widgets up by them.
template <typename T>
T* named(T* object, const char* name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// A layout whose unnamed sides keep the style's margin (-1).
template <typename L>
L* boxLayout(const char* name, int spacing, int left, int top, int right, int bottom, QWidget* on = nullptr)
{
    // With a widget given, the layout is installed on it at once. Without one it has no parent
    // until the caller adds it to another layout, so the result must not be dropped.
    L* layout = on ? new L(on) : new L();
    layout->setObjectName(QString::fromLatin1(name));
    layout->setSpacing(spacing);
    // Qt asks the style for a margin of -1 when the layout sits directly on a widget; a layout
    // nested in another one gets 0 for it. That is why rows built with -1 line up with their
    // neighbours.
    layout->setContentsMargins(left, top, right, bottom);
    return layout;
}

// The shape decides the use: HLine draws a rule, NoFrame gives a bare container for other widgets.
// The plain shadow keeps a rule flat, without a raised or sunken edge.
QFrame* plainFrame(QWidget* parent, const char* name, QFrame::Shape shape)
{
    auto* frame = named(new QFrame(parent), name);
    frame->setFrameShape(shape);
    frame->setFrameShadow(QFrame::Plain);
    return frame;
}

// A one-pixel section rule that takes the row's remaining width.
QFrame* sectionRule(QWidget* parent, const char* name)
{
    QFrame* rule = plainFrame(parent, name, QFrame::HLine);
    // The fixed vertical policy keeps a taller label in the same row from stretching the rule.
    rule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    rule->setFixedHeight(1);
    return rule;
}

// The height is a lower limit and not fixed, so a larger font can still make the label grow.
QLabel* minHeightLabel(QWidget* parent, const char* name, int minimumHeight)
{
    auto* label = named(new QLabel(parent), name);
    label->setMinimumHeight(minimumHeight);
    return label;
}

QComboBox* rowCombo(QWidget* parent, const char* name, bool preferredPolicy)
{
    auto* combo = named(new QComboBox(parent), name);
    // Qt gives a combo box a preferred width and a fixed height by default, so in effect the flag
    // frees the height: such a box may grow with its row.
    if (preferredPolicy)
        combo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    combo->setMinimumHeight(28);
    return combo;
}

// Only the height is fixed; the width is left to the layout, which stretches the button across its
// column.
QPushButton* fixedHeightButton(QWidget* parent, const char* name, int height)
{
    auto* button = named(new QPushButton(parent), name);
    button->setFixedHeight(height);
    return button;
}

QSlider* rowSlider(QWidget* parent, const char* name)
{
    auto* slider = named(new QSlider(Qt::Horizontal, parent), name);
    // The slider takes up free width but stops at 105 pixels. It may shrink to nothing, so in a
    // narrow panel it gives way before the value box, which keeps at least 51.
    slider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    slider->setMinimumSize(0, 20);
    slider->setMaximumSize(105, 20);
    return slider;
}

// The equal minimum and maximum height fix the box at 28 pixels, while its width may vary between
// 51 and 61.
void limitValueBox(QWidget* box)
{
    box->setMinimumSize(51, 28);
    box->setMaximumSize(61, 28);
}

// One adjustment row: label, slider, value box.
template <typename Box>
QHBoxLayout* adjustmentRow(QWidget* parent, const char* layoutName, const char* labelName,
                           const char* sliderName, const char* boxName, QLabel*& label,
                           QSlider*& slider, Box*& box)
{
    // The widgets belong to the given parent and come back through the three references; the row
    // itself is returned without a parent and the caller has to add it to a layout.
    auto* row = boxLayout<QHBoxLayout>(layoutName, 6, -1, -1, -1, -1);
    label = minHeightLabel(parent, labelName, 28);
    slider = rowSlider(parent, sliderName);
    using Made = std::conditional_t<std::is_same_v<Box, QDoubleSpinBox>, korvane::app::ui::DecimalSpinBox,
                                    korvane::app::ui::IntegerSpinBox>;
    // The type of the member passed in picks the class: a QDoubleSpinBox pointer gets a
    // DecimalSpinBox, any other an IntegerSpinBox. The member keeps the Qt base type, so other
    // code needs no knowledge of the derived one.
    box = named(new Made(parent), boxName);
    limitValueBox(box);
    row->addWidget(label);
    row->addWidget(slider);
    row->addWidget(box);
    return row;
}

QHBoxLayout* sectionHeader(QWidget* parent, const char* layoutName, const char* labelName,
                           const char* ruleName, QLabel*& label, QFrame*& rule)
{
    // The label keeps its natural width and the rule takes the rest, because only the rule has an
    // expanding policy.
    auto* row = boxLayout<QHBoxLayout>(layoutName, 8, -1, -1, -1, -1);
    label = minHeightLabel(parent, labelName, 28);
    rule = sectionRule(parent, ruleName);
    row->addWidget(label);
    row->addWidget(rule);
    return row;
}

QHBoxLayout* labelComboRow(QWidget* parent, const char* layoutName, int spacing, const char* labelName,
                           const char* comboName, bool preferredPolicy, QLabel*& label, QComboBox*& combo)
{
    // The combo box comes back empty; no entries are added while the widget tree is built. As with
    // the other row helpers, the caller has to add the returned layout.
    auto* row = boxLayout<QHBoxLayout>(layoutName, spacing, -1, -1, -1, -1);
    label = minHeightLabel(parent, labelName, 28);
    combo = rowCombo(parent, comboName, preferredPolicy);
    row->addWidget(label);
    row->addWidget(combo);
    return row;
}

QCheckBox* headerCheckBox(QWidget* parent, const char* name)
{
    auto* box = named(new QCheckBox(parent), name);
    // Minimum and maximum width are equal, which leaves room for the indicator alone;
    // retranslateUi gives these boxes an empty text. The height stays uncapped.
    box->setMinimumSize(18, 0);
    box->setMaximumSize(18, kNoLimit);
    return box;
}

QSizePolicy stretchedPolicy()
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The stretch factor gives the widget a share of the free width ahead of neighbours whose
    // factor is 0.
    policy.setHorizontalStretch(1);
    return policy;
}

QString tr(const char* text)
{
    // The context string has to match the one in the translation files. When no translation is
    // found, Qt returns the source text itself.
    return QCoreApplication::translate("MainWindowUI", text);
}

} // namespace

// Meant to run once on a new window. The order matters: containers come before their contents,
// texts are set after the widgets exist, and the slots are connected last.
void MainWindowUI::setupUi(QMainWindow* window)
{
    // A name given by the caller is kept; the default only fills an empty one.
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindowUI"));
    // The window opens at its least height, 720, but 256 pixels wider than its least width.
    window->resize(1280, 720);
    window->setMinimumSize(1024, 720);
    window->setMaximumSize(kNoLimit, kNoLimit);

    mainContainer = named(new QWidget(window), "mainContainer");
    horizontalLayout_9 = boxLayout<QHBoxLayout>("horizontalLayout_9", 0, 0, 0, 0, 0, mainContainer);
    // Only the left tabs and the centre share the splitter. The right panel sits beside it in the
    // outer layout, so dragging the splitter handle moves the border between the first two.
    splitter_left_center = named(new StyledSplitter(mainContainer), "splitter_left_center");
    splitter_left_center->setOrientation(Qt::Horizontal);

    // Both calls add their panel to the splitter at the end, so the call order is the order from
    // left to right.
    setupLeftPanel();
    setupCentre();
    horizontalLayout_9->addWidget(splitter_left_center);
    // The frame has to exist before setupRightPanel runs, because that function installs a layout
    // on it.
    rightPanelFrame = plainFrame(mainContainer, "rightPanelFrame", QFrame::NoFrame);
    setupRightPanel();
    horizontalLayout_9->addWidget(rightPanelFrame);

    window->setCentralWidget(mainContainer);
    // Uses the widget pointers without testing them, so it has to follow the three panel
    // functions.
    retranslateUi(window);
    tabWidget->setCurrentIndex(0);
    tabWidget_2->setCurrentIndex(0);
    // Connects slots named on_, object name, signal, such as on_pushButton_to1_clicked for the
    // object pushButton_to1. The children must already be named and in the window's tree. Renaming
    // an object without its slot breaks the link, and the compiler does not notice. Running last
    // also keeps the initial values set above from reaching these slots.
    QMetaObject::connectSlotsByName(window);
}

void MainWindowUI::setupLeftPanel()
{
    tabWidget = named(new ExpandingTabWidget(splitter_left_center), "tabWidget");
    tabWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    tabWidget->setMinimumWidth(251);
    // Set explicitly, so the tabs and the children that inherit the direction keep their order in
    // a right-to-left language.
    tabWidget->setLayoutDirection(Qt::LeftToRight);
    tabWidget->setAutoFillBackground(true);

    // Created without a parent, since addTab below takes the page over.
    tab_import = named(new QWidget(), "tab_import");
    verticalLayout_9 = boxLayout<QVBoxLayout>("verticalLayout_9", 6, 10, -1, 22, -1, tab_import);
    horizontalLayout_import_header =
        boxLayout<QHBoxLayout>("horizontalLayout_import_header", 12, 6, -1, 6, -1);
    checkBox_import_all = headerCheckBox(tab_import, "checkBox_import_all");
    label_import_name = named(new QLabel(tab_import), "label_import_name");
    label_import_name->setMinimumWidth(40);
    horizontalLayout_import_header->addWidget(checkBox_import_all);
    horizontalLayout_import_header->addWidget(label_import_name);
    verticalLayout_9->addLayout(horizontalLayout_import_header);
    // The list takes the height that is left, because the header above and the two buttons below
    // it do not expand as it does.
    listWidget_import = named(new PreservingListWidget(tab_import), "listWidget_import");
    listWidget_import->setEnabled(true);
    listWidget_import->setMaximumSize(kNoLimit, kNoLimit);
    verticalLayout_9->addWidget(listWidget_import);
    pushButton_delete_import = fixedHeightButton(tab_import, "pushButton_delete_import", 33);
    verticalLayout_9->addWidget(pushButton_delete_import);
    pushButton_import = fixedHeightButton(tab_import, "pushButton_import", 33);
    verticalLayout_9->addWidget(pushButton_import);
    // The title is empty for now; retranslateUi finds the tab through its page and fills it in.
    tabWidget->addTab(tab_import, QString());

    // Uses the same margins, header spacing and button heights as the import page, so the two
    // lists stay in the same place when the tabs are switched. A change to one page's measures
    // should be made to both.
    tab_queue = named(new QWidget(), "tab_queue");
    verticalLayout_8 = boxLayout<QVBoxLayout>("verticalLayout_8", 6, 10, -1, 22, -1, tab_queue);
    horizontalLayout_queue_header = boxLayout<QHBoxLayout>("horizontalLayout_queue_header", 12, 6, -1, 6, -1);
    checkBox_queue_all = headerCheckBox(tab_queue, "checkBox_queue_all");
    label_queue_name = named(new QLabel(tab_queue), "label_queue_name");
    label_queue_name->setMinimumWidth(40);
    horizontalLayout_queue_header->addWidget(checkBox_queue_all);
    horizontalLayout_queue_header->addWidget(label_queue_name);
    verticalLayout_8->addLayout(horizontalLayout_queue_header);
    listWidget_queue = named(new PreservingListWidget(tab_queue), "listWidget_queue");
    verticalLayout_8->addWidget(listWidget_queue);
    pushButton_delete_queue = fixedHeightButton(tab_queue, "pushButton_delete_queue", 33);
    verticalLayout_8->addWidget(pushButton_delete_queue);
    pushButton_exportall = fixedHeightButton(tab_queue, "pushButton_exportall", 33);
    verticalLayout_8->addWidget(pushButton_exportall);
    tabWidget->addTab(tab_queue, QString());
    splitter_left_center->addWidget(tabWidget);
}

// Stacks the video area, a rule and the controls. Only the video area is set to expand in height,
// so extra window height goes to the picture.
void MainWindowUI::setupCentre()
{
    centerFrame = plainFrame(splitter_left_center, "centerFrame", QFrame::NoFrame);
    centerFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    verticalLayout_11 = boxLayout<QVBoxLayout>("verticalLayout_11", 0, 0, 0, 0, 0, centerFrame);

    label_video = named(new QLabel(centerFrame), "label_video");
    label_video->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // An explicit minimum replaces the label's own size hint. Without it, a long message or a
    // large picture would keep the panel from being made smaller.
    label_video->setMinimumSize(1, 1);
    label_video->setLayoutDirection(Qt::LeftToRight);
    label_video->setAlignment(Qt::AlignCenter);
    verticalLayout_11->addWidget(label_video);
    line_video_separator = plainFrame(centerFrame, "line_video_separator", QFrame::HLine);
    verticalLayout_11->addWidget(line_video_separator);

    controlsFrame = plainFrame(centerFrame, "controlsFrame", QFrame::NoFrame);
    verticalLayout_7 = boxLayout<QVBoxLayout>("verticalLayout_7", 0, 0, 0, 0, 6, controlsFrame);
    // Gives the controls their gap at the top; the layout's own margin covers only the 6 pixels at
    // the bottom.
    verticalSpacer_controlsTop = new QSpacerItem(0, 6, QSizePolicy::Minimum, QSizePolicy::Fixed);
    verticalLayout_7->addItem(verticalSpacer_controlsTop);

    viewerToolsFrame = plainFrame(controlsFrame, "viewerToolsFrame", QFrame::NoFrame);
    // The height and the margins below belong together: 40 less 4 above and 6 below leaves 30,
    // enough for the button's 28.
    viewerToolsFrame->setFixedHeight(40);
    horizontalLayout_exposure_assist =
        boxLayout<QHBoxLayout>("horizontalLayout_exposure_assist", 12, 12, 4, 12, 6, viewerToolsFrame);
    label_viewer_tools = named(new QLabel(viewerToolsFrame), "label_viewer_tools");
    horizontalLayout_exposure_assist->addWidget(label_viewer_tools);
    // Takes the free width between label and button, which pushes the button to the right edge.
    horizontalSpacer_viewerTools = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_exposure_assist->addItem(horizontalSpacer_viewerTools);
    pushButton_false_color = named(new QPushButton(viewerToolsFrame), "pushButton_false_color");
    pushButton_false_color->setFixedSize(116, 28);
    // The button can be reached with the Tab key, but a click does not take the keyboard focus
    // from the widget that has it.
    pushButton_false_color->setFocusPolicy(Qt::TabFocus);
    pushButton_false_color->setCheckable(true);
    pushButton_false_color->setIconSize(QSize(14, 14));
    QIcon falseColorIcon;
    // The icon holds one picture for the unchecked and one for the checked state. Qt swaps them
    // with the button's state, so no slot has to do it.
    falseColorIcon.addFile(QStringLiteral(":/KORVANE/icon/false_color_off.svg"), QSize(), QIcon::Normal, QIcon::Off);
    falseColorIcon.addFile(QStringLiteral(":/KORVANE/icon/false_color.svg"), QSize(), QIcon::Normal, QIcon::On);
    pushButton_false_color->setIcon(falseColorIcon);
    horizontalLayout_exposure_assist->addWidget(pushButton_false_color);
    verticalLayout_7->addWidget(viewerToolsFrame);

    gridLayout_headerMeta = named(new QGridLayout(), "gridLayout_headerMeta");
    gridLayout_headerMeta->setSpacing(6);
    gridLayout_headerMeta->setHorizontalSpacing(8);
    gridLayout_headerMeta->setVerticalSpacing(2);
    // A long clip name is shortened in its middle; a marker after it shows whole.
    auto* filename = named(new korvane::app::ui::ElidedLabel(controlsFrame), "label_filename");
    // Set through the local pointer, because the elide mode belongs to ElidedLabel; from here on
    // the member is used.
    filename->setElideMode(Qt::ElideMiddle);
    label_filename = filename;
    label_filename->setSizePolicy(stretchedPolicy());
    // The minimum width of 1 lets a long name shrink with the panel instead of holding it open.
    label_filename->setMinimumSize(1, 20);
    label_filename->setMaximumSize(kNoLimit, 24);
    // Spans both columns, as the version and metadata rows below do.
    gridLayout_headerMeta->addWidget(label_filename, 0, 0, 1, 2);
    label_clip_version = named(new QLabel(controlsFrame), "label_clip_version");
    label_clip_version->setSizePolicy(stretchedPolicy());
    label_clip_version->setMinimumSize(1, 16);
    label_clip_version->setMaximumSize(kNoLimit, 18);
    gridLayout_headerMeta->addWidget(label_clip_version, 1, 0, 1, 2);
    label_frame = named(new QLabel(controlsFrame), "label_frame");
    // Hidden, so it takes no room although it shares row 2 with the metadata label. The transport
    // code still writes the frame range to it; showing it would put the two labels on top of each
    // other.
    label_frame->setVisible(false);
    gridLayout_headerMeta->addWidget(label_frame, 2, 0, 1, 1);
    label_metadata = named(new QLabel(controlsFrame), "label_metadata");
    label_metadata->setSizePolicy(stretchedPolicy());
    label_metadata->setMinimumSize(1, 18);
    label_metadata->setMaximumSize(kNoLimit, 22);
    // Keeps the metadata on one line, which its maximum height of 22 pixels is meant for.
    label_metadata->setWordWrap(false);
    gridLayout_headerMeta->addWidget(label_metadata, 2, 0, 1, 2);
    verticalLayout_7->addLayout(gridLayout_headerMeta);

    verticalLayout_6 = boxLayout<QVBoxLayout>("verticalLayout_6", 0, -1, -1, -1, -1);
    verticalLayout_5 = boxLayout<QVBoxLayout>("verticalLayout_5", 0, -1, -1, -1, -1);
    horizontalSlider = named(new QSlider(Qt::Horizontal, controlsFrame), "horizontalSlider");
    horizontalSlider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    horizontalSlider->setFixedHeight(22);
    verticalLayout_5->addWidget(horizontalSlider);
    verticalLayout_6->addLayout(verticalLayout_5);
    // Creates horizontalLayout, so it has to run before the next line adds that layout.
    setupTransportRow();
    verticalLayout_6->addLayout(horizontalLayout);
    verticalLayout_7->addLayout(verticalLayout_6);

    verticalLayout_11->addWidget(controlsFrame);
    splitter_left_center->addWidget(centerFrame);
}

// Builds the row between two equal expanding spacers, which keep the buttons in the middle at any
// width.
void MainWindowUI::setupTransportRow()
{
    horizontalLayout = boxLayout<QHBoxLayout>("horizontalLayout", 6, -1, -1, -1, -1);
    horizontalSpacer_transportLeft = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer_transportLeft);
    // The order of the table is the order on screen: range start, mark in, one back, play, one
    // forward, mark out, range end. The object names have to match the on_pushButton slots, which
    // are connected by name. Each entry holds the address of a member, so the loop can fill in the
    // pointer.
    const struct {
        QPushButton** button;
        const char* name;
    } buttons[] = {
        {&pushButton_to1, "pushButton_to1"},         {&pushButton_is1, "pushButton_is1"},
        {&pushButton_back1, "pushButton_back1"},     {&pushButton_playpause, "pushButton_playpause"},
        {&pushButton_forward1, "pushButton_forward1"}, {&pushButton_is2, "pushButton_is2"},
        {&pushButton_to2, "pushButton_to2"},
    };
    for (const auto& b : buttons) {
        auto* button = named(new QPushButton(controlsFrame), b.name);
        // The maximum width of 33 holds a 32 pixel icon. With no text on these buttons, the icon
        // alone marks them.
        button->setMinimumSize(0, 33);
        // Only the first is capped in height too.
        button->setMaximumSize(33, b.button == &pushButton_to1 ? 33 : kNoLimit);
        button->setIconSize(QSize(32, 32));
        horizontalLayout->addWidget(button);
        *b.button = button;
    }
    horizontalSpacer_transportRight = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer_transportRight);
}

// Nests the panel from the outside in: frame, tab widget, page, scroll area, content. The two
// column layouts have to exist before the functions that append to them are called.
void MainWindowUI::setupRightPanel()
{
    verticalLayout_14 = boxLayout<QVBoxLayout>("verticalLayout_14", 0, 1, 0, 0, 0, rightPanelFrame);
    tabWidget_2 = named(new ExpandingTabWidget(rightPanelFrame), "tabWidget_2");
    tabWidget_2->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    tabWidget_2->setMinimumWidth(280);
    tab = named(new QWidget(), "tab");
    settingsScroll = named(new QScrollArea(tab), "settingsScroll");
    settingsScroll->setFrameShape(QFrame::NoFrame);
    // Makes the content follow the width of the visible area. With the horizontal scroll bar off
    // below, content wider than the panel could not be scrolled to.
    settingsScroll->setWidgetResizable(true);
    settingsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    settingsScrollContent = named(new QWidget(), "settingsScrollContent");
    verticalLayout_10 = boxLayout<QVBoxLayout>("verticalLayout_10", 6, 11, 11, 11, 11, settingsScrollContent);
    verticalLayout_3 = boxLayout<QVBoxLayout>("verticalLayout_3", 0, -1, -1, -1, -1);
    verticalLayout_3->setAlignment(Qt::AlignTop);
    // Collects the rows of the next three functions; verticalLayout_3 around it adds the output
    // header and the reset button underneath.
    verticalLayout_2 = boxLayout<QVBoxLayout>("verticalLayout_2", 6, -1, -1, -1, -1);
    verticalLayout_2->setAlignment(Qt::AlignTop);

    // These three append to verticalLayout_2, so their call order is the order on screen: image
    // settings, bad pixels, framing.
    setupAdjustmentRows();
    setupBadPixelBlock();
    setupFramingRows();
    verticalLayout_3->addLayout(verticalLayout_2);

    QWidget* content = settingsScrollContent;
    horizontalLayout_playback_output_header =
        sectionHeader(content, "horizontalLayout_playback_output_header", "label_playback_output_section",
                      "line_playback_output_header", label_playback_output_section, line_playback_output_header);
    verticalLayout_3->addLayout(horizontalLayout_playback_output_header);
    verticalSpacer_reset = new QSpacerItem(20, 24, QSizePolicy::Minimum, QSizePolicy::Fixed);
    verticalLayout_3->addItem(verticalSpacer_reset);
    pushButton_reset = named(new QPushButton(content), "pushButton_reset");
    pushButton_reset->setMinimumHeight(33);
    verticalLayout_3->addWidget(pushButton_reset);
    verticalLayout_10->addLayout(verticalLayout_3);

    // Pushes the export section to the bottom when the panel is taller than its content, and gives
    // up its height when space is short.
    verticalSpacer_settingsEnd = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout_10->addItem(verticalSpacer_settingsEnd);
    // Has to exist before setupExportSection, which adds its rows to it.
    verticalLayout_4 = boxLayout<QVBoxLayout>("verticalLayout_4", 6, -1, -1, -1, -1);
    setupExportSection();
    verticalLayout_10->addLayout(verticalLayout_4);

    // Comes after the content has its layout, as Qt asks for; a layout added later would leave the
    // content's size to be corrected by hand. The scroll area owns the content from here on.
    settingsScroll->setWidget(settingsScrollContent);
    tabWidget_2->addTab(tab, QString());
    tabWidget_2->setTabText(tabWidget_2->indexOf(tab), QString());
    verticalLayout_14->addWidget(tabWidget_2);
}

// Builds the section header and six rows of the same form. No range is set here, so the sliders
// start with Qt's default of 0 to 99 until other code gives them theirs.
void MainWindowUI::setupAdjustmentRows()
{
    QWidget* content = settingsScrollContent;
    horizontalLayout_image_settings_header =
        sectionHeader(content, "horizontalLayout_image_settings_header", "label_image_settings_section",
                      "line_image_settings_section", label_image_settings_section, line_image_settings_section);
    verticalLayout_2->addLayout(horizontalLayout_image_settings_header);
    // The member names say line edit, but adjustmentRow puts a spin box there. Whether it takes
    // decimals or whole numbers follows from the member's declared type, not from an argument.
    horizontalLayout_3 = adjustmentRow(content, "horizontalLayout_3", "label_Exposure", "horizontalSlider_Exposure",
                                       "lineEdit_Exposure", label_Exposure, horizontalSlider_Exposure,
                                       lineEdit_Exposure);
    verticalLayout_2->addLayout(horizontalLayout_3);
    horizontalLayout_lightness = adjustmentRow(content, "horizontalLayout_lightness", "label_Lightness",
                                               "horizontalSlider_Lightness", "lineEdit_Lightness", label_Lightness,
                                               horizontalSlider_Lightness, lineEdit_Lightness);
    verticalLayout_2->addLayout(horizontalLayout_lightness);
    horizontalLayout_4 = adjustmentRow(content, "horizontalLayout_4", "label_WB", "horizontalSlider_WB", "lineEdit_WB",
                                       label_WB, horizontalSlider_WB, lineEdit_WB);
    verticalLayout_2->addLayout(horizontalLayout_4);
    horizontalLayout_5 = adjustmentRow(content, "horizontalLayout_5", "label_Tint", "horizontalSlider_Tint",
                                       "lineEdit_Tint", label_Tint, horizontalSlider_Tint, lineEdit_Tint);
    verticalLayout_2->addLayout(horizontalLayout_5);
    horizontalLayout_contrast = adjustmentRow(content, "horizontalLayout_contrast", "label_Contrast",
                                              "horizontalSlider_Contrast", "lineEdit_Contrast", label_Contrast,
                                              horizontalSlider_Contrast, lineEdit_Contrast);
    verticalLayout_2->addLayout(horizontalLayout_contrast);
    horizontalLayout_saturation = adjustmentRow(content, "horizontalLayout_saturation", "label_Saturation",
                                                "horizontalSlider_Saturation", "lineEdit_Saturation",
                                                label_Saturation, horizontalSlider_Saturation, lineEdit_Saturation);
    verticalLayout_2->addLayout(horizontalLayout_saturation);
}

void MainWindowUI::setupBadPixelBlock()
{
    QWidget* content = settingsScrollContent;
    frame_BadPixelSettings = plainFrame(content, "frame_BadPixelSettings", QFrame::NoFrame);
    // Hiding the frame hides the whole block and frees its room in the column; showing the frame
    // brings the title, the two check boxes and the threshold row back together.
    frame_BadPixelSettings->setVisible(false);
    verticalLayout_bad_pixel_settings =
        boxLayout<QVBoxLayout>("verticalLayout_bad_pixel_settings", 6, 0, 4, 0, 4, frame_BadPixelSettings);
    label_BadPixelTitle = named(new QLabel(frame_BadPixelSettings), "label_BadPixelTitle");
    verticalLayout_bad_pixel_settings->addWidget(label_BadPixelTitle);

    horizontalLayout_bad_pixel_types = boxLayout<QHBoxLayout>("horizontalLayout_bad_pixel_types", 6, -1, -1, -1, -1);
    checkBox_BadPixelHot = named(new QCheckBox(frame_BadPixelSettings), "checkBox_BadPixelHot");
    checkBox_BadPixelHot->setChecked(true);
    checkBox_BadPixelDead = named(new QCheckBox(frame_BadPixelSettings), "checkBox_BadPixelDead");
    checkBox_BadPixelDead->setChecked(true);
    horizontalLayout_bad_pixel_types->addWidget(checkBox_BadPixelHot);
    horizontalLayout_bad_pixel_types->addWidget(checkBox_BadPixelDead);
    verticalLayout_bad_pixel_settings->addLayout(horizontalLayout_bad_pixel_types);

    horizontalLayout_bad_pixel_threshold =
        boxLayout<QHBoxLayout>("horizontalLayout_bad_pixel_threshold", 6, -1, -1, -1, -1);
    label_BadPixelThreshold = named(new QLabel(frame_BadPixelSettings), "label_BadPixelThreshold");
    horizontalSlider_BadPixelThreshold = rowSlider(frame_BadPixelSettings, "horizontalSlider_BadPixelThreshold");
    // The range has to come before the value: Qt's default maximum of 99 would cut 100 down to 99.
    // Slider and value box get the same range, step and start, so change them together; nothing
    // here links one to the other.
    horizontalSlider_BadPixelThreshold->setRange(20, 200);
    // The step governs the arrow keys; dragging the slider can still give an odd value.
    horizontalSlider_BadPixelThreshold->setSingleStep(2);
    horizontalSlider_BadPixelThreshold->setValue(100);
    spinBox_BadPixelThreshold = named(new QSpinBox(frame_BadPixelSettings), "spinBox_BadPixelThreshold");
    limitValueBox(spinBox_BadPixelThreshold);
    // The same order as for the slider: a spin box also starts with a maximum of 99, which would
    // clip the 100 set below.
    spinBox_BadPixelThreshold->setRange(20, 200);
    spinBox_BadPixelThreshold->setSingleStep(2);
    spinBox_BadPixelThreshold->setValue(100);
    horizontalLayout_bad_pixel_threshold->addWidget(label_BadPixelThreshold);
    horizontalLayout_bad_pixel_threshold->addWidget(horizontalSlider_BadPixelThreshold);
    horizontalLayout_bad_pixel_threshold->addWidget(spinBox_BadPixelThreshold);
    verticalLayout_bad_pixel_settings->addLayout(horizontalLayout_bad_pixel_threshold);
    verticalLayout_2->addWidget(frame_BadPixelSettings);
}

void MainWindowUI::setupFramingRows()
{
    QWidget* content = settingsScrollContent;
    // The object name ties this box to on_comboBox_FPS_currentIndexChanged, which turns the index
    // into a rate. The order of its entries is therefore part of the meaning of a stored index.
    horizontalLayout_8 =
        labelComboRow(content, "horizontalLayout_8", 6, "label_FPS", "comboBox_FPS", true, label_FPS, comboBox_FPS);
    verticalLayout_2->addLayout(horizontalLayout_8);
    // Stands alone in its row, so it takes the full width without the expanding policy that
    // sectionRule adds for a rule beside a label.
    line_frame_section = plainFrame(content, "line_frame_section", QFrame::HLine);
    line_frame_section->setFixedHeight(1);
    verticalLayout_2->addWidget(line_frame_section);
    horizontalLayout_frame_info_header =
        sectionHeader(content, "horizontalLayout_frame_info_header", "label_frame_info_section",
                      "line_frame_info_section", label_frame_info_section, line_frame_info_section);
    verticalLayout_2->addLayout(horizontalLayout_frame_info_header);
    horizontalLayout_frame_resolution =
        labelComboRow(content, "horizontalLayout_frame_resolution", 6, "label_frame_resolution",
                      "comboBox_frame_resolution", false, label_frame_resolution, comboBox_frame_resolution);
    verticalLayout_2->addLayout(horizontalLayout_frame_resolution);

    // The width and height boxes get a widget of their own because a layout cannot be hidden in
    // one call. It starts hidden and takes no room until it is shown.
    widget_custom_frame_resolution = named(new QWidget(content), "widget_custom_frame_resolution");
    widget_custom_frame_resolution->setVisible(false);
    // The margins are set to 0 because this layout sits on a widget, where -1 would bring in the
    // style's margin and indent the row against its neighbours.
    horizontalLayout_custom_frame_resolution = boxLayout<QHBoxLayout>(
        "horizontalLayout_custom_frame_resolution", 6, 0, 0, 0, 0, widget_custom_frame_resolution);
    // A Qt spin box starts with a range of 0 to 99, which is left as it is here; a width such as
    // 1920 would be clipped unless a wider range is set first.
    spinBox_frame_width = named(new QSpinBox(widget_custom_frame_resolution), "spinBox_frame_width");
    spinBox_frame_width->setFixedHeight(28);
    label_frame_resolution_times =
        named(new QLabel(widget_custom_frame_resolution), "label_frame_resolution_times");
    spinBox_frame_height = named(new QSpinBox(widget_custom_frame_resolution), "spinBox_frame_height");
    spinBox_frame_height->setFixedHeight(28);
    horizontalLayout_custom_frame_resolution->addWidget(spinBox_frame_width);
    horizontalLayout_custom_frame_resolution->addWidget(label_frame_resolution_times);
    horizontalLayout_custom_frame_resolution->addWidget(spinBox_frame_height);
    verticalLayout_2->addWidget(widget_custom_frame_resolution);

    horizontalLayout_frame_fit_rule =
        labelComboRow(content, "horizontalLayout_frame_fit_rule", 6, "label_frame_fit_rule", "comboBox_frame_fit_rule",
                      false, label_frame_fit_rule, comboBox_frame_fit_rule);
    verticalLayout_2->addLayout(horizontalLayout_frame_fit_rule);
    line_anamorphic_top_section = plainFrame(content, "line_anamorphic_top_section", QFrame::HLine);
    line_anamorphic_top_section->setFixedHeight(1);
    verticalLayout_2->addWidget(line_anamorphic_top_section);

    horizontalLayout_anamorphic_label = boxLayout<QHBoxLayout>("horizontalLayout_anamorphic_label", 8, -1, -1, -1, -1);
    // Built by hand and not with sectionHeader, so this label lacks the minimum height of 28 that
    // the other section titles have.
    label_AnamorphicLens = named(new QLabel(content), "label_AnamorphicLens");
    line_anamorphic_section = sectionRule(content, "line_anamorphic_section");
    horizontalLayout_anamorphic_label->addWidget(label_AnamorphicLens);
    horizontalLayout_anamorphic_label->addWidget(line_anamorphic_section);
    verticalLayout_2->addLayout(horizontalLayout_anamorphic_label);
    horizontalLayout_anamorphic_direction = labelComboRow(
        content, "horizontalLayout_anamorphic_direction", 6, "label_AnamorphicDirection",
        "comboBox_AnamorphicDirection", true, label_AnamorphicDirection, comboBox_AnamorphicDirection);
    verticalLayout_2->addLayout(horizontalLayout_anamorphic_direction);
    horizontalLayout_anamorphic_factor =
        labelComboRow(content, "horizontalLayout_anamorphic_factor", 6, "label_AnamorphicFactor",
                      "comboBox_AnamorphicFactor", true, label_AnamorphicFactor, comboBox_AnamorphicFactor);
    verticalLayout_2->addLayout(horizontalLayout_anamorphic_factor);
}

void MainWindowUI::setupExportSection()
{
    QWidget* content = settingsScrollContent;
    line_export_section = plainFrame(content, "line_export_section", QFrame::HLine);
    line_export_section->setFixedHeight(1);
    // Stays in the layout but takes no room while hidden, so the section starts with its header.
    line_export_section->setVisible(false);
    verticalLayout_4->addWidget(line_export_section);
    horizontalLayout_export_header = sectionHeader(content, "horizontalLayout_export_header", "label_export_section",
                                                   "line_export_header", label_export_section, line_export_header);
    verticalLayout_4->addLayout(horizontalLayout_export_header);
    // The two rows here use a spacing of 8 between label and box, where the framing rows use 6.
    horizontalLayout_format_selector =
        labelComboRow(content, "horizontalLayout_format_selector", 8, "label_export_format_main",
                      "comboBox_export_format_main", true, label_export_format_main, comboBox_export_format_main);
    verticalLayout_4->addLayout(horizontalLayout_format_selector);
    horizontalLayout_resolution_selector = labelComboRow(
        content, "horizontalLayout_resolution_selector", 8, "label_export_resolution_main",
        "comboBox_export_resolution_main", true, label_export_resolution_main, comboBox_export_resolution_main);
    verticalLayout_4->addLayout(horizontalLayout_resolution_selector);
    // The height is a minimum, unlike the fixed 33 of the buttons under the lists, so a larger
    // font can make this one taller.
    pushButton_addtoqueue = named(new QPushButton(content), "pushButton_addtoqueue");
    pushButton_addtoqueue->setMinimumHeight(33);
    verticalLayout_4->addWidget(pushButton_addtoqueue);
    pushButton_exportone = named(new QPushButton(content), "pushButton_exportone");
    pushButton_exportone->setMinimumHeight(33);
    verticalLayout_4->addWidget(pushButton_exportone);
}

// Can run again when the language changes, since it only sets texts on existing widgets. Such a
// run also empties the clip labels and puts the video label back to its default, so the caller has
// to fill those in again afterwards.
void MainWindowUI::retranslateUi(QMainWindow* window)
{
    window->setWindowTitle(tr("KORVANE Ruro"));
    checkBox_import_all->setText(QString());
    checkBox_queue_all->setText(QString());
    label_import_name->setText(tr("Name"));
    label_queue_name->setText(tr("Name"));
    pushButton_delete_import->setText(tr("Delete"));
    pushButton_delete_queue->setText(tr("Delete"));
    pushButton_import->setText(tr("Import"));
    // The tab is looked up by its page and not by a fixed number, so the title stays right if the
    // tabs change places.
    tabWidget->setTabText(tabWidget->indexOf(tab_import), tr("Clips"));
    pushButton_exportall->setText(tr("Export all"));
    tabWidget->setTabText(tabWidget->indexOf(tab_queue), tr("Export Queue"));
    label_video->setText(tr("Video"));
    label_viewer_tools->setText(tr("View Tools"));
    // The key is only named in this text; the shortcut itself is not set up here, so the two have
    // to be kept in step.
    pushButton_false_color->setToolTip(tr("Toggle false color exposure assist (F9)"));
    // The two leading spaces make the gap between icon and text. They are part of the source
    // string, so a translation entry has to be keyed with them.
    pushButton_false_color->setText(tr("  False Color"));
    // These four are filled with clip data while the program runs and therefore have no text to
    // translate.
    for (QLabel* label : {label_filename, label_clip_version, label_frame, label_metadata})
        label->setText(QString());
    // The transport buttons show icons only; updatePlayPauseIcon gives the play button its
    // accessible name instead.
    for (QPushButton* button : {pushButton_to1, pushButton_is1, pushButton_back1, pushButton_playpause,
                                pushButton_forward1, pushButton_is2, pushButton_to2})
        button->setText(QString());
    label_image_settings_section->setText(tr("Image"));
    label_Exposure->setText(tr("Exposure"));
    label_Lightness->setText(tr("Lightness"));
    label_WB->setText(tr("WB/K"));
    label_Tint->setText(tr("CC"));
    label_Contrast->setText(tr("Contrast"));
    label_Saturation->setText(tr("Saturation"));
    label_BadPixelTitle->setText(tr("Bad Pixel Correction"));
    checkBox_BadPixelHot->setText(tr("Hot Pixel"));
    checkBox_BadPixelDead->setText(tr("Dead Pixel"));
    label_BadPixelThreshold->setText(tr("Threshold"));
    label_FPS->setText(tr("FPS"));
    label_frame_info_section->setText(tr("Frame"));
    label_frame_resolution->setText(tr("Resolution"));
    // The multiplication sign that stands between the width and height boxes.
    label_frame_resolution_times->setText(tr("\u00d7"));
    label_frame_fit_rule->setText(tr("Fit Rule"));
    label_AnamorphicLens->setText(tr("Anamorphic Lens"));
    label_AnamorphicDirection->setText(tr("Desqueeze Direction"));
    label_AnamorphicFactor->setText(tr("Desqueeze Ratio"));
    label_playback_output_section->setText(tr("Playback / Output"));
    pushButton_reset->setText(tr("Reset"));
    label_export_section->setText(tr("Export"));
    label_export_format_main->setText(tr("Export as:"));
    label_export_resolution_main->setText(tr("Resolution:"));
    pushButton_addtoqueue->setText(tr("Add to Export Queue"));
    pushButton_exportone->setText(tr("Export Current"));
    tabWidget_2->setTabText(tabWidget_2->indexOf(tab), QString());
}
