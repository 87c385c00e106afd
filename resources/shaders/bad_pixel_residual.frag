#version 410 core
// Signed distance of each sample from the median of its 3x3 same-colour
// neighbourhood (samples two apart). The two outer rows and columns are 0.
uniform usampler2D u_raw_image;
layout(location = 0) out int frag_residual;

void cswap(inout int a, inout int b)
{
    int lo = min(a, b);
    b = max(a, b);
    a = lo;
}

// Nearest sampling at the texel centre reads the texel texelFetch would,
// with less work per fetch on a software rasteriser.
int rawAt(ivec2 q, vec2 step)
{
    return int(texture(u_raw_image, (vec2(q) + 0.5) * step).r);
}

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 size = textureSize(u_raw_image, 0);
    vec2 step = 1.0 / vec2(size);
    if (p.x < 2 || p.y < 2 || p.x >= size.x - 2 || p.y >= size.y - 2) {
        frag_residual = 0;
        return;
    }
    int v[9];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            v[j * 3 + i] = rawAt(p + ivec2(2 * i - 2, 2 * j - 2), step);
    int centre = v[4];
    cswap(v[0], v[1]); cswap(v[3], v[4]); cswap(v[6], v[7]);
    cswap(v[1], v[2]); cswap(v[4], v[5]); cswap(v[7], v[8]);
    cswap(v[0], v[1]); cswap(v[3], v[4]); cswap(v[6], v[7]);
    cswap(v[0], v[3]); cswap(v[3], v[6]); cswap(v[0], v[3]);
    cswap(v[1], v[4]); cswap(v[4], v[7]); cswap(v[1], v[4]);
    cswap(v[2], v[5]); cswap(v[5], v[8]); cswap(v[2], v[5]);
    cswap(v[1], v[3]); cswap(v[5], v[7]); cswap(v[2], v[6]);
    cswap(v[4], v[6]); cswap(v[2], v[4]); cswap(v[2], v[3]);
    cswap(v[5], v[6]); cswap(v[3], v[4]); cswap(v[4], v[5]);
    frag_residual = centre - v[4];
}
