#pragma once
// The legacy KRVC reader behind the Decoder interface: owns one KRVCDecoder
// per opened clip, turns its header into the raw parameter block and copies
// each decoded frame into the caller's RawFrame.

#include <cstdint>
#include <memory>
#include <string>

#include "core/decode/KrvcDecoderBase.h"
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
    int width() const override { return width_; }
    int height() const override { return height_; }
    int bitDepth() const override { return params_.bitDepth; }
    int64_t frameCount() const override { return frameCount_; }
    double fps() const override { return fps_; }
    bool reservedFlag() const override { return false; }

    CINEMADNG_HEADER cinemaDngHeader() const override;
    const std::string& filePath() const override { return path_; }
    const char* backendName() const override { return "legacy"; }
    int lastError() const override { return lastError_; }
    void clearError() override { lastError_ = 0; }

    const RawParameterBlock& rawParameters() const { return params_; }

private:
    void applyHeader(const CINEMADNG_HEADER& h);

    std::unique_ptr<KRVCDecoder> reader_;
    int width_ = 0;
    int height_ = 0;
    int64_t currentIndex_ = 0;
    int64_t frameCount_ = 0;
    double fps_ = 24.0;
    RawParameterBlock params_;
    std::string path_;
    bool positionPending_ = false;
    int lastError_ = 0;
};

} // namespace korvane::core
