#pragma once
// Converts the developed RGB image to BT.709 limited-range Y'CbCr and packs
// it into an RGBA8 texture whose bytes read back in order are the planes of
// one of the YUV layouts (see YuvReadbackLayout.h). Runs on the thread whose
// GL context owns it.
//
// Where the luma plane fills whole texture rows, the luma rows and the
// chroma rows are drawn by a program each, with a quad over its own rows, so
// that no texel evaluates the other plane's code; other widths use one
// program and one quad for the whole texture. The input is read through a
// sampler of the pass's own (nearest, edges clamped), whatever the input
// texture's filter.

#include <array>
#include <string>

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
    // A packing program and the texture rows it draws (count 0: all rows).
    struct Program {
        unsigned name = 0;
        int firstRow = 0;
        int rowCount = 0;
        // u_input_rgb, u_luma_off, u_luma_scale, u_chroma_off,
        // u_chroma_scale, u_out_scale, u_word_scale
        std::array<int, 7> locations{-1, -1, -1, -1, -1, -1, -1};
    };

    bool buildPrograms();
    bool buildProgram(const char* vertexText, const std::string& fragmentText, Program& program);
    void releasePrograms();
    void uploadQuads();
    void uploadCoefficients();
    void createSampler();

    std::array<Program, 2> programs_{};
    int programCount_ = 0;
    unsigned vertexArray_ = 0;
    unsigned vertexBuffer_ = 0;
    unsigned sampler_ = 0;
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
};

} // namespace korvane::core
