#pragma once
// The card row of one clip in the clip list: check box, clip name, optional
// detail line and source-type badge. The QListWidgetItem stays the source of
// truth; the row reflects it and turns presses into check and selection
// changes of the item. GUI thread only.

#include <QColor>
#include <QString>

#include "app/ui/lists/ListRowWidget.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QListWidgetItem;
class QSpacerItem;

namespace korvane::app::ui {

class CheckNameItemWidget : public ListRowWidget {
    Q_OBJECT
public:
    explicit CheckNameItemWidget(QWidget* parent = nullptr);
    ~CheckNameItemWidget() override;

    // Binds the row to `item` (and its list), keeps `name` and the item's
    // detail text, elides both lines and follows the item.
    void bindListItem(QListWidgetItem* item, const QString& name);
    // Re-reads flags and check state of the bound item and restyles.
    void syncFromListItem() override;
    // Empty text hides the badge; other text shows it, text advance + 8 wide.
    void setBadgeText(const QString& text);
    // The list's select mode: check box shown; hidden leaves a 16 px gap
    // before the badge instead.
    void setCheckBoxVisible(bool visible);
    void applyTheme(bool dark);
    // Makes the bound item current and selected without moving the viewport.
    void selectRowKeepingViewport() override;

    void refreshStyle() override;
    void updateElidedTexts();

    QListWidgetItem* boundItem() const { return item; }
    bool isCheckBoxVisible() const { return checkBoxShown; }

    // 42 high without a detail text, 54 with one.
    QSize sizeHint() const override;
    static int rowHeight(const QString& detailText) { return detailText.isEmpty() ? 42 : 54; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void handleLeftPress(QObject* watched, Qt::KeyboardModifiers modifiers);
    int checkBoxGap() const;

    QListWidgetItem* item = nullptr;
    QString name;
    QString detailText;
    bool dark = false;
    QColor backgroundColor;
    QColor borderColor;
    QCheckBox* checkBox = nullptr;
    QLabel* nameLabel = nullptr;
    QLabel* detailLabel = nullptr;
    QLabel* badgeLabel = nullptr;
    QHBoxLayout* rowLayout = nullptr;
    QSpacerItem* badgeSpacer = nullptr;
    bool checkBoxShown = true;
};

} // namespace korvane::app::ui
