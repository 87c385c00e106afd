/*
 * Draws one input texture as a scaled quad into a half-float target texture that the object owns,
 * leaving black where the quad does not reach. resize has to come first, because it sets the size
 * used for the viewport and the quad scale and attaches the texture to the framebuffer. The
 * program and vertex objects do not depend on that size, so the first render builds them and later
 * ones reuse them. A render that cannot draw returns 0, and RawISPProcessorGL::transformStage then
 * passes on the unscaled image.
 */
#include "core/isp/OutputTransformGL.h"

#include "common/Logging.h"
#include "core/gl/FullScreenQuad.h"
#include "core/gl/GLFunctions.h"
#include "core/gl/GLShader.h"
#include "core/isp/RawISPProcessorGL.h"

namespace korvane::core {

namespace {

const char* const kFragmentText = R"(#version 410 core
in vec2 vTexCoord;
uniform sampler2D u_input_rgb;
out vec4 fragColor;
void main()
{
    fragColor = texture(u_input_rgb, vTexCoord);
}
)";

} // namespace

// Each delete function is tested along with its object id, so destruction does nothing in GL when
// the functions were never loaded.
OutputTransformGL::~OutputTransformGL()
{
    if (texture_ && gl::glDeleteTextures)
        gl::glDeleteTextures(1, &texture_);
    if (framebuffer_ && gl::glDeleteFramebuffers)
        gl::glDeleteFramebuffers(1, &framebuffer_);
    if (program_ && gl::glDeleteProgram)
        gl::glDeleteProgram(program_);
    releaseVertexObjects(vertexArray_, vertexBuffer_);
}

void OutputTransformGL::resize(int w, int h)
{
    width_ = w;
    height_ = h;
    // The texture id is generated once and only its storage is specified again, so a later resize
    // keeps the id that texture() returned before.
    if (texture_ == 0)
        gl::glGenTextures(1, &texture_);
    gl::glBindTexture(GL_TEXTURE_2D, texture_);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    if (framebuffer_ == 0)
        gl::glGenFramebuffers(1, &framebuffer_);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl::glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    if (gl::glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        LogStream(LogLevel::Error) << "Transform Framebuffer is incomplete!";
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool OutputTransformGL::buildProgram()
{
    // All three ids are tested, so a failed compile or link is tried again on the next render.
    if (program_ && vertexArray_ && vertexBuffer_)
        return true;
    std::string infoLog;
    const GLuint vs = compileGLShader(GL_VERTEX_SHADER, fullScreenQuadVertexText(), 512, infoLog);
    if (vs == 0) {
        LogStream(LogLevel::Error) << "RawISPProcessorGL: transform shader compile error: " << infoLog;
        return false;
    }
    const GLuint fs = compileGLShader(GL_FRAGMENT_SHADER, kFragmentText, 512, infoLog);
    if (fs == 0) {
        LogStream(LogLevel::Error) << "RawISPProcessorGL: transform shader compile error: " << infoLog;
        gl::glDeleteShader(vs);
        return false;
    }
    program_ = linkGLProgram(vs, fs, 512, infoLog);
    if (program_ == 0) {
        LogStream(LogLevel::Error) << "RawISPProcessorGL: transform program link error: " << infoLog;
        return false;
    }
    inputLocation_ = gl::glGetUniformLocation(program_, "u_input_rgb");
    gl::glGenVertexArrays(1, &vertexArray_);
    gl::glGenBuffers(1, &vertexBuffer_);
    gl::glBindVertexArray(vertexArray_);
    gl::glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    // Four vertices of four floats: position in bytes 0 to 7 and texture coordinate in bytes 8 to
    // 15, hence the stride of 16 and the second offset of 8. The contents come with each render.
    gl::glBufferData(GL_ARRAY_BUFFER, 16 * sizeof(float), nullptr, GL_STREAM_DRAW);
    gl::glEnableVertexAttribArray(0);
    gl::glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(0));
    gl::glEnableVertexAttribArray(1);
    gl::glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
    gl::glBindVertexArray(0);
    gl::glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}

unsigned OutputTransformGL::render(unsigned input, double sourceAspect, int fitMode)
{
    if (!buildProgram() || texture_ == 0)
        return 0;
    float sx = 1.0f, sy = 1.0f;
    outputGeometryScale(sourceAspect, width_, height_, fitMode, sx, sy);

    gl::glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl::glViewport(0, 0, width_, height_);
    // The clear paints the bars: a fitted quad covers only part of the target, which still holds
    // the previous frame.
    gl::glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl::glClear(GL_COLOR_BUFFER_BIT);
    gl::glUseProgram(program_);
    if (inputLocation_ >= 0)
        gl::glUniform1i(inputLocation_, 0);
    gl::glActiveTexture(GL_TEXTURE0);
    gl::glBindTexture(GL_TEXTURE_2D, input);
    // Each vertex is x, y, u, v. v grows with y, which keeps the row order. With sx = 0.75 on a
    // 1920 pixel wide target the quad spans pixels 240 to 1680; a scale above 1 puts the edges
    // outside clip space, where they are cut off.
    const float quad[16] = {-sx, sy, 0, 1, -sx, -sy, 0, 0, sx, sy, 1, 1, sx, -sy, 1, 0};
    gl::glBindVertexArray(vertexArray_);
    gl::glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    gl::glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STREAM_DRAW);
    gl::glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl::glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl::glUseProgram(0);
    gl::glBindVertexArray(0);
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return texture_;
}

} // namespace korvane::core
