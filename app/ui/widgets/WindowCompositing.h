#pragma once
// Whether the window system blends translucent top-level windows over what
// lies below them; without that (X11 with no compositing manager) their
// transparent pixels show black. GUI thread only.

#include <optional>

namespace korvane::app::ui {

// True on every window system except X11 without a compositing manager.
bool translucentWindowsBlend();

// Replaces the answer of translucentWindowsBlend (tests); nullopt asks the
// window system again.
void setTranslucentWindowsBlendOverride(std::optional<bool> blend);

} // namespace korvane::app::ui
