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
    uint sum = 0u;
    for (int dx = -2; dx <= 2; ++dx)
        sum += uint(abs(texelFetch(u_residual_image, p + ivec2(dx, 0), 0).r));
    frag_sum = sum;
}
