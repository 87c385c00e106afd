#pragma once
// The replaceable demosaic and colour stage of the GL ISP processor.

#include "core/decode/RawFrame.h"
#include "core/isp/ISPParams.h"

namespace korvane::core {

class GPUISPStrategy {
public:
    virtual ~GPUISPStrategy() = default;
    virtual bool initialize(int width, int height) = 0;
    // Develops the GL_R16UI raw texture into the GL_RGBA16F output texture.
    virtual void render(unsigned rawTexture, unsigned outputTexture, const ISPParams& params) = 0;
    virtual void setParams(const ISPParams& params) = 0;
    virtual void setParamsAndFrame(const ISPParams& params, const RawParameterBlock& frame) = 0;
    virtual void reset()
    {
        params = ISPParams{};
        frame = RawParameterBlock{};
    }
    virtual const char* name() const = 0;

protected:
    int width = 0;
    int height = 0;
    ISPParams params;
    RawParameterBlock frame;
};

} // namespace korvane::core
