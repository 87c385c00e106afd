#pragma once
// The clip reader a DNG sequence export decodes from, and the factory that
// makes one for a path. The export reads frames in sequence after one seek.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/decode/CinemaDngHeader.h"
#include "core/decode/RawFrame.h"

class DngExportSource {
public:
    virtual ~DngExportSource() = default;
    [[nodiscard]] virtual bool open(const std::string& path) = 0;
    virtual void close() = 0;
    virtual int64_t frameCount() const = 0;
    [[nodiscard]] virtual bool seek(int64_t frameIndex) = 0;
    [[nodiscard]] virtual bool decodeNextFrame(korvane::core::RawFrame& frame) = 0;
    // The clip's own header (KRVC clips), none for other sources.
    virtual std::optional<CINEMADNG_HEADER> clipHeader() const = 0;
};

// Makes a not yet opened reader for the path; empty for an unsupported source.
using DngExportSourceFactory = std::function<std::shared_ptr<DngExportSource>(const std::string& path)>;
// Whether the path is still a source the export can read.
using DngExportSourceCheck = std::function<bool(const std::string& path)>;
