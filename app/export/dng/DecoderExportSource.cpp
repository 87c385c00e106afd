/*
 * Wraps each decoder a factory makes as an export reader, whose clip header is found by a runtime
 * cast to the KRVC decoder type.
 */
#include "app/export/dng/DecoderExportSource.h"

#include "core/decode/KrvcDecoderBase.h"

std::optional<CINEMADNG_HEADER> DecoderExportSource::clipHeader() const
{
    if (auto krvc = std::dynamic_pointer_cast<korvane::core::KrvcDecoderBase>(decoder_))
        return krvc->cinemaDngHeader();
    return std::nullopt;
}

DngExportSourceFactory decoderExportSourceFactory(DecoderFactory factory)
{
    return [factory = std::move(factory)](const std::string& path) -> std::shared_ptr<DngExportSource> {
        // An empty factory counts as one without a decoder for the path.
        std::shared_ptr<korvane::core::Decoder> decoder = factory ? factory(path) : nullptr;
        if (!decoder)
            return nullptr;
        return std::make_shared<DecoderExportSource>(std::move(decoder));
    };
}
