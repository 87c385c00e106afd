#pragma once
// Item-data roles and list properties shared by the rows of the clip list and
// of the export-queue lists, and the marker of a row whose source is missing.
// Plain constants; any thread may read them.

#include <Qt>

#include <QLatin1String>

namespace korvane::app::ui {

enum ListRowRole : int {
    QueueItemIdRole = Qt::UserRole,             // QString: entry id of a queue row
    DisplayNameRole = Qt::UserRole + 1,         // QString: name shown, with the missing marker
    PathRole = Qt::UserRole + 2,                // QString: source path
    PreserveViewportRole = Qt::UserRole + 4,    // bool: a row click asked to keep the viewport
    ViewportScrollYRole = Qt::UserRole + 5,     // int: vertical scroll value at that click
    ViewportScrollXRole = Qt::UserRole + 6,     // int: horizontal scroll value at that click
    AvailableRole = Qt::UserRole + 7,           // bool: the row can be checked and used
    UnavailableReasonRole = Qt::UserRole + 8,   // QString: status text ("File not found")
    FailureMarkerRole = Qt::UserRole + 9,       // QString: why the row is unusable
    DetailTextRole = Qt::UserRole + 10,         // QString: second line of a clip row
    RowEntryIdRole = Qt::UserRole + 11,         // QString: entry id again (queue) / clip id (clips)
    BadgeTextRole = Qt::UserRole + 12,          // QString: source-type badge of a clip row ("KRVC", "DNG")
};

// Dynamic properties of the list widgets.
inline constexpr char kSelectionAnchorProperty[] = "_korvane_selection_anchor_row";
inline constexpr char kPreserveViewportProperty[] = "_korvane_preserve_viewport";
inline constexpr char kWidgetDelegateProperty[] = "_korvane_widget_delegate";
inline constexpr char kHoverScrollHookedProperty[] = "_korvane_hover_scroll_hooked";

// Put in front of the display name while the source file is missing; tests
// for it are case-sensitive prefix tests, removing it drops its length.
inline constexpr QLatin1String kMissingPrefix("[Missing] ");

} // namespace korvane::app::ui
