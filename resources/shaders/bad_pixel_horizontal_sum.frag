#version 410 core
// Sum of the residual magnitudes over five neighbouring columns of a row.
uniform isampler2D u_residual_image;
layout(location = 0) out uint frag_sum;

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 size = textureSize(u_residual_image, 0);
    if (p.x < 2 || p.x >= size.x - 2) {
        frag_sum = 0u; // never used by the correction pass
        return;
    }
    // Nearest sampling at texel centres reads the texels texelFetch would,
    // with less work per fetch on a software rasteriser.
    vec2 step = 1.0 / vec2(size);
    vec2 at = (vec2(p) + 0.5) * step;
    uint sum = 0u;
    for (int dx = -2; dx <= 2; ++dx)
        sum += uint(abs(texture(u_residual_image, vec2(at.x + float(dx) * step.x, at.y)).r));
    frag_sum = sum;
}
