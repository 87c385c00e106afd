#pragma once
// Light or dark appearance of the user interface. The explicit choice is kept
// as the application object's property "korvaneAppearance"; environment
// switches and the platform colour scheme decide when it is empty.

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

} // namespace korvane::app::ui::theme
