#include "core/decode/DngDecoderAdapter.h"

#include <algorithm>
#include <exception>

#include "common/Logging.h"
#include "core/decode/DngFileList.h"
#include "core/decode/DngRawParameters.h"
#include "core/decode/DngReader.h"
#include "platform/posix/FileStatus.h"

namespace korvane::core {

DngDecoderAdapter::DngDecoderAdapter() : reader_(createDngReader()) {}

DngDecoderAdapter::DngDecoderAdapter(std::unique_ptr<DngReader> reader) : reader_(std::move(reader)) {}

DngDecoderAdapter::~DngDecoderAdapter() = default;

bool DngDecoderAdapter::open(const std::string& path)
{
    LogStream(LogLevel::Info) << "DngDecoderAdapter: open begin path=" << path;
    path_ = path;
    if (platform::fileKindNoFollow(path) == platform::FileKind::Directory) {
        sequence_ = true;
        std::string error;
        if (!listDngFiles(path, files_, error)) {
            if (!error.empty())
                LogStream(LogLevel::Warn) << "DngDecoderAdapter: cannot list directory: " << path << ": " << error;
            else
                LogStream(LogLevel::Warn) << "DngDecoderAdapter: no DNG files in directory: " << path;
            return false;
        }
        if (!parseDngMetadata(files_.front())) {
            LogStream(LogLevel::Warn) << "DngDecoderAdapter: failed to parse first DNG: " << files_.front();
            return false;
        }
        sequenceParams_ = current_;
        frameCount_ = int64_t(files_.size());
        currentIndex_ = 0;
        LogStream(LogLevel::Info) << "DngDecoderAdapter: opened DNG sequence path=" << path
                                  << " frames=" << frameCount_ << " size=" << width_ << "x" << height_;
        return true;
    }

    sequence_ = false;
    frameCount_ = 1;
    currentIndex_ = 0;
    delivered_ = false;
    singleSamples_ = std::make_shared<std::vector<uint16_t>>();
    int w = 0, h = 0;
    if (!readDngStage1Image(path, *singleSamples_, w, h)) {
        LogStream(LogLevel::Warn) << "DngDecoderAdapter: failed to read DNG: " << path;
        return false;
    }
    if (!parseDngMetadata(path))
        LogStream(LogLevel::Warn) << "DngDecoderAdapter: metadata parse failed, using defaults";
    width_ = w;
    height_ = h;
    LogStream(LogLevel::Info) << "DngDecoderAdapter: opened DNG path=" << path << " size=" << width_ << "x"
                              << height_ << " bayer=" << cfaPatternName(current_.cfaPattern)
                              << " white=" << current_.whiteLevel << " black=" << current_.blackLevels[0]
                              << " bitDepth=" << current_.bitDepth << " iso=" << current_.iso;
    return true;
}

void DngDecoderAdapter::close()
{
    singleSamples_.reset();
    readBuffer_.clear();
    files_.clear();
    current_ = RawParameterBlock();
    sequenceParams_ = RawParameterBlock();
    width_ = height_ = 0;
    currentIndex_ = 0;
    frameCount_ = 0;
    sequence_ = false;
    delivered_ = false;
    path_.clear();
}

bool DngDecoderAdapter::parseDngMetadata(const std::string& file)
{
    try {
        const DngMetadata m = reader_->parse(file);
        if (m.main.valid) {
            width_ = int(m.main.width);
            height_ = int(m.main.height);
            if (m.main.firstBlackLevel > 0.0f)
                std::fill(std::begin(current_.blackLevels), std::end(current_.blackLevels), m.main.firstBlackLevel);
            current_.bitDepth =
                (m.main.bitsPerSample >= 8 && m.main.bitsPerSample <= 32) ? int32_t(m.main.bitsPerSample) : 16;
        }
        if (m.whiteLevel != 0) {
            current_.whiteLevel = float(m.whiteLevel);
            LogStream(LogLevel::Info) << "DngDecoderAdapter: WhiteLevel from negative=" << current_.whiteLevel;
        } else if (current_.bitDepth >= 1) {
            current_.whiteLevel = float(current_.bitDepth >= 32 ? 4294967295.0 : double((1ull << current_.bitDepth) - 1));
            LogStream(LogLevel::Info) << "DngDecoderAdapter: WhiteLevel derived=" << current_.whiteLevel;
        }
        if (m.hasMosaic) {
            current_.cfaPattern = detectCfaPattern(m.cfaColours);
            LogStream(LogLevel::Info) << "DngDecoderAdapter: CFA detected, bayer="
                                      << cfaPatternName(current_.cfaPattern);
        }
        if (m.cameraNeutral.size() > 2) {
            dngGainsFromNeutral(m.cameraNeutral, m.analogBalance, current_.wbGains);
            LogStream(LogLevel::Info) << "DngDecoderAdapter: WB neutral R=" << m.cameraNeutral[0]
                                      << " G=" << m.cameraNeutral[1] << " B=" << m.cameraNeutral[2]
                                      << " -> gains R=" << current_.wbGains[1] << " B=" << current_.wbGains[2];
        }
        if (m.isoSpeed != 0)
            current_.iso = int32_t(std::min<uint32_t>(m.isoSpeed, INT32_MAX));
        return true;
    } catch (const DngReadError& e) {
        LogStream(LogLevel::Error) << "DngDecoderAdapter: DNG SDK error parsing metadata: code=" << e.code();
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error) << "DngDecoderAdapter: error parsing metadata: " << e.what();
    }
    return false;
}

bool DngDecoderAdapter::readDngStage1Image(const std::string& file, std::vector<uint16_t>& samples, int& width,
                                           int& height)
{
    try {
        const DngMetadata m = reader_->parse(file);
        if (m.main.valid && m.main.sampleFormat == 3) {
            LogStream(LogLevel::Error) << "DngDecoderAdapter: unsupported DNG (floating-point samples): " << file;
            return false;
        }
        uint32_t w = 0, h = 0;
        if (!reader_->readStage1(file, readBuffer_, w, h)) {
            LogStream(LogLevel::Error) << "DngDecoderAdapter: no stage1 image in " << file;
            return false;
        }
        if (w < 1 || h < 1 || w > uint32_t(INT32_MAX) || h > uint32_t(INT32_MAX) ||
            readBuffer_.size() != size_t(w) * h) {
            LogStream(LogLevel::Error) << "DngDecoderAdapter: invalid dimensions " << w << "x" << h;
            return false;
        }
        samples.resize(readBuffer_.size());
        std::transform(readBuffer_.begin(), readBuffer_.end(), samples.begin(),
                       [](uint32_t v) { return uint16_t(v & 0xFFFFu); });
        width = int(w);
        height = int(h);
        LogStream(LogLevel::Info) << "DngDecoderAdapter: read " << uint64_t(w) * h << " pixels from " << file;
        return true;
    } catch (const DngReadError& e) {
        LogStream(LogLevel::Error) << "DngDecoderAdapter: DNG SDK error reading " << file << ": code=" << e.code();
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error) << "DngDecoderAdapter: error reading " << file << ": " << e.what();
    }
    return false;
}

bool DngDecoderAdapter::decodeNextFrame(RawFrame& out)
{
    out.sourceSamples.reset();
    if (!sequence_) {
        if (delivered_ || !singleSamples_ || singleSamples_->empty())
            return false;
        out.samples = singleSamples_;
        out.sourceSamples = singleSamples_;
        out.width = width_;
        out.height = height_;
        out.stride = width_;
        out.frameIndex = 0;
        out.timestampUs = 0;
        out.setParameterBlock(current_);
        delivered_ = true;
        currentIndex_ = 1;
        return true;
    }
    if (currentIndex_ >= frameCount_)
        return false;
    const std::string& file = files_[size_t(currentIndex_)];
    std::shared_ptr<std::vector<uint16_t>> samples =
        (out.samples && out.samples.use_count() == 1) ? out.samples : std::make_shared<std::vector<uint16_t>>();
    int w = 0, h = 0;
    if (!readDngStage1Image(file, *samples, w, h)) {
        LogStream(LogLevel::Error) << "DngDecoderAdapter: failed to read frame " << currentIndex_ << ": " << file;
        return false;
    }
    if (w != width_ || h != height_) {
        LogStream(LogLevel::Error) << "DngDecoderAdapter: sequence frame geometry mismatch "
                                   << "frame=" << currentIndex_ << " path=" << file << " expected=" << width_ << "x"
                                   << height_ << " actual=" << w << "x" << h;
        return false;
    }
    current_ = sequenceParams_;
    out.samples = samples;
    out.sourceSamples = samples;
    out.width = w;
    out.height = h;
    out.stride = w;
    out.frameIndex = currentIndex_;
    out.timestampUs = int64_t(double(currentIndex_) * 1000000.0 / fps_);
    out.setParameterBlock(sequenceParams_);
    ++currentIndex_;
    return true;
}

bool DngDecoderAdapter::seek(int64_t frameIndex)
{
    if (frameIndex < 0 || frameIndex >= frameCount_)
        return false;
    if (sequence_) {
        currentIndex_ = frameIndex;
        return true;
    }
    if (frameIndex != 0)
        return false;
    currentIndex_ = 0;
    delivered_ = false;
    return true;
}

} // namespace korvane::core
