/*
 * Develops a raw Bayer plane to RGB floats on the CPU, giving the expected values for the shader
 * output. developReference() packs the white balance once, then runs each pixel through demosaic()
 * and develop(). Raw samples are read in lin(), which clamps coordinates and applies black level
 * and gain, so interpolation works on balanced linear values. develop() then treats highlights,
 * applies the colour matrix and exposure, encodes the tone curve and applies the sliders. That
 * order is part of the result, since the steps do not commute.
 */
#pragma once
// CPU reference of the ISP fragment shaders' arithmetic, written
// independently of the GLSL in plain float math, for comparison with the GPU.

#include "core/decode/RawFrame.h"
#include "core/isp/ISPParams.h"
#include "core/isp/WhiteBalance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace korvane::test::ref {

using Vec3 = std::array<float, 3>;

inline float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }
inline float mixf(float a, float b, float t) { return a + (b - a) * t; }
// Cubic step from 0 at e0 to 1 at e1, which must differ. smooth(0.40, 0.80, 0.60) has t = 0.5 and
// returns 0.5.
inline float smooth(float e0, float e1, float x)
{
    const float t = clampf((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
inline float fract(float x) { return x - std::floor(x); }
// Floor-based, so negative input wraps upwards: -1 gives 5, where std::fmod would give -1.
inline float modf6(float x) { return x - 6.0f * std::floor(x / 6.0f); }

// Holds references to the raw plane and the parameters, so both must outlive it. It is filled by
// aggregate initialization, so the field order must match the list in developReference().
struct Developer {
    const std::vector<uint16_t>& raw;
    int w, h;
    korvane::core::PackedWhiteBalance packed;
    // White level raised to at least 1 for use as a divisor, while whiteLevel below keeps the
    // value as given for the first highlight step.
    float white;
    const korvane::core::ISPParams& p;
    float whiteLevel;
    bool amaze;

    static constexpr float kEps = 1e-6f;
    // Row-major matrix scaled by 4096. The rows sum to 4098, 4095 and 4094, so neutral grey stays
    // almost neutral.
    static constexpr float kCcm[9] = {5681, -840, -743, -712, 6394, -1587, -131, -1518, 5743};

    int rasterIndex(int x, int y) const { return (x & 1) + 2 * (y & 1); }
    // Clamping comes before the index is computed, so an edge sample gets the black level and gain
    // of the site it is really read from. lin(-1, 0) returns the sample at (0, 0), whatever colour
    // that is.
    float lin(int x, int y) const
    {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        const int i = rasterIndex(x, y);
        const float v = static_cast<float>(raw[static_cast<size_t>(y) * w + x]);
        return std::max(v - packed.blackLevels[i], 0.0f) * packed.gains[i];
    }
    // The pattern number is the raster position of red in the 2x2 cell, and anything outside 0 to
    // 3 counts as 0. Blue sits diagonally opposite: red at 1 puts blue at 2.
    int redIndex() const { return packed.pattern >= 0 && packed.pattern <= 3 ? packed.pattern : 0; }
    int blueIndex() const { return 3 - redIndex(); }

    // Fills in the two missing colours around the site's own sample c. At a green site the caller
    // passes c for g as well.
    Vec3 redBlue(int x, int y, float c, float g) const
    {
        const int idx = rasterIndex(x, y);
        const float ul = lin(x - 1, y - 1), u = lin(x, y - 1), ur = lin(x + 1, y - 1);
        const float l = lin(x - 1, y), r = lin(x + 1, y);
        const float dl = lin(x - 1, y + 1), d = lin(x, y + 1), dr = lin(x + 1, y + 1);
        if (idx == redIndex() || idx == blueIndex()) {
            const float pd = std::fabs(ul - dr), qd = std::fabs(ur - dl);
            // The diagonal with the smaller difference gets the larger weight. With pd = 0 and qd
            // = 10 the ul/dr average takes nearly all of it, and kEps avoids 0/0 on flat areas.
            const float diag = mixf((ur + dl) * 0.5f, (ul + dr) * 0.5f, qd / (pd + qd + kEps));
            return idx == redIndex() ? Vec3{c, g, diag} : Vec3{diag, g, c};
        }
        // Decides by parity whether red lies beside this green site or above and below it. Blue
        // then takes the other direction.
        if (rasterIndex(x + 1, y) == redIndex())
            return {(l + r) * 0.5f, c, (u + d) * 0.5f};
        return {(u + d) * 0.5f, c, (l + r) * 0.5f};
    }

    // Estimates green at c from the adjacent green n1 and the same-colour sample n2 beyond it. For
    // c = 100, n1 = 60, n2 = 100 the ratio is about 0.6 and the result about 60. When the ratio
    // strays 0.75 or more from 1, as with c = 10, n1 = 100, n2 = 10, the additive form takes over
    // and gives 100.
    static float estimate(float c, float n1, float n2)
    {
        const float ratio = 2.0f * n1 / (c + n2 + 0.001f);
        return std::fabs(1.0f - ratio) < 0.75f ? c * ratio : n1 + (c - n2) * 0.5f;
    }

    Vec3 demosaic(int x, int y) const
    {
        const float c = lin(x, y);
        const int idx = rasterIndex(x, y);
        if (idx != redIndex() && idx != blueIndex())
            return redBlue(x, y, c, c);
        float g;
        if (!amaze) {
            const float u = lin(x, y - 1), d = lin(x, y + 1), l = lin(x - 1, y), r = lin(x + 1, y);
            // A strong vertical difference shifts the weight to the horizontal pair: u = 10, d =
            // 50, l = r = 20 gives about 20, not 30.
            g = mixf((u + d) * 0.5f, (l + r) * 0.5f,
                     std::fabs(u - d) / (std::fabs(l - r) + std::fabs(u - d) + kEps));
        } else {
            const float lm1 = lin(x - 1, y), lm2 = lin(x - 2, y), lp1 = lin(x + 1, y), lp2 = lin(x + 2, y);
            const float um1 = lin(x, y - 1), um2 = lin(x, y - 2), up1 = lin(x, y + 1), up2 = lin(x, y + 2);
            // Adds the curvature of the site's own colour to the green difference, so detail that
            // the two greens miss still counts against that direction.
            const float dh = std::fabs(lm1 - lp1) + std::fabs(2 * c - lm2 - lp2);
            const float dv = std::fabs(um1 - up1) + std::fabs(2 * c - um2 - up2);
            const float vert = (estimate(c, um1, um2) + estimate(c, up1, up2)) * 0.5f;
            const float horiz = (estimate(c, lm1, lm2) + estimate(c, lp1, lp2)) * 0.5f;
            g = mixf(vert, horiz, dv / (dh + dv + kEps));
        }
        return redBlue(x, y, c, g);
    }

    static float srgb(float x, float g)
    {
        x = std::max(x, 0.0f);
        // A gamma near 2.2 selects the piecewise sRGB curve in place of a pure power, while 1.8
        // gives x^(1/1.8).
        if (std::fabs(g - 2.2f) < 0.2f)
            return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
        return std::pow(x, 1.0f / g);
    }

    // Bends the tone curve through two inner control points. Slider 100 gives q = 57.5 and lifts
    // them to about (0.1, 0.483) and (0.7, 0.892). Negative sliders move them to the right
    // instead, which darkens.
    static float lightness(float x, float slider)
    {
        x = clampf(x, 0, 1);
        const float q = slider > 0 ? slider * 0.575f : slider * 0.626f;
        float tx, ty, sx, sy;
        if (q > 0) {
            tx = 0.1f; ty = 0.1f + q / 150.0f; sx = 0.7f; sy = std::min(1.0f, 0.7f + q / 300.0f);
        } else {
            tx = std::max(0.0f, 0.1f - q / 150.0f); ty = 0.1f; sx = 0.7f - q / 300.0f; sy = 0.7f;
        }
        const float xs[4] = {0, tx, std::min(1.0f, sx), 1};
        const float ys[4] = {0, clampf(ty, 0, 1), clampf(sy, 0, 1), 1};
        float s[3];
        for (int k = 0; k < 3; ++k)
            s[k] = (ys[k + 1] - ys[k]) / std::max(kEps, xs[k + 1] - xs[k]);
        // Inner tangents average the neighbouring slopes, and the next two lines zero them where a
        // slope is flat or changes sign, to keep the cubic from overshooting.
        float m[4] = {s[0], (s[0] + s[1]) / 2, (s[1] + s[2]) / 2, s[2]};
        if (s[0] * s[1] < 0 || std::fabs(s[0]) < kEps || std::fabs(s[1]) < kEps) m[1] = 0;
        if (s[1] * s[2] < 0 || std::fabs(s[1]) < kEps || std::fabs(s[2]) < kEps) m[2] = 0;
        const int k = x >= xs[2] ? 2 : (x >= xs[1] ? 1 : 0);
        const float hh = std::max(kEps, xs[k + 1] - xs[k]);
        const float t = (x - xs[k]) / hh;
        const float h00 = 2 * t * t * t - 3 * t * t + 1, h10 = t * t * t - 2 * t * t + t;
        const float h01 = -2 * t * t * t + 3 * t * t, h11 = t * t * t - t * t;
        return clampf(h00 * ys[k] + h10 * hh * m[k] + h01 * ys[k + 1] + h11 * hh * m[k + 1], 0, 1);
    }

    static float contrast(float x, float slider)
    {
        x = clampf(x, 0, 1);
        const float n = clampf(std::fabs(slider) / 100.0f, 0, 1);
        const float sgn = slider > 0 ? 1.0f : (slider < 0 ? -1.0f : 0.0f);
        // The slider acts by its square: 50 gives 1 + 0.25 x 0.9 = 1.225, and -100 gives 0.1.
        const float gain = std::max(0.05f, 1.0f + sgn * n * n * 0.9f);
        const float pivot = slider > 0 ? 0.62f : 0.60f;
        return clampf((x - pivot) * gain + pivot, 0, 1);
    }

    static Vec3 saturation(Vec3 c, float slider)
    {
        for (float& v : c)
            v = clampf(v, 0, 1);
        const float mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
        const float d = mx - mn;
        float hue = 0;
        // Grey has no hue. It stays at 0, and the zero saturation below then returns mx in all
        // three channels.
        if (d > 0) {
            if (mx == c[0]) hue = (c[1] - c[2]) / (6 * d + 1e-10f);
            else if (mx == c[1]) hue = 1.0f / 3.0f + (c[2] - c[0]) / (6 * d + 1e-10f);
            else hue = 2.0f / 3.0f + (c[0] - c[1]) / (6 * d + 1e-10f);
            hue = std::fabs(hue < 0 ? hue + 1.0f : hue);
        }
        float sat = d / (mx + 1e-10f);
        float factor = 1.0f + slider / 100.0f * 0.35f;
        if (slider < 0)
            factor = std::max(0.0f, factor);
        sat = clampf(sat * factor, 0, 1);
        const float offs[3] = {0, 4, 2};
        Vec3 out;
        for (int i = 0; i < 3; ++i) {
            float r = clampf(std::fabs(modf6(hue * 6 + offs[i]) - 3) - 1, 0, 1);
            // This smoothing bends the hue ramp (0.25 becomes about 0.156), so the conversion is
            // not an identity even at slider 0. develop() has to skip the step for a zero slider.
            r = r * r * (3 - 2 * r);
            out[i] = mx * mixf(1.0f, r, sat);
        }
        return out;
    }

    Vec3 develop(Vec3 rgb) const
    {
        for (float& v : rgb)
            v = std::max(v, 0.0f);
        // Highlight magenta suppression.
        const float wl = whiteLevel, g = rgb[1];
        if (g > 0.45f * wl) {
            // With wl = 1000 and g = 800 the weight is 1. A red of 1520 is 1.9 times green, so it
            // moves the full 70% towards green, to 1016.
            const float wt = smooth(0.45f * wl, 0.80f * wl, g);
            for (int ch : {0, 2})
                if (rgb[ch] > 1.25f * g)
                    rgb[ch] = mixf(rgb[ch], g, smooth(1.25f, 1.9f, rgb[ch] / g) * wt * 0.70f);
        }
        // Highlight chroma constraint.
        const float iw = 1.0f / white;
        const float mx = std::max({rgb[0], rgb[1], rgb[2]}), mn = std::min({rgb[0], rgb[1], rgb[2]});
        const float magenta = (0.5f * (rgb[0] + rgb[2]) - rgb[1]) * iw;
        const float red = (rgb[0] - std::max(rgb[1], rgb[2])) * iw;
        // A product, so the pixel must be bright, coloured, and either magenta or red at once. A
        // zero in any factor leaves it alone.
        const float weight = smooth(0.40f, 0.80f, mx * iw) * smooth(0.02f, 0.14f, (mx - mn) * iw) *
                             std::max(smooth(0.01f, 0.08f, magenta), smooth(0.02f, 0.10f, red));
        if (weight > 0) {
            const float rb = (rgb[0] + rgb[2]) / 2, n = std::max({rgb[1], rb, mn});
            // Computed in full before rgb is written, so the three channels all use the old
            // values. Green can only rise here.
            const Vec3 target{mixf(rgb[0], n, 0.55f), std::max(rgb[1], mixf(rgb[1], rb, 0.88f)),
                              mixf(rgb[2], n, 0.45f)};
            for (int i = 0; i < 3; ++i)
                rgb[i] = mixf(rgb[i], target[i], std::min(0.90f, weight));
        }
        Vec3 L;
        for (int i = 0; i < 3; ++i)
            L[i] = std::max((rgb[0] * kCcm[3 * i] + rgb[1] * kCcm[3 * i + 1] + rgb[2] * kCcm[3 * i + 2]) /
                                4096.0f, 0.0f) / white;
        // Highlight repair.
        const float peak = std::max({L[0], L[1], L[2]});
        if (peak > 0.45f) {
            Vec3 P{std::max(L[0], 0.0f), std::max(L[1], 0.0f), std::max(L[2], 0.0f)};
            const float mag = std::max((P[0] + P[2]) / 2 - P[1], 0.0f);
            if (mag > 0.025f * peak) {
                const float wt = 0.22f * smooth(0.45f, 0.80f, peak) * smooth(0.025f, 0.13f, mag / peak);
                const float Y = 0.2126f * P[0] + 0.7152f * P[1] + 0.0722f * P[2];
                for (int i = 0; i < 3; ++i)
                    L[i] = mixf(P[i], Y, wt);
            }
        }
        // One unit of exposure doubles the linear value. It comes after the highlight steps, so
        // their thresholds do not move with the slider.
        const float gain = std::exp2(p.exposure);
        const float gm = std::max(0.001f, p.gamma);
        Vec3 x;
        for (int i = 0; i < 3; ++i)
            x[i] = srgb(L[i] * gain, gm);
        if (std::fabs(p.lightness) >= kEps)
            for (float& v : x) v = lightness(v, p.lightness);
        if (std::fabs(p.contrast) >= kEps)
            for (float& v : x) v = contrast(v, p.contrast);
        if (std::fabs(p.saturation) >= kEps)
            x = saturation(x, p.saturation);
        for (float& v : x)
            v = clampf(v, 0, 1);
        return x;
    }
};

// Developed RGB (3 floats per pixel, row r = raw row r) of a w x h raw plane.
inline std::vector<float> developReference(const std::vector<uint16_t>& raw, int w, int h,
                                           const korvane::core::ISPParams& p,
                                           const korvane::core::RawParameterBlock& f, bool amaze)
{
    // The raw plane must hold w x h samples without row padding, since lin() steps by w from row
    // to row.
    Developer dev{raw, w, h, korvane::core::packWhiteBalance(p, f), std::max(1.0f, f.whiteLevel), p,
                  f.whiteLevel, amaze};
    std::vector<float> out(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Vec3 c = dev.develop(dev.demosaic(x, y));
            for (int i = 0; i < 3; ++i)
                out[(static_cast<size_t>(y) * w + x) * 3 + i] = c[i];
        }
    return out;
}

} // namespace korvane::test::ref
