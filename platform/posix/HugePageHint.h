#pragma once
// Asks the system to back a large buffer with huge pages where it offers
// them on request, so that touching the buffer the first time takes a few
// page faults instead of one per 4 KiB; any thread.

#include <cstddef>

namespace korvane::platform {

// Marks the whole pages inside [data, data + bytes) before they are first
// written; does nothing for ranges shorter than a huge page or where the
// system has no such hint. Contents and size of the buffer are unaffected.
void adviseHugePages(void* data, size_t bytes);

} // namespace korvane::platform
