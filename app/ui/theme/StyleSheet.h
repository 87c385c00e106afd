#pragma once
// Assembly of the application style sheet from the compiled-in base and brand
// sheets, with the palette's colours and recoloured icon files put in for the
// tokens. GUI thread only.

#include <QByteArray>
#include <QString>

#include "app/ui/theme/ThemePalette.h"

namespace korvane::app::ui::theme {

// The whole content of a file or resource; empty when it cannot be opened.
QByteArray readResourceFile(const QString& path);

// Replaces every "{{BRAND_<role>}}" token with the role's colour and every
// icon token with the path of its recoloured file. Nothing happens for null.
void applyBrandTokens(QString* text, const ThemePalette& palette);

// The base sheet of the appearance, a line feed and the brand layer, with the
// tokens replaced and every font-family declaration removed (the application
// font governs all text). The first call also installs the application-wide
// combo-popup dresser. `fontFamily` is the application's "appFontFamily".
QString buildApplicationStyleSheet(bool dark, const QString& fontFamily);

} // namespace korvane::app::ui::theme
