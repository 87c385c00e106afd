#pragma once
// The second level of the KRVC decoders: clip header, path, backend name and
// the sticky error code. Reached from Decoder by a dynamic pointer cast.

#include <string>

#include "core/decode/CinemaDngHeader.h"
#include "core/decode/Decoder.h"

namespace korvane::core {

class KrvcDecoderBase : public Decoder {
public:
    // The open clip's header, or the default header when nothing is open.
    virtual CINEMADNG_HEADER cinemaDngHeader() const = 0;
    // The path of the open clip; empty when none was opened.
    virtual const std::string& filePath() const = 0;
    // "rebuilt" or "legacy".
    virtual const char* backendName() const = 0;
    // The DecoderError of the last failed operation, 0 after a success.
    virtual int lastError() const = 0;
    virtual void clearError() = 0;
};

} // namespace korvane::core
