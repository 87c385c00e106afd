#pragma once
// Per-frame raw correction applied in place before a frame is developed.

namespace korvane::core {

struct RawFrame;

class RawPostProcessor {
public:
    virtual ~RawPostProcessor() = default;
    virtual bool isEnabled() const { return true; }
    // Corrects the frame's samples in place; true when a correction was applied.
    virtual bool process(RawFrame& frame) = 0;
};

} // namespace korvane::core
