#pragma once
// The card row of one export-queue entry inside a QListWidget: check box,
// clip name, a one-line summary of the output settings and an edit button.
// The QListWidgetItem holds check state, flags and selection; the row mirrors
// it and turns presses into selection and check changes. GUI thread only.

#include <QColor>
#include <QPersistentModelIndex>
#include <QString>

#include "app/export/model/ExportItem.h"
#include "app/ui/lists/ListRowWidget.h"

class QCheckBox;
class QLabel;
class QListWidgetItem;
class QSpacerItem;
class QToolButton;

namespace korvane::app::ui {

class QueueItemWidget : public ListRowWidget {
    Q_OBJECT
public:
    explicit QueueItemWidget(QWidget* parent = nullptr);
    ~QueueItemWidget() override;

    // Binds the row to `item` and shows `entry`.
    void bindListItem(QListWidgetItem* item, const ExportItem& entry);
    // Shows `entry`: the item's display name (else the entry's file name) and
    // "<format>, <container>, <rate>FPS, <w>x<h>[, <range>]".
    void setItem(const ExportItem& entry);
    // Re-reads the display name from the item.
    void refreshName();
    // Follows the item's flags and check state, then restyles.
    void syncFromListItem() override;
    // Select mode: check box shown, plain clicks toggle checks.
    void setCheckBoxVisible(bool visible);
    // Non-zero is dark.
    void applyTheme(int themeMode);

    void refreshStyle() override;
    // Makes the row's item current and selected without moving the list.
    void selectRowKeepingViewport() override;

    QString itemId() const { return id; }
    const ExportItem& item() const { return entry; }
    QListWidgetItem* boundItem() const { return listItem; }
    bool isSelectMode() const { return selectMode; }

    // 54 high.
    QSize sizeHint() const override;
    static constexpr int kRowHeight = 54;

signals:
    void ExpandedChanged(bool expanded);
    void OutputNameOverrideChanged(const QString& id, const QString& name);
    void EditClicked(const QString& id, const ExportItem& item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void dropStaleBinding();
    void lookUpItemAgain(bool renewIndex);
    void onCheckToggled(bool checked);
    void handleLeftPress(QObject* watched, Qt::KeyboardModifiers modifiers);
    void updateNameElision();
    void updateDetailToolTip();
    QString displayName() const;
    int leadingGap() const;

    QListWidgetItem* listItem = nullptr;
    QPersistentModelIndex index;
    QString id;
    QString fullName;
    QString fullDetail;
    ExportItem entry;
    bool selectMode = false;
    bool dark = false;
    QColor fillColor;
    QColor borderColor;
    QCheckBox* checkBox = nullptr;
    QSpacerItem* leadingSpacer = nullptr;
    QSpacerItem* trailingSpacer = nullptr;
    QLabel* nameLabel = nullptr;
    QLabel* detailLabel = nullptr;
    QToolButton* editButton = nullptr;
};

} // namespace korvane::app::ui
