// Each fragment writes one RGBA8 texel of the packed byte stream: the stream
// index of the texel is row * texels-per-row + column, and every byte (8-bit
// layouts) or 16-bit word (10-bit layouts) of it is computed on its own from
// the plane it falls into. Samples are fetched at texel centres; 4:2:0
// chroma is taken at the left column of each pair, midway between the two
// rows of the pair.
//
// A software rasteriser runs every branch of a shader for every fragment, so
// each unit first works out where its sample lies (plane, two source texels)
// and then fetches exactly two texels: a luma or 4:2:2/4:4:4 unit fetches
// the same texel twice, and the mean of a value with itself is the value.
// Integer division is emulated per lane there; divmod does it in float with
// an exact correction.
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

const int KIND_LUMA = 0;
const int KIND_CB = 1;
const int KIND_CR = 2;
const int KIND_NONE = 3;

int W() { return textureSize(u_input_rgb, 0).x; }
int H() { return textureSize(u_input_rgb, 0).y; }
int chromaW() { return (W() + 1) / 2; }
int chromaH() { return (H() + 1) / 2; }

// (n % d, n / d) for n >= 0 and d >= 1; the float quotient is within one of
// the true one for every stream index a texture can hold.
ivec2 divmod(int n, int d)
{
    int q = int(float(n) / float(d));
    int r = n - q * d;
    if (r < 0) {
        q -= 1;
        r += d;
    } else if (r >= d) {
        q += 1;
        r -= d;
    }
    return ivec2(r, q);
}

// The input is sampled nearest with its edges clamped (the pass binds a
// sampler for it), so a texel centre reads the texel that texelFetch of the
// clamped coordinate would, with less work per fetch on a software
// rasteriser.
vec3 rgbAt(ivec2 p)
{
    return texture(u_input_rgb, (vec2(p) + 0.5) * (1.0 / vec2(textureSize(u_input_rgb, 0)))).rgb;
}

float lumaOf(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
float lumaCode(vec3 c) { return u_luma_off + u_luma_scale * lumaOf(c); }
float cbCode(vec3 c) { return u_chroma_off + u_chroma_scale * (c.b - lumaOf(c)) / (1.0 - 0.0722); }
float crCode(vec3 c) { return u_chroma_off + u_chroma_scale * (c.r - lumaOf(c)) / (1.0 - 0.2126); }

// Where one unit of the stream comes from: its kind and the two source
// texels whose mean it codes.
struct Source {
    int kind;
    ivec2 a;
    ivec2 b;
};

Source lumaSource(int i)
{
    ivec2 p = divmod(i, W());
    return Source(KIND_LUMA, p, p);
}

// Chroma sample (i, j): 4:2:0 midway between rows 2j and 2j + 1, 4:2:2 and
// 4:4:4 on the row itself; always the left column of the pair.
Source chroma420Source(int kind, ivec2 ij)
{
    return Source(kind, ivec2(2 * ij.x, 2 * ij.y), ivec2(2 * ij.x, 2 * ij.y + 1));
}
Source chroma422Source(int kind, ivec2 ij)
{
    ivec2 p = ivec2(2 * ij.x, ij.y);
    return Source(kind, p, p);
}

// Unit k of an interleaved CbCr plane of cw samples per row.
Source interleavedSource(int k, int cw, bool subsampledRows)
{
    int kind = (k & 1) == 0 ? KIND_CB : KIND_CR;
    ivec2 ij = divmod(k >> 1, cw);
    return subsampledRows ? chroma420Source(kind, ij) : chroma422Source(kind, ij);
}

vec3 colourOf(Source s)
{
    return 0.5 * (rgbAt(s.a) + rgbAt(s.b));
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

// Any unit of the stream, wherever it lies: the one-draw packing.
const char* const kAnyUnit = R"(
// Defined by the body of the layout.
Source unitSource(int i);

float unitValue(int i)
{
    Source s = unitSource(i);
    vec3 c = colourOf(s);
    if (s.kind == KIND_LUMA)
        return lumaCode(c);
    if (s.kind == KIND_CB)
        return cbCode(c);
    if (s.kind == KIND_CR)
        return crCode(c);
    return 0.0;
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
Source unitSource(int i)
{
    int lumaCount = W() * H();
    if (i < lumaCount)
        return lumaSource(i);
    int k = i - lumaCount;
    if (k >= 2 * chromaW() * chromaH())
        return Source(KIND_NONE, ivec2(0), ivec2(0));
    return interleavedSource(k, chromaW(), true);
}
)";

// I420: luma, Cb plane, Cr plane, 4:2:0.
const char* const kBodyI420 = R"(
Source unitSource(int i)
{
    int lumaCount = W() * H();
    if (i < lumaCount)
        return lumaSource(i);
    int cw = chromaW();
    int plane = cw * chromaH();
    int k = i - lumaCount;
    if (k < plane)
        return chroma420Source(KIND_CB, divmod(k, cw));
    k -= plane;
    if (k < plane)
        return chroma420Source(KIND_CR, divmod(k, cw));
    return Source(KIND_NONE, ivec2(0), ivec2(0));
}
)";

// P210: luma, then 4:2:2 CbCr interleaved on every row.
const char* const kBodyP210 = R"(
Source unitSource(int i)
{
    int lumaCount = W() * H();
    if (i < lumaCount)
        return lumaSource(i);
    int k = i - lumaCount;
    if (k >= 2 * chromaW() * H())
        return Source(KIND_NONE, ivec2(0), ivec2(0));
    return interleavedSource(k, chromaW(), false);
}
)";

// Planar 10-bit 4:2:2: luma, Cb plane, Cr plane.
const char* const kBodyYuv422P10 = R"(
Source unitSource(int i)
{
    int lumaCount = W() * H();
    if (i < lumaCount)
        return lumaSource(i);
    int cw = chromaW();
    int plane = cw * H();
    int k = i - lumaCount;
    if (k < plane)
        return chroma422Source(KIND_CB, divmod(k, cw));
    k -= plane;
    if (k < plane)
        return chroma422Source(KIND_CR, divmod(k, cw));
    return Source(KIND_NONE, ivec2(0), ivec2(0));
}
)";

// P410: luma, then CbCr interleaved for every pixel.
const char* const kBodyP410 = R"(
Source unitSource(int i)
{
    int lumaCount = W() * H();
    if (i < lumaCount)
        return lumaSource(i);
    int k = i - lumaCount;
    if (k >= 2 * lumaCount)
        return Source(KIND_NONE, ivec2(0), ivec2(0));
    ivec2 p = divmod(k >> 1, W());
    return Source((k & 1) == 0 ? KIND_CB : KIND_CR, p, p);
}
)";

// The luma plane alone, when it fills whole texture rows (rows 0 to H - 1):
// each texel holds the luma of consecutive columns of one source row.
const char* const kLuma8 = R"(
void main()
{
    ivec2 t = ivec2(gl_FragCoord.xy);
    int x = 4 * t.x;
    fragColor = vec4(lumaCode(rgbAt(ivec2(x, t.y))), lumaCode(rgbAt(ivec2(x + 1, t.y))),
                     lumaCode(rgbAt(ivec2(x + 2, t.y))), lumaCode(rgbAt(ivec2(x + 3, t.y))));
}
)";

const char* const kLuma10 = R"(
void main()
{
    ivec2 t = ivec2(gl_FragCoord.xy);
    int x = 2 * t.x;
    fragColor = pack2(lumaCode(rgbAt(ivec2(x, t.y))), lumaCode(rgbAt(ivec2(x + 1, t.y))));
}
)";

// The chroma planes alone, the rows after the luma plane. k is the unit of
// the texel's first byte or word counted from the start of the chroma data;
// units past its end are 0. Interleaved layouts take the Cb and Cr of a
// pair from one colour; 4:2:2 and 4:4:4 fetch one texel per colour, since
// the mean of a value with itself is the value.
const char* const kChromaHead = R"(
int chromaUnit(int unitsPerTexel, int texelsPerRow)
{
    return texelIndex(texelsPerRow) * unitsPerTexel - W() * H();
}

vec3 colour420(int m, int cw)
{
    return colourOf(chroma420Source(KIND_CB, divmod(m, cw)));
}

vec3 colour422(int m, int cw)
{
    ivec2 ij = divmod(m, cw);
    return rgbAt(ivec2(2 * ij.x, ij.y));
}

// Unit k of two planes of `plane` samples each, Cb first.
float planarUnit(int k, int plane, int cw, bool subsampledRows)
{
    bool cr = k >= plane;
    int m = cr ? k - plane : k;
    vec3 c = subsampledRows ? colour420(m, cw) : colour422(m, cw);
    float v = cr ? crCode(c) : cbCode(c);
    return m < plane ? v : 0.0;
}
)";

const char* const kChromaNV12 = R"(
void main()
{
    int k = chromaUnit(4, (W() + 3) / 4);
    int count = 2 * chromaW() * chromaH();
    vec3 c0 = colour420(k >> 1, chromaW());
    vec3 c1 = colour420((k >> 1) + 1, chromaW());
    fragColor = vec4(k < count ? cbCode(c0) : 0.0, k + 1 < count ? crCode(c0) : 0.0,
                     k + 2 < count ? cbCode(c1) : 0.0, k + 3 < count ? crCode(c1) : 0.0);
}
)";

const char* const kChromaI420 = R"(
void main()
{
    int k = chromaUnit(4, (W() + 3) / 4);
    int cw = chromaW();
    int plane = cw * chromaH();
    fragColor = vec4(planarUnit(k, plane, cw, true), planarUnit(k + 1, plane, cw, true),
                     planarUnit(k + 2, plane, cw, true), planarUnit(k + 3, plane, cw, true));
}
)";

// I420 where a texture row holds two whole chroma rows of whole texels (the
// width a multiple of 8, the height even): the texel's chroma row, plane and
// columns follow from its position, without the per-unit division; the
// samples and codes are those of kChromaI420.
const char* const kChromaI420Aligned = R"(
void main()
{
    ivec2 t = ivec2(gl_FragCoord.xy);
    int perRow = W() / 8;
    bool second = t.x >= perRow;
    int row = 2 * (t.y - H()) + (second ? 1 : 0);
    int i = 4 * (second ? t.x - perRow : t.x);
    bool cr = row >= chromaH();
    int j = cr ? row - chromaH() : row;
    vec4 v;
    for (int k = 0; k < 4; ++k) {
        vec3 c = colourOf(chroma420Source(KIND_CB, ivec2(i + k, j)));
        v[k] = cr ? crCode(c) : cbCode(c);
    }
    fragColor = v;
}
)";

const char* const kChromaP010 = R"(
void main()
{
    int k = chromaUnit(2, (W() + 1) / 2);
    int count = 2 * chromaW() * chromaH();
    vec3 c = colour420(k >> 1, chromaW());
    fragColor = pack2(k < count ? cbCode(c) : 0.0, k + 1 < count ? crCode(c) : 0.0);
}
)";

const char* const kChromaP210 = R"(
void main()
{
    int k = chromaUnit(2, (W() + 1) / 2);
    int count = 2 * chromaW() * H();
    vec3 c = colour422(k >> 1, chromaW());
    fragColor = pack2(k < count ? cbCode(c) : 0.0, k + 1 < count ? crCode(c) : 0.0);
}
)";

const char* const kChromaYuv422P10 = R"(
void main()
{
    int k = chromaUnit(2, (W() + 1) / 2);
    int cw = chromaW();
    int plane = cw * H();
    fragColor = pack2(planarUnit(k, plane, cw, false), planarUnit(k + 1, plane, cw, false));
}
)";

const char* const kChromaP410 = R"(
void main()
{
    int k = chromaUnit(2, (W() + 1) / 2);
    int count = 2 * W() * H();
    vec3 c = rgbAt(divmod(k >> 1, W()));
    fragColor = pack2(k < count ? cbCode(c) : 0.0, k + 1 < count ? crCode(c) : 0.0);
}
)";

} // namespace

bool yuvLumaFillsRows(int layout, int width)
{
    if (layout == YuvLayoutNV12 || layout == YuvLayoutI420)
        return width > 0 && width % 4 == 0;
    if (layout >= YuvLayoutP210 && layout <= YuvLayoutP410)
        return width > 0 && width % 2 == 0;
    return false;
}

std::string yuvLumaFragmentText(int layout)
{
    return std::string(kPrelude) + (yuvLayoutBitDepth(layout) > 8 ? kLuma10 : kLuma8);
}

std::string yuvChromaFragmentText(int layout, int width, int height)
{
    std::string text = std::string(kPrelude) + kChromaHead;
    switch (layout) {
    case YuvLayoutNV12: return text + kChromaNV12;
    case YuvLayoutI420: return text + (width % 8 == 0 && height % 2 == 0 ? kChromaI420Aligned : kChromaI420);
    case YuvLayoutP210: return text + kChromaP210;
    case YuvLayoutYuv422P10: return text + kChromaYuv422P10;
    case YuvLayoutP010: return text + kChromaP010;
    case YuvLayoutP410: return text + kChromaP410;
    default: return text;
    }
}

const char* yuvPackingVertexText()
{
    return fullScreenQuadVertexText();
}

std::string yuvPackingFragmentText(int layout)
{
    std::string text = std::string(kPrelude) + kAnyUnit;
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
