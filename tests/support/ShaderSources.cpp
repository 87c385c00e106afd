/*
 * Loads shader texts from Qt resources, passes them to a RawISPProcessorGL as its ISP and
 * bad-pixel sources, and decodes half floats by their bit fields.
 */
#include "support/ShaderSources.h"

#include "core/isp/RawISPProcessorGL.h"

#include <QFile>

#include <cmath>
#include <cstring>

namespace korvane::test {

std::string shaderText(const std::string& name)
{
    QFile file(QString::fromStdString(":/shaders/" + name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

void provideShaders(korvane::core::RawISPProcessorGL& processor, bool amaze)
{
    korvane::core::RawISPProcessorGL::ShaderCandidates candidates;
    if (amaze)
        candidates.emplace_back("isp_amaze.frag", shaderText("isp_amaze.frag"));
    // Added in both cases, so with `amaze` set it is the second candidate, after the AMaZE text.
    candidates.emplace_back("isp_adaptive_3x3.frag", shaderText("isp_adaptive_3x3.frag"));
    processor.setIspShaderSources(shaderText("display.vert"), candidates);
    processor.setBadPixelShaderSources(shaderText("bad_pixel_residual.frag"),
                                       shaderText("bad_pixel_horizontal_sum.frag"),
                                       shaderText("bad_pixel_correct_optimized.frag"));
}

float halfToFloat(uint16_t h)
{
    const int sign = (h >> 15) & 1;
    const int exponent = (h >> 10) & 0x1f;
    const int mantissa = h & 0x3ff;
    float value;
    // Exponent 0 means zero or a subnormal, counted in steps of 2^-24 with no implied leading bit.
    // Other finite values get that bit back as 0x400: 0x3C00 has exponent 15 and mantissa 0, so
    // 1024 * 2^-10 = 1.
    if (exponent == 0)
        value = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        value = mantissa ? NAN : INFINITY;
    else
        value = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    return sign ? -value : value;
}

} // namespace korvane::test
