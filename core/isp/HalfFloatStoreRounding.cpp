/*
 * Draws one known value into a 1x1 GL_RGBA16F texture and reads it back as floats; which of the
 * two neighbouring halves comes back gives the rounding. The value lies strictly between 1 and the
 * next half, so the two roundings give different results. A shader, program or framebuffer that
 * cannot be made ends in Unknown, as does a read-back equal to neither half.
 */
#include "core/isp/HalfFloatStoreRounding.h"

#include "core/gl/FullScreenQuad.h"
#include "core/gl/GLFunctions.h"
#include "core/gl/GLShader.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace korvane::core {

namespace {

// All four channels carry the same value, so the caller need only look at red.
const char* const kProbeFragmentText = R"(#version 410 core
uniform float u_value;
out vec4 fragColor;
void main()
{
    fragColor = vec4(u_value);
}
)";

} // namespace

HalfFloatStoreRounding probeHalfFloatStoreRounding()
{
    // 1 + 0.75 of a half's step at 1: nearest gives 1 + 2^-10, a cut 1.
    const uint32_t bits = 0x3F801800u;
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);

    std::string log;
    const GLuint vs = compileGLShader(GL_VERTEX_SHADER, fullScreenQuadVertexText(), 256, log);
    // Without a vertex shader the fragment shader is not compiled, so the one test of fs below
    // covers both failures.
    const GLuint fs = vs ? compileGLShader(GL_FRAGMENT_SHADER, kProbeFragmentText, 256, log) : 0;
    if (fs == 0) {
        if (vs)
            gl::glDeleteShader(vs);
        return HalfFloatStoreRounding::Unknown;
    }
    const GLuint program = linkGLProgram(vs, fs, 256, log);
    if (program == 0)
        return HalfFloatStoreRounding::Unknown;

    GLuint texture = 0, framebuffer = 0, vertexArray = 0, vertexBuffer = 0;
    gl::glGenTextures(1, &texture);
    gl::glBindTexture(GL_TEXTURE_2D, texture);
    gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, 1, 1, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    gl::glGenFramebuffers(1, &framebuffer);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl::glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const GLenum buffers[1] = {GL_COLOR_ATTACHMENT0};
    gl::glDrawBuffers(1, buffers);
    HalfFloatStoreRounding result = HalfFloatStoreRounding::Unknown;
    if (gl::glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        gl::glGenVertexArrays(1, &vertexArray);
        gl::glGenBuffers(1, &vertexBuffer);
        uploadFullScreenQuad(vertexArray, vertexBuffer);
        gl::glBindVertexArray(vertexArray);
        gl::glViewport(0, 0, 1, 1);
        // A leftover scissor box could discard the single pixel, and blending would mix the value
        // with the texture's undefined contents.
        gl::glDisable(GL_SCISSOR_TEST);
        gl::glDisable(GL_BLEND);
        gl::glUseProgram(program);
        gl::glUniform1f(gl::glGetUniformLocation(program, "u_value"), value);
        gl::glDrawArrays(GL_TRIANGLES, 0, 6);
        float stored[4] = {};
        // With a pixel-pack buffer bound, glReadPixels would take the address of stored as an
        // offset into that buffer.
        gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
        gl::glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, stored);
        // Exact comparison works because 1 and 1.0009765625 are both representable as a half and
        // as a float.
        if (stored[0] == 1.0f + 1.0f / 1024.0f)
            result = HalfFloatStoreRounding::Nearest;
        else if (stored[0] == 1.0f)
            result = HalfFloatStoreRounding::TowardsZero;
        gl::glUseProgram(0);
        gl::glBindVertexArray(0);
        releaseVertexObjects(vertexArray, vertexBuffer);
    }
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl::glDeleteFramebuffers(1, &framebuffer);
    gl::glDeleteTextures(1, &texture);
    gl::glDeleteProgram(program);
    return result;
}

} // namespace korvane::core
