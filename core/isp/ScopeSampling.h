#pragma once
// How much of a frame the scopes look at: the reduced size of the preview
// read-back, the block step of the raw scope and the switch that offers
// the raw scope at all. Pure functions, any thread.

#include <cstdint>

namespace korvane::core {

struct ScopeReadbackSize {
    int width = 0;
    int height = 0;
};

// A quarter of the width (1..1024 columns) at the frame's aspect, at least
// one row. Zero for a frame that is not above 0 in both sides.
ScopeReadbackSize previewScopeReadbackSize(int videoWidth, int videoHeight);

// Even block step that samples about 512 blocks across the longer side.
int rawScopeColumnStep(int width, int height);

// True when KORVANE_RAW_SCOPES is set, not empty and does not start with '0'.
bool rawScopesRequested();

} // namespace korvane::core
