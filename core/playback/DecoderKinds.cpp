#include "core/playback/DecoderKinds.h"

#include "core/decode/Decoder.h"

// The decoder adapters are not part of the decode layer yet: until they
// are, no decoder is of their types and these services answer "not
// available".

namespace korvane::core {

bool isDngDecoder(const Decoder*)
{
    return false;
}

bool isRebuiltKrvcDecoder(const Decoder*)
{
    return false;
}

bool setRebuiltPrefetchDepth(Decoder*, uint64_t)
{
    return false;
}

std::optional<uint64_t> rebuiltWarmUpReads(Decoder*, uint64_t)
{
    return std::nullopt;
}

} // namespace korvane::core
