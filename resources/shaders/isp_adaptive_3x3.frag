#version 410 core
// Adaptive 3x3 demosaic and colour development of a Bayer raw frame.
// The developer may compile this text with ISP_SPECIALISED defined and each of
// ISP_EXPOSURE, ISP_LIGHTNESS, ISP_CONTRAST, ISP_SATURATION and ISP_POWER_GAMMA set to 0 or
// 1 for the settings of the frame: a slider at 0 then leaves its code out,
// and only the display curve in use is evaluated. Without ISP_SPECIALISED
// every adjustment is decided at run time. A software rasteriser runs every
// branch for every pixel, so code left out is time saved.
// With ISP_PACKED_CELLS set to 1 the frame is read from u_raw_cells: the
// black-level corrected, white-balanced samples packed one 2x2 Bayer cell per
// texel in raster order, with a ring of cells around the frame that repeat
// its edge samples, so that four fetches hold every 3x3 neighbourhood with
// no clamping.
// The colour chain reads values the developer derives from the white level
// once per frame (u_linear_matrix, u_inv_white, u_magenta_start,
// u_magenta_span_inv) instead of working them out for every pixel.
// With ISP_FUSED_I420 also set to 1 (it needs ISP_PACKED_CELLS), the program
// develops and packs at once for an I420 read-back of the frame at its own
// size (width a multiple of 4, height even): fragment (i, j) develops the
// 4x2 block of pixels from column 4i and row 2j from twelve cells, brings
// each colour to half precision as the RGBA16F texture of the other path
// stores it (see asStoredHalf), and writes the block's luma bytes of the even and the odd row
// and its two Cb and two Cr bytes into four colour attachments.
#ifndef ISP_SPECIALISED
#define ISP_EXPOSURE 1
#define ISP_LIGHTNESS 1
#define ISP_CONTRAST 1
#define ISP_SATURATION 1
#endif
#ifndef ISP_PACKED_CELLS
#define ISP_PACKED_CELLS 0
#endif
#ifndef ISP_FUSED_I420
#define ISP_FUSED_I420 0
#endif
in vec2 v_texcoord;
#if ISP_FUSED_I420
layout(location = 0) out vec4 o_luma_even;
layout(location = 1) out vec4 o_luma_odd;
layout(location = 2) out vec2 o_cb;
layout(location = 3) out vec2 o_cr;
uniform float u_luma_off;
uniform float u_luma_scale;
uniform float u_chroma_off;
uniform float u_chroma_scale;
#else
out vec4 frag_color;
#endif

uniform usampler2D u_raw_image;
uniform vec4 u_black_level;
uniform vec4 u_wb_gains;
uniform int u_bayer_pattern;   // 0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR
uniform float u_exposure;
uniform float u_gamma;
uniform float u_lightness;
uniform float u_contrast;
uniform float u_saturation;
uniform float u_white_level;
uniform float u_ccm[9];        // row-major camera-to-output matrix in 1/4096 units (see u_linear_matrix)
uniform float u_max_raw_value; // declared for the contract, not read
uniform mat3 u_linear_matrix;  // u_ccm / 4096 / max(1, white level)
uniform float u_inv_white;     // 1 / max(1, white level)
uniform float u_magenta_start; // 0.45 * white level
uniform float u_magenta_span_inv; // 1 / (0.80 * white level - 0.45 * white level)
#if ISP_PACKED_CELLS
uniform sampler2D u_raw_cells;
#endif

const float EPS = 1e-6;
ivec2 g_size;
vec2 g_step; // 1 / g_size

int rasterIndex(ivec2 p)
{
    return (p.x & 1) + 2 * (p.y & 1);
}

// Black-level corrected, white-balanced sample of a texel (clamped into the image).
float linearAt(ivec2 p)
{
    p = clamp(p, ivec2(0), g_size - ivec2(1));
    bool oddX = (p.x & 1) != 0;
    bool oddY = (p.y & 1) != 0;
    float black = oddY ? (oddX ? u_black_level.w : u_black_level.z) : (oddX ? u_black_level.y : u_black_level.x);
    float gain = oddY ? (oddX ? u_wb_gains.w : u_wb_gains.z) : (oddX ? u_wb_gains.y : u_wb_gains.x);
    // Nearest sampling at the texel centre reads the texel texelFetch would,
    // with less work per fetch on a software rasteriser.
    float raw = float(texture(u_raw_image, (vec2(p) + 0.5) * g_step).r);
    return max(raw - black, 0.0) * gain;
}

int redIndex()
{
    if (u_bayer_pattern == 1) return 1;
    if (u_bayer_pattern == 2) return 2;
    if (u_bayer_pattern == 3) return 3;
    return 0;
}

int blueIndex()
{
    return 3 - redIndex();
}

// The 3x3 neighbourhood of a texel, fetched once for both site kinds.
struct Neighbours {
    float ul, u, ur, l, r, dl, d, dr;
};

Neighbours neighboursOf(ivec2 p)
{
    Neighbours n;
    n.ul = linearAt(p + ivec2(-1, -1));
    n.u = linearAt(p + ivec2(0, -1));
    n.ur = linearAt(p + ivec2(1, -1));
    n.l = linearAt(p + ivec2(-1, 0));
    n.r = linearAt(p + ivec2(1, 0));
    n.dl = linearAt(p + ivec2(-1, 1));
    n.d = linearAt(p + ivec2(0, 1));
    n.dr = linearAt(p + ivec2(1, 1));
    return n;
}

#if ISP_PACKED_CELLS
// The centre sample and the 3x3 neighbourhood of a texel from the four cells
// that hold it. Cell (i, j) of the ring-padded texture holds the samples of
// columns 2i - 2 and 2i - 1 and rows 2j - 2 and 2j - 1, edge samples
// repeated beyond the frame as linearAt clamps them.
Neighbours cellNeighbourhood(ivec2 p, out float c)
{
    bvec2 odd = bvec2((p.x & 1) != 0, (p.y & 1) != 0);
    // The cells span the rows and columns from one before p (odd) or two
    // before p (even) on.
    // Nearest sampling at cell centres reads the texels texelFetch would,
    // with less work per fetch on a software rasteriser.
    vec2 step = 1.0 / vec2(textureSize(u_raw_cells, 0));
    vec2 at = (vec2((p + ivec2(1)) >> 1) + 0.5) * step;
    vec4 a = texture(u_raw_cells, at);
    vec4 b = texture(u_raw_cells, vec2(at.x + step.x, at.y));
    vec4 e = texture(u_raw_cells, vec2(at.x, at.y + step.y));
    vec4 f = texture(u_raw_cells, at + step);
    vec4 above = odd.y ? vec4(a.xy, b.xy) : vec4(a.zw, b.zw);
    vec4 level = odd.y ? vec4(a.zw, b.zw) : vec4(e.xy, f.xy);
    vec4 below = odd.y ? vec4(e.xy, f.xy) : vec4(e.zw, f.zw);
    vec3 up = odd.x ? above.xyz : above.yzw;
    vec3 mid = odd.x ? level.xyz : level.yzw;
    vec3 down = odd.x ? below.xyz : below.yzw;
    Neighbours n;
    n.ul = up.x; n.u = up.y; n.ur = up.z;
    n.l = mid.x; n.r = mid.z;
    n.dl = down.x; n.d = down.y; n.dr = down.z;
    c = mid.y;
    return n;
}
#endif

// Red and blue by the 3x3 rules; green at R and B sites is given.
vec3 redBlue3x3(ivec2 p, float c, float g, Neighbours n)
{
    int idx = rasterIndex(p);
    int rIdx = redIndex();
    int bIdx = blueIndex();
    if (idx == rIdx || idx == bIdx) {
        float pd = abs(n.ul - n.dr);
        float qd = abs(n.ur - n.dl);
        float diag = mix((n.ur + n.dl) * 0.5, (n.ul + n.dr) * 0.5, qd / (pd + qd + EPS));
        return idx == rIdx ? vec3(c, g, diag) : vec3(diag, g, c);
    }
    int rightIdx = rasterIndex(p + ivec2(1, 0));
    if (rightIdx == rIdx)
        return vec3((n.l + n.r) * 0.5, c, (n.u + n.d) * 0.5);
    return vec3((n.u + n.d) * 0.5, c, (n.l + n.r) * 0.5);
}

// smoothstep(e0, e1, x) with 1 / (e1 - e0) given.
float ramp(float x, float e0, float invSpan)
{
    float t = clamp((x - e0) * invSpan, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

vec4 ramp(vec4 x, vec4 e0, vec4 invSpan)
{
    vec4 t = clamp((x - e0) * invSpan, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Red and blue above 1.25 times a bright green are pulled towards it. Below
// 0.45 of the white level, and for channels at most 1.25 times green, the
// weight is 0 and the channel stays as it is.
vec3 suppressHighlightMagenta(vec3 rgb)
{
    float g = rgb.g;
    float w = g > u_magenta_start ? ramp(g, u_magenta_start, u_magenta_span_inv) * 0.70 : 0.0;
    float ig = 1.0 / max(g, 1e-30);
    rgb.r = mix(rgb.r, g, ramp(rgb.r * ig, 1.25, 1.0 / 0.65) * w);
    rgb.b = mix(rgb.b, g, ramp(rgb.b * ig, 1.25, 1.0 / 0.65) * w);
    return rgb;
}

// A weight of 0 leaves the colour as it is.
vec3 constrainHighlightChroma(vec3 rgb)
{
    float mx = max(rgb.r, max(rgb.g, rgb.b));
    float mn = min(rgb.r, min(rgb.g, rgb.b));
    vec4 x = vec4(mx, mx - mn, 0.5 * (rgb.r + rgb.b) - rgb.g, rgb.r - max(rgb.g, rgb.b)) * u_inv_white;
    vec4 s = ramp(x, vec4(0.40, 0.02, 0.01, 0.02), vec4(1.0 / 0.40, 1.0 / 0.12, 1.0 / 0.07, 1.0 / 0.08));
    float weight = s.x * s.y * max(s.z, s.w);
    float rb = (rgb.r + rgb.b) * 0.5;
    float n = max(rgb.g, max(rb, mn));
    vec3 target = vec3(mix(rgb.r, n, 0.55), max(rgb.g, mix(rgb.g, rb, 0.88)), mix(rgb.b, n, 0.45));
    return mix(rgb, target, min(0.90, weight));
}

// L is not negative. Below a peak of 0.45, and for a magenta excess of at
// most 0.025 of the peak, the weight is 0 and L stays as it is.
vec3 repairHighlight(vec3 L)
{
    float peak = max(L.r, max(L.g, L.b));
    float magenta = max((L.r + L.b) * 0.5 - L.g, 0.0);
    float w = 0.22 * ramp(peak, 0.45, 1.0 / 0.35) * ramp(magenta / max(peak, 0.45), 0.025, 1.0 / 0.105);
    float Y = 0.2126 * L.r + 0.7152 * L.g + 0.0722 * L.b;
    return mix(L, vec3(Y), w);
}

float encodeDisplay(float x, float g)
{
    x = max(x, 0.0);
#ifndef ISP_SPECIALISED
    if (abs(g - 2.2) < 0.2)
        return x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1.0 / 2.4) - 0.055;
    return pow(x, 1.0 / g);
#elif ISP_POWER_GAMMA
    return pow(x, 1.0 / g);
#else
    return x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1.0 / 2.4) - 0.055;
#endif
}

float lightnessCurve(float x, float lightness)
{
    x = clamp(x, 0.0, 1.0);
    float q = lightness > 0.0 ? lightness * 0.575 : lightness * 0.626;
    float tx, ty, sx, sy;
    if (q > 0.0) {
        tx = 0.1; ty = 0.1 + q / 150.0; sx = 0.7; sy = min(1.0, 0.7 + q / 300.0);
    } else {
        tx = max(0.0, 0.1 - q / 150.0); ty = 0.1; sx = 0.7 - q / 300.0; sy = 0.7;
    }
    float xs[4] = float[4](0.0, tx, min(1.0, sx), 1.0);
    float ys[4] = float[4](0.0, clamp(ty, 0.0, 1.0), clamp(sy, 0.0, 1.0), 1.0);
    float s[3];
    for (int k = 0; k < 3; ++k)
        s[k] = (ys[k + 1] - ys[k]) / max(EPS, xs[k + 1] - xs[k]);
    float m[4];
    m[0] = s[0];
    m[1] = (s[0] + s[1]) * 0.5;
    m[2] = (s[1] + s[2]) * 0.5;
    m[3] = s[2];
    if (s[0] * s[1] < 0.0 || abs(s[0]) < EPS || abs(s[1]) < EPS) m[1] = 0.0;
    if (s[1] * s[2] < 0.0 || abs(s[1]) < EPS || abs(s[2]) < EPS) m[2] = 0.0;
    int k = x >= xs[2] ? 2 : (x >= xs[1] ? 1 : 0);
    float h = max(EPS, xs[k + 1] - xs[k]);
    float t = (x - xs[k]) / h;
    float t2 = t * t;
    float t3 = t2 * t;
    float h00 = 2.0 * t3 - 3.0 * t2 + 1.0;
    float h10 = t3 - 2.0 * t2 + t;
    float h01 = -2.0 * t3 + 3.0 * t2;
    float h11 = t3 - t2;
    return clamp(h00 * ys[k] + h10 * h * m[k] + h01 * ys[k + 1] + h11 * h * m[k + 1], 0.0, 1.0);
}

float contrastCurve(float x, float contrast)
{
    x = clamp(x, 0.0, 1.0);
    float n = clamp(abs(contrast) / 100.0, 0.0, 1.0);
    float gain = max(0.05, 1.0 + sign(contrast) * n * n * 0.9);
    float pivot = contrast > 0.0 ? 0.62 : 0.60;
    return clamp((x - pivot) * gain + pivot, 0.0, 1.0);
}

vec3 rgbToHsv(vec3 c)
{
    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));
    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    float e = 1.0e-10;
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}

vec3 hsvToRgb(vec3 hsv)
{
    vec3 ramp = clamp(abs(mod(hsv.x * 6.0 + vec3(0.0, 4.0, 2.0), 6.0) - 3.0) - 1.0, 0.0, 1.0);
    ramp = ramp * ramp * (3.0 - 2.0 * ramp);
    return hsv.z * mix(vec3(1.0), ramp, hsv.y);
}

vec3 applySaturation(vec3 rgb, float slider)
{
    vec3 hsv = rgbToHsv(clamp(rgb, 0.0, 1.0));
    float factor = 1.0 + (slider / 100.0) * 0.35;
    if (slider < 0.0)
        factor = max(0.0, factor);
    hsv.y = clamp(hsv.y * factor, 0.0, 1.0);
    return hsvToRgb(hsv);
}

// Everything after the demosaic: highlights, colour matrix, exposure,
// display encoding and the three sliders.
vec4 develop(vec3 rgb)
{
    rgb = max(rgb, vec3(0.0));
    rgb = suppressHighlightMagenta(rgb);
    rgb = constrainHighlightChroma(rgb);
    vec3 L = max(u_linear_matrix * rgb, vec3(0.0));
    L = repairHighlight(L);
#if ISP_EXPOSURE
    L *= exp2(u_exposure);
#endif
    float g = max(0.001, u_gamma);
    vec3 x = vec3(encodeDisplay(L.r, g), encodeDisplay(L.g, g), encodeDisplay(L.b, g));
#if ISP_LIGHTNESS
    if (abs(u_lightness) >= EPS)
        x = vec3(lightnessCurve(x.r, u_lightness), lightnessCurve(x.g, u_lightness),
                 lightnessCurve(x.b, u_lightness));
#endif
#if ISP_CONTRAST
    if (abs(u_contrast) >= EPS)
        x = vec3(contrastCurve(x.r, u_contrast), contrastCurve(x.g, u_contrast),
                 contrastCurve(x.b, u_contrast));
#endif
#if ISP_SATURATION
    if (abs(u_saturation) >= EPS)
        x = applySaturation(x, u_saturation);
#endif
    return vec4(clamp(x, 0.0, 1.0), 1.0);
}

ivec2 rawCoordinate()
{
#if ISP_PACKED_CELLS
    // The viewport is the frame: fragment (x, y) develops raw sample (x, y),
    // as the flipped texture coordinate below gives it.
    return ivec2(gl_FragCoord.xy);
#else
    g_size = textureSize(u_raw_image, 0);
    g_step = 1.0 / vec2(g_size);
    ivec2 coord = ivec2(v_texcoord * vec2(g_size));
    coord.y = g_size.y - 1 - coord.y;
    return clamp(coord, ivec2(0), g_size - ivec2(1));
#endif
}

// The developed colour of a texel from its sample and neighbourhood; p
// need only have the texel's parity.
vec4 developSite(ivec2 p, float c, Neighbours n)
{
    int idx = rasterIndex(p);
    // Green at R and B sites; a G site keeps its own sample.
    float g = c;
    if (idx == redIndex() || idx == blueIndex())
        g = mix((n.u + n.d) * 0.5, (n.l + n.r) * 0.5, abs(n.u - n.d) / (abs(n.l - n.r) + abs(n.u - n.d) + EPS));
    return develop(redBlue3x3(p, c, g, n));
}

#if ISP_FUSED_I420
// v (0 to 1) as an RGBA16F texel stores it: cut to half precision towards
// zero (Mesa's software rasteriser), or rounded to the nearest half, ties
// to even, with ISP_HALF_STORE_NEAREST set to 1. Bit arithmetic costs less
// on a software rasteriser than a conversion to half and back.
#ifndef ISP_HALF_STORE_NEAREST
#define ISP_HALF_STORE_NEAREST 0
#endif
vec3 asStoredHalf(vec3 v)
{
    uvec3 u = floatBitsToUint(v);
    // Below 2^-14 halves are subnormal, in steps of 2^-24.
    bvec3 subnormal = lessThan(v, vec3(6.103515625e-05));
#if ISP_HALF_STORE_NEAREST
    vec3 normal = uintBitsToFloat((u + 0xFFFu + ((u >> 13) & 1u)) & 0xFFFFE000u);
    vec3 small = roundEven(v * 16777216.0) * (1.0 / 16777216.0);
#else
    vec3 normal = uintBitsToFloat(u & 0xFFFFE000u);
    vec3 small = floor(v * 16777216.0) * (1.0 / 16777216.0);
#endif
    return mix(normal, small, subnormal);
}

vec3 developedAt(ivec2 parity, float c, Neighbours n)
{
    return asStoredHalf(developSite(parity, c, n).rgb);
}

float lumaOf(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
float lumaCode(vec3 c) { return u_luma_off + u_luma_scale * lumaOf(c); }
float cbCode(vec3 c) { return u_chroma_off + u_chroma_scale * (c.b - lumaOf(c)) / (1.0 - 0.0722); }
float crCode(vec3 c) { return u_chroma_off + u_chroma_scale * (c.r - lumaOf(c)) / (1.0 - 0.2126); }

void main()
{
    // The block's samples: rows 2j - 1 to 2j + 2 (s0. to s3.) and columns
    // 4i - 1 to 4i + 4 (s.0 to s.5), from cells 2i to 2i + 3 of rows j to
    // j + 2 (c<row><column>). The block starts at an even column and row,
    // so every pixel's parity is that of its offset in the block.
    ivec2 t = ivec2(gl_FragCoord.xy);
    vec2 step = 1.0 / vec2(textureSize(u_raw_cells, 0));
    vec2 at = (vec2(2 * t.x, t.y) + 0.5) * step;
    vec4 c00 = texture(u_raw_cells, at + vec2(0.0, 0.0) * step);
    vec4 c01 = texture(u_raw_cells, at + vec2(1.0, 0.0) * step);
    vec4 c02 = texture(u_raw_cells, at + vec2(2.0, 0.0) * step);
    vec4 c03 = texture(u_raw_cells, at + vec2(3.0, 0.0) * step);
    vec4 c10 = texture(u_raw_cells, at + vec2(0.0, 1.0) * step);
    vec4 c11 = texture(u_raw_cells, at + vec2(1.0, 1.0) * step);
    vec4 c12 = texture(u_raw_cells, at + vec2(2.0, 1.0) * step);
    vec4 c13 = texture(u_raw_cells, at + vec2(3.0, 1.0) * step);
    vec4 c20 = texture(u_raw_cells, at + vec2(0.0, 2.0) * step);
    vec4 c21 = texture(u_raw_cells, at + vec2(1.0, 2.0) * step);
    vec4 c22 = texture(u_raw_cells, at + vec2(2.0, 2.0) * step);
    vec4 c23 = texture(u_raw_cells, at + vec2(3.0, 2.0) * step);
    float s00 = c00.w, s01 = c01.z, s02 = c01.w, s03 = c02.z, s04 = c02.w, s05 = c03.z;
    float s10 = c10.y, s11 = c11.x, s12 = c11.y, s13 = c12.x, s14 = c12.y, s15 = c13.x;
    float s20 = c10.w, s21 = c11.z, s22 = c11.w, s23 = c12.z, s24 = c12.w, s25 = c13.z;
    float s30 = c20.y, s31 = c21.x, s32 = c21.y, s33 = c22.x, s34 = c22.y, s35 = c23.x;
    vec3 x00 = developedAt(ivec2(0, 0), s11,
        Neighbours(s00, s01, s02, s10, s12, s20, s21, s22));
    vec3 x01 = developedAt(ivec2(1, 0), s12,
        Neighbours(s01, s02, s03, s11, s13, s21, s22, s23));
    vec3 x02 = developedAt(ivec2(2, 0), s13,
        Neighbours(s02, s03, s04, s12, s14, s22, s23, s24));
    vec3 x03 = developedAt(ivec2(3, 0), s14,
        Neighbours(s03, s04, s05, s13, s15, s23, s24, s25));
    vec3 x10 = developedAt(ivec2(0, 1), s21,
        Neighbours(s10, s11, s12, s20, s22, s30, s31, s32));
    vec3 x11 = developedAt(ivec2(1, 1), s22,
        Neighbours(s11, s12, s13, s21, s23, s31, s32, s33));
    vec3 x12 = developedAt(ivec2(2, 1), s23,
        Neighbours(s12, s13, s14, s22, s24, s32, s33, s34));
    vec3 x13 = developedAt(ivec2(3, 1), s24,
        Neighbours(s13, s14, s15, s23, s25, s33, s34, s35));
    o_luma_even = vec4(lumaCode(x00), lumaCode(x01), lumaCode(x02), lumaCode(x03));
    o_luma_odd = vec4(lumaCode(x10), lumaCode(x11), lumaCode(x12), lumaCode(x13));
    // 4:2:0 chroma at the left column of each pair, midway between the rows.
    vec3 left = 0.5 * (x00 + x10);
    vec3 right = 0.5 * (x02 + x12);
    o_cb = vec2(cbCode(left), cbCode(right));
    o_cr = vec2(crCode(left), crCode(right));
}
#else
void main()
{
    ivec2 p = rawCoordinate();
#if ISP_PACKED_CELLS
    float c;
    Neighbours n = cellNeighbourhood(p, c);
#else
    float c = linearAt(p);
    Neighbours n = neighboursOf(p);
#endif
    frag_color = developSite(p, c, n);
}
#endif
