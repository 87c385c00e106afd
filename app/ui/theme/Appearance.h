#pragma once
// Light or dark appearance and the accent theme of the user interface. GUI
// thread only. The explicit choices are kept as the application object's
// properties "korvaneAppearance" and "korvaneAccentTheme"; environment
// switches and the platform colour scheme (ColorScheme.h) decide when they are
// empty. Nothing is cached: every call reads them again.

#include <QString>

namespace korvane::app::ui::theme {

// "system", "light" or "dark".
QString currentAppearanceMode();
// True when the interface is to be drawn dark ("dark", or "system" with a dark
// platform scheme).
bool isDarkAppearance();
bool isDarkMode();
bool isLightMode();
// Stores a valid mode (any case, blanks trimmed); false and nothing changed
// for any other word or without an application object.
bool setAppearanceMode(const QString& mode);
// Applies the stored "appearance/mode" unless KORVANE_FORCE_LIGHT_THEME,
// KORVANE_FORCE_DARK_THEME or KORVANE_APPEARANCE is set.
void loadAppearanceFromSettings();

// The property "korvaneAccentTheme", else KORVANE_ACCENT_THEME, normalised.
// A name of no known theme is reported as it stands.
QString currentAccentThemeName();
// Trimmed and lower-cased; empty and "mars" give "korvane-mars".
QString normalizeAccentThemeName(const QString& name);
// Stores "korvane-mars" or "celestial-blue" (any spelling that normalises to
// one); false and nothing changed for any other name or without an
// application object.
bool setAccentTheme(const QString& name);

} // namespace korvane::app::ui::theme
