#pragma once
// Converts the developed RGB image to BT.709 limited-range Y'CbCr and packs
// it, in one draw, into an RGBA8 texture whose bytes read back in order are
// the planes of one of the YUV layouts (see YuvReadbackLayout.h).

#include <array>

namespace korvane::core {

class YuvPackingPassGL {
public:
    YuvPackingPassGL() = default;
    ~YuvPackingPassGL(); // a GL context must be current
    YuvPackingPassGL(const YuvPackingPassGL&) = delete;
    YuvPackingPassGL& operator=(const YuvPackingPassGL&) = delete;

    // Builds the program of the layout (false on a failed build) and the quad.
    [[nodiscard]] bool initialize(int width, int height, int layout);
    // 10-bit values shifted into the high bits of their words when msbAligned.
    void setConversion(int bitDepth, bool msbAligned);
    // Draws into the bound framebuffer; the caller sets the viewport to the
    // layout's texture size. Nothing without a program.
    void render(unsigned inputTexture);

    int layout() const { return layout_; }
    int bitDepth() const { return bitDepth_; }
    bool msbAligned() const { return msbAligned_; }

private:
    bool buildProgram();
    void uploadCoefficients();

    unsigned program_ = 0;
    unsigned vertexArray_ = 0;
    unsigned vertexBuffer_ = 0;
    int width_ = 0;
    int height_ = 0;
    int layout_ = 0;
    int bitDepth_ = 8;
    bool msbAligned_ = false;
    float lumaOffset_ = 0.0f;
    float lumaScale_ = 0.0f;
    float chromaOffset_ = 0.0f;
    float chromaScale_ = 0.0f;
    float outScale_ = 1.0f;
    float wordScale_ = 1.0f;
    // u_input_rgb, u_luma_off, u_luma_scale, u_chroma_off, u_chroma_scale,
    // u_out_scale, u_word_scale
    std::array<int, 7> locations_{-1, -1, -1, -1, -1, -1, -1};
};

} // namespace korvane::core
