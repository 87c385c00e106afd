/*
 * Renders a raw Bayer frame into a float texture that holds one 2x2 cell per texel. initialize()
 * builds the program, the quad, the texture and the framebuffer for one frame size, and pack()
 * then draws the quad once per frame. A program_ of 0 marks the object as unusable, and pack()
 * answers it with 0. All the calls need the owning GL context to be current.
 */
#include "core/isp/BayerCellPackingGL.h"

#include "common/Logging.h"
#include "core/gl/FullScreenQuad.h"
#include "core/gl/GLFunctions.h"
#include "core/gl/GLShader.h"

#include <string>

namespace korvane::core {

namespace {

constexpr int kLogLimit = 1024;

// Cells across a frame dimension of n samples, with the ring around it.
int cellColumns(int n)
{
    // Rounds up to whole cells and adds one ring cell on each side: 4 samples give 2 + 2 = 4
    // cells, 5 samples give 3 + 2 = 5.
    return (n + 1) / 2 + 2;
}

// One fragment per cell; the viewport is the cell texture. Cell (i, j)
// takes columns 2i - 2, 2i - 1 and rows 2j - 2, 2j - 1, clamped into the
// frame; a clamped sample keeps the level and gain of where it lies.
const char* const kPackingText = R"(#version 410 core
uniform usampler2D u_raw_image;
uniform vec4 u_black_level;
uniform vec4 u_wb_gains;
out vec4 cell;
vec2 g_step;
// Nearest sampling at the texel centre reads the texel texelFetch would,
// with less work per fetch on a software rasteriser.
float linearAt(ivec2 p)
{
    bool oddX = (p.x & 1) != 0;
    bool oddY = (p.y & 1) != 0;
    float black = oddY ? (oddX ? u_black_level.w : u_black_level.z) : (oddX ? u_black_level.y : u_black_level.x);
    float gain = oddY ? (oddX ? u_wb_gains.w : u_wb_gains.z) : (oddX ? u_wb_gains.y : u_wb_gains.x);
    float raw = float(texture(u_raw_image, (vec2(p) + 0.5) * g_step).r);
    return max(raw - black, 0.0) * gain;
}
void main()
{
    ivec2 size = textureSize(u_raw_image, 0);
    ivec2 last = size - ivec2(1);
    g_step = 1.0 / vec2(size);
    ivec2 p = clamp(2 * ivec2(gl_FragCoord.xy) - ivec2(2), ivec2(0), last);
    ivec2 q = clamp(2 * ivec2(gl_FragCoord.xy) - ivec2(1), ivec2(0), last);
    cell = vec4(linearAt(p), linearAt(ivec2(q.x, p.y)), linearAt(ivec2(p.x, q.y)), linearAt(q));
}
)";

} // namespace

BayerCellPackingGL::~BayerCellPackingGL()
{
    release();
}

void BayerCellPackingGL::release()
{
    // The entry is tested as well as the name, because the destructor may run when the table holds
    // no address.
    if (program_ && gl::glDeleteProgram)
        gl::glDeleteProgram(program_);
    program_ = 0;
    releaseVertexObjects(vertexArray_, vertexBuffer_);
    if (framebuffer_ && gl::glDeleteFramebuffers)
        gl::glDeleteFramebuffers(1, &framebuffer_);
    framebuffer_ = 0;
    if (cellTexture_ && gl::glDeleteTextures)
        gl::glDeleteTextures(1, &cellTexture_);
    cellTexture_ = 0;
}

bool BayerCellPackingGL::initialize(int width, int height)
{
    // Starting from nothing allows a second call with a new size, and leaves program_ at 0 if that
    // size is rejected.
    release();
    width_ = width;
    height_ = height;
    if (width <= 0 || height <= 0)
        return false;
    std::string infoLog;
    const GLuint vs = compileGLShader(GL_VERTEX_SHADER, fullScreenQuadVertexText(), kLogLimit, infoLog);
    // Skipped when the vertex shader failed, so infoLog still holds the vertex log for the
    // warning.
    const GLuint fs = vs ? compileGLShader(GL_FRAGMENT_SHADER, kPackingText, kLogLimit, infoLog) : 0;
    if (fs == 0) {
        if (vs)
            gl::glDeleteShader(vs);
        LogStream(LogLevel::Warn) << "[ISP] Bayer cell packing shader failed:" << infoLog;
        return false;
    }
    program_ = linkGLProgram(vs, fs, kLogLimit, infoLog);
    if (program_ == 0) {
        LogStream(LogLevel::Warn) << "[ISP] Bayer cell packing program failed to link:" << infoLog;
        return false;
    }
    gl::glUseProgram(program_);
    // glUniform1i writes to the program in use, hence the glUseProgram pair. Unit 0 is where
    // pack() binds the raw texture.
    gl::glUniform1i(gl::glGetUniformLocation(program_, "u_raw_image"), 0);
    gl::glUseProgram(0);
    blackLevelLocation_ = gl::glGetUniformLocation(program_, "u_black_level");
    gainsLocation_ = gl::glGetUniformLocation(program_, "u_wb_gains");

    gl::glGenVertexArrays(1, &vertexArray_);
    gl::glGenBuffers(1, &vertexBuffer_);
    uploadFullScreenQuad(vertexArray_, vertexBuffer_);

    gl::glGenTextures(1, &cellTexture_);
    gl::glBindTexture(GL_TEXTURE_2D, cellTexture_);
    // The default minifying filter expects mipmaps, without which this single-level texture would
    // be incomplete.
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, cellColumns(width), cellColumns(height), 0, GL_RGBA, GL_FLOAT,
                     nullptr);
    gl::glBindTexture(GL_TEXTURE_2D, 0);

    gl::glGenFramebuffers(1, &framebuffer_);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl::glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, cellTexture_, 0);
    // On failure release() also drops the program, so pack() cannot draw into an unusable target.
    const bool complete = gl::glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        LogStream(LogLevel::Warn) << "[ISP] Bayer cell texture is not a complete render target";
        release();
        return false;
    }
    return true;
}

unsigned BayerCellPackingGL::pack(unsigned rawTexture, const float blackLevels[4], const float gains[4])
{
    if (program_ == 0)
        return 0;
    gl::glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    // One fragment per cell: column 0 computes 2*0 - 2 = -2 and -1, both clamped to 0 for the
    // ring, and column 1 reads samples 0 and 1. The viewport, program and unit 0 binding are not
    // restored afterwards.
    gl::glViewport(0, 0, cellColumns(width_), cellColumns(height_));
    gl::glUseProgram(program_);
    gl::glUniform4fv(blackLevelLocation_, 1, blackLevels);
    gl::glUniform4fv(gainsLocation_, 1, gains);
    gl::glActiveTexture(GL_TEXTURE0);
    // The shader reads this integer texture through texture(), so its filters must be nearest;
    // with linear ones it would be incomplete.
    gl::glBindTexture(GL_TEXTURE_2D, rawTexture);
    gl::glBindVertexArray(vertexArray_);
    gl::glDrawArrays(GL_TRIANGLES, 0, 6);
    gl::glBindVertexArray(0);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return cellTexture_;
}

} // namespace korvane::core
