#pragma once
// Recolouring of the compiled-in SVG icons in the palette's colours, by icon
// family (decided by the file name), and recoloured copies written as files
// for style sheets that must point to a file. GUI thread only.

#include <QByteArray>
#include <QString>

#include "app/ui/theme/ThemePalette.h"

class QFileDevice;

namespace korvane::app::ui::theme {

// The SVG text with its double-quoted fill and stroke colours (six hex
// digits, "white", "black") replaced by the family's colours; an icon of no
// family comes back unchanged. Empty when the file cannot be read.
QByteArray recolorSvg(const QString& path, const ThemePalette& palette, bool disabled, bool active);

// Path of a file holding recolorSvg(path, palette, disabled, false), named by
// the SHA-256 digest of its content in a private folder under the temporary
// path that lives as long as the process; `path` itself when the icon cannot
// be read or the file cannot be written in full.
QString recoloredSvgFile(const QString& path, const ThemePalette& palette, bool disabled);

namespace detail {
// The write step of recoloredSvgFile; returns the number of bytes written.
using SvgFileWriter = qint64 (*)(QFileDevice& file, const QByteArray& bytes);
// Replaces the write step (nullptr restores the normal one) and returns the
// previous one. For tests that simulate a full disk.
SvgFileWriter setSvgFileWriter(SvgFileWriter writer);
} // namespace detail

} // namespace korvane::app::ui::theme
