/*
 * Maps the detected source type to a new decoder object. The legacy switch is asked again for each
 * KRVC path, so decoders that already exist keep their kind.
 */
#include "core/decode/DecoderFactory.h"

#include <cstdlib>

#include "common/Environment.h"
#include "core/decode/DngDecoderAdapter.h"
#include "core/decode/KRVCDecoderAdapter.h"
#include "core/decode/KrvcRebuiltDecoderAdapter.h"
#include "core/decode/SourceType.h"

namespace korvane::core {

bool legacyKrvcRequested()
{
    const std::optional<std::string> text = korvane::app::envText("KORVANE_USE_LEGACY_KRVC");
    const char* value = text ? text->c_str() : nullptr;
    if (!value || !*value)
        return false;
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    // end equals value when no number was read. "1" and "2x" select the legacy reader; "0", "-1"
    // and "yes" do not.
    return end != value && n > 0;
}

std::shared_ptr<Decoder> createDecoder(const std::string& path)
{
    switch (detectSourceType(path)) {
    case SourceType::Krvc:
        if (legacyKrvcRequested())
            return std::make_shared<KRVCDecoderAdapter>();
        return std::make_shared<KrvcRebuiltDecoderAdapter>();
    case SourceType::Dng:
    case SourceType::DngSequence:
        return std::make_shared<DngDecoderAdapter>();
    default:
        return {};
    }
}

} // namespace korvane::core
