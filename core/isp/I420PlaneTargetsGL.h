#pragma once
// The render targets of a program that develops and packs I420 in one draw
// (FragmentISPStrategy::renderI420), four frames of them in a ring, and the
// read-back of one frame's targets as the I420 byte stream of
// YuvReadbackLayout. Runs on the thread whose GL context owns it.
//
// A frame of width x height (width a multiple of 4, height even) has four
// targets of width / 4 x height / 2 texels: the luma of the even rows and of
// the odd rows (RGBA8, four pixels a texel), the Cb plane and the Cr plane
// (RG8, two samples a texel), as colour attachments 0 to 3 of its
// framebuffer.

#include <array>

namespace korvane::core {

class I420PlaneTargetsGL {
public:
    static constexpr int kFrames = 4;

    I420PlaneTargetsGL() = default;
    ~I420PlaneTargetsGL(); // a GL context must be current
    I420PlaneTargetsGL(const I420PlaneTargetsGL&) = delete;
    I420PlaneTargetsGL& operator=(const I420PlaneTargetsGL&) = delete;

    // False when a framebuffer is incomplete (nothing is kept then).
    [[nodiscard]] bool initialize(int width, int height);
    unsigned framebuffer(int frame) const { return framebuffers_[frame]; }
    // Reads the targets of a frame into the bound pixel-pack buffer from
    // offset 0: luma rows in order, then Cb, then Cr. Leaves the pack row
    // length at 0 and the frame's framebuffer bound for reading.
    void read(int frame) const;

private:
    void release();

    std::array<unsigned, kFrames> framebuffers_{};
    std::array<unsigned, 4 * kFrames> textures_{};
    int width_ = 0;
    int height_ = 0;
};

} // namespace korvane::core
