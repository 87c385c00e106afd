// Small services of the queue rows and of the lists' check marks: the output
// name typed in a queue row, the height of a row whose details open or
// close, the expand-all walk and the reset of checked rows. GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"
#include "app/ui/widgets/PreservingListWidget.h"

#include <QCheckBox>
#include <QListWidget>
#include <QScrollBar>

#include <algorithm>

#include "app/export/model/ExportQueueModel.h"
#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/lists/QueueItemWidget.h"

void MainWindow::applyQueueOutputNameOverride(const QString& id, const QString& name)
{
    if (!exportQueueModel)
        return;
    const std::string wanted = id.toStdString();
    const std::vector<ExportItem> items = exportQueueModel->Items();
    const auto it = std::find_if(items.begin(), items.end(), [&](const ExportItem& item) { return item.id == wanted; });
    if (it == items.end())
        return;
    ExportItem updated = *it;
    updated.outputNameOverride = name.toStdString();
    updated.useOutputNameOverride = !name.trimmed().isEmpty();
    exportQueueModel->UpdateItem(static_cast<int>(it - items.begin()), updated);
}

// A queue row whose details opened or closed takes its widget's new height;
// the list keeps its scroll position.
void MainWindow::refitQueueRow(QListWidgetItem* row, bool /*animate*/)
{
    QListWidget* list = ui.listWidget_queue;
    if (!list || !row || row->listWidget() != list)
        return;
    QWidget* widget = list->itemWidget(row);
    if (!qobject_cast<korvane::app::ui::QueueItemWidget*>(widget))
        return;
    const int scrollY = list->verticalScrollBar()->value();
    const int scrollX = list->horizontalScrollBar()->value();
    const int width = list->viewport() ? std::max(list->viewport()->contentsRect().width(), 0) : 0;
    if (width > 0 && widget->width() != width)
        widget->setFixedWidth(width);
    widget->updateGeometry();
    row->setSizeHint(QSize(width, widget->sizeHint().height()));
    list->doItemsLayout();
    list->viewport()->update(list->visualItemRect(row));
    list->verticalScrollBar()->setValue(scrollY);
    list->horizontalScrollBar()->setValue(scrollX);
    updateExpandAllButton();
}

// Walks the queue rows without changing them and lays the list out again.
void MainWindow::setAllQueueRowsExpanded(bool /*expanded*/)
{
    QListWidget* list = ui.listWidget_queue;
    if (!list)
        return;
    list->setUpdatesEnabled(false);
    for (int i = 0; i < list->count(); ++i)
        (void)list->itemWidget(list->item(i));
    list->setUpdatesEnabled(true);
    list->doItemsLayout();
    list->viewport()->update();
    updateExpandAllButton();
}
