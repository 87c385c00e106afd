#pragma once
// The clip decoder interface every reader of clips goes through.

#include <cstdint>
#include <string>

#include "core/decode/RawFrame.h"

namespace korvane::core {

// Sticky error codes kept by the KRVC decoders and read through lastError.
namespace DecoderError {
enum : int {
    None = 0,
    EndOfStream = 1,        // past the clip's last frame or the end of the seek range
    SourceUnavailable = 2,  // the clip could not be opened, or its file went away
    DecodeFailed = 4,       // nothing open, a refused seek, a frame that failed to read or decode
};
}

class Decoder {
public:
    virtual ~Decoder() = default;

    // Opens the clip at the UTF-8 path and positions at frame 0.
    virtual bool open(const std::string& path) = 0;
    virtual void close() = 0;

    // Decodes the frame at the current index into out and advances the
    // index. Always empties out.sourceSamples first; on failure the index
    // stays and the error code says why.
    virtual bool decodeNextFrame(RawFrame& out) = 0;

    // Makes frameIndex the next frame to decode.
    virtual bool seek(int64_t frameIndex) = 0;

    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual int bitDepth() const = 0;
    virtual int64_t frameCount() const = 0;
    virtual double fps() const = 0;
    virtual bool reservedFlag() const = 0;
};

} // namespace korvane::core
