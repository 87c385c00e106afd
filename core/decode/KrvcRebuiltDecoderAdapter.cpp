/*
 * Wraps one decoder per clip and keeps its own copy of size, rate, position and raw parameters in
 * state_, so the getters work without touching the decoder. open fills that state from the clip
 * header, decodeNextFrame stamps it onto each frame, and close puts it back to defaults.
 * state_.currentIndex follows the decoder's own position: both advance only on a decoded frame and
 * both move on seek, and frame numbers and timestamps rely on them staying equal.
 */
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
    // Zero means unset and falls back to the full range of the depth, for example 1023 for 10
    // bits.
    p.whiteLevel = h.nWhiteLevel != 0 ? float(h.nWhiteLevel) : float((1u << p.bitDepth) - 1u);
    // Both 0 and 255 count as unset. The fallback scales 8 at 8 bits with the depth: 32 at 10
    // bits, 128 at 12. The shift cannot go negative because bitDepthFromHeader returns at least 8.
    const float black = (h.nBlackLevel != 0 && h.nBlackLevel != 255)
                            ? float(h.nBlackLevel)
                            : float(8u << (p.bitDepth - 8));
    std::fill(std::begin(p.blackLevels), std::end(p.blackLevels), black);
    p.wbGains[0] = 1.0f;
    // Slots 1 and 2 carry red and blue; slots 0 and 3 stay at 1.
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

// Defined here, where KrvcRebuiltDecoder is complete, because the unique_ptr member needs the full
// type to delete it.
KrvcRebuiltDecoderAdapter::~KrvcRebuiltDecoderAdapter() = default;

// The new decoder stays local until the state is filled, so a failed open leaves the adapter
// closed, with only lastError telling why.
bool KrvcRebuiltDecoderAdapter::open(const std::string& path)
{
    close();
    auto decoder = std::make_unique<KrvcRebuiltDecoder>();
    if (!decoder->open(path)) {
        state_.lastError = DecoderError::SourceUnavailable;
        return false;
    }
    const CINEMADNG_HEADER& h = decoder->header();
    state_.path = path;
    state_.width = int32_t(h.nWidth);
    state_.height = int32_t(h.nHeight);
    state_.frameCount = int64_t(decoder->frameCount());
    state_.fps = h.nFps != 0 ? double(h.nFps) : 24.0;
    state_.currentIndex = 0;
    state_.params = parametersFromHeader(h);
    LogStream(LogLevel::Info) << "KrvcRebuiltDecoderAdapter: metadata iso=" << state_.params.iso
                              << " (header nISO=" << h.nISO << ")";
    decoder_ = std::move(decoder);
    state_.lastError = DecoderError::None;
    return true;
}

void KrvcRebuiltDecoderAdapter::close()
{
    decoder_.reset();
    state_.params = RawParameterBlock();
    state_.path.clear();
    state_.width = 0;
    state_.height = 0;
    state_.frameCount = 0;
    state_.currentIndex = 0;
    state_.fps = 24.0;
    state_.lastError = DecoderError::None;
}

// A failed decode does not move the position, so the next call tries the same frame again.
bool KrvcRebuiltDecoderAdapter::decodeNextFrame(RawFrame& out)
{
    // out may be reused from an earlier frame, so results attached to that frame are dropped
    // before any early return.
    out.sourceSamples.reset();
    out.servoCorrection.reset();
    out.cpuCorrectedSamples.reset();
    if (!decoder_) {
        state_.lastError = DecoderError::DecodeFailed;
        return false;
    }
    const int r = decoder_->decodeFrame();
    if (r == KrvcRebuiltDecoder::kEnd) {
        state_.lastError = DecoderError::EndOfStream;
        return false;
    }
    if (r != KrvcRebuiltDecoder::kDecoded) {
        state_.lastError = DecoderError::DecodeFailed;
        return false;
    }
    std::shared_ptr<KrvcRebuiltDecoder::SampleBuffer> buffer = decoder_->currentBuffer();
    if (!buffer || buffer->empty()) {
        state_.lastError = DecoderError::DecodeFailed;
        return false;
    }
    // Both members share the one ring buffer, and holding either keeps the samples alive after the
    // decoder moves on.
    out.samples = buffer;
    out.sourceSamples = std::move(buffer);
    out.width = state_.width;
    out.height = state_.height;
    out.stride = state_.width;
    out.frameIndex = state_.currentIndex;
    // Computed from the index rather than summed, so rounding does not build up: frame 36 at 24
    // fps is 1500000.
    out.timestampUs = state_.fps > 0.0 ? int64_t(double(state_.currentIndex) * 1000000.0 / state_.fps) : 0;
    out.setParameterBlock(state_.params);
    ++state_.currentIndex;
    state_.lastError = DecoderError::None;
    return true;
}

bool KrvcRebuiltDecoderAdapter::seek(int64_t frameIndex)
{
    // An index out of range is refused without changing lastError or the position.
    if (!decoder_ || frameIndex < 0 || frameIndex >= state_.frameCount)
        return false;
    // A count of 0 extends the range to the end of the clip.
    if (!decoder_->seek(uint64_t(frameIndex), 0)) {
        state_.lastError = DecoderError::DecodeFailed;
        return false;
    }
    state_.currentIndex = frameIndex;
    state_.lastError = DecoderError::None;
    return true;
}

CINEMADNG_HEADER KrvcRebuiltDecoderAdapter::cinemaDngHeader() const
{
    if (decoder_)
        return CINEMADNG_HEADER(decoder_->header());
    return CINEMADNG_HEADER();
}

// Reaches only the decoder that is open now; each open creates a new one, so the depth has to be
// set again afterwards.
void KrvcRebuiltDecoderAdapter::setPrefetchDepth(uint64_t n)
{
    if (decoder_)
        decoder_->setPrefetchDepth(n);
}

uint64_t KrvcRebuiltDecoderAdapter::warmUpReads(uint64_t count)
{
    if (!decoder_ || count == 0)
        return 0;
    return decoder_->warmUpReads(uint64_t(std::max<int64_t>(state_.currentIndex, 0)), count);
}

} // namespace korvane::core
