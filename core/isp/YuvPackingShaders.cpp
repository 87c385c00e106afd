// Each fragment writes one RGBA8 texel of the packed byte stream: the stream
// index of the texel is row * texels-per-row + column, and every byte (8-bit
// layouts) or 16-bit word (10-bit layouts) of it is computed on its own from
// the plane it falls into. Samples are fetched at texel centres; 4:2:0
// chroma is taken at the left column of each pair, midway between the two
// rows of the pair.
#include "core/isp/YuvPackingShaders.h"

#include "core/gl/FullScreenQuad.h"
#include "core/isp/YuvReadbackLayout.h"

namespace korvane::core {

namespace {

const char* const kPrelude = R"(#version 410 core
in vec2 vTexCoord;
out vec4 fragColor;
uniform sampler2D u_input_rgb;
uniform float u_luma_off;
uniform float u_luma_scale;
uniform float u_chroma_off;
uniform float u_chroma_scale;
uniform float u_out_scale;
uniform float u_word_scale;

int W() { return textureSize(u_input_rgb, 0).x; }
int H() { return textureSize(u_input_rgb, 0).y; }
int chromaW() { return (W() + 1) / 2; }
int chromaH() { return (H() + 1) / 2; }

vec3 rgbAt(int x, int y)
{
    return texelFetch(u_input_rgb, ivec2(clamp(x, 0, W() - 1), clamp(y, 0, H() - 1)), 0).rgb;
}

float lumaOf(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
float lumaCode(vec3 c) { return u_luma_off + u_luma_scale * lumaOf(c); }
float cbCode(vec3 c) { return u_chroma_off + u_chroma_scale * (c.b - lumaOf(c)) / (1.0 - 0.0722); }
float crCode(vec3 c) { return u_chroma_off + u_chroma_scale * (c.r - lumaOf(c)) / (1.0 - 0.2126); }

// Chroma source of sample (i, j): 4:2:0 midway between rows 2j and 2j + 1,
// 4:2:2 and 4:4:4 on the row itself; always the left column of the pair.
vec3 chroma420(int i, int j) { return 0.5 * (rgbAt(2 * i, 2 * j) + rgbAt(2 * i, 2 * j + 1)); }
vec3 chroma422(int i, int j) { return rgbAt(2 * i, j); }

float lumaUnit(int i) { return lumaCode(rgbAt(i % W(), i / W())); }
// Unit k of an interleaved CbCr plane of cw samples per row.
float interleavedUnit(int k, int cw, bool subsampledRows)
{
    int pair = k / 2;
    vec3 c = subsampledRows ? chroma420(pair % cw, pair / cw) : chroma422(pair % cw, pair / cw);
    return (k % 2) == 0 ? cbCode(c) : crCode(c);
}

uint wordOf(float v)
{
    float code = floor(clamp(v * u_out_scale + 0.5, 0.0, u_out_scale));
    return uint(floor(code * u_word_scale + 0.5));
}

vec4 pack2(float a, float b)
{
    uint ia = wordOf(a);
    uint ib = wordOf(b);
    return vec4(float(ia & 255u), float((ia >> 8) & 255u), float(ib & 255u), float((ib >> 8) & 255u)) / 255.0;
}

int texelIndex(int texelsPerRow)
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    return p.y * texelsPerRow + p.x;
}
)";

// 8-bit layouts: four bytes per texel.
const char* const kMain8 = R"(
void main()
{
    int base = texelIndex((W() + 3) / 4) * 4;
    fragColor = vec4(unitValue(base), unitValue(base + 1), unitValue(base + 2), unitValue(base + 3));
}
)";

// 10-bit layouts: two little-endian words per texel.
const char* const kMain10 = R"(
void main()
{
    int base = texelIndex((W() + 1) / 2) * 2;
    fragColor = pack2(unitValue(base), unitValue(base + 1));
}
)";

// NV12 (bytes) and P010 (words): luma, then 4:2:0 CbCr interleaved.
const char* const kBody420Interleaved = R"(
float unitValue(int i)
{
    int lumaCount = W() * H();
    if (i < lumaCount)
        return lumaUnit(i);
    int k = i - lumaCount;
    if (k >= 2 * chromaW() * chromaH())
        return 0.0;
    return interleavedUnit(k, chromaW(), true);
}
)";

// I420: luma, Cb plane, Cr plane, 4:2:0.
const char* const kBodyI420 = R"(
float unitValue(int i)
{
    int lumaCount = W() * H();
    if (i < lumaCount)
        return lumaUnit(i);
    int cw = chromaW();
    int plane = cw * chromaH();
    int k = i - lumaCount;
    if (k < plane)
        return cbCode(chroma420(k % cw, k / cw));
    k -= plane;
    if (k < plane)
        return crCode(chroma420(k % cw, k / cw));
    return 0.0;
}
)";

// P210: luma, then 4:2:2 CbCr interleaved on every row.
const char* const kBodyP210 = R"(
float unitValue(int i)
{
    int lumaCount = W() * H();
    if (i < lumaCount)
        return lumaUnit(i);
    int k = i - lumaCount;
    if (k >= 2 * chromaW() * H())
        return 0.0;
    return interleavedUnit(k, chromaW(), false);
}
)";

// Planar 10-bit 4:2:2: luma, Cb plane, Cr plane.
const char* const kBodyYuv422P10 = R"(
float unitValue(int i)
{
    int lumaCount = W() * H();
    if (i < lumaCount)
        return lumaUnit(i);
    int cw = chromaW();
    int plane = cw * H();
    int k = i - lumaCount;
    if (k < plane)
        return cbCode(chroma422(k % cw, k / cw));
    k -= plane;
    if (k < plane)
        return crCode(chroma422(k % cw, k / cw));
    return 0.0;
}
)";

// P410: luma, then CbCr interleaved for every pixel.
const char* const kBodyP410 = R"(
float unitValue(int i)
{
    int lumaCount = W() * H();
    if (i < lumaCount)
        return lumaUnit(i);
    int k = i - lumaCount;
    if (k >= 2 * lumaCount)
        return 0.0;
    int pixel = k / 2;
    vec3 c = rgbAt(pixel % W(), pixel / W());
    return (k % 2) == 0 ? cbCode(c) : crCode(c);
}
)";

} // namespace

const char* yuvPackingVertexText()
{
    return fullScreenQuadVertexText();
}

std::string yuvPackingFragmentText(int layout)
{
    std::string text = kPrelude;
    switch (layout) {
    case YuvLayoutNV12: return text + kBody420Interleaved + kMain8;
    case YuvLayoutI420: return text + kBodyI420 + kMain8;
    case YuvLayoutP210: return text + kBodyP210 + kMain10;
    case YuvLayoutYuv422P10: return text + kBodyYuv422P10 + kMain10;
    case YuvLayoutP010: return text + kBody420Interleaved + kMain10;
    case YuvLayoutP410: return text + kBodyP410 + kMain10;
    default: return text;
    }
}

} // namespace korvane::core
