#pragma once
// Packs a GL_R16UI Bayer raw texture into a GL_RGBA32F texture of half the
// size, one 2x2 Bayer cell per texel (red channel: the cell's top-left
// sample, green: top-right, blue: bottom-left, alpha: bottom-right), each
// sample black-level corrected and white balanced, so that a demosaic reads
// a 3x3 neighbourhood with four fetches and no per-sample arithmetic. A ring
// of one cell around the frame, and the samples beyond the right or bottom
// edge of an odd-sized frame, repeat the nearest edge sample, so that no
// neighbourhood needs clamping: cell (i, j) holds columns 2i - 2 and 2i - 1
// and rows 2j - 2 and 2j - 1. Runs on the thread whose GL context owns it.

namespace korvane::core {

class BayerCellPackingGL {
public:
    BayerCellPackingGL() = default;
    ~BayerCellPackingGL(); // a GL context must be current
    BayerCellPackingGL(const BayerCellPackingGL&) = delete;
    BayerCellPackingGL& operator=(const BayerCellPackingGL&) = delete;

    // Builds the program, the quad and the cell texture for a raw frame of
    // width x height; false when any of them cannot be built.
    [[nodiscard]] bool initialize(int width, int height);
    // Packs the raw texture with the black levels and gains of the four
    // cell positions (raster order) and returns the cell texture (0 before
    // a successful initialize). Leaves no framebuffer bound.
    unsigned pack(unsigned rawTexture, const float blackLevels[4], const float gains[4]);

    unsigned cellTexture() const { return cellTexture_; }

private:
    void release();

    unsigned program_ = 0;
    unsigned vertexArray_ = 0;
    unsigned vertexBuffer_ = 0;
    unsigned framebuffer_ = 0;
    unsigned cellTexture_ = 0;
    int blackLevelLocation_ = -1;
    int gainsLocation_ = -1;
    int width_ = 0;
    int height_ = 0;
};

} // namespace korvane::core
