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

void KRVCDecoderAdapter::applyHeader(const CINEMADNG_HEADER& h)
{
    width_ = int(h.nWidth);
    height_ = int(h.nHeight);
    fps_ = h.nFps != 0 ? double(h.nFps) : 24.0;
    frameCount_ = reader_->frameCount();

    params_.cfaPattern = krvc::cfaPatternFromPhase(h.nCfaPhase);
    params_.bitDepth = krvc::bitDepthFromHeader(h.nBitDepth);
    params_.whiteLevel = h.nWhiteLevel != 0 ? float(h.nWhiteLevel) : float((1u << params_.bitDepth) - 1u);
    LogStream(LogLevel::Info) << "KRVCDecoderAdapter: White Level set to " << params_.whiteLevel
                              << " (bits=" << params_.bitDepth << ")";

    const float defaultBlack = float(8u << (params_.bitDepth - 8));
    float black = (h.nBlackLevel >= 1 && h.nBlackLevel <= 254) ? float(h.nBlackLevel) : defaultBlack;
    if (params_.bitDepth > 12 && black < 255.0f)
        black = defaultBlack;
    std::fill(std::begin(params_.blackLevels), std::end(params_.blackLevels), black);
    LogStream(LogLevel::Info) << "KRVCDecoderAdapter: bitDepth=" << params_.bitDepth
                              << " whiteLevel=" << params_.whiteLevel << " blackLevel=" << black;

    params_.wbGains[0] = 1.0f;
    params_.wbGains[1] = krvc::gainFromNeutral(h.fNeutralR);
    params_.wbGains[2] = krvc::gainFromNeutral(h.fNeutralB);
    params_.wbGains[3] = 1.0f;
    if (h.nWhiteBalanceKelvin != 0)
        params_.colourTemperature = int32_t(h.nWhiteBalanceKelvin);
    params_.tint = h.fTint;
    const bool legacyIndex = h.nISO < 5;
    params_.iso = krvc::isoFromHeader(h.nISO);

    LogStream(LogLevel::Info) << "KRVCDecoderAdapter: WB header(inv) R=" << h.fNeutralR << " B=" << h.fNeutralB
                              << " -> gain R=" << params_.wbGains[1] << " B=" << params_.wbGains[2]
                              << " (pattern=" << cfaPatternName(params_.cfaPattern)
                              << ") AsShot K=" << params_.colourTemperature << " Tint(CC)=" << params_.tint
                              << " iso=" << params_.iso << (legacyIndex ? " (legacy index)" : " (value)");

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
    currentIndex_ = 0;
    path_ = path;
    if (!isAccessibleRegularFile(path)) {
        LogStream(LogLevel::Warn) << "KRVCDecoderAdapter: input file is not accessible: " << path;
        width_ = height_ = 0;
        frameCount_ = 0;
        lastError_ = DecoderError::SourceUnavailable;
        return false;
    }
    try {
        reader_ = std::make_unique<KRVCDecoder>(path);
        CINEMADNG_HEADER header;
        reader_->cinemaDngHeader(header);
        applyHeader(header);
        reader_->seek(0, 0);
        positionPending_ = true;
        lastError_ = DecoderError::None;
        LogStream(LogLevel::Info) << "KRVCDecoderAdapter: open success path=" << path_ << " frames=" << frameCount_
                                  << " size=" << width_ << "x" << height_;
        return true;
    } catch (const std::exception& e) {
        LogStream(LogLevel::Warn) << "Failed to open KRVC decoder path=" << path << ":" << e.what();
    } catch (...) {
        LogStream(LogLevel::Warn) << "Failed to open KRVC decoder path=" << path << ": unknown exception";
    }
    reader_.reset();
    positionPending_ = false;
    width_ = height_ = 0;
    frameCount_ = 0;
    lastError_ = DecoderError::DecodeFailed;
    return false;
}

void KRVCDecoderAdapter::close()
{
    reader_.reset();
    lastError_ = DecoderError::None;
}

bool KRVCDecoderAdapter::decodeNextFrame(RawFrame& out)
{
    out.sourceSamples.reset();
    if (!reader_) {
        lastError_ = DecoderError::DecodeFailed;
        return false;
    }
    lastError_ = DecoderError::None;
    if (!positionPending_ && frameCount_ >= 1 && currentIndex_ >= frameCount_) {
        lastError_ = DecoderError::EndOfStream;
        return false;
    }
    positionPending_ = false;
    int rc = 0;
    try {
        rc = reader_->decodeFrame();
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error) << "KRVCDecoderAdapter: decode() threw for path=" << path_
                                   << " index=" << currentIndex_ << ": " << e.what();
        lastError_ = DecoderError::DecodeFailed;
        return false;
    } catch (...) {
        LogStream(LogLevel::Error) << "KRVCDecoderAdapter: decode() threw unknown exception for path=" << path_
                                   << " index=" << currentIndex_;
        lastError_ = DecoderError::DecodeFailed;
        return false;
    }
    if (rc != 0) {
        LogStream(LogLevel::Warn) << "KRVCDecoderAdapter: decode() failed with error " << rc << " at index "
                                  << currentIndex_;
        if (isAccessibleRegularFile(path_)) {
            lastError_ = DecoderError::DecodeFailed;
        } else {
            LogStream(LogLevel::Error) << "KRVCDecoderAdapter: backing file became unavailable: " << path_;
            lastError_ = DecoderError::SourceUnavailable;
        }
        return false;
    }
    const std::vector<uint16_t>& decoded = reader_->decodedSamples();
    if (decoded.empty()) {
        LogStream(LogLevel::Warn) << "KRVCDecoderAdapter: decoded raw is empty at index " << currentIndex_;
        lastError_ = DecoderError::DecodeFailed;
        return false;
    }
    out.width = width_;
    out.height = height_;
    if (height_ <= 0) {
        lastError_ = DecoderError::DecodeFailed;
        return false;
    }
    const size_t count = decoded.size();
    const int64_t stride = int64_t(count / size_t(height_));
    if (count % size_t(height_) != 0 || stride < width_) {
        LogStream(LogLevel::Error) << "KRVCDecoderAdapter: invalid decoded RAW geometry size=" << count
                                   << " width=" << width_ << " height=" << height_ << " stride=" << stride;
        lastError_ = DecoderError::DecodeFailed;
        return false;
    }
    out.stride = int32_t(stride);
    if (out.samples && out.samples.use_count() == 1) {
        if (out.samples->size() != count)
            out.samples->resize(count);
        std::copy(decoded.begin(), decoded.end(), out.samples->begin());
    } else {
        out.samples = std::make_shared<std::vector<uint16_t>>(decoded);
    }
    out.sourceSamples = out.samples;
    out.setParameterBlock(params_);
    out.frameIndex = currentIndex_;
    out.timestampUs = int64_t(double(currentIndex_) * 1000000.0 / fps_);
    ++currentIndex_;
    return true;
}

bool KRVCDecoderAdapter::seek(int64_t frameIndex)
{
    if (!reader_ || frameIndex < 0 || frameIndex >= frameCount_)
        return false;
    reader_->seek(frameIndex, 0);
    currentIndex_ = frameIndex;
    positionPending_ = true;
    lastError_ = DecoderError::None;
    return true;
}

CINEMADNG_HEADER KRVCDecoderAdapter::cinemaDngHeader() const
{
    CINEMADNG_HEADER header;
    if (reader_)
        reader_->cinemaDngHeader(header);
    return header;
}

} // namespace korvane::core
