#pragma once
// What the window system does for the program's windows: whether it blends
// translucent top-level windows over what lies below them (without that, on
// X11 with no compositing manager, their transparent pixels show black), and
// whether a window manager places them (on X11 without one, nobody acts on a
// maximise request). GUI thread only.

#include <optional>

namespace korvane::app::ui {

// True on every window system except X11 without a compositing manager.
bool translucentWindowsBlend();

// Replaces the answer of translucentWindowsBlend (tests); nullopt asks the
// window system again.
void setTranslucentWindowsBlendOverride(std::optional<bool> blend);

// True on every window system except X11 without a window manager.
bool windowManagerRuns();

// Replaces the answer of windowManagerRuns (tests); nullopt asks the window
// system again.
void setWindowManagerRunsOverride(std::optional<bool> runs);

} // namespace korvane::app::ui
