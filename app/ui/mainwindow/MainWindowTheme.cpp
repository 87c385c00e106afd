// The main window's theme: the one deferred pass that recolours the
// application and every hand-styled part of the window, the View > Appearance
// menu, the custom title bar, the window edge lines, the combo popup width
// rule, the video placeholder message, the preset action icons and the
// rounded menu corners.
#include "app/ui/mainwindow/MainWindow.h"

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QRegularExpression>
#include <QSettings>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>

#include "app/ui/export/ExportDialog.h"
#include "app/ui/export/RenderSettingsDialog.h"
#include "app/ui/lists/CheckNameItemWidget.h"
#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/lists/QueueItemWidget.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/platform/FramelessHitTest.h"
#include "app/ui/theme/Appearance.h"
#include "app/ui/theme/StyleSheet.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/theme/ThemedIcon.h"
#include "app/ui/view/ScopeWidget.h"
#include "app/ui/widgets/BusyProgressDialog.h"
#include "app/ui/widgets/CheckListStyle.h"
#include "app/ui/widgets/ComboPopup.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "app/ui/widgets/CustomTitleBar.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/PopupActionCard.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/StyledSplitter.h"
#include "app/ui/widgets/StyledTooltip.h"
#include "app/ui/widgets/TimeRangeBar.h"
#include "app/ui/widgets/Toast.h"

namespace theme = korvane::app::ui::theme;
namespace kui = korvane::app::ui;

namespace {

// Colours this window fixes itself, by appearance.
struct WindowColors {
    const char* background;
    // The two tooltip colours are parsed by QColor, so they must stay in a form it accepts; the
    // other entries are pasted into style sheets.
    const char* tooltipText;
    const char* tooltipBase;
    const char* frame;
    // Drawn under the tab bars and also used for the footer separators of the clips and queue
    // lists.
    const char* tabLine;
    const char* selectedTab;
    const char* divider;
    const char* sectionLine;
    // The rgba() form of the two section lines is style sheet syntax, which QColor does not parse
    // from a string.
    const char* sectionLineSoft;
    const char* placeholder;
};

// Both tables are filled by position, so a new field needs its value at the same place in each.
// They are static, which keeps the returned reference valid for callers that hold it.
const WindowColors& windowColors(bool dark)
{
    static const WindowColors light{"#FFFFFF", "#2C3136", "#F7F9FB", "#969696", "#E2E5E9",
                                    "#222222", "#C9C9C9", "rgba(40,50,60,0.10)", "rgba(40,50,60,0.05)", "#1F2328"};
    static const WindowColors darkColors{"#1E1E1E", "#E3E7EB", "#2A2E33", "#585858", "#3E3E42",
                                         "#CCCCCC", "#4A4A4A", "rgba(228,232,236,0.10)", "rgba(228,232,236,0.06)",
                                         "#F2F4F6"};
    return dark ? darkColors : light;
}

// Makes the style forget and work out again what applies to this one widget; children are not
// visited, so callers pass them separately. Null is accepted, which lets callers hand over
// optional form widgets unchecked.
void repolish(QWidget* w)
{
    if (!w)
        return;
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

QString css(const QColor& c)
{
    return theme::cssColor(c);
}

} // namespace

// The pass.

void MainWindow::scheduleApplyTheme()
{
    // Requests made before the timer fires share one pass: an appearance change followed at once
    // by an accent change recolours the window once.
    if (themeRefreshPending)
        return;
    themeRefreshPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the pass rather than after it, so that a request arriving while the pass
        // runs schedules another one instead of being lost.
        themeRefreshPending = false;
        applyTheme();
    });
}

void MainWindow::applyTheme()
{
    // Setting palettes and style sheets sends change events synchronously, and a handler could
    // lead back here; the nested call returns at once.
    if (applyingTheme)
        return;
    applyingTheme = true;
    ++themePassCount;
    // Must come before the steps below, since the icon, edge line and popup code reads
    // darkAppearance instead of taking the value as an argument.
    darkAppearance = theme::isDarkAppearance();
    const bool dark = darkAppearance;

    applyThemePalettes(dark);
    // Finds the entries made by setupAppearanceMenu() through their property and ticks the current
    // mode. setChecked() does not emit triggered, so this does not run chooseAppearance() again.
    for (QAction* action : findChildren<QAction*>()) {
        const QString mode = action->property("appearanceMode").toString();
        if (!mode.isEmpty())
            action->setChecked(mode == theme::currentAppearanceMode());
    }
    kui::applyCheckListStyle(ui.checkBox_import_all, dark, 0);
    kui::applyCheckListStyle(ui.checkBox_queue_all, dark, 0);
    if (titleBar)
        titleBar->setDarkTheme(dark);
    updateWindowFrameAttributes();
    styleWindowSurfaces(dark);
    styleThemeTabBars(dark);

    updateUI();
    updatePlayPauseIcon();
    updateReverseButtonIcon();
    cycleGlobalPlaybackMode();
    // Passes the present value back in: the state stays the same, but the button's icon is built
    // anew from the current palette.
    setFalseColorEnabled(falseColorEnabled);
    updateExpandAllButton();
    updatePresetActionIcons();

    styleThemeSeparators(dark);
    styleThemeSectionLines(dark);
    styleThemeSelectors(dark);
    for (QComboBox* combo : {ui.comboBox_export_format_main, ui.comboBox_export_resolution_main,
                             ui.comboBox_frame_resolution, ui.comboBox_AnamorphicFactor})
        if (combo)
            fitDisplayFonts(combo);
    // Runs after styleThemeSelectors(), because the width is measured in the font the popup has by
    // then. The flags lock the popup to its content width, even where the box itself is wider.
    applyComboPopupWidth(ui.comboBox_export_resolution_main, 8, true, true);
    updateExportFormatHint();
    if (timeRangeBar)
        timeRangeBar->setDarkTheme(dark);
    repolish(transientPopup.data());

    refreshThemedOverlays();
    if (importQueueController) {
        importQueueController->refreshAllItemWidgets(ui.listWidget_import);
        importQueueController->refreshAllItemWidgets(ui.listWidget_queue);
    }
    applyThemeToChildWindows(dark);
    applyThemeIcons(dark);
    stretchExportSectionLine();
    applyingTheme = false;
}

void MainWindow::applyThemePalettes(bool dark)
{
    QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    const theme::ThemePalette p = theme::currentPalette(dark);
    // Starts from the palette in use, so roles that are not set below keep their values. Without a
    // QApplication the window's own palette is the base.
    QPalette palette = app ? QApplication::palette() : this->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, p.SURFACE);
        palette.setColor(group, QPalette::Base, p.SURFACE);
        palette.setColor(group, QPalette::AlternateBase, p.PANEL);
        palette.setColor(group, QPalette::WindowText, p.TEXT);
        palette.setColor(group, QPalette::Text, p.TEXT);
        palette.setColor(group, QPalette::ButtonText, p.TEXT);
        palette.setColor(group, QPalette::Button, p.PANEL);
        palette.setColor(group, QPalette::Highlight, p.PRIMARY_SOFT);
        palette.setColor(group, QPalette::HighlightedText, p.ON_PRIMARY_SOFT);
    }
    // The loop above also wrote the Disabled group, so these two greyed text colours have to be
    // set after it.
    palette.setColor(QPalette::Disabled, QPalette::Text, p.DISABLED_FOREGROUND);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, p.DISABLED_FOREGROUND);
    if (app) {
        QApplication::setPalette(palette);
        // The sheet belongs with the application font that start-up sets
        // together with "appFontFamily": an application without it (a test
        // program) keeps its own look.
        const QVariant family = app->property("appFontFamily");
        if (family.isValid())
            app->setStyleSheet(theme::buildApplicationStyleSheet(dark, family.toString()));
    }
    setPalette(palette);

    const WindowColors& colors = windowColors(dark);
    // QToolTip keeps a palette and font of its own, so both are set separately here. The tooltip
    // roles and the general window roles receive the same pair of colours.
    QPalette tips = QToolTip::palette();
    tips.setColor(QPalette::ToolTipText, QColor(QLatin1String(colors.tooltipText)));
    tips.setColor(QPalette::WindowText, QColor(QLatin1String(colors.tooltipText)));
    tips.setColor(QPalette::ToolTipBase, QColor(QLatin1String(colors.tooltipBase)));
    tips.setColor(QPalette::Window, QColor(QLatin1String(colors.tooltipBase)));
    QToolTip::setPalette(tips);
    QToolTip::setFont(QApplication::font());
}

void MainWindow::styleWindowSurfaces(bool dark)
{
    // In full view the picture stands on the preview's dark surround in
    // either appearance.
    const QString background = QLatin1String(windowColors(dark || fullView).background);
    // The type selector here and the id selectors below keep each background on its own widget; a
    // bare declaration would cascade to all the children.
    setStyleSheet(QStringLiteral("MainWindow { background: %1; border: none; }").arg(background));
    if (ui.mainContainer)
        ui.mainContainer->setStyleSheet(
            QStringLiteral("QWidget#mainContainer { background: %1; border: none; }").arg(background));
    // The tab pages follow the appearance alone: in full view with the light appearance the window
    // behind turns dark while the pages keep the light panel colour.
    const QString panel = css(theme::currentPalette(dark).PANEL);
    const struct {
        QWidget* page;
        // Has to equal the page's object name, because it becomes the id selector of its sheet;
        // with a different name the rule would match nothing.
        const char* name;
    } pages[] = {{ui.tab_import, "tab_import"}, {ui.tab_queue, "tab_queue"}, {ui.tab, "tab"}};
    for (const auto& page : pages)
        if (page.page)
            page.page->setStyleSheet(
                QStringLiteral("QWidget#%1 { background-color: %2; }").arg(QLatin1String(page.name), panel));
}

void MainWindow::styleThemeTabBars(bool dark)
{
    const WindowColors& colors = windowColors(dark);
    const theme::ThemePalette p = theme::currentPalette(dark);
    const QString sheet =
        QStringLiteral("QTabBar { border-bottom: 1px solid %1; min-height: 22px; }QTabBar::tab { color: %2; "
                       "background: transparent; padding: 1px 18px; }QTabBar::tab:selected { color: %3; "
                       "border-bottom: %4; }");
    const struct {
        QTabWidget* tabs;
        // Fills the sheet's fourth placeholder, the bottom border of the selected tab: the first
        // tab widget gets a 2 px line in the primary colour, the second none.
        QString indicator;
    } bars[] = {{ui.tabWidget, QStringLiteral("2px solid ") + css(p.PRIMARY)}, {ui.tabWidget_2, QStringLiteral("none")}};
    for (const auto& bar : bars) {
        if (!bar.tabs)
            continue;
        bar.tabs->tabBar()->setStyleSheet(sheet.arg(QLatin1String(colors.tabLine), css(p.TEXT_SECONDARY),
                                                    QLatin1String(colors.selectedTab), bar.indicator));
    }
}

void MainWindow::styleThemeSeparators(bool dark)
{
    const WindowColors& colors = windowColors(dark);
    // Anchored at both ends, so it matches exactly clipsFooterSeparator and queueFooterSeparator.
    static const QRegularExpression footer(QStringLiteral("^(clips|queue)FooterSeparator$"));
    for (QWidget* w : findChildren<QWidget*>(footer)) {
        w->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(QLatin1String(colors.tabLine)));
        w->update();
    }
    for (QTabWidget* tabs : {static_cast<QTabWidget*>(ui.tabWidget), static_cast<QTabWidget*>(ui.tabWidget_2)}) {
        if (!tabs)
            continue;
        // The tab widget, its bar and each page are repolished one by one, since repolish() does
        // not go down to children.
        repolish(tabs);
        repolish(tabs->tabBar());
        for (int i = 0; i < tabs->count(); ++i)
            repolish(tabs->widget(i));
    }
    // No sheet is set on the handles here; they are only asked to paint themselves again.
    if (QSplitter* splitter = mainSplitter())
        for (int i = 0; i < splitter->count(); ++i)
            if (QSplitterHandle* handle = splitter->handle(i))
                handle->update();
    if (videoRightDivider) {
        videoRightDivider->setStyleSheet(
            QStringLiteral("background-color: %1; border: none;").arg(QLatin1String(colors.divider)));
        videoRightDivider->update();
    }
    repolish(ui.mainContainer);
    repolish(ui.rightPanelFrame);
}

void MainWindow::styleThemeSectionLines(bool dark)
{
    const WindowColors& colors = windowColors(dark);
    colourPanelLabels(dark);
    repolish(ui.label_image_settings_section);
    const QString lineSheet =
        QStringLiteral("background: transparent; border: none; border-top: 1px solid %1;");
    // Pairs each section heading with the line beside it. The last rule has no label, which
    // repolish() accepts, and uses the fainter colour.
    const struct {
        QLabel* label;
        QFrame* line;
        const char* colour;
    } rules[] = {{ui.label_frame_info_section, ui.line_frame_section, colors.sectionLine},
                 {ui.label_AnamorphicLens, ui.line_anamorphic_top_section, colors.sectionLine},
                 {nullptr, ui.line_anamorphic_section, colors.sectionLineSoft}};
    for (const auto& rule : rules) {
        repolish(rule.label);
        if (!rule.line)
            continue;
        // At a height of 1 px the top border fills the whole frame, so the border colour is the
        // line.
        rule.line->setFixedHeight(1);
        rule.line->setStyleSheet(lineSheet.arg(QLatin1String(rule.colour)));
    }
    if (ui.line_export_section)
        ui.line_export_section->hide();
}

void MainWindow::styleThemeSelectors(bool dark)
{
    QFont base = QApplication::font();
    // A recorded selector font is used as it is; otherwise the size is derived from the
    // application font.
    if (exportSelectorFontSet) {
        for (QComboBox* combo : {ui.comboBox_export_format_main, ui.comboBox_export_resolution_main})
            if (combo)
                combo->setFont(exportSelectorFont);
        if (ui.comboBox_AnamorphicFactor)
            ui.comboBox_AnamorphicFactor->setProperty("baseDisplayFont", exportSelectorFont);
    } else {
        // Derived from the application font on each pass, so repeated passes do not shrink it
        // further. 10 pt becomes 9, while 8 pt stays at the floor of 8.
        QFont smaller = base;
        if (smaller.pointSize() > 0)
            smaller.setPointSize(std::max(8, smaller.pointSize() - 1));
        else if (smaller.pixelSize() > 0)
            smaller.setPixelSize(std::max(10, smaller.pixelSize() - 1));
        for (QComboBox* combo : {ui.comboBox_export_format_main, ui.comboBox_export_resolution_main})
            if (combo)
                combo->setFont(smaller);
        // The property holds the unreduced font, in contrast to the smaller one set on the two
        // export selectors above.
        for (QComboBox* combo :
             {ui.comboBox_export_format_main, ui.comboBox_export_resolution_main, ui.comboBox_AnamorphicFactor})
            if (combo)
                combo->setProperty("baseDisplayFont", base);
    }

    QList<QComboBox*> selectors = {ui.comboBox_FPS,
                                   ui.comboBox_frame_resolution,
                                   ui.comboBox_frame_fit_rule,
                                   ui.comboBox_AnamorphicDirection,
                                   ui.comboBox_AnamorphicFactor,
                                   ui.comboBox_export_format_main,
                                   ui.comboBox_export_resolution_main,
                                   playbackModeCombo};
    if (scopeWidget) {
        // The scope's selectors are looked up by object name; one that is not found enters the
        // list as null and is skipped by the loop.
        selectors << scopeWidget->findChild<QComboBox*>(QStringLiteral("comboBox_scope_mode"))
                  << scopeWidget->findChild<QComboBox*>(QStringLiteral("comboBox_scope_source"));
    }
    for (QComboBox* combo : selectors) {
        if (!combo)
            continue;
        repolish(combo);
        kui::installUnifiedComboPopup(combo, dark);
        combo->updateGeometry();
        combo->update();
        // The new font or style can change the size the box asks for; invalidating the parent's
        // layout makes it discard the sizes it has cached.
        if (QWidget* parent = combo->parentWidget(); parent && parent->layout())
            parent->layout()->invalidate();
    }
}

void MainWindow::refreshThemedOverlays()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (QWidget* overlay : top->findChildren<QWidget*>(QStringLiteral("DialogExportOverlay"))) {
            repolish(overlay);
            QWidget* parent = overlay->parentWidget();
            // Done before the mask is built, as the mask is cut from overlay->rect(). It also puts
            // the overlay's origin at the parent's, so the hole mapped to the parent fits the
            // overlay's coordinates.
            overlay->setGeometry(parent ? parent->rect() : overlay->rect());
            QWidget* container = top->findChild<QWidget*>(QStringLiteral("glContainer"));
            if (!container && parent)
                container = parent->findChild<QWidget*>(QStringLiteral("glContainer"));
            if (parent && container) {
                const QRect hole(container->mapTo(parent, QPoint(0, 0)), container->size());
                // Cuts the preview area out of the overlay, which then neither paints there nor
                // takes the mouse. With a 1000 x 600 overlay and a 640 x 360 container at (100,
                // 50), exactly that rectangle stays open.
                overlay->setMask(QRegion(overlay->rect()).subtracted(QRegion(hole)));
            } else {
                overlay->clearMask();
            }
        }
        for (QWidget* dialog : top->findChildren<QWidget*>(QStringLiteral("DialogExport")))
            repolish(dialog);
    }
}

void MainWindow::applyThemeToChildWindows(bool dark)
{
    const int mode = dark ? 1 : 0;
    // One snapshot of the application's widgets, hidden ones included, serves all the loops below.
    // It holds plain pointers, so an applyTheme() called from here must not delete widgets that
    // are still to be visited.
    const QWidgetList all = QApplication::allWidgets();
    for (QWidget* w : all)
        if (auto* panel = qobject_cast<QueuePanelWidget*>(w))
            panel->applyTheme(mode);
    for (QWidget* w : all)
        if (auto* row = qobject_cast<kui::CheckNameItemWidget*>(w))
            row->applyTheme(dark);
    for (QWidget* w : all)
        if (auto* row = qobject_cast<kui::QueueItemWidget*>(w))
            row->applyTheme(mode);
    for (QWidget* w : all)
        if (auto* dialog = qobject_cast<ExportDialog*>(w))
            dialog->applyTheme(static_cast<uint8_t>(mode));
    for (QWidget* w : all)
        if (auto* dialog = qobject_cast<kui::RenderSettingsDialog*>(w))
            dialog->applyTheme(mode);
    for (QWidget* w : all)
        if (auto* box = qobject_cast<kui::ConfirmDialog*>(w))
            box->applyTheme(dark);
    for (QWidget* w : all)
        if (w->metaObject() == &kui::BusyProgressDialog::staticMetaObject)
            static_cast<kui::BusyProgressDialog*>(w)->applyTheme(dark);
    for (QWidget* w : all)
        if (w->metaObject() == &kui::PopupActionCard::staticMetaObject)
            static_cast<kui::PopupActionCard*>(w)->setDarkTheme(dark);
    for (QWidget* w : all)
        if (auto* toast = qobject_cast<kui::Toast*>(w))
            toast->applyTheme(dark);
    kui::setStyledTooltipDarkTheme(dark);
}

void MainWindow::applyThemeIcons(bool dark)
{
    const theme::ThemePalette p = theme::currentPalette(dark);
    if (ui.pushButton_import)
        ui.pushButton_import->setIcon(theme::themedIcon(p.brandIcons[theme::ActionAddBrandIcon], dark));
    const QIcon exportIcon = theme::themedIcon(p.brandIcons[theme::ActionExportCompactBrandIcon], dark);
    if (ui.pushButton_exportone)
        ui.pushButton_exportone->setIcon(exportIcon);
    if (renderSelectedButton)
        renderSelectedButton->setIcon(exportIcon);
}

void MainWindow::updatePresetActionIcons()
{
    // These icon paths are the same in both appearances and themedIcon() is told which one
    // applies, whereas applyThemeIcons() takes its paths from the palette. Buttons that do not
    // exist yet are skipped.
    const struct {
        QToolButton* button;
        const char* path;
    } icons[] = {{savePresetButton, ":/KORVANE/icon/action_save.svg"},
                 {openPresetsButton, ":/KORVANE/icon/action_open_presets.svg"},
                 {resetSettingsButton, ":/KORVANE/icon/action_reset.svg"}};
    for (const auto& icon : icons)
        if (icon.button)
            icon.button->setIcon(theme::themedIcon(QLatin1String(icon.path), darkAppearance));
}

// Appearance menu and title bar.

void MainWindow::setupAppearanceMenu(QMenuBar* bar)
{
    if (!bar)
        return;
    QMenu* view = bar->addMenu(tr("View"));
    QMenu* appearance = view->addMenu(tr("Appearance"));
    appearanceGroup = new QActionGroup(this);
    // Exclusive, so ticking one mode clears the others, both on a click and when applyTheme() sets
    // the tick.
    appearanceGroup->setExclusive(true);
    // QT_TR_NOOP only marks the texts for translation; tr() in the loop looks them up. The second
    // column is the untranslated key that is compared and stored.
    const struct {
        const char* text;
        const char* mode;
    } modes[] = {{QT_TR_NOOP("Follow System"), "system"}, {QT_TR_NOOP("Light"), "light"}, {QT_TR_NOOP("Dark"), "dark"}};
    const QString current = theme::currentAppearanceMode();
    for (const auto& m : modes) {
        auto* action = new QAction(tr(m.text), appearanceGroup);
        action->setCheckable(true);
        // applyTheme() recognises the mode entries by this property when it renews the ticks.
        action->setProperty("appearanceMode", QString::fromLatin1(m.mode));
        action->setChecked(current == QLatin1String(m.mode));
        const QString mode = QString::fromLatin1(m.mode);
        // triggered comes from a user's choice and not from setChecked(), so updating the ticks
        // never stores a mode.
        connect(action, &QAction::triggered, this, [this, mode] { chooseAppearance(mode); });
        appearance->addAction(action);
    }
}

void MainWindow::chooseAppearance(const QString& mode)
{
    // A mode that is not taken is not saved either. No pass is requested here: ShellEventWatcher
    // schedules one when the application's appearance property changes.
    if (!theme::setAppearanceMode(mode))
        return;
    QSettings().setValue(QStringLiteral("appearance/mode"), mode);
}

QMenuBar* MainWindow::setupTitleBar()
{
    titleBar = new CustomTitleBar(this);
    titleBar->setObjectName(QStringLiteral("customTitleBar"));
    titleBar->setDarkTheme(darkAppearance);
    // The window may already be maximised by its restored geometry.
    titleBar->setMaximized(fillsScreenMaximized());
    // A maximised window outside full view has its bar 8 px lower; in the other states it starts
    // at the top edge.
    const int y = (fillsScreenMaximized() && !fullView) ? 8 : 0;
    titleBar->setGeometry(0, y, width(), titleBar->barHeight());
    // The bar is placed by geometry rather than by a layout, so it has to be raised above the
    // window's other children.
    titleBar->raise();
    updateCentralMargins();
    connect(titleBar, &CustomTitleBar::minimizeClicked, this, &QWidget::showMinimized);
    // Maximise and restore share one toggle, so the window's state decides what happens, not which
    // signal arrived.
    connect(titleBar, &CustomTitleBar::maximizeClicked, this, &MainWindow::toggleMaximized);
    connect(titleBar, &CustomTitleBar::restoreClicked, this, &MainWindow::toggleMaximized);
    connect(titleBar, &CustomTitleBar::closeClicked, this, &QWidget::close);
    updateWindowEdgeLines();
    return titleBar->menuBar();
}

// Edge lines and frame attributes.

void MainWindow::updateWindowEdgeLines()
{
    // The loop takes the pointers by reference, so lines are created on the first call and later
    // calls only restyle and place them.
    for (QFrame*& line : edgeLines) {
        if (line)
            continue;
        line = new QFrame(this);
        line->setFrameShape(QFrame::NoFrame);
        // Lets presses on the outermost pixels through to what lies beneath the line.
        line->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }
    const int inset = (fillsScreenMaximized() || fullView) ? 8 : 7;
    const QString sheet =
        QStringLiteral("background-color: %1; border: none;").arg(QLatin1String(windowColors(darkAppearance).frame));
    const int w = width();
    const int h = height();
    // Top, left, right and bottom, each stopping short of the corners. A normal 1000 x 600 window
    // has its top line at (7, 0), 986 wide, and its right line at x = 999, 586 high; lengths stop
    // at 0 in a tiny window.
    const QRect rects[4] = {QRect(inset, 0, std::max(w - 2 * inset, 0), 1),
                            QRect(0, inset, 1, std::max(h - 2 * inset, 0)),
                            QRect(w - 1, inset, 1, std::max(h - 2 * inset, 0)),
                            QRect(inset, h - 1, std::max(w - 2 * inset, 0), 1)};
    for (int i = 0; i < 4; ++i) {
        // Setting a sheet restyles the widget even when the text is the same, so calls that change
        // only the geometry skip it.
        if (edgeLines[i]->styleSheet() != sheet)
            edgeLines[i]->setStyleSheet(sheet);
        edgeLines[i]->setGeometry(rects[i]);
        edgeLines[i]->show();
        edgeLines[i]->raise();
    }
    updateWindowFrameAttributes();
}

void MainWindow::updateWindowFrameAttributes()
{
    // The window manager draws no frame of ours on Linux: the corner rounding
    // and border colour are the window's own (edge lines and paintEvent).
}

// Combo popups.

void MainWindow::applyComboPopupWidth(QComboBox* combo, int /*extraWidth*/, bool lockWidth, bool allowNarrower)
{
    if (!combo)
        return;
    // The popup shows its rows in the view's font (the combo box's own may
    // have been shrunk to fit its current text) and, on request, the longer
    // labels of the rows: both are measured.
    const QFontMetrics metrics(combo->view() ? combo->view()->font() : combo->font());
    const bool fullLabels = combo->property("usePopupFullLabels").toBool();
    int textWidth = 0;
    for (int i = 0; i < combo->count(); ++i) {
        textWidth = std::max(textWidth, metrics.horizontalAdvance(combo->itemText(i)));
        if (fullLabels)
            textWidth = std::max(textWidth, metrics.horizontalAdvance(combo->itemData(i, Qt::AccessibleTextRole).toString()));
    }
    const int iconWidth = combo->iconSize().width();
    bool hasIcon = false;
    for (int i = 0; i < combo->count() && !hasIcon; ++i)
        hasIcon = !combo->itemIcon(i).isNull();
    const int scroll = combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, combo);
    // Room for a scroll bar is always included. Text of 120, an icon of 16 and a scroll bar of 14
    // give 120 + 38 + 14 = 172; without an icon the result is 120 + 14 + 14 = 148.
    const int content = textWidth + ((hasIcon && iconWidth > 0) ? iconWidth + scroll + 8 : scroll) + 14;

    kui::installUnifiedComboPopup(combo, darkAppearance);
    // Fetched after the popup is installed, so the limits below go to the view in place from then
    // on.
    QAbstractItemView* view = combo->view();
    if (!view)
        return;
    int popupWidth = content;
    // Unless the caller allows it, the popup is never narrower than the box it drops from.
    if (!allowNarrower)
        popupWidth = std::max(popupWidth, combo->width());

    QWidget* popupWindow = view->window();
    view->setMinimumWidth(popupWidth);
    for (QWidget* w : {static_cast<QWidget*>(view), popupWindow}) {
        if (!w)
            continue;
        // ShellEventWatcher reads both properties on Show and Resize and, while popupClamp is
        // true, sets a differing width back. An unlocked call stores false and so ends the
        // clamping.
        w->setProperty("popupFixedWidth", popupWidth);
        w->setProperty("popupClamp", lockWidth);
    }
    if (lockWidth) {
        view->setMaximumWidth(popupWidth);
        view->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        // The view can be its own window, in which case the limits above already cover it.
        if (popupWindow && popupWindow != view) {
            popupWindow->setMinimumWidth(popupWidth);
            popupWindow->setMaximumWidth(popupWidth);
        }
    } else {
        // An earlier locked call may have capped the width, so the maximum has to be opened again
        // explicitly.
        view->setMaximumWidth(QWIDGETSIZE_MAX);
        view->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        if (popupWindow && popupWindow != view) {
            popupWindow->setMinimumWidth(popupWidth);
            popupWindow->setMaximumWidth(QWIDGETSIZE_MAX);
        }
    }
    for (QWidget* w : {static_cast<QWidget*>(view), popupWindow}) {
        // This method runs again with each theme pass; the marker property keeps the filter to one
        // installation per widget.
        if (!w || w->property("popupWidthFilterInstalled").toBool())
            continue;
        w->setProperty("popupWidthFilterInstalled", true);
        w->installEventFilter(this);
    }
}

// Placeholder message.

void MainWindow::showVideoPlaceholderMessage(const QString& text)
{
    QLabel* label = ui.label_video;
    if (!label)
        return;
    // Set before the fitting call below, which does nothing while this is false.
    placeholderShown = true;
    if (glContainer)
        glContainer->hide();
    if (videoAspectMat)
        videoAspectMat->hide();
    label->setAlignment(Qt::AlignCenter);
    // File names may contain characters such as < or &, which must appear as they are and not be
    // read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel#label_video {color: %1;font-size: 20px;font-weight: 600;padding: 24px;}")
                             .arg(QLatin1String(windowColors(darkAppearance).placeholder)));
    // The full text is kept apart from the label, which may show a shortened form.
    placeholderMessage = text;
    fitVideoPlaceholder();
    label->show();
}

// A line wider than the preview (a long file name) is shortened in its
// middle rather than cut at both ends; the whole message is then the
// tooltip.
void MainWindow::fitVideoPlaceholder()
{
    QLabel* label = ui.label_video;
    if (!label || !placeholderShown)
        return;
    // The sheet's 20 px bold font takes effect on polishing; measuring before that would use the
    // wrong metrics.
    label->ensurePolished();
    const QFontMetrics metrics = label->fontMetrics();
    const int room = std::max(0, label->contentsRect().width() - 2 * label->margin());
    // Starts from the full message and not from the label's text, so a preview that has grown
    // wider gets its complete lines back.
    QStringList lines = placeholderMessage.split(QLatin1Char('\n'));
    bool shortened = false;
    // Not laid out yet: its resize when shown fits it.
    const bool laidOut = label->isVisible();
    for (QString& line : lines) {
        // Each line is judged alone: with 400 px of room a 520 px line is shortened and a 380 px
        // one stays whole.
        if (!laidOut || metrics.horizontalAdvance(line) <= room)
            continue;
        line = metrics.elidedText(line, Qt::ElideMiddle, room);
        shortened = true;
    }
    const QString shown = lines.join(QLatin1Char('\n'));
    // An unchanged text is not set again, which spares the label a needless update while the
    // window is being resized.
    if (label->text() != shown)
        label->setText(shown);
    // The empty string removes the tooltip left from an earlier, shortened message.
    label->setToolTip(shortened ? placeholderMessage : QString());
}

// Rounded menus.

void MainWindow::roundMenuCorners(QMenu* menu)
{
    // The call arrives through a timer, so the menu may be gone or not have a native window;
    // without a size there is nothing to mask.
    if (!menu || menu->width() <= 0 || menu->height() <= 0 || !menu->windowHandle())
        return;
    const double ratio = menu->devicePixelRatioF();
    // Divided by the pixel ratio because the mask is given in logical units, then halved below
    // since a radius is needed: a result of 16 at ratio 2 gives 8, hence a radius of 4.
    const double ellipse = korvane::app::ui::platform::menuCornerEllipse(ratio) / ratio;
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, menu->width(), menu->height()), ellipse / 2.0, ellipse / 2.0);
    // The mask fits the menu's present size only; the watcher has it rebuilt at each show, as the
    // entries may have changed in between.
    menu->setMask(QRegion(path.toFillPolygon().toPolygon()));
}
