#include "core/isp/YuvPackingPassGL.h"

#include "common/Logging.h"
#include "core/gl/FullScreenQuad.h"
#include "core/gl/GLFunctions.h"
#include "core/isp/YuvPackingShaders.h"

#include <string>

namespace korvane::core {

namespace {

constexpr int kYuvLogLimit = 512;

const char* const kYuvUniformNames[7] = {"u_input_rgb",    "u_luma_off",  "u_luma_scale", "u_chroma_off",
                                      "u_chroma_scale", "u_out_scale", "u_word_scale"};

GLuint compileShader(GLenum type, const std::string& text)
{
    const GLuint shader = gl::glCreateShader(type);
    const char* source = text.c_str();
    gl::glShaderSource(shader, 1, &source, nullptr);
    gl::glCompileShader(shader);
    GLint ok = GL_FALSE;
    gl::glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[kYuvLogLimit] = {};
        GLsizei length = 0;
        gl::glGetShaderInfoLog(shader, kYuvLogLimit, &length, log);
        LogStream(LogLevel::Error) << "YUV Shader Compile Error: " << std::string(log, length > 0 ? length : 0);
    }
    return shader; // attached even when it failed; the link then fails
}

} // namespace

YuvPackingPassGL::~YuvPackingPassGL()
{
    if (program_ && gl::glDeleteProgram)
        gl::glDeleteProgram(program_);
    releaseVertexObjects(vertexArray_, vertexBuffer_);
}

bool YuvPackingPassGL::initialize(int width, int height, int layout)
{
    width_ = width;
    height_ = height;
    layout_ = layout;
    bitDepth_ = layout >= 2 && layout <= 5 ? 10 : 8;
    msbAligned_ = false;
    if (!buildProgram())
        return false;
    if (vertexArray_ == 0) {
        static const float kQuad[16] = {-1.0f, 1.0f, 0.0f, 1.0f, -1.0f, -1.0f, 0.0f, 0.0f,
                                        1.0f,  1.0f, 1.0f, 1.0f, 1.0f,  -1.0f, 1.0f, 0.0f};
        gl::glGenVertexArrays(1, &vertexArray_);
        gl::glGenBuffers(1, &vertexBuffer_);
        gl::glBindVertexArray(vertexArray_);
        gl::glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        gl::glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
        gl::glEnableVertexAttribArray(0);
        gl::glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
        gl::glEnableVertexAttribArray(1);
        gl::glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
        gl::glBindVertexArray(0);
        gl::glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    uploadCoefficients();
    return true;
}

bool YuvPackingPassGL::buildProgram()
{
    if (program_) {
        gl::glDeleteProgram(program_);
        program_ = 0;
    }
    locations_.fill(-1);
    const GLuint vs = compileShader(GL_VERTEX_SHADER, yuvPackingVertexText());
    const GLuint fs = compileShader(GL_FRAGMENT_SHADER, yuvPackingFragmentText(layout_));
    const GLuint program = gl::glCreateProgram();
    gl::glAttachShader(program, vs);
    gl::glAttachShader(program, fs);
    gl::glLinkProgram(program);
    gl::glDeleteShader(vs);
    gl::glDeleteShader(fs);
    GLint linked = GL_FALSE;
    gl::glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        char log[kYuvLogLimit] = {};
        GLsizei length = 0;
        gl::glGetProgramInfoLog(program, kYuvLogLimit, &length, log);
        LogStream(LogLevel::Error) << "YUV Program Link Error: " << std::string(log, length > 0 ? length : 0);
        gl::glDeleteProgram(program);
        return false;
    }
    program_ = program;
    for (int i = 0; i < 7; ++i)
        locations_[i] = gl::glGetUniformLocation(program_, kYuvUniformNames[i]);
    return true;
}

void YuvPackingPassGL::setConversion(int bitDepth, bool msbAligned)
{
    if (bitDepth == bitDepth_ && msbAligned == msbAligned_)
        return;
    bitDepth_ = bitDepth;
    msbAligned_ = msbAligned;
    uploadCoefficients();
}

void YuvPackingPassGL::uploadCoefficients()
{
    if (!program_)
        return;
    const double m = static_cast<double>((1 << bitDepth_) - 1);
    const double s = static_cast<double>(1 << (bitDepth_ > 8 ? bitDepth_ - 8 : 0));
    lumaOffset_ = static_cast<float>(16.0 * s / m);
    lumaScale_ = static_cast<float>(219.0 * s / m);
    chromaOffset_ = static_cast<float>(128.0 * s / m);
    chromaScale_ = static_cast<float>(112.0 * s / m);
    if (layout_ >= 2 && layout_ <= 5) {
        outScale_ = static_cast<float>(m);
        wordScale_ = msbAligned_ ? 64.0f : 1.0f;
    } else {
        outScale_ = 1.0f;
        wordScale_ = 1.0f;
    }
    gl::glUseProgram(program_);
    gl::glUniform1f(locations_[1], lumaOffset_);
    gl::glUniform1f(locations_[2], lumaScale_);
    gl::glUniform1f(locations_[3], chromaOffset_);
    gl::glUniform1f(locations_[4], chromaScale_);
    gl::glUniform1f(locations_[5], outScale_);
    gl::glUniform1f(locations_[6], wordScale_);
    gl::glUseProgram(0);
}

void YuvPackingPassGL::render(unsigned inputTexture)
{
    if (!program_)
        return;
    gl::glUseProgram(program_);
    gl::glUniform1i(locations_[0], 0);
    gl::glActiveTexture(GL_TEXTURE0);
    gl::glBindTexture(GL_TEXTURE_2D, inputTexture);
    gl::glBindVertexArray(vertexArray_);
    gl::glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl::glBindVertexArray(0);
    gl::glUseProgram(0);
}

} // namespace korvane::core
