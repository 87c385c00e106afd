#pragma once
// Shader texts of the compiled-in resources, as the owners of the GPU code
// hand them over, and a small GL ISP processor set-up for tests.

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::core {
class RawISPProcessorGL;
}

namespace korvane::test {

// The text of ":/shaders/<name>"; empty when there is no such resource.
std::string shaderText(const std::string& name);

// Hands the processor the vertex text and the ISP candidates (AMaZE first
// when asked, else the adaptive 3x3 only) and the bad-pixel texts.
void provideShaders(korvane::core::RawISPProcessorGL& processor, bool amaze);

// IEEE half float to float.
float halfToFloat(uint16_t h);

} // namespace korvane::test
