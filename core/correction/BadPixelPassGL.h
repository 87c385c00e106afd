#pragma once
// Hot and dead pixel correction on the GPU: three integer render passes
// (residual, horizontal sum, correction) over the GL_R16UI raw texture. The
// shader texts are handed in by the owner.

#include "core/correction/BadPixelCorrectionParams.h"

#include <string>

namespace korvane::core {

class BadPixelPassGL {
public:
    BadPixelPassGL() = default;
    ~BadPixelPassGL(); // a GL context must be current
    BadPixelPassGL(const BadPixelPassGL&) = delete;
    BadPixelPassGL& operator=(const BadPixelPassGL&) = delete;

    void setVertexShaderSource(const std::string& vertexSource);
    void setShaderSources(const std::string& residual, const std::string& horizontalSum,
                          const std::string& correct);
    [[nodiscard]] bool initialize(int width, int height);
    // The corrected texture when the passes ran, else rawTexture unchanged.
    unsigned apply(unsigned rawTexture, int width, int height, const BadPixelCorrectionParams& settings);

private:
    void releaseGLResources();
    unsigned buildProgram(const std::string& fragmentSource);
    bool createTexture(unsigned& texture, int internalFormat, unsigned format, unsigned type);

    std::string vertexSource_;
    std::string residualSource_;
    std::string horizontalSumSource_;
    std::string correctSource_;
    unsigned residualProgram_ = 0;
    unsigned horizontalSumProgram_ = 0;
    unsigned correctProgram_ = 0;
    unsigned residualTexture_ = 0;
    unsigned horizontalSumTexture_ = 0;
    unsigned outputTexture_ = 0;
    unsigned residualFramebuffer_ = 0;
    unsigned horizontalSumFramebuffer_ = 0;
    unsigned outputFramebuffer_ = 0;
    unsigned vertexArray_ = 0;
    unsigned vertexBuffer_ = 0;
    int width_ = 0;
    int height_ = 0;
    int residualRawLocation_ = -1;
    int horizontalResidualLocation_ = -1;
    int correctRawLocation_ = -1;
    int correctResidualLocation_ = -1;
    int correctHorizontalSumLocation_ = -1;
    int thresholdLocation_ = -1;
    int detectHotLocation_ = -1;
    int detectDeadLocation_ = -1;
};

} // namespace korvane::core
