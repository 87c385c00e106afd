#pragma once
// The header every frame of a DNG sequence is written with: the clip's own
// header when the decoder supplies one, else one made from the frame.

#include "core/decode/CinemaDngHeader.h"
#include "core/decode/RawFrame.h"

// Built-in XYZ to camera matrices of exported frames.
extern const float kFrameColorMatrix1[9];
extern const float kFrameColorMatrix2[9];

// Geometry and colour matrices always come from the frame and the built-in
// matrices; levels, CFA, ISO, neutral and texts from the clip header when
// given. Cannot fail.
CINEMADNG_HEADER buildFrameDngHeader(const korvane::core::RawFrame& frame,
                                     const CINEMADNG_HEADER* clipHeader);
