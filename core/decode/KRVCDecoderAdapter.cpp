/*
 * Presents a KRVCDecoder clip as numbered, timed RawFrames with an error state. open creates the
 * reader, lets applyHeader fill state_ from its header and moves to frame 0. decodeNextFrame has
 * the reader unpack one frame, checks the sample count against the header's geometry and hands out
 * a copy with the raw parameters. The reader does not report its position, so state_.currentIndex
 * follows it and seek has to change both together. Exceptions from the reader during open and
 * decoding end here as lastError codes.
 */
#include "core/decode/KRVCDecoderAdapter.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "common/Logging.h"
#include "core/decode/KRVCDecoder.h"
#include "core/decode/KrvcHeaderParameters.h"
#include "platform/posix/FileStatus.h"

namespace korvane::core {

namespace {

bool isAccessibleRegularFile(const std::string& path)
{
    return !path.empty() && platform::fileKindNoFollow(path) == platform::FileKind::Regular;
}

} // namespace

KRVCDecoderAdapter::KRVCDecoderAdapter() = default;

KRVCDecoderAdapter::~KRVCDecoderAdapter() = default;

// Needs reader_ to be set, because the frame count comes from the reader and not from the header.
// The bit depth has to be stored before the white and black levels, which are derived from it.
void KRVCDecoderAdapter::applyHeader(const CINEMADNG_HEADER& h)
{
    state_.width = int(h.nWidth);
    state_.height = int(h.nHeight);
    // The rate is a divisor in decodeNextFrame's timestamp, so a zero must not get through.
    state_.fps = h.nFps != 0 ? double(h.nFps) : 24.0;
    state_.frameCount = reader_->frameCount();

    state_.params.cfaPattern = krvc::cfaPatternFromPhase(h.nCfaPhase);
    state_.params.bitDepth = krvc::bitDepthFromHeader(h.nBitDepth);
    // Without a header value the white level is the largest sample of the bit depth, 4095 for 12
    // bits.
    state_.params.whiteLevel = h.nWhiteLevel != 0 ? float(h.nWhiteLevel) : float((1u << state_.params.bitDepth) - 1u);
    LogStream(LogLevel::Info) << "KRVCDecoderAdapter: White Level set to " << state_.params.whiteLevel
                              << " (bits=" << state_.params.bitDepth << ")";

    // Black level 8 at 8 bits, scaled to the bit depth: 32 for 10 bits, 128 for 12. The shift
    // needs a bit depth of at least 8.
    const float defaultBlack = float(8u << (state_.params.bitDepth - 8));
    float black = (h.nBlackLevel >= 1 && h.nBlackLevel <= 254) ? float(h.nBlackLevel) : defaultBlack;
    // An accepted header value is at most 254, so above 12 bits the scaled default applies, 512
    // for 14 bits.
    if (state_.params.bitDepth > 12 && black < 255.0f)
        black = defaultBlack;
    std::fill(std::begin(state_.params.blackLevels), std::end(state_.params.blackLevels), black);
    LogStream(LogLevel::Info) << "KRVCDecoderAdapter: bitDepth=" << state_.params.bitDepth
                              << " whiteLevel=" << state_.params.whiteLevel << " blackLevel=" << black;

    // The order is green, red, blue, green. Green stays at 1 and the other two are relative to it.
    state_.params.wbGains[0] = 1.0f;
    state_.params.wbGains[1] = krvc::gainFromNeutral(h.fNeutralR);
    state_.params.wbGains[2] = krvc::gainFromNeutral(h.fNeutralB);
    state_.params.wbGains[3] = 1.0f;
    if (h.nWhiteBalanceKelvin != 0)
        state_.params.colourTemperature = int32_t(h.nWhiteBalanceKelvin);
    state_.params.tint = h.fTint;
    const bool legacyIndex = h.nISO < 5;
    state_.params.iso = krvc::isoFromHeader(h.nISO);

    LogStream(LogLevel::Info) << "KRVCDecoderAdapter: WB header(inv) R=" << h.fNeutralR << " B=" << h.fNeutralB
                              << " -> gain R=" << state_.params.wbGains[1] << " B=" << state_.params.wbGains[2]
                              << " (pattern=" << cfaPatternName(state_.params.cfaPattern)
                              << ") AsShot K=" << state_.params.colourTemperature << " Tint(CC)=" << state_.params.tint
                              << " iso=" << state_.params.iso << (legacyIndex ? " (legacy index)" : " (value)");

    static constexpr float kCcm[9] = {5681, -840, -743, -712, 6394, -1587, -131, -1518, 5743};
    LogStream ccm(LogLevel::Debug);
    ccm << "use ccm: [";
    for (int i = 0; i < 9; ++i)
        ccm << (i ? "," : "") << kCcm[i];
    ccm << "]";
}

bool KRVCDecoderAdapter::open(const std::string& path)
{
    LogStream(LogLevel::Info) << "KRVCDecoderAdapter: open begin path=" << path;
    // Whatever happens below, the previous clip is no longer decoded.
    reader_.reset();
    positionPending_ = false;
    state_.currentIndex = 0;
    state_.path = path;
    // Checked before the reader is created, so that a missing file gives SourceUnavailable while a
    // file that cannot be parsed gives DecodeFailed.
    if (!isAccessibleRegularFile(path)) {
        LogStream(LogLevel::Warn) << "KRVCDecoderAdapter: input file is not accessible: " << path;
        state_.width = state_.height = 0;
        state_.frameCount = 0;
        state_.lastError = DecoderError::SourceUnavailable;
        return false;
    }
    try {
        reader_ = std::make_unique<KRVCDecoder>(path);
        CINEMADNG_HEADER header;
        reader_->cinemaDngHeader(header);
        applyHeader(header);
        reader_->seek(0, 0);
        positionPending_ = true;
        state_.lastError = DecoderError::None;
        LogStream(LogLevel::Info) << "KRVCDecoderAdapter: open success path=" << state_.path << " frames=" << state_.frameCount
                                  << " size=" << state_.width << "x" << state_.height;
        return true;
    } catch (const std::exception& e) {
        LogStream(LogLevel::Warn) << "Failed to open KRVC decoder path=" << path << ":" << e.what();
    } catch (...) {
        LogStream(LogLevel::Warn) << "Failed to open KRVC decoder path=" << path << ": unknown exception";
    }
    // The reader may already exist when a later step throws. Dropping it makes decodeNextFrame and
    // seek refuse to work on a half-opened clip.
    reader_.reset();
    positionPending_ = false;
    state_.width = state_.height = 0;
    state_.frameCount = 0;
    state_.lastError = DecoderError::DecodeFailed;
    return false;
}

void KRVCDecoderAdapter::close()
{
    reader_.reset();
    state_.lastError = DecoderError::None;
}

bool KRVCDecoderAdapter::decodeNextFrame(RawFrame& out)
{
    // After a previous call samples and sourceSamples share one vector. Releasing this reference
    // first lets the use_count test below find a single owner; otherwise the buffer would never be
    // reused.
    out.sourceSamples.reset();
    if (!reader_) {
        state_.lastError = DecoderError::DecodeFailed;
        return false;
    }
    state_.lastError = DecoderError::None;
    // In a clip of 5 frames the sixth call stops here with currentIndex 5. Reading on would put
    // the stream into a failed state that a later seek could not undo. A clip of 0 frames passes
    // this test and fails in decodeFrame instead.
    if (!positionPending_ && state_.frameCount >= 1 && state_.currentIndex >= state_.frameCount) {
        state_.lastError = DecoderError::EndOfStream;
        return false;
    }
    positionPending_ = false;
    int rc = 0;
    try {
        rc = reader_->decodeFrame();
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error) << "KRVCDecoderAdapter: decode() threw for path=" << state_.path
                                   << " index=" << state_.currentIndex << ": " << e.what();
        state_.lastError = DecoderError::DecodeFailed;
        return false;
    } catch (...) {
        LogStream(LogLevel::Error) << "KRVCDecoderAdapter: decode() threw unknown exception for path=" << state_.path
                                   << " index=" << state_.currentIndex;
        state_.lastError = DecoderError::DecodeFailed;
        return false;
    }
    if (rc != 0) {
        LogStream(LogLevel::Warn) << "KRVCDecoderAdapter: decode() failed with error " << rc << " at index "
                                  << state_.currentIndex;
        // The file is checked again to tell a source that has gone away from data that could not
        // be read.
        if (isAccessibleRegularFile(state_.path)) {
            state_.lastError = DecoderError::DecodeFailed;
        } else {
            LogStream(LogLevel::Error) << "KRVCDecoderAdapter: backing file became unavailable: " << state_.path;
            state_.lastError = DecoderError::SourceUnavailable;
        }
        return false;
    }
    const std::vector<uint16_t>& decoded = reader_->decodedSamples();
    if (decoded.empty()) {
        LogStream(LogLevel::Warn) << "KRVCDecoderAdapter: decoded raw is empty at index " << state_.currentIndex;
        state_.lastError = DecoderError::DecodeFailed;
        return false;
    }
    out.width = state_.width;
    out.height = state_.height;
    // Has to come before the divisions by the height below.
    if (state_.height <= 0) {
        state_.lastError = DecoderError::DecodeFailed;
        return false;
    }
    const size_t count = decoded.size();
    // 2073600 samples over 1080 rows give a stride of 1920. A remainder, or rows shorter than the
    // width, means that header and buffer disagree.
    const int64_t stride = int64_t(count / size_t(state_.height));
    if (count % size_t(state_.height) != 0 || stride < state_.width) {
        LogStream(LogLevel::Error) << "KRVCDecoderAdapter: invalid decoded RAW geometry size=" << count
                                   << " width=" << state_.width << " height=" << state_.height << " stride=" << stride;
        state_.lastError = DecoderError::DecodeFailed;
        return false;
    }
    out.stride = int32_t(stride);
    // The buffer is overwritten only if nobody else holds it. A consumer still using the previous
    // frame keeps its samples unchanged, and this frame gets a new vector.
    if (out.samples && out.samples.use_count() == 1) {
        if (out.samples->size() != count)
            out.samples->resize(count);
        std::copy(decoded.begin(), decoded.end(), out.samples->begin());
    } else {
        out.samples = std::make_shared<std::vector<uint16_t>>(decoded);
    }
    out.sourceSamples = out.samples;
    out.setParameterBlock(state_.params);
    out.frameIndex = state_.currentIndex;
    // Computed from the index and not summed up, so rounding errors do not grow: at 24 fps, frame
    // 1 is at 41666 and frame 48 at exactly 2000000.
    out.timestampUs = int64_t(double(state_.currentIndex) * 1000000.0 / state_.fps);
    ++state_.currentIndex;
    return true;
}

bool KRVCDecoderAdapter::seek(int64_t frameIndex)
{
    // KRVCDecoder::seek would move an index past the end to the last frame, and currentIndex would
    // then no longer match the stream; such an index is refused here.
    if (!reader_ || frameIndex < 0 || frameIndex >= state_.frameCount)
        return false;
    reader_->seek(frameIndex, 0);
    state_.currentIndex = frameIndex;
    positionPending_ = true;
    state_.lastError = DecoderError::None;
    return true;
}

CINEMADNG_HEADER KRVCDecoderAdapter::cinemaDngHeader() const
{
    // Without an open clip the caller gets a default-constructed header.
    CINEMADNG_HEADER header;
    if (reader_)
        reader_->cinemaDngHeader(header);
    return header;
}

} // namespace korvane::core
