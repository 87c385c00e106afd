#pragma once
// The main window's export-queue panel: a header with the queue count and the
// Select, Select All, Done and Export All buttons, one card row per entry of
// an ExportQueueModel, and a footer naming what Remove and Export Selected act
// on. The panel follows the model through its signals and never changes the
// queue itself except for an entry's output-name override; removals, exports
// and edits are requests to its owner. GUI thread only.

#include <functional>
#include <optional>
#include <utility>

#include <QList>
#include <QString>
#include <QWidget>

#include "app/export/model/ExportItem.h"

class ExportQueueModel;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace korvane::app::ui {
class VisibleRowWidgets;
}

class QueuePanelWidget : public QWidget {
    Q_OBJECT
public:
    // Asks the user to confirm a removal; true when confirmed. The default
    // opens a modal ConfirmDialog over `parent`.
    using RemoveConfirmFunction = std::function<bool(QWidget* parent, bool dark, const QString& title,
                                                     const QString& message, const QString& confirmText)>;

    explicit QueuePanelWidget(QWidget* parent = nullptr);
    ~QueuePanelWidget() override;

    // Shows `model` (not owned; the owner keeps it alive while it is set).
    // Null empties the panel and leaves select mode.
    void setModel(ExportQueueModel* model);
    ExportQueueModel* model() const { return queueModel; }

    // The list's current row; -1 without one.
    int currentRow() const;
    // Rows outside the list become -1; the list's signals fire.
    void setCurrentRow(int row);
    // The same with the list's signals blocked.
    void setCurrentRowSilently(int row);
    // Ascending rows that are enabled, user-checkable and checked.
    QList<int> selectedRows() const;
    // What Remove and Export Selected act on: the checked rows in select
    // mode, else (or when none is checked) the current row alone.
    QList<int> actionRows() const;
    bool isSelectMode() const { return selectMode; }
    void setSelectMode(bool on);
    // Width the header and footer buttons need.
    int headerContentWidth() const;
    // Marks rows whose source is missing ("[Missing] ", "File not found") and
    // unmarks those whose source is back.
    void rebuildRows();
    // Whether a source is there, as rebuildRows asks it: no answer (yet)
    // leaves the row as it stands. An empty function asks the disk itself.
    using ExistenceLookup = std::function<std::optional<bool>(const QString& path)>;
    void setExistenceLookup(ExistenceLookup lookup) { existenceLookup = std::move(lookup); }
    // Non-zero is dark.
    void applyTheme(int themeMode);

    QListWidget* listWidget() const { return list; }
    // An empty function restores the ConfirmDialog.
    void setRemoveConfirmFunction(RemoveConfirmFunction confirm);

signals:
    void editRequested(int row, const ExportItem& item);
    void removeRequested(const QList<int>& rows);
    void exportSelectedRequested(const QList<int>& rows);
    void exportAllRequested();
    void rowActivated(int row);
    void layoutRequirementsChanged();

public slots:
    void onSelectToggled();
    void onSelectAll();
    void onDoneSelect();
    void onExportAllClicked();
    void onRemoveClicked();
    void onExportSelectedClicked();
    void onRowClicked(int row);
    void onModelItemAdded(int index);
    void onModelItemsAdded(int firstIndex, int count);
    void onModelItemRemoved(int index);
    void onModelItemUpdated(int index);
    void onModelReset();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ExistenceLookup existenceLookup;
    void buildUi();
    void buildHeader();
    void buildList();
    void buildFooter();
    void appendRow(const ExportItem& entry, bool checked);
    // The row widget of a queue row, bound to the model's entry at its row.
    QWidget* makeRow(QListWidgetItem* item);
    void reloadFromModel();
    bool removeRowInPlace(int index);
    void requestEditById(const QString& id);
    void applyOutputNameOverride(const QString& id, const QString& name);
    int findEntryIndex(const QString& id, ExportItem* entry) const;
    void updateHeaderCount();
    void updateButtonLabels();
    // Export Selected is enabled while a row it would act on can be used.
    void updateExportEnabled();
    void updateCurrentExportLabel();
    void fitFooterButtonFonts();
    void scheduleRelayout();
    void relayoutRows();
    void refreshVisibleRows();
    void refreshRowWidget(QListWidgetItem* item);
    void refreshRowSelectWidgets();
    void scheduleHoverRefresh();
    void refreshHoverStates();
    void clearRowHovers();
    bool askRemoveConfirmation(const QString& message);

    ExportQueueModel* queueModel = nullptr;
    QWidget* header = nullptr;
    QLabel* titleLabel = nullptr;
    QPushButton* selectButton = nullptr;
    QPushButton* selectAllButton = nullptr;
    QPushButton* doneButton = nullptr;
    QPushButton* exportAllButton = nullptr;
    QHBoxLayout* headerLayout = nullptr;
    QListWidget* list = nullptr;
    // Row widgets only on the rows in and near the view of a long queue.
    korvane::app::ui::VisibleRowWidgets* rowWidgets = nullptr;
    QWidget* footerSeparator = nullptr;
    QLabel* currentTaskLabel = nullptr;
    QHBoxLayout* footerButtonLayout = nullptr;
    QPushButton* removeButton = nullptr;
    QPushButton* exportSelectedButton = nullptr;
    bool selectMode = false;
    bool dark = false;
    bool relayoutPending = false;
    bool relayoutRunning = false;
    RemoveConfirmFunction confirmRemove;
};
