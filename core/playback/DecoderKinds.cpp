/*
 * Finds out by dynamic_cast which concrete adapter stands behind a Decoder pointer, so that
 * callers need only the base class. A null pointer or another adapter fails the cast and gives
 * false or an empty result. Calls that change or drive the decoder go through only after the cast
 * has succeeded.
 */
#include "core/playback/DecoderKinds.h"

#include "core/decode/Decoder.h"
#include "core/decode/DngDecoderAdapter.h"
#include "core/decode/KRVCDecoderAdapter.h"
#include "core/decode/KrvcRebuiltDecoderAdapter.h"

namespace korvane::core {

bool isDngDecoder(const Decoder* decoder)
{
    return dynamic_cast<const DngDecoderAdapter*>(decoder) != nullptr;
}

bool isRebuiltKrvcDecoder(const Decoder* decoder)
{
    return dynamic_cast<const KrvcRebuiltDecoderAdapter*>(decoder) != nullptr;
}

bool isMultiFrameDngSource(const Decoder* decoder)
{
    // The type test comes first because it is false for null, which keeps the frameCount() call
    // from dereferencing a null pointer.
    return isDngDecoder(decoder) && decoder->frameCount() > 1;
}

std::string parallelSourcePath(const Decoder* decoder)
{
    if (const auto* legacy = dynamic_cast<const KRVCDecoderAdapter*>(decoder))
        return legacy->filePath();
    if (const auto* dng = dynamic_cast<const DngDecoderAdapter*>(decoder))
        return dng->path();
    return {};
}

bool setRebuiltPrefetchDepth(Decoder* decoder, uint64_t depth)
{
    auto* rebuilt = dynamic_cast<KrvcRebuiltDecoderAdapter*>(decoder);
    if (!rebuilt)
        return false;
    rebuilt->setPrefetchDepth(depth);
    return true;
}

std::optional<uint64_t> rebuiltWarmUpReads(Decoder* decoder, uint64_t count)
{
    auto* rebuilt = dynamic_cast<KrvcRebuiltDecoderAdapter*>(decoder);
    if (!rebuilt)
        return std::nullopt;
    return rebuilt->warmUpReads(count);
}

} // namespace korvane::core
