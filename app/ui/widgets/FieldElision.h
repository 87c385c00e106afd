#pragma once
// Shortening a one-line list of fields ("H.264 (MP4), 1920x1080, 24FPS") to a
// width without ever cutting inside a field: numbers always show whole.
// Stateless, GUI thread (it measures with a font).

#include <QFontMetrics>
#include <QString>

namespace korvane::app::ui {

// `text`, a list of fields joined by ", ", when it fits `width`; otherwise as
// many leading fields as fit, whole, followed by ", …"; when not even the
// first field fits, its leading words that do, followed by "…"; an ellipsis
// alone when not even its first word fits.
QString elideFieldList(const QString& text, const QFontMetrics& metrics, int width);

} // namespace korvane::app::ui
