#version 410 core
// The preview image, optionally as false colour: exposure bands of the
// Rec.709 signal over a grey rendering of the picture.
in vec2 v_texcoord;
uniform sampler2D u_texture;
uniform int u_false_color;
uniform float u_gamma = 2.2;
out vec4 fragColor;

// Display value to the Rec.709 signal used for the bands.
float referenceValue(float v)
{
    v = clamp(v, 0.0, 1.0);
    float linear;
    if (abs(u_gamma - 2.2) < 0.2)
        linear = v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
    else
        linear = pow(v, u_gamma);
    linear = clamp(linear, 0.0, 1.0);
    return linear < 0.018 ? 4.5 * linear : 1.099 * pow(linear, 0.45) - 0.099;
}

vec3 falseColour(vec3 c)
{
    vec3 ref = vec3(referenceValue(c.r), referenceValue(c.g), referenceValue(c.b));
    float y = clamp(dot(ref, vec3(0.2126, 0.7152, 0.0722)), 0.0, 1.0);
    float peak = clamp(max(ref.r, max(ref.g, ref.b)), 0.0, 1.0);
    if (peak >= 0.99)
        return vec3(1.0, 0.0, 0.0);                     // channel clipping
    if (peak >= 0.97)
        return vec3(1.0, 1.0, 0.0);                     // near clipping
    if (y < 0.025)
        return vec3(179.0 / 255.0, 0.0, 1.0);           // noise floor
    if (y < 0.04)
        return vec3(0.0, 0.0, 1.0);                     // shadow detail
    if (y >= 0.38 && y < 0.42)
        return vec3(0.0, 1.0, 0.0);                     // 18 % grey
    if (y >= 0.52 && y < 0.56)
        return vec3(1.0, 179.0 / 255.0, 179.0 / 255.0); // one stop over grey
    return vec3(clamp(dot(c, vec3(0.2126, 0.7152, 0.0722)), 0.0, 1.0));
}

void main()
{
    vec4 texel = texture(u_texture, v_texcoord);
    fragColor = u_false_color == 1 ? vec4(falseColour(texel.rgb), texel.a) : texel;
}
