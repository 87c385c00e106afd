/*
 * Asks a decoder for a clip's frame count through a replaceable factory; the signed count is
 * tested before the cast to unsigned, so a negative answer reads as 0 and not as a huge total.
 */
#include "app/export/krvc/KrvcDecoderFrameCount.h"

#include "core/decode/DecoderFactory.h"

#include "core/decode/Decoder.h"

namespace korvane::app {

KrvcDecoderFactory defaultKrvcDecoderFactory()
{
    return [](const std::string& path) { return korvane::core::createDecoder(path); };
}

uint64_t decoderReportedFrameCount(const KrvcDecoderFactory& factory, const std::string& path)
{
    if (!factory)
        return 0;
    const std::shared_ptr<korvane::core::Decoder> decoder = factory(path);
    if (!decoder || !decoder->open(path))
        return 0;
    const int64_t frames = decoder->frameCount();
    decoder->close();
    return frames > 0 ? static_cast<uint64_t>(frames) : 0;
}

} // namespace korvane::app
