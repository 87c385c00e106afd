#version 410 core
// Per-frame FPN and Servo correction of a 16-bit raw frame, with one dither
// value per Bayer cell, rounding half to even and white clipping. Channels
// 0..3 are the positions of a 2x2 cell: (even row, even column), (even, odd),
// (odd, even), (odd, odd).
uniform usampler2D u_raw_image;
uniform sampler2D u_correction_rows;   // per column pair: red = green row, green = red/blue row
uniform sampler2D u_fpn_coefficients;  // rows c0 (0..7), c1 (8..15), c2 (16..23)
uniform sampler2D u_dither;            // one value per Bayer cell
uniform vec4 u_fpn_mu;
uniform bool u_fpn_enabled;
uniform float u_white_level;
uniform float u_saturation_protect;
uniform bool u_servo_enabled;
uniform ivec4 u_first_corrected_channel_row;
in vec2 v_texcoord;
layout(location = 0) out uint frag_color;

float roundHalfEven(float w)
{
    float f = floor(w);
    float fraction = w - f;
    if (fraction < 0.5)
        return f;
    if (fraction > 0.5)
        return f + 1.0;
    return mod(f, 2.0) == 0.0 ? f : f + 1.0;
}

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 size = textureSize(u_raw_image, 0);
    uint raw = texelFetch(u_raw_image, p, 0).r;
    float v = float(raw);

    int c = (p.y % 2) * 2 + (p.x % 2);
    int r = p.y / 2;
    int quarter = size.y / 4;
    int field = r < quarter ? 0 : 1;

    if (u_fpn_enabled) {
        int k = field * 4 + c;
        float c0 = texelFetch(u_fpn_coefficients, ivec2(p.x, k), 0).r;
        float c1 = texelFetch(u_fpn_coefficients, ivec2(p.x, 8 + k), 0).r;
        float c2 = texelFetch(u_fpn_coefficients, ivec2(p.x, 16 + k), 0).r;
        float mu = u_fpn_mu[c];
        float t = v - mu - c0;
        v = c2 * t * t + (c1 + 1.0) * t + mu;
    }
    bool white = float(raw) >= u_white_level;
    if (white)
        v = u_white_level;

    int first = u_first_corrected_channel_row[c];
    bool servo = u_servo_enabled
        && ((c == 2 && r == u_first_corrected_channel_row[2])
            || (c == 3 && r == u_first_corrected_channel_row[3])
            || (r >= quarter && r >= first));
    if (servo && v < u_saturation_protect) {
        vec2 rows = texelFetch(u_correction_rows, ivec2(p.x / 2, 0), 0).rg;
        float rowValue = (c == 0 || c == 3) ? rows.r : rows.g;
        float sign = c < 2 ? 1.0 : -1.0;
        v = clamp(v - sign * rowValue, 0.0, u_white_level);
    }
    if (white) {
        frag_color = uint(u_white_level);
        return;
    }
    float d = texelFetch(u_dither, ivec2(p.x / 2, p.y / 2), 0).r;
    float w = roundHalfEven(v + d);
    frag_color = uint(clamp(w, 0.0, u_white_level));
}
