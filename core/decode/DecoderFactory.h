#pragma once
// The one place clip decoders come from.

#include <memory>
#include <string>

#include "core/decode/Decoder.h"

namespace korvane::core {

// A new, not yet opened decoder for the source the path names: the current
// KRVC decoder for a KRVC clip (the legacy reader when KORVANE_USE_LEGACY_KRVC
// is an integer above 0), the DNG decoder for DNG sources; empty for an
// unsupported path. Never throws for a bad path; the caller opens the
// decoder with the same path.
std::shared_ptr<Decoder> createDecoder(const std::string& path);

// Whether KORVANE_USE_LEGACY_KRVC asks for the legacy KRVC reader now.
bool legacyKrvcRequested();

} // namespace korvane::core
