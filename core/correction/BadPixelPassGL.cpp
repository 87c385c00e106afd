/*
 * Corrects a raw integer texture in three full-screen draws: the first turns it into a residual
 * texture, the second turns that into a horizontal sum texture, and the last reads all three to
 * fill the output texture. apply() runs the draws and calls initialize(), which builds programs,
 * textures and framebuffers for one frame size and keeps them until the size or a shader source
 * changes. Both source setters must therefore have supplied their text before apply() can correct
 * anything. Building, drawing and releasing need the GL context current, and releasing also
 * happens in the setters and the destructor.
 */
#include "core/correction/BadPixelPassGL.h"

#include "common/Logging.h"
#include "core/gl/FullScreenQuad.h"
#include "core/gl/GLFunctions.h"
#include "core/gl/GLShader.h"

#include <algorithm>

namespace korvane::core {

namespace {

const GLfloat kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

} // namespace

BadPixelPassGL::~BadPixelPassGL()
{
    releaseGLResources();
}

void BadPixelPassGL::setVertexShaderSource(const std::string& vertexSource)
{
    if (vertexSource == vertexSource_)
        return;
    // Nothing is compiled here. Releasing clears correctProgram_, so the next initialize()
    // rebuilds from the new text, while setting the same text again keeps the built objects.
    vertexSource_ = vertexSource;
    releaseGLResources();
}

void BadPixelPassGL::setShaderSources(const std::string& residual, const std::string& horizontalSum,
                                      const std::string& correct)
{
    if (residual == residualSource_ && horizontalSum == horizontalSumSource_ &&
        correct == correctSource_)
        return;
    residualSource_ = residual;
    horizontalSumSource_ = horizontalSum;
    correctSource_ = correct;
    releaseGLResources();
}

// Zeroes each program, texture and framebuffer name after deleting it, so it can run repeatedly
// and on a half-built set, as the failure paths of initialize() require. The checks on the entry
// points skip the GL call when a function was not loaded.
void BadPixelPassGL::releaseGLResources()
{
    auto deleteProgram = [](unsigned& p) {
        if (p && gl::glDeleteProgram)
            gl::glDeleteProgram(p);
        p = 0;
    };
    auto deleteTexture = [](unsigned& t) {
        if (t && gl::glDeleteTextures)
            gl::glDeleteTextures(1, &t);
        t = 0;
    };
    auto deleteFramebuffer = [](unsigned& f) {
        if (f && gl::glDeleteFramebuffers)
            gl::glDeleteFramebuffers(1, &f);
        f = 0;
    };
    deleteProgram(residualProgram_);
    deleteProgram(horizontalSumProgram_);
    deleteProgram(correctProgram_);
    deleteTexture(residualTexture_);
    deleteTexture(horizontalSumTexture_);
    deleteTexture(outputTexture_);
    deleteFramebuffer(residualFramebuffer_);
    deleteFramebuffer(horizontalSumFramebuffer_);
    deleteFramebuffer(outputFramebuffer_);
    releaseVertexObjects(vertexArray_, vertexBuffer_);
    width_ = 0;
    height_ = 0;
}

// Compiles the common vertex source anew for each program and returns 0 on failure, with the
// reason logged. Empty sources are caught first, so a forgotten setter gives a clear message
// instead of a compiler error.
unsigned BadPixelPassGL::buildProgram(const std::string& fragmentSource)
{
    if (vertexSource_.empty() || fragmentSource.empty()) {
        LogStream(LogLevel::Error) << "BadPixelPassGL: shader sources are missing";
        return 0;
    }
    std::string infoLog;
    const GLuint vs = compileGLShader(GL_VERTEX_SHADER, vertexSource_, 2048, infoLog);
    if (vs == 0) {
        LogStream(LogLevel::Error) << "BadPixelPassGL: shader compile failed: " << infoLog;
        return 0;
    }
    const GLuint fs = compileGLShader(GL_FRAGMENT_SHADER, fragmentSource, 2048, infoLog);
    if (fs == 0) {
        LogStream(LogLevel::Error) << "BadPixelPassGL: shader compile failed: " << infoLog;
        // No program holds the vertex shader yet, so it would leak if it were not deleted here.
        gl::glDeleteShader(vs);
        return 0;
    }
    const GLuint program = linkGLProgram(vs, fs, 2048, infoLog);
    if (program == 0)
        LogStream(LogLevel::Error) << "BadPixelPassGL: program link failed: " << infoLog;
    return program;
}

// Allocates storage without filling it, sized from width_ and height_, which must be set
// beforehand. Nearest filtering is required: integer textures cannot be filtered linearly, and the
// default minifying filter expects mipmaps that are not made here.
bool BadPixelPassGL::createTexture(unsigned& texture, int internalFormat, unsigned format, unsigned type)
{
    gl::glGenTextures(1, &texture);
    gl::glBindTexture(GL_TEXTURE_2D, texture);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl::glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width_, height_, 0, format, type, nullptr);
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    return texture != 0;
}

bool BadPixelPassGL::initialize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return false;
    // These two names stand for the whole set, because a failed build releases everything before
    // returning.
    if (correctProgram_ && outputTexture_ && width == width_ && height == height_)
        return true;

    releaseGLResources();
    residualProgram_ = buildProgram(residualSource_);
    horizontalSumProgram_ = buildProgram(horizontalSumSource_);
    correctProgram_ = buildProgram(correctSource_);
    if (!residualProgram_ || !horizontalSumProgram_ || !correctProgram_) {
        releaseGLResources();
        return false;
    }

    gl::glGenVertexArrays(1, &vertexArray_);
    gl::glGenBuffers(1, &vertexBuffer_);
    uploadFullScreenQuad(vertexArray_, vertexBuffer_);

    // Must follow releaseGLResources(), which zeroes the size, and precede createTexture(), which
    // reads it.
    width_ = width;
    height_ = height;
    // Integer internal formats need the matching _INTEGER pixel format, even though no pixels are
    // uploaded.
    createTexture(residualTexture_, GL_R32I, GL_RED_INTEGER, GL_INT);
    createTexture(horizontalSumTexture_, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT);
    createTexture(outputTexture_, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT);

    // Gives each texture its own framebuffer, so a pass can sample the previous result without it
    // being attached to the current target. Integer formats must also pass the completeness check;
    // a missing check function counts as failure.
    auto attach = [](unsigned& framebuffer, unsigned texture) {
        gl::glGenFramebuffers(1, &framebuffer);
        gl::glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl::glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        const GLenum buffers[1] = {GL_COLOR_ATTACHMENT0};
        gl::glDrawBuffers(1, buffers);
        return gl::glCheckFramebufferStatus &&
               gl::glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    };
    // The chain stops at the first failure, leaving later framebuffer names at 0, which the
    // release below skips.
    const bool complete = attach(outputFramebuffer_, outputTexture_) &&
                          attach(residualFramebuffer_, residualTexture_) &&
                          attach(horizontalSumFramebuffer_, horizontalSumTexture_);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        LogStream(LogLevel::Error) << "BadPixelPassGL: integer framebuffer is incomplete";
        releaseGLResources();
        return false;
    }

    // A uniform that the linked program does not use gives location -1; each later use tests for
    // that.
    residualRawLocation_ = gl::glGetUniformLocation(residualProgram_, "u_raw_image");
    horizontalResidualLocation_ = gl::glGetUniformLocation(horizontalSumProgram_, "u_residual_image");
    correctRawLocation_ = gl::glGetUniformLocation(correctProgram_, "u_raw_image");
    correctResidualLocation_ = gl::glGetUniformLocation(correctProgram_, "u_residual_image");
    correctHorizontalSumLocation_ = gl::glGetUniformLocation(correctProgram_, "u_horizontal_sum_image");
    thresholdLocation_ = gl::glGetUniformLocation(correctProgram_, "u_threshold");
    detectHotLocation_ = gl::glGetUniformLocation(correctProgram_, "u_detect_hot");
    detectDeadLocation_ = gl::glGetUniformLocation(correctProgram_, "u_detect_dead");

    auto setSampler = [](unsigned program, int location, int unit) {
        gl::glUseProgram(program);
        if (location >= 0)
            gl::glUniform1i(location, unit);
    };
    // Uniform values stay with their program, so setting the units once is enough. They must match
    // the bindings in apply(): unit 0 is the input of every pass, while units 1 and 2 carry the
    // residuals and sums of the last one.
    setSampler(residualProgram_, residualRawLocation_, 0);
    setSampler(horizontalSumProgram_, horizontalResidualLocation_, 0);
    setSampler(correctProgram_, correctRawLocation_, 0);
    setSampler(correctProgram_, correctResidualLocation_, 1);
    setSampler(correctProgram_, correctHorizontalSumLocation_, 2);
    for (unsigned program : {residualProgram_, horizontalSumProgram_, correctProgram_}) {
        gl::glUseProgram(program);
        const int transform = gl::glGetUniformLocation(program, "u_transform");
        if (transform >= 0)
            gl::glUniformMatrix4fv(transform, 1, GL_FALSE, kIdentity);
    }
    gl::glUseProgram(0);
    LogStream(LogLevel::Info) << "BadPixelPassGL: using optimized 3-pass pipeline";
    return true;
}

// Returns a texture usable in place of rawTexture: the input itself when there is nothing to do or
// the build fails, else outputTexture_. The latter stays owned by this object, is overwritten by
// the next corrected frame and is deleted when the size changes.
unsigned BadPixelPassGL::apply(unsigned rawTexture, int width, int height,
                               const BadPixelCorrectionParams& settings)
{
    // Tested before initialize(), so a disabled correction creates no GL objects.
    if (!settings.enabled || (!settings.detectHot && !settings.detectDead) || rawTexture == 0)
        return rawTexture;
    if (!initialize(width, height))
        return rawTexture;

    GLint savedFramebuffer = 0, savedProgram = 0, savedVertexArray = 0, savedActive = 0;
    GLint savedViewport[4] = {0, 0, 0, 0};
    gl::glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedFramebuffer);
    gl::glGetIntegerv(GL_CURRENT_PROGRAM, &savedProgram);
    gl::glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &savedVertexArray);
    gl::glGetIntegerv(GL_ACTIVE_TEXTURE, &savedActive);
    gl::glGetIntegerv(GL_VIEWPORT, savedViewport);

    // The viewport has to match the texture size so that the quad covers every texel; a scissor
    // left enabled could leave part of a target undrawn.
    gl::glViewport(0, 0, width, height);
    gl::glDisable(GL_SCISSOR_TEST);
    gl::glDisable(GL_BLEND);
    gl::glDisable(GL_DITHER);
    gl::glBindVertexArray(vertexArray_);

    gl::glBindFramebuffer(GL_DRAW_FRAMEBUFFER, residualFramebuffer_);
    gl::glUseProgram(residualProgram_);
    gl::glActiveTexture(GL_TEXTURE0);
    gl::glBindTexture(GL_TEXTURE_2D, rawTexture);
    gl::glDrawArrays(GL_TRIANGLES, 0, 6);

    // Texture unit 0 is still active, so this binding replaces the raw texture with the first
    // pass's result.
    gl::glBindFramebuffer(GL_DRAW_FRAMEBUFFER, horizontalSumFramebuffer_);
    gl::glUseProgram(horizontalSumProgram_);
    gl::glBindTexture(GL_TEXTURE_2D, residualTexture_);
    gl::glDrawArrays(GL_TRIANGLES, 0, 6);

    gl::glBindFramebuffer(GL_DRAW_FRAMEBUFFER, outputFramebuffer_);
    gl::glUseProgram(correctProgram_);
    // Set on each call, as settings may change without a rebuild, and after glUseProgram, as
    // glUniform acts on the current program. A threshold of 5 is sent as 20, and 500 as 200.
    if (thresholdLocation_ >= 0)
        gl::glUniform1i(thresholdLocation_, clampedBadPixelThreshold(settings.threshold));
    if (detectHotLocation_ >= 0)
        gl::glUniform1i(detectHotLocation_, settings.detectHot ? 1 : 0);
    if (detectDeadLocation_ >= 0)
        gl::glUniform1i(detectDeadLocation_, settings.detectDead ? 1 : 0);
    gl::glActiveTexture(GL_TEXTURE0);
    gl::glBindTexture(GL_TEXTURE_2D, rawTexture);
    gl::glActiveTexture(GL_TEXTURE1);
    gl::glBindTexture(GL_TEXTURE_2D, residualTexture_);
    gl::glActiveTexture(GL_TEXTURE2);
    gl::glBindTexture(GL_TEXTURE_2D, horizontalSumTexture_);
    gl::glDrawArrays(GL_TRIANGLES, 0, 6);

    // Unbinds the inputs so that later draws do not sample them by accident. The loop changes the
    // active unit, so the saved one is restored after it.
    for (GLenum unit : {GL_TEXTURE2, GL_TEXTURE1, GL_TEXTURE0}) {
        gl::glActiveTexture(unit);
        gl::glBindTexture(GL_TEXTURE_2D, 0);
    }
    gl::glActiveTexture(static_cast<GLenum>(savedActive));
    gl::glBindVertexArray(static_cast<GLuint>(savedVertexArray));
    gl::glUseProgram(static_cast<GLuint>(savedProgram));
    gl::glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedFramebuffer));
    gl::glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    return outputTexture_;
}

} // namespace korvane::core
