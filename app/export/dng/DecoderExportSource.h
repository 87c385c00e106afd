#pragma once
// The export reader over a clip decoder: KRVC decoders also give the clip's
// own header.

#include <functional>
#include <memory>
#include <string>

#include "app/export/dng/DngExportSource.h"
#include "core/decode/Decoder.h"

using DecoderFactory = std::function<std::shared_ptr<korvane::core::Decoder>(const std::string& path)>;

class DecoderExportSource : public DngExportSource {
public:
    explicit DecoderExportSource(std::shared_ptr<korvane::core::Decoder> decoder) : decoder_(std::move(decoder)) {}

    bool open(const std::string& path) override { return decoder_->open(path); }
    void close() override { decoder_->close(); }
    int64_t frameCount() const override { return decoder_->frameCount(); }
    bool seek(int64_t frameIndex) override { return decoder_->seek(frameIndex); }
    bool decodeNextFrame(korvane::core::RawFrame& frame) override { return decoder_->decodeNextFrame(frame); }
    std::optional<CINEMADNG_HEADER> clipHeader() const override;

private:
    std::shared_ptr<korvane::core::Decoder> decoder_;
};

// Export readers from a decoder factory; an empty decoder gives no reader.
DngExportSourceFactory decoderExportSourceFactory(DecoderFactory factory);
