#pragma once
// Pieces both card rows of the lists share: check box, text column and label
// set-up, the card colours and painting, style sheets set only on change, the
// click that keeps the viewport, and the lists' thin scroll bar. GUI thread only.

#include <QColor>
#include <QString>

class QCheckBox;
class QLabel;
class QObject;
class QListWidget;
class QListWidgetItem;
class QPainter;
class QWidget;

namespace korvane::app::ui::theme {
struct ThemePalette;
}

namespace korvane::app::ui::rows {

// The part of a list's sheet that draws its thin vertical scroll bar.
inline constexpr char kThinScrollBarSheet[] =
    "QScrollBar:vertical {width: 4px;margin: 2px 0px 2px 0px;background: transparent;}"
    "QScrollBar::handle:vertical {background: rgba(127, 127, 127, 0.45);min-height: 24px;border-radius: 2px;"
    "margin: 0px 0px 0px 0px;}"
    "QScrollBar::handle:vertical:hover {background: rgba(127, 127, 127, 0.72);}"
    "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical {height: 0px;background: transparent;"
    "border: none;}"
    "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical {background: transparent;}";

// What the look of a row follows of its item; all false without an item.
struct RowState {
    bool available = false; // checkable and marked available
    bool selected = false;
    bool checked = false;
    bool current = false;   // the current item of `list`
    bool missing = false;   // display name carries the missing-file prefix
};
RowState rowState(const QListWidgetItem* item, const QListWidget* list);

struct CardColors {
    QColor fill;
    QColor border;
};
// Fill and border of the card: unavailable rows show only selection and
// current; checked, current and hovered rows are emphasised in that order.
CardColors cardColors(const RowState& state, bool hovered, const theme::ThemePalette& palette);

// The row's check box in the list look: fixed to its bounded size, no focus,
// pointing hand, the row as event filter.
QCheckBox* makeRowCheckBox(QWidget* row, bool dark);
// The gap after the check box: check box and gap take 32 px together until
// the gap reaches its floor of 8.
int checkBoxGap(QCheckBox* checkBox);

// The transparent column of name (18 high) and detail (14 high) label.
struct RowTextColumn {
    QWidget* column = nullptr;
    QLabel* name = nullptr;
    QLabel* detail = nullptr;
};
RowTextColumn makeTextColumn(QWidget* row, int bottomMargin);

Qt::CheckState toggled(Qt::CheckState state);
// Unchecks every row of `list` and leaves only `item` selected.
void checkNoneSelectOnly(QListWidget* list, const QListWidgetItem* item);

// A name or detail label of a row: plain text, left and vertically centred,
// no wrap, no interaction, transparent, pointing hand, `filter` installed.
void setUpRowLabel(QLabel* label, QObject* filter);

// A list of card rows: flat, no horizontal scroll bar, single selection,
// 4 px between rows, the pointer tracked on list and viewport (arrow cursor).
void setUpCardList(QListWidget* list);

// Sets the sheet only when it differs, so that unchanged looks cause no
// style change (and no re-polish) of the widget.
void setStyleSheetIfChanged(QWidget* widget, const QString& sheet);

// The rounded card of a row, 8 px short of the right edge, with the accent
// bar at its left edge for the current row.
void paintCard(QPainter& painter, const QWidget* row, const QColor& fill, const QColor& border, bool current,
               const QColor& accent);

// The item whose item widget is `widget`; null when none is or the list is null.
QListWidgetItem* itemOfWidget(QListWidget* list, const QWidget* widget);

// Stores the scroll values on the item (roles + 4 to + 6) and marks the list
// to skip its next scroll-to-item. Returns the values through v and h.
void markViewportPreserved(QListWidget* list, QListWidgetItem* item, int* v = nullptr, int* h = nullptr);

// Puts the scroll values back now, one event-loop turn later and after 16 ms.
void restoreScrollValues(QListWidget* list, int v, int h);

// Enabled and user-checkable.
bool isCheckable(const QListWidgetItem* item);
// Enabled and selectable.
bool isSelectable(const QListWidgetItem* item);

} // namespace korvane::app::ui::rows
