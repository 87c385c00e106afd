#pragma once
// Finds out how the current GL context stores a fragment's float output in a
// GL_RGBA16F target: rounded to the nearest half or cut towards zero (as
// Mesa's software rasteriser does), so that a program that codes developed
// colours without that target can round them the same way. Runs on the
// thread whose GL context is current; it deletes what it makes and leaves
// the framebuffer, program, vertex array and pixel-pack buffer bindings at
// 0, the scissor test and blending off and the pack alignment at 1.

namespace korvane::core {

enum class HalfFloatStoreRounding { Nearest, TowardsZero, Unknown };

HalfFloatStoreRounding probeHalfFloatStoreRounding();

} // namespace korvane::core
