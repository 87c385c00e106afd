#pragma once
// The GPU developer interface: raw frames in, a developed texture and
// read-back frames out. All operations run on the thread whose GL context
// owns the processor.

#include "core/isp/ISPParams.h"
#include "core/isp/RGBFrame.h"

namespace korvane::core {

struct RawFrame;

class ISPProcessor {
public:
    virtual ~ISPProcessor() = default;
    virtual bool initialize(int width, int height) = 0;
    virtual void process(const RawFrame& frame) = 0;
    virtual unsigned outputTexture() = 0;
    virtual bool readPixels(RGBFrame& frame) = 0;
    virtual void flush() {}
    virtual void setParams(const ISPParams& params) = 0;
    virtual ISPParams params() const = 0;
};

} // namespace korvane::core
