#pragma once
// Small texts and table look-ups that several windows share: the time text
// under the viewer, a file's display name, the ISO and frame-rate steps, and
// two predicates of check lists and playback ranges. Stateless, any thread.

#include <cstdint>
#include <string>

#include <QString>

namespace korvane::app::ui {

// "mm:ss.cc" below a minute or with hundredths, "mm:ss" above, "hh:mm:ss"
// from an hour or when forced. An fps of 0.1 or less counts as 24.
QString formatTimecode(uint64_t frames, double fps, bool forceHours = false,
                       bool withHundredths = false);

// The path's last component (UTF-8, split at "/"); a path ending in "/"
// shows whole; "<empty>" for an empty path.
std::string displayNameForPath(const std::string& path);

// 400, 640, 800, 1250, 1600 for 0..4; any other value as it stands.
int isoValueForIndex(int index);
// 24, 25, 30, 50, 60, 100, 120, 0 for 0..7; 24 for any other index.
double fpsForPresetIndex(int index);
// Qt::Unchecked (0) when every one of a non-empty list is counted, else
// Qt::Checked (2).
int checkStateForCount(int count, int total);
// A file size with one decimal: "%1MB" below 1 GiB, "%1GB" below 1 TiB,
// "%1TB" from there; empty for 0 or less.
QString formatFileSize(int64_t bytes);
// Whether playback stands at the end of its range (the start when reverse).
bool reachedRangeEnd(bool enabled, bool reverse, int position, int start, int end, bool force);

} // namespace korvane::app::ui
