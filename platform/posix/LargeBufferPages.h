#pragma once
// Prepares the pages of a large buffer before it is first written: asks for
// huge pages where the system offers them on request, and faults pages in
// without writing them, so that several threads can share that work. Any
// thread; neither call changes the buffer's contents.

#include <cstddef>

namespace korvane::platform {

// Marks the whole pages inside [data, data + bytes) for huge pages; does
// nothing for ranges shorter than a huge page or where the system has no
// such hint.
void adviseHugePages(void* data, size_t bytes);

// Faults in the whole pages inside [data, data + bytes) as if they were
// written, without writing them. False where the system cannot (the pages
// then come in when they are first written, as they would anyway).
bool populatePages(void* data, size_t bytes);

} // namespace korvane::platform
