#pragma once
// The legacy KRVC reader behind the Decoder interface: owns one KRVCDecoder
// per opened clip, turns its header into the raw parameter block and copies
// each decoded frame into the caller's RawFrame.

#include <cstdint>
#include <memory>
#include <string>

#include "core/decode/KrvcDecoderBase.h"
#include "core/decode/DecoderAdapterState.h"
#include "core/decode/RawFrame.h"

class KRVCDecoder;

namespace korvane::core {

class KRVCDecoderAdapter : public KrvcDecoderBase {
public:
    KRVCDecoderAdapter();
    ~KRVCDecoderAdapter() override;
    KRVCDecoderAdapter(const KRVCDecoderAdapter&) = delete;
    KRVCDecoderAdapter& operator=(const KRVCDecoderAdapter&) = delete;

    // A failed open leaves the adapter without a clip (the previous one is
    // released) and filePath naming the path that failed.
    bool open(const std::string& path) override;
    // Releases the reader; geometry and raw parameters keep the last clip's.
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
    const char* backendName() const override { return "legacy"; }
    int lastError() const override { return state_.lastError; }
    void clearError() override { state_.lastError = 0; }

    const RawParameterBlock& rawParameters() const { return state_.params; }

private:
    void applyHeader(const CINEMADNG_HEADER& h);

    std::unique_ptr<KRVCDecoder> reader_;
    DecoderAdapterState state_;
    bool positionPending_ = false;
};

} // namespace korvane::core
