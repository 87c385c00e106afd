#include "core/decode/SampleBuffer.h"

#include "common/ParallelFor.h"
#include "platform/posix/LargeBufferPages.h"

#include <algorithm>
#include <cstdint>

namespace korvane::core {

std::shared_ptr<std::vector<uint16_t>> makeSampleBuffer(size_t count, uint16_t fill)
{
    auto buffer = std::make_shared<std::vector<uint16_t>>();
    buffer->reserve(count);
    const size_t bytes = count * sizeof(uint16_t);
    auto* data = reinterpret_cast<uint8_t*>(buffer->data());
    korvane::platform::adviseHugePages(data, bytes);
    // One piece per huge page; a system that cannot fault pages in ahead
    // gets them when the fill below writes them, as without this step.
    constexpr size_t kPiece = size_t(2) << 20;
    if (bytes >= 2 * kPiece) {
        korvane::common::parallelFor((bytes + kPiece - 1) / kPiece, 0, [&](size_t i) {
            const size_t begin = i * kPiece;
            (void)korvane::platform::populatePages(data + begin, std::min(kPiece, bytes - begin));
        });
    }
    buffer->assign(count, fill);
    return buffer;
}

} // namespace korvane::core
