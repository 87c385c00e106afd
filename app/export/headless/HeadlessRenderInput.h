#pragma once
// The frame of a headless render: a decoded clip frame, or a bare 16-bit raw
// file described on the command line.

#include "app/startup/LaunchOptions.h"
#include "core/decode/RawFrame.h"

#include <QString>

#include <cstdint>

namespace korvane::app {

// CFA code of a bare raw frame: "RGGB" 0, "BGGR" 1, "GRBG" 2, "GBRG" 3, any
// other text 4 (invalid). The comparison is exact.
int bareRawCfaCode(const QString& name);

// Reads `options.input` as width x height 16-bit samples in the given byte
// order into `frame` (index 0). False with `errorText` set on bad options or
// a file of the wrong size.
[[nodiscard]] bool loadBareRawFrame(const HeadlessRenderOptions& options, korvane::core::RawFrame& frame,
                      QString* errorText);

// Decodes the frame `options.frame` of the clip `options.input`, clamped to
// the clip's frames, into `frame`; `frameIndex` receives the index used.
[[nodiscard]] bool loadClipFrame(const HeadlessRenderOptions& options, korvane::core::RawFrame& frame, int64_t& frameIndex,
                   QString* errorText);

} // namespace korvane::app
