/*
 * Builds palettes as plain values. The default accent fills all the colour roles and the icon
 * paths for a light or dark appearance; the other accent theme then overwrites just the roles
 * where it differs. Several roles are copies or mixes of roles set earlier in the same function,
 * so the order of the assignments matters. The role table pairs token names with members, so that
 * code can walk over the colours of a palette without naming them.
 */
#include "app/ui/theme/ThemePalette.h"

#include "app/ui/theme/Appearance.h"

namespace korvane::app::ui::theme {

namespace {

// The entries follow the order of the BrandIcon enum, which indexes them; moving one line without
// the other gives a valid but wrong icon. The array is built on the first call, and each palette
// gets a copy.
const std::array<QString, BrandIconCount>& brandIconPaths()
{
    static const std::array<QString, BrandIconCount> paths = {
        QStringLiteral(":/KORVANE/icon/rev_on_brand.svg"),
        QStringLiteral(":/KORVANE/icon/loop_list_brand.svg"),
        QStringLiteral(":/KORVANE/icon/loop_clip_brand.svg"),
        QStringLiteral(":/KORVANE/icon/edit_active_brand.svg"),
        QStringLiteral(":/KORVANE/icon/false_color_brand.svg"),
        QStringLiteral(":/KORVANE/icon/switch_on_brand.svg"),
        QStringLiteral(":/KORVANE/icon/action_add_brand.svg"),
        QStringLiteral(":/KORVANE/icon/action_export_compact_brand.svg"),
        QStringLiteral(":/KORVANE/icon/action_check_brand.svg"),
        QStringLiteral(":/KORVANE/icon/action_close_brand.svg"),
    };
    return paths;
}

QColor hex(const char* text)
{
    // The text is parsed at run time, so a mistyped colour still compiles and gives an invalid
    // QColor.
    return QColor(QLatin1String(text));
}

// The light value comes first although the flag is named dark: pick(true, "#FFFFFF", "#1E1E1E")
// gives "#1E1E1E".
QColor pick(bool dark, const char* light, const char* darkValue)
{
    return hex(dark ? darkValue : light);
}

// Expects a palette already filled by defaultAccentPalette. PANEL is read here but not set, and
// the roles not named here, such as ON_PRIMARY_STRONG and the warning and error colours, keep
// their default values.
void applyCelestialBlue(ThemePalette& p, bool dark)
{
    p.name = QStringLiteral("celestial-blue");
    p.PRIMARY = hex("#4958E1");
    p.PRIMARY_STRONG = hex("#283189");
    p.ON_PRIMARY = hex("#FFFFFF");
    p.PRIMARY_SOFT = pick(dark, "#E8EAFC", "#2E345E");
    p.ON_PRIMARY_SOFT = pick(dark, "#283189", "#CCD0FF");
    // FOCUS must be set before ACTIVE_BORDER and SLIDER_HANDLE, which copy it.
    p.FOCUS = dark ? hex("#9CA6FF") : p.PRIMARY;
    p.ACTIVE_FOREGROUND = dark ? hex("#9CA6FF") : p.PRIMARY_STRONG;
    p.ACTIVE_BORDER = p.FOCUS;
    p.HOVER_BORDER = dark ? p.PRIMARY : p.PRIMARY_SOFT;
    p.SLIDER_HANDLE = p.FOCUS;
    // In dark mode the red channel is 73 * 0.22 + 37 * 0.78, about 45: a panel grey with a hint of
    // blue.
    p.ACTIVE_SURFACE = mixColors(p.PRIMARY, p.PANEL, dark ? 0.22 : 0.10);
    p.SUBTLE_HOVER = mixColors(p.PRIMARY, p.PANEL, dark ? 0.15 : 0.06);
}

} // namespace

// A role added to ThemePalette also needs a line here and a higher kThemeRoleCount. Too many lines
// fail to compile, but too few leave entries with a null name and a null member pointer at the
// end.
const std::array<ThemeRole, kThemeRoleCount>& themeRoles()
{
// One argument yields both the token text and the member pointer, so the two cannot drift apart.
#define KORVANE_ROLE(name) ThemeRole{#name, &ThemePalette::name}
    static const std::array<ThemeRole, kThemeRoleCount> roles = {
        KORVANE_ROLE(PRIMARY),
        KORVANE_ROLE(PRIMARY_STRONG),
        KORVANE_ROLE(PRIMARY_SOFT),
        KORVANE_ROLE(ON_PRIMARY),
        KORVANE_ROLE(ON_PRIMARY_STRONG),
        KORVANE_ROLE(ON_PRIMARY_SOFT),
        KORVANE_ROLE(FOCUS),
        KORVANE_ROLE(SUBTLE_HOVER),
        KORVANE_ROLE(ACTIVE_SURFACE),
        KORVANE_ROLE(ACTIVE_BORDER),
        KORVANE_ROLE(HOVER_BORDER),
        KORVANE_ROLE(ACTIVE_FOREGROUND),
        KORVANE_ROLE(DISABLED_SURFACE),
        KORVANE_ROLE(DISABLED_BORDER),
        KORVANE_ROLE(DISABLED_FOREGROUND),
        KORVANE_ROLE(TEXT),
        KORVANE_ROLE(TEXT_SECONDARY),
        KORVANE_ROLE(SURFACE),
        KORVANE_ROLE(PANEL),
        KORVANE_ROLE(BORDER),
        KORVANE_ROLE(NEUTRAL_HOVER),
        KORVANE_ROLE(POPUP_BORDER),
        KORVANE_ROLE(POPUP_SCROLL_HANDLE),
        KORVANE_ROLE(SLIDER_HANDLE),
        KORVANE_ROLE(WARNING),
        KORVANE_ROLE(WARNING_SURFACE),
        KORVANE_ROLE(ERROR),
        KORVANE_ROLE(ERROR_SURFACE),
        KORVANE_ROLE(SUCCESS),
    };
#undef KORVANE_ROLE
    return roles;
}

// Sets all 29 roles, which lets currentPalette lay a partial theme over the result.
ThemePalette defaultAccentPalette(bool dark)
{
    ThemePalette p;
    p.name = QStringLiteral("korvane-mars");
    p.PRIMARY = hex("#FF4800");
    p.PRIMARY_STRONG = hex("#C63800");
    p.PRIMARY_SOFT = pick(dark, "#FFCCB8", "#512F22");
    p.ON_PRIMARY = hex("#FFFFFF");
    p.ON_PRIMARY_STRONG = hex("#FFFFFF");
    p.ON_PRIMARY_SOFT = pick(dark, "#1D1D1D", "#FFCCB8");
    p.FOCUS = p.PRIMARY;
    // The neutral roles come before the mixes that read PANEL.
    p.DISABLED_SURFACE = pick(dark, "#F3F3F3", "#252526");
    p.DISABLED_BORDER = pick(dark, "#E1E1E1", "#3E3E42");
    p.DISABLED_FOREGROUND = pick(dark, "#90969C", "#777D85");
    p.TEXT = pick(dark, "#1D1D1D", "#EDEDED");
    p.TEXT_SECONDARY = pick(dark, "#60666D", "#A7ADB5");
    p.SURFACE = pick(dark, "#FFFFFF", "#1E1E1E");
    p.PANEL = pick(dark, "#F4F5F7", "#252526");
    p.BORDER = pick(dark, "#C9CBD0", "#4A4C54");
    p.NEUTRAL_HOVER = pick(dark, "#EDEDED", "#34363C");
    p.POPUP_BORDER = pick(dark, "#E3E6EA", "#3A3C42");
    p.SUBTLE_HOVER = mixColors(p.PRIMARY, p.PANEL, dark ? 0.12 : 0.06);
    p.ACTIVE_SURFACE = mixColors(p.PRIMARY, p.PANEL, dark ? 0.14 : 0.06);
    p.ACTIVE_BORDER = p.PRIMARY;
    p.HOVER_BORDER = dark ? p.PRIMARY : p.PRIMARY_SOFT;
    p.ACTIVE_FOREGROUND = dark ? hex("#FFCCB8") : p.PRIMARY_STRONG;
    // The dark value is a copy, so POPUP_BORDER has to be set by now.
    p.POPUP_SCROLL_HANDLE = dark ? p.POPUP_BORDER : hex("#A7ADB5");
    p.SLIDER_HANDLE = dark ? hex("#FFCCB8") : p.PRIMARY_STRONG;
    p.WARNING = pick(dark, "#83651A", "#FFC635");
    // Mixed from the WARNING just chosen, so the tint follows the appearance; ERROR_SURFACE does
    // the same with ERROR.
    p.WARNING_SURFACE = mixColors(p.WARNING, p.PANEL, 0.09);
    p.ERROR = pick(dark, "#BB1E1E", "#FF7A7A");
    p.ERROR_SURFACE = mixColors(p.ERROR, p.PANEL, 0.09);
    p.SUCCESS = pick(dark, "#0F5D55", "#9FE1DA");
    p.brandIcons = brandIconPaths();
    return p;
}

ThemePalette currentPalette(bool dark)
{
    ThemePalette p = defaultAccentPalette(dark);
    if (currentAccentThemeName() == QLatin1String("celestial-blue"))
        applyCelestialBlue(p, dark);
    return p;
}

// A t of 1 gives a and 0 gives b. The value is not clamped, so callers must keep it between 0 and
// 1; the alpha of both inputs is ignored.
QColor mixColors(const QColor& a, const QColor& b, double t)
{
    auto channel = [t](float x, float y) {
        return static_cast<float>(static_cast<double>(x) * t + static_cast<double>(y) * (1.0 - t));
    };
    return QColor::fromRgbF(channel(a.redF(), b.redF()), channel(a.greenF(), b.greenF()),
                            channel(a.blueF(), b.blueF()), 1.0f);
}

QString cssColor(const QColor& color)
{
    if (color.alpha() == 255) {
        // The field width of 2 with '0' as fill keeps small channels at two digits: (255, 72, 0)
        // becomes "#FF4800".
        return QStringLiteral("#%1%2%3")
            .arg(color.red(), 2, 16, QLatin1Char('0'))
            .arg(color.green(), 2, 16, QLatin1Char('0'))
            .arg(color.blue(), 2, 16, QLatin1Char('0'))
            .toUpper();
    }
    // Alpha is written as an integer from 0 to 254 here, not as a fraction: half transparent red
    // gives "rgba(255, 0, 0, 128)".
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

} // namespace korvane::app::ui::theme
