#pragma once
// Frame-sized sample buffers for decoders and exporters, made like a
// std::vector of that size but with their pages prepared first: huge pages
// asked for, and the pages faulted in by the shared worker threads rather
// than one by one by the thread that fills the buffer (a 28 MB frame takes
// about 7000 page faults otherwise, which on a virtual machine cost more
// than decoding the frame). Any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvane::core {

// A buffer of `count` samples, each `fill`.
std::shared_ptr<std::vector<uint16_t>> makeSampleBuffer(size_t count, uint16_t fill = 0);

} // namespace korvane::core
