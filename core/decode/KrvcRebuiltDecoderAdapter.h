#pragma once
// The default KRVC decoder behind the Decoder interface: owns one
// KrvcRebuiltDecoder per opened clip, turns the clip header into the raw
// parameter block and hands out the decoder's ring buffers without copies.

#include <cstdint>
#include <memory>
#include <string>

#include "core/decode/KrvcDecoderBase.h"
#include "core/decode/DecoderAdapterState.h"
#include "core/decode/RawFrame.h"

namespace korvane::core {

class KrvcRebuiltDecoder;

class KrvcRebuiltDecoderAdapter : public KrvcDecoderBase {
public:
    KrvcRebuiltDecoderAdapter();
    ~KrvcRebuiltDecoderAdapter() override;
    KrvcRebuiltDecoderAdapter(const KrvcRebuiltDecoderAdapter&) = delete;
    KrvcRebuiltDecoderAdapter& operator=(const KrvcRebuiltDecoderAdapter&) = delete;

    bool open(const std::string& path) override;
    void close() override;
    bool decodeNextFrame(RawFrame& out) override;
    bool seek(int64_t frameIndex) override;
    int width() const override { return state_.width; }
    int height() const override { return state_.height; }
    int bitDepth() const override { return state_.params.bitDepth; }
    int64_t frameCount() const override { return state_.frameCount; }
    double fps() const override { return state_.fps; }
    bool reservedFlag() const override { return false; }

    CINEMADNG_HEADER cinemaDngHeader() const override;
    const std::string& filePath() const override { return state_.path; }
    const char* backendName() const override { return "rebuilt"; }
    int lastError() const override { return state_.lastError; }
    void clearError() override { state_.lastError = 0; }

    // How many ring slots the decoder may grow to (read-ahead depth). May be
    // called from another thread while the owner decodes.
    void setPrefetchDepth(uint64_t n);
    // Reads up to count frames from the current index into the file cache;
    // returns the frames read.
    uint64_t warmUpReads(uint64_t count);

    // The raw parameters every decoded frame carries.
    const RawParameterBlock& rawParameters() const { return state_.params; }

private:
    std::unique_ptr<KrvcRebuiltDecoder> decoder_;
    DecoderAdapterState state_;
};

} // namespace korvane::core
