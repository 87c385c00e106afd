// Adaptive panel layout: the layout profile of the window's screen, the pane
// widths of the main splitter, the wider left column while a list is in
// selection mode, and the right panel's vertical splitter.
#include "app/ui/mainwindow/MainWindow.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/view/ScopeWidget.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/StyledSplitter.h"
#include "app/ui/widgets/WorkflowButtonFont.h"

namespace layout = korvane::app::ui::layout;

LayoutProfile MainWindow::layoutProfile(const QRect& available)
{
    return layout::profileFor(available);
}

int MainWindow::clampSidePanelWidth(int total, int minimum, int maximum)
{
    return layout::clampSidePanelWidth(total, minimum, maximum);
}

int MainWindow::sumOfPositiveSizes(const QList<int>& sizes)
{
    return layout::sumOfPositiveSizes(sizes);
}

int MainWindow::splitterAvailableWidth(QSplitter* splitter)
{
    if (!splitter)
        return 0;
    const int handles = splitter->count() >= 2 ? splitter->count() - 1 : 0;
    const int width = splitter->contentsRect().width() - splitter->handleWidth() * handles;
    return width > 0 ? width : sumOfPositiveSizes(splitter->sizes());
}

QList<int> MainWindow::computeMainSplitterSizes(QSplitter* splitter, const LayoutProfile& profile, bool reset)
{
    if (!splitter)
        return {};
    const int panes = splitter->count();
    if (panes <= 0)
        return {};
    QList<int> current = splitter->sizes();
    while (current.size() < panes)
        current << 1;
    current = current.mid(0, panes);
    return layout::computeSplitterSizes(current, splitterAvailableWidth(splitter), profile, reset);
}

QSplitter* MainWindow::mainSplitter() const
{
    return ui.splitter_left_center;
}

void MainWindow::applyLeftPanelRequirement()
{
    QSplitter* splitter = mainSplitter();
    QWidget* firstPane = splitter ? splitter->widget(0) : nullptr;
    if (!ui.tabWidget || !firstPane)
        return;
    QScreen* screen = screenOf(this);
    const LayoutProfile profile = layoutProfile(screen ? screen->availableGeometry() : QRect());
    const bool widen = leftPaneSelectionModeActive();
    const int need = widen ? std::max(profile.leftMin, selectionModeLeftWidth()) : profile.leftMin;

    arrangeImportActionRow(std::max(firstPane->width(), need));

    firstPane->setMinimumWidth(need);
    firstPane->setMaximumWidth(
        std::max(need, clampSidePanelWidth(splitterAvailableWidth(splitter), need, profile.sideMax)));

    if (widen && splitter->count() >= 2) {
        QList<int> sizes = splitter->sizes();
        if (sizes.size() >= 2 && sizes[0] < need) {
            const int d = need - sizes[0];
            sizes[0] += d;
            sizes[1] = std::max(sizes[1] - d, 1);
            const QSignalBlocker block(splitter);
            splitter->setSizes(sizes);
        }
    }
}

// The row's width is what its buttons need in their full fonts, not in the
// smaller ones font fitting may have chosen for a narrower row: a row that
// stacks gives each caption the pane's width, one that does not gives both
// their whole captions.
void MainWindow::arrangeImportActionRow(int paneWidth)
{
    if (!importActionRow || !ui.tabWidget)
        return;
    QList<QWidget*> buttons;
    for (int i = 0; i < importActionRow->count(); ++i)
        if (QWidget* w = importActionRow->itemAt(i)->widget())
            buttons << w;
    for (QWidget* w : buttons)
        w->setMinimumWidth(0);
    const bool importPage = ui.tabWidget->currentWidget() == ui.tab_import;
    const int need = korvane::app::ui::workflowButtonRowWidth(importActionRow);
    const bool stacked = importPage && importSelectionMode && paneWidth < need;
    importActionRow->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // Side by side in the selection mode's row that has the room, each
    // button keeps at least its full width (an equal split could cut the
    // longer count).
    if (!stacked && importPage && importSelectionMode && paneWidth >= need)
        for (QWidget* w : buttons)
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                w->setMinimumWidth(korvane::app::ui::workflowButtonFullWidth(button));
    importActionRow->invalidate();
    importActionRow->activate();
}

void MainWindow::setupRightPanelSplitter()
{
    if (!ui.verticalLayout_14 || rightPanelSplitter)
        return;
    auto* splitter = new QSplitter(Qt::Vertical, ui.rightPanelFrame);
    splitter->setObjectName(QStringLiteral("rightPanelSplitter"));
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(6);
    splitter->setOpaqueResize(true);
    if (scopeWidget) {
        ui.verticalLayout_14->removeWidget(scopeWidget);
        splitter->addWidget(scopeWidget);
    }
    if (ui.tabWidget_2) {
        ui.verticalLayout_14->removeWidget(ui.tabWidget_2);
        splitter->addWidget(ui.tabWidget_2);
        ui.tabWidget_2->setMinimumHeight(220);
    }
    ui.verticalLayout_14->addWidget(splitter);
    for (int i = 0; i < splitter->count(); ++i)
        splitter->setStretchFactor(i, i == 0 ? 0 : 1);
    rightPanelSplitter = splitter;
    if (ui.tab && !ui.tab->layout() && ui.settingsScroll) {
        auto* pageLayout = new QVBoxLayout(ui.tab);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        pageLayout->setSpacing(0);
        pageLayout->addWidget(ui.settingsScroll);
    }
}
