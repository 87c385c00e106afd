#pragma once
// Run-time type tests of the engine's decoder, and the services only the
// current KRVC decoder offers (read-ahead depth, warm-up reads).

#include <cstdint>
#include <optional>
#include <string>

namespace korvane::core {

class Decoder;

// A DNG file or DNG sequence source (a failed decode there is the end).
bool isDngDecoder(const Decoder* decoder);

// The current KRVC decoder (its adapter).
bool isRebuiltKrvcDecoder(const Decoder* decoder);

// A DNG source of more than one frame (a DNG sequence).
bool isMultiFrameDngSource(const Decoder* decoder);

// The path parallel decode workers open their own decoders on: the clip of
// the legacy KRVC decoder or the DNG source; empty for any other decoder.
std::string parallelSourcePath(const Decoder* decoder);

// Sets the read-ahead depth of the current KRVC decoder; false for any
// other decoder.
bool setRebuiltPrefetchDepth(Decoder* decoder, uint64_t depth);

// Warm-up reads of the current KRVC decoder; empty for any other decoder.
std::optional<uint64_t> rebuiltWarmUpReads(Decoder* decoder, uint64_t count);

} // namespace korvane::core
