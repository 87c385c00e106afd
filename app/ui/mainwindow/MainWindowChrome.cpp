// The look of the main window's side panels, fixed once at construction:
// the settings-tab header, list headers, label column, combo widths, section
// headers, the clips footer, icons, tab backgrounds and tab bars.
#include "app/ui/mainwindow/MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpacerItem>
#include <QSpinBox>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

#include "app/ui/theme/ThemePalette.h"
#include "app/ui/theme/ThemedIcon.h"
#include "app/ui/widgets/CheckListStyle.h"
#include "app/ui/widgets/ComboPopup.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/StyledSplitter.h"

namespace {

// Colours of the panel chrome, chosen once from the appearance.
struct ChromeColors {
    // Each value is colour text in style sheet syntax, either hex or rgba(), so it can be put into
    // a sheet unchanged. This one goes into the sheet of the section header labels, built by
    // sectionHeaderSheet().
    const char* sectionHeader;
    // Top border of the one-pixel section lines. It is partly transparent, so the panel behind
    // tints it.
    const char* hairline;
    // Text of the labels listed by smallRowLabels().
    const char* smallLabel;
    // Text of the import list's header label, kept apart from the small row labels because in the
    // light set it is darker than they are (#525A63 against #717A84).
    const char* importHeader;
    // Text of the current-clip label in the clips footer.
    const char* footerText;
    // Background of the three tab pages painted by applyTabBackgrounds().
    const char* tabPage;
    // Line under a whole tab bar. The two fields after it colour the text of unselected and
    // selected tabs.
    const char* tabBorder;
    const char* tabText;
    const char* tabSelectedText;
};

// Both sets are function-local statics, so the returned reference and the strings in it stay valid
// until the program ends. Values are matched to fields by position: a field added to or moved
// within ChromeColors needs the same change in both lists, or colours silently land in the wrong
// place.
const ChromeColors& chromeColors(bool dark)
{
    static const ChromeColors darkColors{"#C6CBD2", "rgba(228,232,236,0.10)", "#9AA3AD", "#8A929A", "#8A929A",
                                         "#252526", "#3E3E42",                "#6B7280", "#CCCCCC"};
    static const ChromeColors lightColors{"#525A63", "rgba(40,50,60,0.10)", "#717A84", "#525A63", "#717A84",
                                          "#F4F5F7", "#E2E5E9",             "#8A929A", "#222222"};
    return dark ? darkColors : lightColors;
}

// The sheet carries the weight, which takes precedence over the weight of the label's font, while
// family and size still come from setFont().
QString sectionHeaderSheet(bool dark)
{
    return QStringLiteral("QLabel { background: transparent; color: %1; font-weight: 600; }")
        .arg(QLatin1String(chromeColors(dark).sectionHeader));
}

// Sets only background and text colour, so the label's size and weight stay with its font. The
// small row labels depend on this: applyLabelColumn() sets their font after this sheet is on.
QString plainLabelSheet(const char* colour)
{
    return QStringLiteral("QLabel { background: transparent; color: %1; }").arg(QLatin1String(colour));
}

// Unlike plainLabelSheet(), this one fixes the text size too, so the label's own font size has no
// effect while the sheet is set.
QString footerLabelSheet(bool dark)
{
    return QStringLiteral("QLabel { color: %1; font-size: 11px; background: transparent; }")
        .arg(QLatin1String(chromeColors(dark).footerText));
}

// Two points smaller (not below 8), or two pixels for a pixel-sized font
// (not below 10).
QFont smallerFont(QFont font)
{
    // A font sized in pixels reports a point size of -1, which is how the two cases are told
    // apart. 12 pt gives 10; 9 pt would give 7 and is raised to 8; 13 px gives 11. A font already
    // under the floor comes out larger: 7 pt becomes 8.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(std::max(font.pointSizeF() - 2.0, 8.0));
    else if (font.pixelSize() > 0)
        font.setPixelSize(std::max(font.pixelSize() - 2, 10));
    return font;
}

// Widths hold only for the font behind `metrics`, so pass the metrics of the font the widget will
// really use. An empty list gives 0.
int widestText(const QFontMetrics& metrics, std::initializer_list<const char*> texts)
{
    int widest = 0;
    for (const char* text : texts)
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(text)));
    return widest;
}

void setSpacingAndMargins(QBoxLayout* layout, int left, int top, int right, int bottom, int spacing)
{
    // A null layout is skipped here, so callers can pass members of ui without testing each one.
    if (!layout)
        return;
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(spacing);
}

// Shares spare width between the first two items of a row: 0, 1 hands it to the second item and 1,
// 0 to the first.
void setStretches(QBoxLayout* layout, int first, int second)
{
    // The indices count layout items, spacers included, and both must exist before their stretch
    // can be set.
    if (!layout || layout->count() < 2)
        return;
    layout->setStretch(0, first);
    layout->setStretch(1, second);
}

// Acts only on a widget held directly by this layout; Qt does not look into nested layouts here
// and leaves things unchanged when the widget is not found.
void alignInLayout(QBoxLayout* layout, QWidget* widget, Qt::Alignment alignment)
{
    if (layout && widget)
        layout->setAlignment(widget, alignment);
}

// The row layout that directly holds a widget inside its parent's layout.
QBoxLayout* layoutHolding(QLayout* root, QWidget* widget)
{
    // Covers a parent widget that has no layout, and ends the search cleanly for the caller.
    if (!root)
        return nullptr;
    for (int i = 0; i < root->count(); ++i) {
        QLayoutItem* item = root->itemAt(i);
        // Tested before descending, so the result is the innermost layout around the widget. If
        // that layout is not a box layout, such as a grid, the cast gives null and the caller sees
        // the same result as for a widget that was not found.
        if (item->widget() == widget)
            return qobject_cast<QBoxLayout*>(root);
        // Only nested layouts are searched. The layouts of child widgets are separate trees and
        // are not entered.
        if (QLayout* child = item->layout()) {
            if (QBoxLayout* found = layoutHolding(child, widget))
                return found;
        }
    }
    return nullptr;
}

// Moves a widget of a vertical layout into a new row indented by `inset`,
// once per widget.
void indentInVerticalLayout(QWidget* widget, int inset)
{
    // The property marks a widget that has already been moved. Without it a second call would find
    // the widget inside its new row instead of the column. It is set only at the very end, so a
    // call that gives up early can be repeated.
    if (!widget || widget->property("rightPanelInsetApplied").toBool() || !widget->parentWidget())
        return;
    auto* column = qobject_cast<QVBoxLayout*>(layoutHolding(widget->parentWidget()->layout(), widget));
    if (!column)
        return;
    // The position must be read before the widget is taken out, since the new row goes into the
    // slot it leaves.
    const int index = column->indexOf(widget);
    if (index < 0)
        return;
    // Removing the widget ends only its layout item; the parent stays the same. Stretch or
    // alignment set on the old item is lost and does not carry over to the row.
    column->removeWidget(widget);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(inset, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(widget);
    // The column takes ownership of the row here.
    column->insertLayout(index, row);
    widget->setProperty("rightPanelInsetApplied", true);
}

} // namespace

// Turns the first tab of the settings tab widget into a header: a title label sits on its left
// side and a strip of icon buttons on its right. The three button members are assigned only if the
// tab widget and its bar exist.
void MainWindow::buildSettingsTabHeader()
{
    if (!ui.tabWidget_2 || !ui.tabWidget_2->tabBar())
        return;
    QTabBar* bar = ui.tabWidget_2->tabBar();
    auto* title = new QLabel(tr("Settings"), bar);
    title->setObjectName(QStringLiteral("settingsHeaderTitle"));
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    title->setContentsMargins(5, 0, 0, 0);

    auto* header = new QWidget(bar);
    header->setObjectName(QStringLiteral("settingsTabHeader"));
    header->setAttribute(Qt::WA_StyledBackground, false);
    auto* row = new QHBoxLayout(header);
    // With this right margin and the spacing below, the strip needs 3 x 34 + 2 x 4 + 8 = 118
    // pixels of width.
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(4);
    // Each entry holds the address of a button member, so the loop can create the button and store
    // it in one place.
    const struct {
        QToolButton** button;
        const char* text;
        const char* icon;
    } actions[] = {
        {&savePresetButton, "Save current settings as preset", ":/KORVANE/icon/action_save.svg"},
        {&openPresetsButton, "Open saved presets", ":/KORVANE/icon/action_open_presets.svg"},
        {&resetSettingsButton, "Reset current settings", ":/KORVANE/icon/action_reset.svg"},
    };
    for (const auto& a : actions) {
        auto* button = new QToolButton(header);
        // The buttons show an icon and no text, so the same string serves as tooltip and as the
        // name read out by screen readers.
        const QString text = tr(a.text);
        button->setProperty("settingsHeaderAction", true);
        button->setFixedSize(34, 28);
        button->setIconSize(QSize(18, 18));
        button->setIcon(korvane::app::ui::theme::themedIcon(QString::fromLatin1(a.icon), darkAppearance));
        button->setToolTip(text);
        button->setAccessibleName(text);
        button->setCursor(Qt::PointingHandCursor);
        // Clicking the button leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRaise(true);
        row->addWidget(button);
        *a.button = button;
    }
    // The tab's own text is cleared because the title label now shows it; otherwise both would be
    // drawn. Tab buttons are owned by the bar, which also places them, so neither widget is put
    // into a layout.
    bar->setTabText(0, QString());
    bar->setTabButton(0, QTabBar::LeftSide, title);
    bar->setTabButton(0, QTabBar::RightSide, header);
}

// Runs the styling steps in an order they depend on, since later steps read or override what
// earlier ones set. Call it once: several steps create widgets, and styleTabBars() enlarges the
// tab font on each run.
void MainWindow::applyPanelChrome()
{
    // Sets the base values. buildClipsFooter() later replaces those of verticalLayout_9, and
    // applyRowStretches() the spacing of horizontalLayout_8.
    applyLayoutSpacing();
    // Must precede applyLabelColumn(), which copies the font and sheet of the image-settings
    // header, and colourPanelLabels(), which skips headers that have no sheet yet.
    styleSectionHeaders();
    styleSmallRowLabels();
    hideExportSection();
    styleListHeaders();
    // Must follow styleListHeaders(), whose label and layout settings it builds on, and precede
    // buildClipsFooter(), which appends the Import button behind the buttons added here.
    addImportHeaderButtons();
    addQueueHeaderButton();
    // Computes the two column widths that applyRightPanelInsets() needs.
    applyLabelColumn();
    styleSliderRows();
    styleCombos();
    applyRowStretches();
    applyRightPanelInsets();
    buildClipsFooter();
    // Comes after buildClipsFooter() because it also styles the Render Selected button, which is
    // created there.
    applyIconsAndTexts();
    applyTabBackgrounds();
    styleTabBars();
}

void MainWindow::applyLayoutSpacing()
{
    setSpacingAndMargins(ui.verticalLayout_9, 0, 10, 0, 6, 6);
    setSpacingAndMargins(ui.verticalLayout_8, 0, 0, 0, 0, 0);
    setSpacingAndMargins(ui.verticalLayout_14, 0, 0, 0, 0, 0);
    setSpacingAndMargins(ui.verticalLayout_10, 8, 8, 8, 8, 0);
    setSpacingAndMargins(ui.verticalLayout_3, 0, 0, 0, 0, 6);
    // Only the spacing changes here; the margins from the form stay.
    if (ui.verticalLayout_2)
        ui.verticalLayout_2->setSpacing(8);
    setSpacingAndMargins(ui.verticalLayout_4, 0, 8, 0, 0, 8);
    // The 2 pixels between items matter beyond looks: applyRightPanelInsets() adds the same 2 to
    // the label width to find where the sliders start.
    for (QBoxLayout* row :
         {ui.horizontalLayout_3, ui.horizontalLayout_lightness, ui.horizontalLayout_4, ui.horizontalLayout_5,
          ui.horizontalLayout_contrast, ui.horizontalLayout_saturation, ui.horizontalLayout_8,
          ui.horizontalLayout_image_settings_header, ui.horizontalLayout_frame_info_header,
          ui.horizontalLayout_frame_resolution, ui.horizontalLayout_frame_fit_rule,
          ui.horizontalLayout_anamorphic_label})
        setSpacingAndMargins(row, 0, 0, 0, 0, 2);
    // This spacing of 6 is likewise repeated in the inset of the two export buttons.
    setSpacingAndMargins(ui.horizontalLayout_format_selector, 0, 0, 0, 0, 6);
    setSpacingAndMargins(ui.horizontalLayout_resolution_selector, 0, 0, 0, 0, 6);
    setSpacingAndMargins(ui.horizontalLayout_export_header, 0, 0, 0, 0, 8);
}

void MainWindow::styleSectionHeaders()
{
    // The headers take the font of label_metadata so that they match it, or the window's font if
    // that label does not exist.
    const ChromeColors& colors = chromeColors(darkAppearance);
    const QFont font = ui.label_metadata ? ui.label_metadata->font() : this->font();
    const QString headerSheet = sectionHeaderSheet(darkAppearance);
    const QString hairlineSheet =
        QStringLiteral("background: transparent; border: none; border-top: 1px solid %1;").arg(QLatin1String(colors.hairline));
    for (QLabel* header : {ui.label_image_settings_section, ui.label_frame_info_section, ui.label_AnamorphicLens,
                           ui.label_export_section}) {
        if (!header)
            continue;
        header->setFont(font);
        header->setFixedHeight(28);
        header->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        header->setContentsMargins(0, 0, 0, 0);
        header->setStyleSheet(headerSheet);
    }
    // The frame is one pixel high and has only a top border, so the border is all that shows.
    for (QFrame* line : {ui.line_frame_section, ui.line_anamorphic_top_section, ui.line_export_header}) {
        if (!line)
            continue;
        line->setFixedHeight(1);
        line->setStyleSheet(hairlineSheet);
    }
    // These lines are hidden rather than deleted, so the ui pointers stay valid for later steps
    // such as applyLabelColumn(), which still aligns one of them.
    for (QFrame* hidden : {ui.line_image_settings_section, ui.line_frame_info_section, ui.line_anamorphic_section}) {
        if (hidden)
            hidden->hide();
    }
}

// The fonts set here are provisional: applyLabelColumn() handles the same labels later and gives
// them a font derived from the window's own. The colours stay.
void MainWindow::styleSmallRowLabels()
{
    const QFont base = ui.label_metadata ? ui.label_metadata->font() : this->font();
    for (QLabel* label : smallRowLabels()) {
        if (label)
            label->setFont(smallerFont(base));
    }
    colourPanelLabels(darkAppearance);
}

// Single list of the small labels, shared by the font and colour passes. Entries can be null, so
// callers test each one.
QList<QLabel*> MainWindow::smallRowLabels() const
{
    return {ui.label_Exposure,        ui.label_Lightness,           ui.label_WB,
            ui.label_Tint,            ui.label_Contrast,            ui.label_Saturation,
            ui.label_frame_resolution, ui.label_frame_fit_rule,     ui.label_AnamorphicDirection,
            ui.label_AnamorphicFactor, ui.label_FPS,                ui.label_export_format_main,
            ui.label_export_resolution_main};
}

// The text colours the panels' own labels carry in their style sheets; the
// theme pass runs this again, so an appearance change reaches them.
void MainWindow::colourPanelLabels(bool dark)
{
    const QString smallSheet = plainLabelSheet(chromeColors(dark).smallLabel);
    for (QLabel* label : smallRowLabels()) {
        if (label)
            label->setStyleSheet(smallSheet);
    }
    const QString headerSheet = sectionHeaderSheet(dark);
    for (QLabel* header : {ui.label_image_settings_section, ui.label_frame_info_section, ui.label_AnamorphicLens,
                           ui.label_export_section}) {
        // An empty sheet means the header has not been styled yet, and it is left alone.
        // styleSectionHeaders() gives it its first sheet.
        if (header && !header->styleSheet().isEmpty())
            header->setStyleSheet(headerSheet);
    }
    // During applyPanelChrome() this runs before addImportHeaderButtons() styles the label, so a
    // label without a sheet is skipped here and coloured there.
    if (ui.label_import_name && !ui.label_import_name->styleSheet().isEmpty())
        ui.label_import_name->setStyleSheet(plainLabelSheet(chromeColors(dark).importHeader));
    // The label exists only after buildClipsFooter() has run, which is later than the first call
    // of this method.
    if (currentClipLabel)
        currentClipLabel->setStyleSheet(footerLabelSheet(dark));
}

// Takes the export controls out of view but keeps the objects. A widget hidden explicitly stays
// hidden when its parent is shown, so the later steps can go on styling these controls without
// bringing them back.
void MainWindow::hideExportSection()
{
    if (ui.horizontalLayout_playback_output_header)
        ui.horizontalLayout_playback_output_header->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui.label_playback_output_section, ui.line_playback_output_header, ui.line_export_section,
             ui.label_export_section, ui.line_export_header, ui.label_export_format_main,
             ui.comboBox_export_format_main, ui.label_export_resolution_main, ui.comboBox_export_resolution_main,
             ui.pushButton_addtoqueue, ui.pushButton_exportone}) {
        if (w)
            w->hide();
    }
    // Zero size with a fixed vertical policy, so this spacer no longer absorbs the spare height.
    if (ui.verticalSpacer_settingsEnd)
        ui.verticalSpacer_settingsEnd->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // A fixed gap of 12 pixels that does not grow with the panel.
    if (ui.verticalSpacer_reset)
        ui.verticalSpacer_reset->changeSize(0, 12, QSizePolicy::Minimum, QSizePolicy::Fixed);
    if (ui.pushButton_reset) {
        ui.pushButton_reset->setFixedHeight(36);
        ui.pushButton_reset->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

// Sizes the check box and then picks the spacing so that the label keeps its place when the box
// gets wider. Nothing is changed unless the layout, the box and the label are all present.
void MainWindow::styleListHeader(QHBoxLayout* layout, QCheckBox* box, QLabel* label)
{
    if (!layout || !box || !label)
        return;
    layout->setContentsMargins(8, 0, 0, 0);
    layout->setSpacing(16);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    // Must come before the measurements below, because the size hint and the indicator metrics
    // depend on the style applied to the box.
    korvane::app::ui::applyCheckListStyle(box, darkAppearance, 0);
    QStyle* style = box->style();
    // The box is at least 18 + 2 = 20 pixels wide; a larger size hint or indicator widens it
    // further.
    const int width = std::max({18, box->sizeHint().width(), style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box)}) + 2;
    const int height =
        std::max({18, box->sizeHint().height(), style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, box)});
    box->setFixedSize(width, height);
    // Width beyond 16 is taken off the spacing, down to a floor of 8. A 20 pixel box gives 16 - 4
    // = 12 and a 24 pixel box 16 - 8 = 8, so the label starts 32 pixels after the box's left edge
    // in both cases. Only a box wider than 24 pushes the label to the right.
    const int excess = width > 16 ? width - 16 : 0;
    layout->setSpacing(std::max(16 - excess, 8));
    label->setFixedHeight(16);
    label->setIndent(0);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setContentsMargins(0, 0, 0, 1);
}

void MainWindow::styleListHeaders()
{
    styleListHeader(ui.horizontalLayout_import_header, ui.checkBox_import_all, ui.label_import_name);
    styleListHeader(ui.horizontalLayout_queue_header, ui.checkBox_queue_all, ui.label_queue_name);
    // Replaces the margins and computed spacing that styleListHeader() has just given the import
    // header; the queue header keeps them. The final margins of the import header are set in
    // buildClipsFooter().
    setSpacingAndMargins(ui.horizontalLayout_import_header, 0, 0, 0, 0, 8);
    for (QCheckBox* box : {ui.checkBox_import_all, ui.checkBox_queue_all}) {
        if (box)
            box->setFocusPolicy(Qt::NoFocus);
    }
}

// Adds the selection buttons to the import header and a count label to the list's column. If the
// header, its label or the tab is missing, none of the four members is assigned, so code using
// them has to allow for that.
void MainWindow::addImportHeaderButtons()
{
    QHBoxLayout* header = ui.horizontalLayout_import_header;
    if (!header || !ui.label_import_name || !ui.tab_import)
        return;
    // The import header does without its check box. The box stays alive but, being hidden, takes
    // no room in the row.
    if (ui.checkBox_import_all)
        ui.checkBox_import_all->hide();
    QLabel* label = ui.label_import_name;
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    label->setFixedHeight(16);
    label->setIndent(0);
    label->setContentsMargins(0, 0, 0, 1);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setAlignment(label, Qt::AlignLeft | Qt::AlignVCenter);
    label->setStyleSheet(plainLabelSheet(chromeColors(darkAppearance).importHeader));

    // Only Select starts visible. The other two are in the layout from the start but take no space
    // until they are shown.
    const struct {
        QPushButton** button;
        const char* name;
        const char* text;
        bool visible;
    } buttons[] = {
        {&clipSelectButton, "pushButton_clip_select", "Select", true},
        {&clipSelectAllButton, "pushButton_clip_select_all", "Select All", false},
        {&clipDoneButton, "pushButton_clip_done", "Done", false},
    };
    for (const auto& b : buttons) {
        auto* button = new QPushButton(tr(b.text), ui.tab_import);
        button->setObjectName(QString::fromLatin1(b.name));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedHeight(28);
        button->setMinimumWidth(72);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        button->setContentsMargins(0, 0, 0, 0);
        button->setVisible(b.visible);
        header->addWidget(button, 0, Qt::AlignVCenter);
        *b.button = button;
    }
    // The label takes the spare width, which keeps the buttons together at the right end.
    header->setStretchFactor(label, 1);

    // Starts hidden, so it takes no height below the list until it is shown. Its colour is the
    // same in both appearances, which is why colourPanelLabels() leaves it out.
    importSelectionCountLabel = new QLabel(ui.tab_import);
    importSelectionCountLabel->setObjectName(QStringLiteral("label_import_selection_count"));
    importSelectionCountLabel->hide();
    importSelectionCountLabel->setStyleSheet(
        QStringLiteral("QLabel { color: #8A929A; font-size: 12px; padding: 4px 8px; }"));
    if (ui.verticalLayout_9 && ui.listWidget_import) {
        // The label goes directly below the list. Were the list not held directly by this layout,
        // indexOf() would give -1 and the label would land at index 0, the top.
        const int listIndex = ui.verticalLayout_9->indexOf(ui.listWidget_import);
        ui.verticalLayout_9->insertWidget(listIndex + 1, importSelectionCountLabel);
    }
}

void MainWindow::addQueueHeaderButton()
{
    QHBoxLayout* header = ui.horizontalLayout_queue_header;
    if (!header || !ui.tab_queue)
        return;
    // Keeps the left margin set by styleListHeader() and adds 12 pixels on the right, so the
    // button does not touch the edge.
    header->setContentsMargins(8, 0, 12, 0);
    // The stretch is added before the button and so pushes it to the right end of the row.
    header->addStretch(1);
    queueExpandAllButton = new QToolButton(ui.tab_queue);
    queueExpandAllButton->setObjectName(QStringLiteral("toolButton_queue_expand_all"));
    queueExpandAllButton->setAutoRaise(true);
    queueExpandAllButton->setCursor(Qt::PointingHandCursor);
    queueExpandAllButton->setFocusPolicy(Qt::NoFocus);
    queueExpandAllButton->setFixedSize(14, 14);
    queueExpandAllButton->setIcon(QIcon(QStringLiteral(":/KORVANE/icon/chevron_down.svg")));
    queueExpandAllButton->setIconSize(QSize(10, 10));
    queueExpandAllButton->setToolTip(tr("Expand all details"));
    // Starts hidden, like the Done button in the import header, and keeps its place in the row for
    // when it is shown.
    queueExpandAllButton->hide();
    header->addWidget(queueExpandAllButton, 0, Qt::AlignRight | Qt::AlignVCenter);
}

// Gives the labels of each group one common width, so the controls beside them line up. The width
// is that of the widest text in the group plus 2 pixels: if the widest measures 58, each label of
// that group is 60 wide.
void MainWindow::applyLabelColumn()
{
    // Measured and applied with the same font; a different font on the labels would make the
    // widths wrong.
    const QFont labelFont = smallerFont(font());
    const QFontMetrics metrics(labelFont);
    // This list must name the same texts as the columnA rows of the table below. A new, wider text
    // that is missing here would be cut off by the fixed width.
    const int columnA =
        widestText(metrics, {"Exposure", "Lightness", "WB/K", "CC", "Contrast", "Saturation", "FPS", "Resolution",
                             "Fit Rule"}) + 2;
    const int columnB = widestText(metrics, {"Desqueeze Direction", "Desqueeze Ratio"}) + 2;
    const int columnC = widestText(metrics, {"Export as", "Resolution"}) + 2;
    const struct {
        QLabel* label;
        const char* text;
        int width;
    } labels[] = {
        {ui.label_Exposure, "Exposure", columnA},
        {ui.label_Lightness, "Lightness", columnA},
        {ui.label_WB, "WB/K", columnA},
        {ui.label_Tint, "CC", columnA},
        {ui.label_Contrast, "Contrast", columnA},
        {ui.label_Saturation, "Saturation", columnA},
        {ui.label_FPS, "FPS", columnA},
        {ui.label_frame_resolution, "Resolution", columnA},
        {ui.label_frame_fit_rule, "Fit Rule", columnA},
        {ui.label_AnamorphicDirection, "Desqueeze Direction", columnB},
        {ui.label_AnamorphicFactor, "Desqueeze Ratio", columnB},
        {ui.label_export_format_main, "Export as", columnC},
        {ui.label_export_resolution_main, "Resolution", columnC},
    };
    for (const auto& l : labels) {
        if (!l.label)
            continue;
        l.label->setText(tr(l.text));
        l.label->setFixedWidth(l.width);
        l.label->setFixedHeight(24);
        l.label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // One of the 2 extra pixels goes to this right margin.
        l.label->setContentsMargins(0, 0, 1, 0);
        l.label->setFont(labelFont);
    }
    // Kept for applyRightPanelInsets(), which indents buttons by these widths.
    labelColumnWidth = columnA;
    exportLabelColumnWidth = columnC;

    // Takes over the look of the image-settings header, whose sheet must already be set. An empty
    // sheet copied from it would also make colourPanelLabels() pass over this header on an
    // appearance change.
    if (ui.label_AnamorphicLens && ui.label_image_settings_section) {
        ui.label_AnamorphicLens->setFixedHeight(28);
        ui.label_AnamorphicLens->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        ui.label_AnamorphicLens->setContentsMargins(0, 0, 0, 0);
        ui.label_AnamorphicLens->setFont(ui.label_image_settings_section->font());
        ui.label_AnamorphicLens->setStyleSheet(ui.label_image_settings_section->styleSheet());
    }
    alignInLayout(ui.horizontalLayout_anamorphic_label, ui.line_anamorphic_section, Qt::AlignVCenter);
    // These two labels drop the right margin given in the loop above but keep the fixed width.
    for (QLabel* label : {ui.label_FPS, ui.label_export_format_main}) {
        if (label) {
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            label->setContentsMargins(0, 0, 0, 0);
        }
    }
    if (ui.label_export_resolution_main) {
        ui.label_export_resolution_main->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ui.label_export_resolution_main->setContentsMargins(0, 0, 0, 0);
    }
}

void MainWindow::styleSliderRows()
{
    for (QSlider* slider : {ui.horizontalSlider_Exposure, ui.horizontalSlider_Lightness, ui.horizontalSlider_WB,
                            ui.horizontalSlider_Tint, ui.horizontalSlider_Contrast, ui.horizontalSlider_Saturation}) {
        if (!slider)
            continue;
        slider->setMinimumWidth(0);
        // This is Qt's own default maximum for a widget, so it lifts a limit set in the form and
        // lets the slider fill its row.
        slider->setMaximumWidth(16777215);
        // With tracking on, the slider receives mouse moves without a pressed button. The event
        // filter below passes them to the window's eventFilter() first.
        slider->setMouseTracking(true);
        slider->installEventFilter(this);
    }
    // Despite their names these are spin boxes, which is why they are handled as QAbstractSpinBox.
    // Their fixed size leaves the rest of the row to the slider.
    for (QAbstractSpinBox* box : std::initializer_list<QAbstractSpinBox*>{
             ui.lineEdit_Exposure, ui.lineEdit_Lightness, ui.lineEdit_WB, ui.lineEdit_Tint, ui.lineEdit_Contrast,
             ui.lineEdit_Saturation}) {
        if (box)
            box->setFixedSize(64, 28);
    }
}

// Works from general to specific: the first loop makes each control expand, then the narrow combos
// are fixed to a common width and only the resolution combo stays flexible.
void MainWindow::styleCombos()
{
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui.comboBox_FPS, ui.comboBox_frame_resolution, ui.comboBox_frame_fit_rule, ui.comboBox_AnamorphicDirection,
             ui.comboBox_AnamorphicFactor, ui.comboBox_export_format_main, ui.comboBox_export_resolution_main,
             ui.spinBox_frame_width, ui.spinBox_frame_height}) {
        if (!w)
            continue;
        // A click into a number box gives it the keyboard, so typed digits
        // reach it rather than the window's shortcuts; the combos take focus
        // by tab only.
        const bool typed = w == ui.spinBox_frame_width || w == ui.spinBox_frame_height;
        w->setFocusPolicy(typed ? Qt::StrongFocus : Qt::TabFocus);
        w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        w->setFixedHeight(28);
    }
    // The common width is measured in this combo's font, so without it the remaining steps are
    // skipped for the other combos as well.
    if (!ui.comboBox_AnamorphicFactor)
        return;
    const QFontMetrics metrics(ui.comboBox_AnamorphicFactor->font());
    // The sample texts stand for the longest entries the narrow combos are sized for, with 34
    // pixels added. A widest text of 80 pixels gives 114.
    const int compact = widestText(metrics, {"Horizontal", "2.50 (Custom)", "120"}) + 34;

    const struct {
        QComboBox* combo;
        int extra;
    } fixedCombos[] = {{ui.comboBox_FPS, 40}, {ui.comboBox_AnamorphicDirection, 40}, {ui.comboBox_AnamorphicFactor, 24}};
    for (const auto& c : fixedCombos) {
        if (!c.combo)
            continue;
        // A fixed width with a fixed policy overrides the expanding policy from the first loop.
        c.combo->setFixedWidth(compact);
        c.combo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        applyComboPopupWidth(c.combo, c.extra, true, false);
    }
    if (QComboBox* resolution = ui.comboBox_frame_resolution) {
        // The floor of 190 applies until the widest sample text exceeds 156 pixels, since 156 + 34
        // = 190.
        resolution->setMinimumWidth(std::max(compact, 190));
        resolution->setMaximumWidth(16777215);
        resolution->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        resolution->setProperty("skipDisplayFit", false);
        resolution->setProperty("usePopupFullLabels", true);
        // The property stores a copy of the font as it is now, so changing the combo's font later
        // does not alter it.
        resolution->setProperty("baseDisplayFont", resolution->font());
        applyComboPopupWidth(resolution, 40, true, true);
    }
    if (QComboBox* fit = ui.comboBox_frame_fit_rule) {
        fit->setFixedWidth(compact);
        fit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        korvane::app::ui::installUnifiedComboPopup(fit, darkAppearance);
        applyComboPopupWidth(fit, 40, true, false);
    }
    ui.comboBox_AnamorphicFactor->setProperty("skipDisplayFit", false);
    ui.comboBox_AnamorphicFactor->setProperty("baseDisplayFont", ui.comboBox_AnamorphicFactor->font());
    // Removes a minimum width set in the form, so these two can shrink with their row.
    for (QComboBox* exportCombo : {ui.comboBox_export_format_main, ui.comboBox_export_resolution_main}) {
        if (exportCombo)
            exportCombo->setMinimumWidth(0);
    }
}

void MainWindow::applyRowStretches()
{
    for (QHBoxLayout* row : {ui.horizontalLayout_3, ui.horizontalLayout_lightness, ui.horizontalLayout_4,
                             ui.horizontalLayout_5, ui.horizontalLayout_contrast, ui.horizontalLayout_saturation}) {
        // The three stretches below address items 0 to 2, so a shorter row is left as it is.
        if (!row || row->count() < 3)
            continue;
        // The middle item takes the spare width; the outer two stay at their own size.
        row->setStretch(0, 0);
        row->setStretch(1, 1);
        row->setStretch(2, 0);
    }
    setStretches(ui.horizontalLayout_8, 0, 1);
    setStretches(ui.horizontalLayout_frame_resolution, 0, 1);
    setStretches(ui.horizontalLayout_format_selector, 0, 1);
    setStretches(ui.horizontalLayout_resolution_selector, 0, 1);
    // In these three rows the combo has a fixed width, so the spare width goes to the first item
    // and moves the combo to the right edge. In the rows above, the second item grows instead.
    setStretches(ui.horizontalLayout_frame_fit_rule, 1, 0);
    setStretches(ui.horizontalLayout_anamorphic_direction, 1, 0);
    setStretches(ui.horizontalLayout_anamorphic_factor, 1, 0);
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    alignInLayout(ui.horizontalLayout_8, ui.comboBox_FPS, right);
    alignInLayout(ui.horizontalLayout_frame_resolution, ui.comboBox_frame_resolution, right);
    alignInLayout(ui.horizontalLayout_frame_fit_rule, ui.comboBox_frame_fit_rule, right);
    alignInLayout(ui.horizontalLayout_anamorphic_direction, ui.comboBox_AnamorphicDirection, right);
    alignInLayout(ui.horizontalLayout_anamorphic_factor, ui.comboBox_AnamorphicFactor, right);
    // Has to run after applyLayoutSpacing(), which sets this row to 2.
    if (ui.horizontalLayout_8)
        ui.horizontalLayout_8->setSpacing(10);
}

// Lines the buttons up with the controls above them: label width plus the spacing that
// applyLayoutSpacing() gave the rows, 2 for the slider rows and 6 for the export selectors. With a
// 60 pixel label column the first inset is 62. applyLabelColumn() must have stored the widths
// first.
void MainWindow::applyRightPanelInsets()
{
    indentInVerticalLayout(ui.pushButton_reset, labelColumnWidth + 2);
    indentInVerticalLayout(ui.pushButton_addtoqueue, exportLabelColumnWidth + 6);
    indentInVerticalLayout(ui.pushButton_exportone, exportLabelColumnWidth + 6);
}

// Rebuilds the lower part of the clips tab: Remove moves into a new footer beside a new Render
// Selected button, and Import moves up into the header row. If a needed widget is missing nothing
// is built, so users of the footer's members test them for null.
void MainWindow::buildClipsFooter()
{
    QVBoxLayout* column = ui.verticalLayout_9;
    if (!column || !ui.pushButton_delete_import || !ui.pushButton_import)
        return;
    // Both buttons leave the column before they are placed elsewhere; they are not deleted.
    column->removeWidget(ui.pushButton_delete_import);
    column->removeWidget(ui.pushButton_import);

    auto* footer = new QWidget(ui.tab_import);
    footer->setObjectName(QStringLiteral("clipsFooterContainer"));
    footer->setAutoFillBackground(false);
    footer->setStyleSheet(QStringLiteral("#clipsFooterContainer { background: transparent; }"));
    // Exactly as tall as its rows: stacked buttons (whose stretch makes the
    // row grow in a vertical direction) never take height from the list.
    footer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(0);
    auto* separator = new QWidget(footer);
    separator->setObjectName(QStringLiteral("clipsFooterSeparator"));
    separator->setAttribute(Qt::WA_StyledBackground, true);
    separator->setFixedHeight(1);
    footerLayout->addWidget(separator);
    currentClipLabel = new QLabel(footer);
    currentClipLabel->setObjectName(QStringLiteral("label_current_clip"));
    currentClipLabel->setContentsMargins(6, 8, 0, 4);
    currentClipLabel->setStyleSheet(footerLabelSheet(darkAppearance));
    currentClipLabel->setVisible(true);
    footerLayout->addWidget(currentClipLabel);
    // Kept as a member so that the row can be reached after construction, for instance to change
    // its direction.
    importActionRow = new QHBoxLayout();
    importActionRow->setObjectName(QStringLiteral("importActionRow"));
    importActionRow->setContentsMargins(8, 8, 8, 8);
    importActionRow->setSpacing(8);
    footerLayout->addLayout(importActionRow);

    QPushButton* remove = ui.pushButton_delete_import;
    remove->setParent(footer);
    remove->setText(tr("Remove"));
    remove->setFixedHeight(36);
    remove->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Remove and Render Selected both have a stretch of 1 and share the width of the row equally.
    importActionRow->addWidget(remove, 1);
    // The em space in front of the text widens the gap to the icon.
    renderSelectedButton = new QPushButton(QStringLiteral("\u2003") + tr("Render Selected"), footer);
    renderSelectedButton->setObjectName(QStringLiteral("pushButton_render_selected_import"));
    renderSelectedButton->setEnabled(false);
    renderSelectedButton->setFixedHeight(36);
    renderSelectedButton->setIcon(korvane::app::ui::theme::themedIconForCurrentAppearance(
        korvane::app::ui::theme::currentPalette(darkAppearance)
            .brandIcons[korvane::app::ui::theme::ActionExportCompactBrandIcon]));
    renderSelectedButton->setIconSize(QSize(14, 14));
    renderSelectedButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    importActionRow->addWidget(renderSelectedButton, 1);

    // Appended last, so the footer sits below the list and the selection count label.
    column->addWidget(footer);
    // Replaces the values from applyLayoutSpacing(). From here on the distances come from the
    // footer's own margins and the gap widget below.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* gap = new QWidget(ui.tab_import);
    gap->setFixedHeight(2);
    gap->setStyleSheet(QStringLiteral("background: transparent;"));
    // Inserting at the list's own index puts the gap directly above it and moves the list and what
    // follows down by one.
    if (ui.listWidget_import)
        column->insertWidget(column->indexOf(ui.listWidget_import), gap);

    QPushButton* import = ui.pushButton_import;
    import->setText(tr("Import"));
    import->setFlat(true);
    import->setCursor(Qt::PointingHandCursor);
    import->setFocusPolicy(Qt::NoFocus);
    import->setFixedHeight(28);
    import->setMinimumWidth(104);
    import->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (QHBoxLayout* header = ui.horizontalLayout_import_header) {
        // Appended behind the buttons from addImportHeaderButtons(), so Import ends up at the far
        // right. Adding it to the header also gives it the right parent.
        header->addWidget(import, 0, Qt::AlignVCenter);
        // These are the final margins of the import header; both earlier settings are overridden.
        header->setContentsMargins(6, 5, 8, 4);
        header->setSpacing(8);
    }
}

void MainWindow::applyIconsAndTexts()
{
    const korvane::app::ui::theme::ThemePalette palette = korvane::app::ui::theme::currentPalette(darkAppearance);
    // Captures the local palette by reference, so the lambda must not outlive this method.
    const auto brandIcon = [&palette](korvane::app::ui::theme::BrandIcon which) {
        return korvane::app::ui::theme::themedIconForCurrentAppearance(palette.brandIcons[which]);
    };
    if (QPushButton* import = ui.pushButton_import) {
        import->setIcon(brandIcon(korvane::app::ui::theme::ActionAddBrandIcon));
        import->setIconSize(QSize(14, 14));
    }
    // Despite its name, this button applies the current settings to all clips, so its text and
    // tooltip are set to match and its icon is removed.
    if (QPushButton* reset = ui.pushButton_reset) {
        reset->setText(tr("Apply to all"));
        reset->setIcon(QIcon());
        reset->setToolTip(tr("Apply the current settings to all clips"));
    }
    if (QPushButton* remove = ui.pushButton_delete_import) {
        remove->setIcon(QIcon(QStringLiteral(":/KORVANE/icon/action_remove.svg")));
        remove->setIconSize(QSize(22, 14));
    }
    if (QPushButton* add = ui.pushButton_addtoqueue) {
        add->setIcon(QIcon(QStringLiteral(":/KORVANE/icon/action_queue_add.svg")));
        add->setIconSize(QSize(22, 14));
    }
    if (QPushButton* exportOne = ui.pushButton_exportone) {
        exportOne->setIcon(brandIcon(korvane::app::ui::theme::ActionExportCompactBrandIcon));
        exportOne->setIconSize(QSize(14, 14));
        // Clearing the button's own sheet lets the rules of its parents and of the application
        // take effect again.
        exportOne->setStyleSheet(QString());
    }
    if (renderSelectedButton)
        renderSelectedButton->setStyleSheet(QString());
}

void MainWindow::applyTabBackgrounds()
{
    // Each rule below selects by object name, so the colour reaches the page itself and is not
    // inherited by the widgets on it. Renaming a page in the form means changing its selector too.
    const QString colour = QString::fromLatin1(chromeColors(darkAppearance).tabPage);
    if (ui.tab_import)
        ui.tab_import->setStyleSheet(QStringLiteral("QWidget#tab_import { background-color: %1; }").arg(colour));
    if (ui.tab_queue)
        ui.tab_queue->setStyleSheet(QStringLiteral("QWidget#tab_queue { background-color: %1; }").arg(colour));
    if (ui.tab)
        ui.tab->setStyleSheet(QStringLiteral("QWidget#tab { background-color: %1; }").arg(colour));
}

// Styles both tab bars with the same sheet, apart from the line under the selected tab: tabWidget
// gets one in the primary colour, while tabWidget_2, whose tab serves as a header, gets none.
void MainWindow::styleTabBars()
{
    const ChromeColors& colors = chromeColors(darkAppearance);
    const QString primary = korvane::app::ui::theme::cssColor(korvane::app::ui::theme::currentPalette(darkAppearance).PRIMARY);
    const struct {
        QTabWidget* tabs;
        QString selectedBorder;
    } bars[] = {
        {ui.tabWidget, QStringLiteral("2px solid %1").arg(primary)},
        {ui.tabWidget_2, QStringLiteral("none")},
    };
    for (const auto& b : bars) {
        if (!b.tabs || !b.tabs->tabBar())
            continue;
        QTabBar* bar = b.tabs->tabBar();
        QFont grown = bar->font();
        // Only a font sized in points grows, for example from 10 to 11.5; one sized in pixels
        // reports -1 and is left as it is.
        if (grown.pointSizeF() > 0)
            grown.setPointSizeF(grown.pointSizeF() + 1.5);
        bar->setFont(grown);
        // The header widgets on the tab were sized in the smaller font.
        for (int i = 0; i < bar->count(); ++i) {
            for (const QTabBar::ButtonPosition side : {QTabBar::LeftSide, QTabBar::RightSide}) {
                if (QWidget* button = bar->tabButton(i, side)) {
                    // The slot is emptied first because setTabButton() hides the widget it
                    // replaces. Setting the same widget straight over itself would leave it
                    // hidden, and the bar would not lay it out afresh with its new size.
                    bar->setTabButton(i, side, nullptr);
                    button->resize(button->sizeHint());
                    bar->setTabButton(i, side, button);
                }
            }
        }
        // The four values are filled in by a single arg() call, so their order must match %1 to
        // %4.
        bar->setStyleSheet(QStringLiteral("QTabBar { border-bottom: 1px solid %1; min-height: 22px; }"
                                          "QTabBar::tab { color: %2; background: transparent; padding: 1px 18px; }"
                                          "QTabBar::tab:selected { color: %3; border-bottom: %4; }")
                               .arg(QString::fromLatin1(colors.tabBorder), QString::fromLatin1(colors.tabText),
                                    QString::fromLatin1(colors.tabSelectedText), b.selectedBorder));
    }
}
