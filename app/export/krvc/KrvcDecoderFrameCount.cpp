#include "app/export/krvc/KrvcDecoderFrameCount.h"

#include "core/decode/KRVCDecoder.h"

namespace korvane::app {

uint64_t legacyReaderFrameCount(const std::string& path)
{
    const KRVCDecoder reader(path);
    const int64_t frames = reader.frameCount();
    return frames > 0 ? static_cast<uint64_t>(frames) : 0;
}

} // namespace korvane::app
