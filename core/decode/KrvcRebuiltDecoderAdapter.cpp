#include "core/decode/KrvcRebuiltDecoderAdapter.h"

#include <algorithm>

#include "common/Logging.h"
#include "core/decode/KrvcHeaderParameters.h"
#include "core/decode/KrvcRebuiltDecoder.h"

namespace korvane::core {

namespace {

RawParameterBlock parametersFromHeader(const CINEMADNG_HEADER& h)
{
    RawParameterBlock p;
    p.cfaPattern = krvc::cfaPatternFromPhase(h.nCfaPhase);
    p.bitDepth = krvc::bitDepthFromHeader(h.nBitDepth);
    p.whiteLevel = h.nWhiteLevel != 0 ? float(h.nWhiteLevel) : float((1u << p.bitDepth) - 1u);
    const float black = (h.nBlackLevel != 0 && h.nBlackLevel != 255)
                            ? float(h.nBlackLevel)
                            : float(8u << (p.bitDepth - 8));
    std::fill(std::begin(p.blackLevels), std::end(p.blackLevels), black);
    p.wbGains[0] = 1.0f;
    p.wbGains[1] = krvc::gainFromNeutral(h.fNeutralR);
    p.wbGains[2] = krvc::gainFromNeutral(h.fNeutralB);
    p.wbGains[3] = 1.0f;
    p.colourTemperature = h.nWhiteBalanceKelvin != 0 ? int32_t(h.nWhiteBalanceKelvin) : 6500;
    p.tint = h.fTint;
    p.iso = krvc::isoFromHeader(h.nISO);
    return p;
}

} // namespace

KrvcRebuiltDecoderAdapter::KrvcRebuiltDecoderAdapter() = default;

KrvcRebuiltDecoderAdapter::~KrvcRebuiltDecoderAdapter() = default;

bool KrvcRebuiltDecoderAdapter::open(const std::string& path)
{
    close();
    auto decoder = std::make_unique<KrvcRebuiltDecoder>();
    if (!decoder->open(path)) {
        lastError_ = DecoderError::SourceUnavailable;
        return false;
    }
    const CINEMADNG_HEADER& h = decoder->header();
    path_ = path;
    width_ = int32_t(h.nWidth);
    height_ = int32_t(h.nHeight);
    frameCount_ = int64_t(decoder->frameCount());
    fps_ = h.nFps != 0 ? double(h.nFps) : 24.0;
    currentIndex_ = 0;
    params_ = parametersFromHeader(h);
    LogStream(LogLevel::Info) << "KrvcRebuiltDecoderAdapter: metadata iso=" << params_.iso
                              << " (header nISO=" << h.nISO << ")";
    decoder_ = std::move(decoder);
    lastError_ = DecoderError::None;
    return true;
}

void KrvcRebuiltDecoderAdapter::close()
{
    decoder_.reset();
    params_ = RawParameterBlock();
    path_.clear();
    width_ = 0;
    height_ = 0;
    frameCount_ = 0;
    currentIndex_ = 0;
    fps_ = 24.0;
    lastError_ = DecoderError::None;
}

bool KrvcRebuiltDecoderAdapter::decodeNextFrame(RawFrame& out)
{
    out.sourceSamples.reset();
    out.servoCorrection.reset();
    out.cpuCorrectedSamples.reset();
    if (!decoder_) {
        lastError_ = DecoderError::DecodeFailed;
        return false;
    }
    const int r = decoder_->decodeFrame();
    if (r == KrvcRebuiltDecoder::kEnd) {
        lastError_ = DecoderError::EndOfStream;
        return false;
    }
    if (r != KrvcRebuiltDecoder::kDecoded) {
        lastError_ = DecoderError::DecodeFailed;
        return false;
    }
    std::shared_ptr<KrvcRebuiltDecoder::SampleBuffer> buffer = decoder_->currentBuffer();
    if (!buffer || buffer->empty()) {
        lastError_ = DecoderError::DecodeFailed;
        return false;
    }
    out.samples = buffer;
    out.sourceSamples = std::move(buffer);
    out.width = width_;
    out.height = height_;
    out.stride = width_;
    out.frameIndex = currentIndex_;
    out.timestampUs = fps_ > 0.0 ? int64_t(double(currentIndex_) * 1000000.0 / fps_) : 0;
    out.setParameterBlock(params_);
    ++currentIndex_;
    lastError_ = DecoderError::None;
    return true;
}

bool KrvcRebuiltDecoderAdapter::seek(int64_t frameIndex)
{
    if (!decoder_ || frameIndex < 0 || frameIndex >= frameCount_)
        return false;
    if (!decoder_->seek(uint64_t(frameIndex), 0)) {
        lastError_ = DecoderError::DecodeFailed;
        return false;
    }
    currentIndex_ = frameIndex;
    lastError_ = DecoderError::None;
    return true;
}

CINEMADNG_HEADER KrvcRebuiltDecoderAdapter::cinemaDngHeader() const
{
    if (decoder_)
        return CINEMADNG_HEADER(decoder_->header());
    return CINEMADNG_HEADER();
}

void KrvcRebuiltDecoderAdapter::setPrefetchDepth(uint64_t n)
{
    if (decoder_)
        decoder_->setPrefetchDepth(n);
}

uint64_t KrvcRebuiltDecoderAdapter::warmUpReads(uint64_t count)
{
    if (!decoder_ || count == 0)
        return 0;
    return decoder_->warmUpReads(uint64_t(std::max<int64_t>(currentIndex_, 0)), count);
}

} // namespace korvane::core
