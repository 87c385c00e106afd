#pragma once
// The older, self-contained KRVC reader: opens a clip in its constructor
// (560-byte header layout, with repairs of some fields), reads frames one
// after another from a stream and unpacks each frame by band pairs on a pool
// of its own threads. Defined for frame widths that are multiples of 8.
//
// The constructor throws std::runtime_error when the clip cannot be opened
// or is not a clip this reader can decode; a reader therefore always holds
// an open clip. One thread at a time may call it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/decode/CinemaDngHeader.h"
#include "krv_dng_writer/source/Lib/KRVDNGWriterConfig.h"

struct KRVCDecoderState;

class KRVCDecoder {
public:
    explicit KRVCDecoder(const std::string& path);
    virtual ~KRVCDecoder();
    KRVCDecoder(const KRVCDecoder&) = delete;
    KRVCDecoder& operator=(const KRVCDecoder&) = delete;

    // The header image converted to the current header record.
    void cinemaDngHeader(CINEMADNG_HEADER& out) const;
    int64_t frameCount() const;
    uint16_t width() const;
    uint16_t height() const;
    const KRVDNGWriterConfig* headerImage() const;
    uint32_t threadCount() const;

    // Reads the frame at the stream position and unpacks it into
    // decodedSamples(): 0 on success, 1 when the read failed (a failed
    // stream stays failed).
    int decodeFrame();
    std::vector<uint16_t>& decodedSamples() { return decodedSamples_; }

    // Moves the stream to frame start (the last frame for a start past the
    // end); returns the range length (count 0: to the end of the clip). A
    // clip of 0 frames is not moved and gives 0.
    int64_t seek(int64_t start, int64_t count);

private:
    std::unique_ptr<KRVCDecoderState> state_;
    std::vector<uint16_t> decodedSamples_;
};

// The legacy header image as the current 600-byte header record.
CINEMADNG_HEADER legacyHeaderToCinemaDng(const KRVDNGWriterConfig& legacy);
