#pragma once
// The clip trim's "decoder" frame count: what a clip decoder reports for the
// clip once it has opened it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace korvane::core {
class Decoder;
}

namespace korvane::app {

// Makes a decoder, not yet opened, for the clip at a UTF-8 path; empty when
// no decoder fits the path.
using KrvcDecoderFactory =
    std::function<std::shared_ptr<korvane::core::Decoder>(const std::string& path)>;

// The factory the trim uses unless it is given another. Empty until the
// program's decoder factory is in place: the decoder count then reads as 0.
KrvcDecoderFactory defaultKrvcDecoderFactory();

// Creates a decoder with factory, opens the clip, reads its frame count and
// closes it again. 0 when there is no factory or decoder, the clip does not
// open or the count is not positive; exceptions of the decoder pass through.
uint64_t decoderReportedFrameCount(const KrvcDecoderFactory& factory, const std::string& path);

} // namespace korvane::app
