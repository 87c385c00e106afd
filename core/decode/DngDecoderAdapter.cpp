/*
 * Plays DNG input through a DngReader, with sequence_ choosing between two paths. For a folder,
 * open lists the files and parses the first for geometry and parameters, and decodeNextFrame reads
 * one file per call. For a single file, open reads the pixels at once, and decodeNextFrame hands
 * out that shared buffer once, until seek(0) or another open re-arms it. Both paths use
 * readDngStage1Image for samples and parseDngMetadata for parameters, which turn reader exceptions
 * into a log line and false.
 */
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

// Defined here because the header only declares DngReader, and unique_ptr needs the complete type
// to delete it.
DngDecoderAdapter::~DngDecoderAdapter() = default;

bool DngDecoderAdapter::open(const std::string& path)
{
    LogStream(LogLevel::Info) << "DngDecoderAdapter: open begin path=" << path;
    state_.path = path;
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
        // The first file sets the size expected of the whole sequence. The others are not read
        // here, so one that differs is noticed only when decodeNextFrame reaches it.
        if (!parseDngMetadata(files_.front())) {
            LogStream(LogLevel::Warn) << "DngDecoderAdapter: failed to parse first DNG: " << files_.front();
            return false;
        }
        // Kept apart from state_.params as the block that each frame of the sequence is given.
        sequenceParams_ = state_.params;
        state_.frameCount = int64_t(files_.size());
        state_.currentIndex = 0;
        LogStream(LogLevel::Info) << "DngDecoderAdapter: opened DNG sequence path=" << path
                                  << " frames=" << state_.frameCount << " size=" << state_.width << "x" << state_.height;
        return true;
    }

    sequence_ = false;
    state_.frameCount = 1;
    state_.currentIndex = 0;
    delivered_ = false;
    // A new vector, not a cleared one: frames delivered from an earlier clip may still share the
    // old buffer.
    singleSamples_ = std::make_shared<std::vector<uint16_t>>();
    int w = 0, h = 0;
    if (!readDngStage1Image(path, *singleSamples_, w, h)) {
        LogStream(LogLevel::Warn) << "DngDecoderAdapter: failed to read DNG: " << path;
        return false;
    }
    // Pixels are already loaded, so failed metadata does not fail the open; parse throws before
    // any parameter is touched.
    if (!parseDngMetadata(path))
        LogStream(LogLevel::Warn) << "DngDecoderAdapter: metadata parse failed, using defaults";
    // The size of the image actually read replaces the one parseDngMetadata took from the
    // metadata.
    state_.width = w;
    state_.height = h;
    LogStream(LogLevel::Info) << "DngDecoderAdapter: opened DNG path=" << path << " size=" << state_.width << "x"
                              << state_.height << " bayer=" << cfaPatternName(state_.params.cfaPattern)
                              << " white=" << state_.params.whiteLevel << " black=" << state_.params.blackLevels[0]
                              << " bitDepth=" << state_.params.bitDepth << " iso=" << state_.params.iso;
    return true;
}

void DngDecoderAdapter::close()
{
    // Drops only this object's share; a frame that was handed out keeps its samples alive. With no
    // buffer and sequence_ false, decodeNextFrame returns false until the next open.
    singleSamples_.reset();
    readBuffer_.clear();
    files_.clear();
    state_.params = RawParameterBlock();
    sequenceParams_ = RawParameterBlock();
    state_.width = state_.height = 0;
    state_.currentIndex = 0;
    state_.frameCount = 0;
    sequence_ = false;
    delivered_ = false;
    state_.path.clear();
}

bool DngDecoderAdapter::parseDngMetadata(const std::string& file)
{
    try {
        const DngMetadata m = reader_->parse(file);
        if (m.main.valid) {
            state_.width = int(m.main.width);
            state_.height = int(m.main.height);
            // One level is spread over all entries. A level of 0 leaves the current values in
            // place.
            if (m.main.firstBlackLevel > 0.0f)
                std::fill(std::begin(state_.params.blackLevels), std::end(state_.params.blackLevels), m.main.firstBlackLevel);
            // Has to be set before the white level below, which may be derived from it. A depth
            // outside 8 to 32 is taken as 16.
            state_.params.bitDepth =
                (m.main.bitsPerSample >= 8 && m.main.bitsPerSample <= 32) ? int32_t(m.main.bitsPerSample) : 16;
        }
        if (m.whiteLevel != 0) {
            state_.params.whiteLevel = float(m.whiteLevel);
            LogStream(LogLevel::Info) << "DngDecoderAdapter: WhiteLevel from negative=" << state_.params.whiteLevel;
        } else if (state_.params.bitDepth >= 1) {
            // Used when the file gives no white level: a depth of 14 yields 2^14 - 1 = 16383.
            state_.params.whiteLevel = float(state_.params.bitDepth >= 32 ? 4294967295.0 : double((1ull << state_.params.bitDepth) - 1));
            LogStream(LogLevel::Info) << "DngDecoderAdapter: WhiteLevel derived=" << state_.params.whiteLevel;
        }
        if (m.hasMosaic) {
            state_.params.cfaPattern = detectCfaPattern(m.cfaColours);
            LogStream(LogLevel::Info) << "DngDecoderAdapter: CFA detected, bayer="
                                      << cfaPatternName(state_.params.cfaPattern);
        }
        // Three entries are needed, as the log line reads indexes 0 to 2.
        if (m.cameraNeutral.size() > 2) {
            dngGainsFromNeutral(m.cameraNeutral, m.analogBalance, state_.params.wbGains);
            LogStream(LogLevel::Info) << "DngDecoderAdapter: WB neutral R=" << m.cameraNeutral[0]
                                      << " G=" << m.cameraNeutral[1] << " B=" << m.cameraNeutral[2]
                                      << " -> gains R=" << state_.params.wbGains[1] << " B=" << state_.params.wbGains[2];
        }
        // Capped because a larger uint32_t value would not fit in int32_t. An ISO of 0 leaves the
        // current one.
        if (m.isoSpeed != 0)
            state_.params.iso = int32_t(std::min<uint32_t>(m.isoSpeed, INT32_MAX));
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
        // Parsed before the pixels are read, so that a floating-point file is refused early.
        // Nothing is stored in state_ here, which lets sequence frames be read without changing
        // the clip's parameters.
        const DngMetadata m = reader_->parse(file);
        if (m.main.valid && m.main.sampleFormat == 3) {
            LogStream(LogLevel::Error) << "DngDecoderAdapter: unsupported DNG (floating-point samples): " << file;
            return false;
        }
        uint32_t w = 0, h = 0;
        // readBuffer_ is a member so that its memory can serve again for the next frame.
        if (!reader_->readStage1(file, readBuffer_, w, h)) {
            LogStream(LogLevel::Error) << "DngDecoderAdapter: no stage1 image in " << file;
            return false;
        }
        // The width and height must fit in int for the caller, and the buffer must hold exactly
        // one sample per pixel: a 100x50 image needs 5000 entries, and three planes with 15000 are
        // refused.
        if (w < 1 || h < 1 || w > uint32_t(INT32_MAX) || h > uint32_t(INT32_MAX) ||
            readBuffer_.size() != size_t(w) * h) {
            LogStream(LogLevel::Error) << "DngDecoderAdapter: invalid dimensions " << w << "x" << h;
            return false;
        }
        // Reached only after the checks, so a refused file leaves the caller's samples as they
        // were.
        samples.resize(readBuffer_.size());
        // Keeps the low 16 bits and does not clamp: 65535 stays, 65537 becomes 1.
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
    // This also has to come before the use_count test below. A frame delivered earlier holds its
    // buffer in both samples and sourceSamples, so without the reset the count would be at least 2
    // and the buffer would never be reused.
    out.sourceSamples.reset();
    if (!sequence_) {
        if (delivered_ || !singleSamples_ || singleSamples_->empty())
            return false;
        // Both pointers share the buffer kept by this object, so writing through the frame would
        // change what a later seek(0) delivers.
        out.samples = singleSamples_;
        out.sourceSamples = singleSamples_;
        out.width = state_.width;
        out.height = state_.height;
        out.stride = state_.width;
        out.frameIndex = 0;
        out.timestampUs = 0;
        out.setParameterBlock(state_.params);
        delivered_ = true;
        state_.currentIndex = 1;
        return true;
    }
    if (state_.currentIndex >= state_.frameCount)
        return false;
    const std::string& file = files_[size_t(state_.currentIndex)];
    // The frame's buffer is overwritten only when nobody else holds it; otherwise a new one is
    // made, so that pixels still in use elsewhere stay intact.
    std::shared_ptr<std::vector<uint16_t>> samples =
        (out.samples && out.samples.use_count() == 1) ? out.samples : std::make_shared<std::vector<uint16_t>>();
    int w = 0, h = 0;
    if (!readDngStage1Image(file, *samples, w, h)) {
        LogStream(LogLevel::Error) << "DngDecoderAdapter: failed to read frame " << state_.currentIndex << ": " << file;
        return false;
    }
    // The sequence has one geometry for all frames. On a mismatch currentIndex stays, so the next
    // call tries the same file again unless the caller seeks past it.
    if (w != state_.width || h != state_.height) {
        LogStream(LogLevel::Error) << "DngDecoderAdapter: sequence frame geometry mismatch "
                                   << "frame=" << state_.currentIndex << " path=" << file << " expected=" << state_.width << "x"
                                   << state_.height << " actual=" << w << "x" << h;
        return false;
    }
    state_.params = sequenceParams_;
    out.samples = samples;
    out.sourceSamples = samples;
    out.width = w;
    out.height = h;
    out.stride = w;
    out.frameIndex = state_.currentIndex;
    // Microseconds from the start of the clip, cut to a whole number: at the default 24 fps, frame
    // 1 is at 41666 and frame 48 at 2000000.
    out.timestampUs = int64_t(double(state_.currentIndex) * 1000000.0 / state_.fps);
    out.setParameterBlock(sequenceParams_);
    // Advanced only after a complete frame, so the failures above leave the position alone.
    ++state_.currentIndex;
    return true;
}

bool DngDecoderAdapter::seek(int64_t frameIndex)
{
    // After close the frame count is 0, so any index is refused.
    if (frameIndex < 0 || frameIndex >= state_.frameCount)
        return false;
    if (sequence_) {
        state_.currentIndex = frameIndex;
        return true;
    }
    if (frameIndex != 0)
        return false;
    state_.currentIndex = 0;
    // Re-arms the single frame; decodeNextFrame tests this flag, not currentIndex, for a lone
    // file.
    delivered_ = false;
    return true;
}

} // namespace korvane::core
