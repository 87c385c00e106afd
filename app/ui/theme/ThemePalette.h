#pragma once
// The colours and brand icons of one appearance and accent theme, as one value
// record built afresh on every call (no cache, so a change of theme needs no
// invalidation). GUI thread only.

#include <array>

#include <QColor>
#include <QString>

namespace korvane::app::ui::theme {

// Positions of the brand icon paths in ThemePalette::brandIcons.
enum BrandIcon : int {
    RevOnBrandIcon = 0,
    LoopListBrandIcon,
    LoopClipBrandIcon,
    EditActiveBrandIcon,
    FalseColorBrandIcon,
    SwitchOnBrandIcon,
    ActionAddBrandIcon,
    ActionExportCompactBrandIcon,
    ActionCheckBrandIcon,
    ActionCloseBrandIcon,
    BrandIconCount
};

struct ThemePalette {
    QString name; // "korvane-mars" or "celestial-blue"

    // The 29 colour roles; their names are also the style-sheet token names.
    QColor PRIMARY;
    QColor PRIMARY_STRONG;
    QColor PRIMARY_SOFT;
    QColor ON_PRIMARY;
    QColor ON_PRIMARY_STRONG;
    QColor ON_PRIMARY_SOFT;
    QColor FOCUS;
    QColor SUBTLE_HOVER;
    QColor ACTIVE_SURFACE;
    QColor ACTIVE_BORDER;
    QColor HOVER_BORDER;
    QColor ACTIVE_FOREGROUND;
    QColor DISABLED_SURFACE;
    QColor DISABLED_BORDER;
    QColor DISABLED_FOREGROUND;
    QColor TEXT;
    QColor TEXT_SECONDARY;
    QColor SURFACE;
    QColor PANEL;
    QColor BORDER;
    QColor NEUTRAL_HOVER;
    QColor POPUP_BORDER;
    QColor POPUP_SCROLL_HANDLE;
    QColor SLIDER_HANDLE;
    QColor WARNING;
    QColor WARNING_SURFACE;
    QColor ERROR;
    QColor ERROR_SURFACE;
    QColor SUCCESS;

    // Resource paths of the brand-coloured SVG icons, indexed by BrandIcon.
    std::array<QString, BrandIconCount> brandIcons;
};

// One colour role: its token name and its member.
struct ThemeRole {
    const char* name;
    QColor ThemePalette::*color;
};
constexpr int kThemeRoleCount = 29;
// The roles in their table order (PRIMARY first, SUCCESS last).
const std::array<ThemeRole, kThemeRoleCount>& themeRoles();

// The "korvane-mars" palette of that appearance.
ThemePalette defaultAccentPalette(bool dark);
// The palette of the current accent theme (Appearance.h); "korvane-mars" for
// any name but "celestial-blue".
ThemePalette currentPalette(bool dark);
// a * t + b * (1 - t) per channel, fully opaque.
QColor mixColors(const QColor& a, const QColor& b, double t);
// "#RRGGBB" (upper case) when opaque, else "rgba(r, g, b, a)".
QString cssColor(const QColor& color);

} // namespace korvane::app::ui::theme
