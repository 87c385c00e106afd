#pragma once
// The decoder of DNG input: one DNG file plays as a clip of one frame, a
// folder of DNG files as a frame sequence in natural file-name order. Raw
// parameters come from the (first) file's metadata; frames carry the files'
// stage-1 samples, cut to 16 bits. Failures are logged and return false.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/decode/Decoder.h"
#include "core/decode/DecoderAdapterState.h"
#include "core/decode/RawFrame.h"

namespace korvane::core {

class DngReader;

class DngDecoderAdapter : public Decoder {
public:
    DngDecoderAdapter();
    // Reads through the given reader (tests).
    explicit DngDecoderAdapter(std::unique_ptr<DngReader> reader);
    ~DngDecoderAdapter() override;
    DngDecoderAdapter(const DngDecoderAdapter&) = delete;
    DngDecoderAdapter& operator=(const DngDecoderAdapter&) = delete;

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

    const std::string& path() const { return state_.path; }
    bool isSequence() const { return sequence_; }
    const std::vector<std::string>& files() const { return files_; }
    const RawParameterBlock& rawParameters() const { return state_.params; }

private:
    bool parseDngMetadata(const std::string& file);
    bool readDngStage1Image(const std::string& file, std::vector<uint16_t>& samples, int& width, int& height);

    std::unique_ptr<DngReader> reader_;
    DecoderAdapterState state_;
    bool sequence_ = false;
    std::vector<std::string> files_;
    std::shared_ptr<std::vector<uint16_t>> singleSamples_;
    std::vector<uint32_t> readBuffer_;
    RawParameterBlock sequenceParams_;
    bool delivered_ = false;
};

} // namespace korvane::core
