#pragma once
// The two environment switches of the background file prewarm, read from
// their raw values: whether it runs at all, and how many frames one request
// reads. Plain functions, any thread.

namespace korvane::app::ui {

// On exactly when `value` is "1" (not trimmed); null counts as unset. Logs
// the "[Prewarm] enabled=" decision line.
bool filePrewarmPolicy(const char* value);

// Frames per request from KORVANE_PREWARM_FRAMES: a base-10 number (no number
// or null gives 2), negative numbers 0 and numbers above 1024 1024, then
// clamped to 1..4.
int prewarmFramesPerRequest(const char* value);

} // namespace korvane::app::ui
