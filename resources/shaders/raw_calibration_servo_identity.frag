#version 410 core
// Copy stage of the calibration pass: every raw sample unchanged.
uniform usampler2D u_raw_image;
in vec2 v_texcoord;
layout(location = 0) out uint frag_color;

void main()
{
    frag_color = texelFetch(u_raw_image, ivec2(gl_FragCoord.xy), 0).r;
}
