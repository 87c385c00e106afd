#pragma once
// Icons drawn from the compiled-in SVG files in the colours of the current
// palette, served from a process-wide cache. GUI thread only.

#include <QByteArray>
#include <QIcon>
#include <QString>

class QIconEngine;

namespace korvane::app::ui::theme {

// An SVG path (".svg", case-sensitive) gives an icon recoloured for the
// current accent theme and the given appearance, with its own disabled and
// active drawings, cached per palette name, appearance and path. Any other
// path gives a plain, uncached QIcon(path); an unreadable SVG a null icon
// (not cached, so a later call tries again).
QIcon themedIcon(const QString& path, bool dark);

// themedIcon with the dark flag of the current appearance.
QIcon themedIconForCurrentAppearance(const QString& path);

namespace detail {
// A new engine of the kind themedIcon wraps, for the three drawings; the
// caller owns it.
QIconEngine* newThemeIconEngine(const QByteArray& normal, const QByteArray& disabled, const QByteArray& active);
} // namespace detail

} // namespace korvane::app::ui::theme
