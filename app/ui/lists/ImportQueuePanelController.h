#pragma once
// Ties the main window's clip list and export-queue list to their row widgets
// and select-all boxes: row look, row set-up, check bookkeeping, Shift
// navigation, hover upkeep while scrolling and clicks that keep the viewport.
// GUI thread only.

#include <functional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include "app/export/model/ExportItem.h"

class QCheckBox;
class QListWidget;
class QListWidgetItem;
class QWidget;

namespace korvane::app::ui {

class CheckNameItemWidget;
class VisibleRowWidgets;

class ImportQueuePanelController : public QObject {
    Q_OBJECT
public:
    using NameOverrideCallback = std::function<void(const QString& id, const QString& name)>;
    using ExpandedCallback = std::function<void(QListWidgetItem* item)>;

    ImportQueuePanelController(QListWidget* importList, QListWidget* queueList, QCheckBox* importSelectAll,
                               QCheckBox* queueSelectAll, QObject* parent = nullptr);
    ~ImportQueuePanelController() override;

    // Row look of `list`: widget-only delegate and scroll-bar hover hook
    // (once each), list settings, event filters and style sheet.
    void installListDecorations(QListWidget* list);
    // For an item already in the clip list: flags, roles, and a
    // CheckNameItemWidget while the row is in or near the view (every row of
    // a short list). The badge comes from the item's BadgeTextRole.
    void setupImportItem(QListWidgetItem* item);
    // The row widget of a clip item, made now when the row has none.
    CheckNameItemWidget* importRowWidget(QListWidgetItem* item);
    // Select mode of the clip list: the rows show their check boxes. Rows
    // made later follow the last call.
    void setImportCheckBoxesVisible(bool visible);
    bool importCheckBoxesVisible() const { return importChecksShown; }
    // Clip rows that hold a widget now.
    int importRowWidgetCount() const;
    // For an item already in the queue list: flags, roles, a QueueItemWidget
    // bound to `exportItem` when given. Empty callbacks are allowed.
    void setupQueueItem(QListWidgetItem* item, const ExportItem* exportItem,
                        NameOverrideCallback onNameOverride = {}, ExpandedCallback onExpanded = {});
    // The same flags and roles without a row widget, for a queue list that
    // no one sees (another view shows the queue).
    void prepareQueueItem(QListWidgetItem* item, const ExportItem* exportItem);
    void refreshItemWidget(QListWidgetItem* item);
    void refreshAllItemWidgets(QListWidget* list);

    // Enabled, user-checkable rows.
    int rowCount(QListWidget* list) const;
    // Ascending enabled, user-checkable, checked rows.
    QList<int> checkedRows(QListWidget* list) const;
    int checkedRowCount(QListWidget* list) const;
    // Checkable rows get `state`, the others Unchecked; no itemChanged runs.
    void setAllChecked(QListWidget* list, Qt::CheckState state);
    // Checked, PartiallyChecked or Unchecked from the list's checks.
    void syncSelectAllCheckState(QListWidget* list, QCheckBox* box);
    // Detaches from the lists; later calls do nothing.
    void shutdown();
    // Walks over every row of a list so far (counting, reading or writing
    // the checks, refreshing every row widget): a batch of row changes walks
    // the list a few times, never once per row.
    int wholeListPassCount() const { return wholeListPasses; }

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void checkedSelectionChanged();
    void listViewportWidthChanged(QListWidget* list);

private:
    void onItemChanged(QListWidget* list, QCheckBox* box, QListWidgetItem* item);
    void onSelectAllClicked(QListWidget* list, QCheckBox* box);
    void refreshChangedSelectionRows(QListWidget* list, QSet<int>* rows);
    void markViewportPreserved(QListWidget* list, QListWidgetItem* item);
    void syncChecksToSelection(QListWidget* list);
    void scheduleHoverRefresh(QListWidget* list);
    void refreshHover(QListWidget* list);
    void clearHover(QListWidget* list);
    QListWidget* listOf(QObject* watched) const;
    void connectList(QListWidget* list, QCheckBox* box, QSet<int>* rows);
    void prepareImportItem(QListWidgetItem* item);
    QWidget* makeImportRow(QListWidgetItem* item);

    QPointer<QListWidget> importList;
    QPointer<QListWidget> queueList;
    // The same lists as plain objects, for the event filter: it also sees
    // events sent while a list is being destroyed, when reading the typed
    // pointers would downcast what is no QListWidget any more.
    QPointer<QObject> importListObject;
    QPointer<QObject> queueListObject;
    QPointer<QWidget> importViewport;
    QPointer<QWidget> queueViewport;
    QPointer<QCheckBox> importSelectAll;
    QPointer<QCheckBox> queueSelectAll;
    QSet<int> importSelectedRows;
    QSet<int> queueSelectedRows;
    // Widgets of the clip rows in and near the view; null until the clip
    // list's decorations are installed.
    VisibleRowWidgets* importRows = nullptr;
    bool importChecksShown = true;
    bool shutDown = false;
    bool updating = false;
    mutable int wholeListPasses = 0;
};

} // namespace korvane::app::ui
