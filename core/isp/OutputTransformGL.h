#pragma once
// Scales the developed image into the output geometry of an export: fit
// (letterbox or pillarbox with black), fill (crop) or stretch, with bilinear
// filtering, into a GL_RGBA16F texture of the output size. Row order is kept:
// output row 0 shows the first raw row.

namespace korvane::core {

class OutputTransformGL {
public:
    OutputTransformGL() = default;
    ~OutputTransformGL(); // a GL context must be current
    OutputTransformGL(const OutputTransformGL&) = delete;
    OutputTransformGL& operator=(const OutputTransformGL&) = delete;

    // Creates (or re-specifies) the target texture and its framebuffer.
    void resize(int outputWidth, int outputHeight);
    // Renders the input texture (linear filtering) and returns the target
    // texture; 0 when the program cannot be built.
    unsigned render(unsigned inputTexture, double sourceAspect, int fitMode);

    unsigned texture() const { return texture_; }

private:
    bool buildProgram();

    unsigned texture_ = 0;
    unsigned framebuffer_ = 0;
    unsigned program_ = 0;
    unsigned vertexArray_ = 0;
    unsigned vertexBuffer_ = 0;
    int inputLocation_ = -1;
    int width_ = 0;
    int height_ = 0;
};

} // namespace korvane::core
