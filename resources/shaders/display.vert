#version 410 core
// Full-screen quad: position and texture coordinate, transformed by u_transform.
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_texcoord;
uniform mat4 u_transform;
out vec2 v_texcoord;

void main()
{
    v_texcoord = a_texcoord;
    gl_Position = u_transform * vec4(a_position, 0.0, 1.0);
}
