#version 410 core
// Replaces hot and dead samples by the mean of two same-colour neighbours
// along the smoothest of four directions.
uniform usampler2D u_raw_image;
uniform isampler2D u_residual_image;
uniform usampler2D u_horizontal_sum_image;
uniform int u_threshold;
uniform bool u_detect_hot;
uniform bool u_detect_dead;
layout(location = 0) out uint frag_color;

vec2 g_step;

// Nearest sampling at the texel centre reads the texel texelFetch would,
// with less work per fetch on a software rasteriser.
vec2 centreOf(ivec2 q)
{
    return (vec2(q) + 0.5) * g_step;
}

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 size = textureSize(u_raw_image, 0);
    g_step = 1.0 / vec2(size);
    uint raw = texture(u_raw_image, centreOf(p)).r;
    if (p.x < 4 || p.y < 4 || p.x >= size.x - 4 || p.y >= size.y - 4) {
        frag_color = raw;
        return;
    }
    int s = texture(u_residual_image, centreOf(p)).r;
    if (!((s > 0 && u_detect_hot) || (s < 0 && u_detect_dead))) {
        frag_color = raw;
        return;
    }
    uint magnitude = uint(abs(s));
    uint window = 0u;
    for (int dy = -2; dy <= 2; ++dy)
        window += texture(u_horizontal_sum_image, centreOf(p + ivec2(0, dy))).r;
    window -= magnitude;
    if (!(120u * magnitude > uint(u_threshold + 5) * window)) {
        frag_color = raw;
        return;
    }
    const ivec2 dirs[4] = ivec2[4](ivec2(2, 0), ivec2(0, 2), ivec2(2, 2), ivec2(2, -2));
    uint best = 0xffffffffu;
    uint value = raw;
    for (int i = 0; i < 4; ++i) {
        uint a = texture(u_raw_image, centreOf(p - dirs[i])).r;
        uint b = texture(u_raw_image, centreOf(p + dirs[i])).r;
        uint diff = a > b ? a - b : b - a;
        if (diff < best) {
            best = diff;
            value = (a + b + 1u) / 2u;
        }
    }
    frag_color = value;
}
