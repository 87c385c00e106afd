#include "core/decode/SampleBuffer.h"

#include "platform/posix/HugePageHint.h"

namespace korvane::core {

std::shared_ptr<std::vector<uint16_t>> makeSampleBuffer(size_t count, uint16_t fill)
{
    auto buffer = std::make_shared<std::vector<uint16_t>>();
    buffer->reserve(count);
    korvane::platform::adviseHugePages(buffer->data(), count * sizeof(uint16_t));
    buffer->assign(count, fill);
    return buffer;
}

} // namespace korvane::core
