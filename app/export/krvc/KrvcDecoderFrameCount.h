#pragma once
// The clip trim's "decoder" frame count: what the legacy clip reader reports
// for the clip once it has opened it. Any thread; each call opens its own
// reader.

#include <cstdint>
#include <string>

namespace korvane::app {

// Constructs the legacy reader on the clip at a UTF-8 path and reads its
// frame count; 0 when the count is not positive. The reader's exceptions
// (a clip it cannot open or does not take for a KRVC clip) pass through.
uint64_t legacyReaderFrameCount(const std::string& path);

} // namespace korvane::app
