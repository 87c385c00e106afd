/*
 * Draws a raw texture into a 16-bit integer texture of the same size, using shader sources
 * supplied by the caller. Each apply() checks the correction, saves the GL state, builds or reuses
 * the resources, uploads what the draw needs and restores the state; on refusal or failure it
 * returns the raw texture instead. Shader sources must be set before the first draw can succeed,
 * and a current GL context is needed throughout. validateReadback() fetches the samples of the
 * last successful draw for checking.
 */
#include "core/correction/RawCalibrationServoPassGL.h"

#include "common/Logging.h"
#include "core/correction/ServoDither.h"
#include "core/correction/ServoFrameCorrection.h"
#include "core/gl/FullScreenQuad.h"
#include "core/gl/GLFunctions.h"
#include "core/gl/GLShader.h"

#include <vector>

namespace korvane::core {

namespace {

constexpr int kServoLogLimit = 2048;

const GLfloat kServoIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The order must match enum Location, whose values index both this list and locations_.
const char* const kServoUniformNames[10] = {
    "u_raw_image",   "u_correction_rows", "u_fpn_coefficients",   "u_fpn_mu",
    "u_fpn_enabled", "u_dither",          "u_white_level",        "u_saturation_protect",
    "u_servo_enabled", "u_first_corrected_channel_row",
};
enum Location { RawImage, CorrectionRows, FpnCoefficients, FpnMu, FpnEnabled, Dither, WhiteLevel,
                SaturationProtect, ServoEnabled, FirstCorrectedRow };

// Creates the texture on the currently active unit and leaves that unit with no 2D texture bound,
// so the caller's binding must be saved beforehand. Null data only reserves storage.
unsigned makeTexture(GLint internalFormat, int w, int h, GLenum format, GLenum type, const void* data)
{
    unsigned texture = 0;
    gl::glGenTextures(1, &texture);
    gl::glBindTexture(GL_TEXTURE_2D, texture);
    // Integer textures cannot be filtered linearly, and the default minifying filter would expect
    // mipmaps that are not created here.
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl::glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl::glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, w, h, 0, format, type, data);
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// GL state the pass changes, saved before and restored after a draw.
struct SavedState {
    GLboolean scissor = GL_FALSE, blend = GL_FALSE, dither = GL_FALSE;
    GLint drawFramebuffer = 0, readFramebuffer = 0, program = 0, vertexArray = 0, arrayBuffer = 0;
    GLint activeTexture = GL_TEXTURE0;
    GLint viewport[4] = {0, 0, 0, 0};
    GLint activeBinding = 0;
    GLint unitBindings[4] = {0, 0, 0, 0};

    static GLboolean enabled(GLenum cap)
    {
        GLint value = 0;
        gl::glGetIntegerv(cap, &value);
        return value ? GL_TRUE : GL_FALSE;
    }

    void save()
    {
        scissor = enabled(GL_SCISSOR_TEST);
        blend = enabled(GL_BLEND);
        dither = enabled(GL_DITHER);
        gl::glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
        gl::glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
        gl::glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        gl::glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
        gl::glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
        gl::glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
        gl::glGetIntegerv(GL_VIEWPORT, viewport);
        // Read while the caller's unit is still active. That unit may lie beyond the four saved
        // below, yet makeTexture() binds on it.
        gl::glGetIntegerv(GL_TEXTURE_BINDING_2D, &activeBinding);
        for (int i = 0; i < 4; ++i) {
            gl::glActiveTexture(GL_TEXTURE0 + i);
            gl::glGetIntegerv(GL_TEXTURE_BINDING_2D, &unitBindings[i]);
        }
        gl::glActiveTexture(static_cast<GLenum>(activeTexture));
    }

    void restore() const
    {
        auto set = [](GLenum cap, GLboolean on) { on ? gl::glEnable(cap) : gl::glDisable(cap); };
        set(GL_SCISSOR_TEST, scissor);
        set(GL_BLEND, blend);
        set(GL_DITHER, dither);
        // The loop switches units, so the caller's active unit and its own binding are put back
        // after it.
        for (int i = 0; i < 4; ++i) {
            gl::glActiveTexture(GL_TEXTURE0 + i);
            gl::glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(unitBindings[i]));
        }
        gl::glActiveTexture(static_cast<GLenum>(activeTexture));
        gl::glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(activeBinding));
        gl::glBindVertexArray(static_cast<GLuint>(vertexArray));
        gl::glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
        gl::glUseProgram(static_cast<GLuint>(program));
        gl::glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
        gl::glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
        gl::glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
};

// Each row must be exactly as wide as the frame, because apply() copies width values from each one
// into the coefficient texture.
bool fpnSidecarComplete(const ServoFrameCorrection& c, int width)
{
    if (!c.fpnCoefficients || width < 1)
        return false;
    for (const std::vector<double>& row : c.fpnCoefficients->rows)
        if (row.size() != static_cast<size_t>(width))
            return false;
    return true;
}

} // namespace

// Releasing deletes GL objects, so the owning context should be current when the pass is
// destroyed.
RawCalibrationServoPassGL::~RawCalibrationServoPassGL()
{
    releaseResources();
}

// Unchanged sources keep the existing resources. New ones drop everything, and the next apply()
// that reaches ensureResources() compiles them; compile errors therefore show up there, not here.
void RawCalibrationServoPassGL::setShaderSources(const std::string& vertexSource,
                                                 const std::string& fragmentSource)
{
    if (vertexSource == vertexSource_ && fragmentSource == fragmentSource_)
        return;
    vertexSource_ = vertexSource;
    fragmentSource_ = fragmentSource;
    releaseResources();
}

// Returns the pass to its unbuilt state and may be called on a partly built set, since zero
// handles are skipped. The function pointers are tested because they may not have been loaded.
void RawCalibrationServoPassGL::releaseResources()
{
    if (program_ && gl::glDeleteProgram)
        gl::glDeleteProgram(program_);
    program_ = 0;
    for (unsigned* texture : {&outputTexture_, &rowsTexture_, &fpnTexture_, &ditherTexture_}) {
        if (*texture && gl::glDeleteTextures)
            gl::glDeleteTextures(1, texture);
        *texture = 0;
    }
    if (framebuffer_ && gl::glDeleteFramebuffers)
        gl::glDeleteFramebuffers(1, &framebuffer_);
    framebuffer_ = 0;
    releaseVertexObjects(vertexArray_, vertexBuffer_);
    width_ = 0;
    height_ = 0;
    lastDrawSucceeded_ = false;
    // Forgetting the key makes the next FPN draw fill the new coefficient texture, even if the
    // table itself has not changed.
    uploadedFpnTableKey_.reset();
    locations_.fill(-1);
}

bool RawCalibrationServoPassGL::buildProgram()
{
    if (vertexSource_.empty() || fragmentSource_.empty())
        return false;
    std::string infoLog;
    const GLuint vs = compileGLShader(GL_VERTEX_SHADER, vertexSource_, kServoLogLimit, infoLog);
    if (vs == 0) {
        LogStream(LogLevel::Error) << "RawCalibrationServoPassGL: shader compile failed: " << infoLog;
        return false;
    }
    const GLuint fs = compileGLShader(GL_FRAGMENT_SHADER, fragmentSource_, kServoLogLimit, infoLog);
    if (fs == 0) {
        LogStream(LogLevel::Error) << "RawCalibrationServoPassGL: shader compile failed: " << infoLog;
        // No program will take over the vertex shader on this path, so it is deleted here.
        gl::glDeleteShader(vs);
        return false;
    }
    program_ = linkGLProgram(vs, fs, kServoLogLimit, infoLog);
    if (program_ == 0) {
        LogStream(LogLevel::Error) << "RawCalibrationServoPassGL: program link failed: " << infoLog;
        return false;
    }
    return true;
}

// Reuses the resources while the size stays the same, otherwise rebuilds them from nothing.
// Failure paths release what was built, so a partial set cannot pass the reuse test next time. It
// changes framebuffer, program and texture bindings without restoring them; apply() saves these
// first.
bool RawCalibrationServoPassGL::ensureResources(int width, int height)
{
    if (width <= 0 || height <= 0)
        return false;
    if (program_ && outputTexture_ && width == width_ && height == height_)
        return true;

    releaseResources();
    if (!buildProgram()) {
        releaseResources();
        return false;
    }
    gl::glGenVertexArrays(1, &vertexArray_);
    gl::glGenBuffers(1, &vertexBuffer_);
    if (!vertexArray_ || !vertexBuffer_) {
        releaseResources();
        return false;
    }
    uploadFullScreenQuad(vertexArray_, vertexBuffer_);

    const int halfWidth = width / 2;
    const int halfHeight = height / 2;
    outputTexture_ = makeTexture(GL_R16UI, width, height, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
    // One texel per channel column: the green value goes in the red component, the red/blue value
    // in the green one.
    rowsTexture_ = makeTexture(GL_RG32F, halfWidth, 1, GL_RG, GL_FLOAT, nullptr);
    // The 24 rows are 3 coefficient orders times 2 sensor halves times 4 channels, laid out as in
    // FpnCoefficientTable.
    fpnTexture_ = makeTexture(GL_R32F, width, 24, GL_RED, GL_FLOAT, nullptr);
    // One dither value per channel sample, so a 4000 x 3000 frame needs 2000 x 1500. The table
    // depends on the size alone here and is uploaded once per build; later draws just bind it.
    std::vector<float> dither(static_cast<size_t>(halfWidth) * halfHeight);
    fillServoDitherTable(static_cast<int32_t>(dither.size()), dither.data());
    ditherTexture_ = makeTexture(GL_R32F, halfWidth, halfHeight, GL_RED, GL_FLOAT,
                                 dither.empty() ? nullptr : dither.data());

    gl::glGenFramebuffers(1, &framebuffer_);
    gl::glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer_);
    gl::glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTexture_, 0);
    const GLenum buffers[1] = {GL_COLOR_ATTACHMENT0};
    gl::glDrawBuffers(1, buffers);
    // Support for rendering to this integer format is checked here, before a draw relies on it.
    const bool complete = gl::glCheckFramebufferStatus &&
                          gl::glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl::glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (!complete) {
        LogStream(LogLevel::Error) << "RawCalibrationServoPassGL: integer framebuffer is incomplete";
        releaseResources();
        return false;
    }

    for (int i = 0; i < 10; ++i)
        locations_[i] = gl::glGetUniformLocation(program_, kServoUniformNames[i]);
    gl::glUseProgram(program_);
    // These unit numbers must agree with the order of the textures array in apply(). Sampler
    // settings stay with the program, so setting them once per build is enough.
    const int units[4][2] = {{RawImage, 0}, {CorrectionRows, 1}, {FpnCoefficients, 2}, {Dither, 3}};
    for (const auto& unit : units)
        if (locations_[unit[0]] >= 0)
            gl::glUniform1i(locations_[unit[0]], unit[1]);
    const int transform = gl::glGetUniformLocation(program_, "u_transform");
    if (transform >= 0)
        gl::glUniformMatrix4fv(transform, 1, GL_FALSE, kServoIdentity);
    gl::glUseProgram(0);
    // The size is recorded last, once the whole set is usable.
    width_ = width;
    height_ = height;
    return true;
}

bool RawCalibrationServoPassGL::isReadyFor(int width, int height) const
{
    return program_ && outputTexture_ && framebuffer_ && width == width_ && height == height_;
}

// Returns either the pass's output texture or rawTexture itself. The output still belongs to the
// pass: the next successful draw overwrites it, and a new size, new shader sources or destruction
// deletes it, so callers must not delete it or keep it beyond that.
unsigned RawCalibrationServoPassGL::apply(unsigned rawTexture, int width, int height,
                                          const RawCalibrationPassSettings& settings,
                                          std::shared_ptr<const ServoFrameCorrection> correction)
{
    // The correction is only read here and released on every return.
    const std::shared_ptr<const ServoFrameCorrection> held = std::move(correction);
    if (!settings.enabled || (!settings.fpnEnabled && !settings.servoEnabled) || rawTexture == 0)
        return rawTexture;
    lastDrawSucceeded_ = false;

    // The sidecar must have been made for this very frame size: a width of 4000 calls for a
    // halfWidth of 2000. A null correction passes this test and is turned down by the completeness
    // check below.
    if (held && (held->width != width || held->height != height || held->halfWidth != width / 2 ||
                 held->status == ServoFrameRejected || held->status == ServoFrameFailed)) {
        LogStream(LogLevel::Warn) << "RawCalibrationServoPassGL: reject mismatched correction sidecar";
        return rawTexture;
    }

    // Saved before ensureResources(), which already alters bindings. From here on each return has
    // to go through finish(), or the caller's GL state would stay changed.
    SavedState saved;
    saved.save();
    const auto finish = [&](unsigned result) {
        saved.restore();
        return result;
    };

    if (!ensureResources(width, height))
        return finish(rawTexture);

    // With FPN on, the coefficient table alone decides. Missing Servo rows then do not stop the
    // draw; servoUniform simply stays 0 and the frame gets FPN only.
    const bool complete =
        held && (held->fpnEnabled ? fpnSidecarComplete(*held, width) : held->isServoSidecarComplete());
    if (!complete) {
        LogStream(LogLevel::Warn) << "RawCalibrationServoPassGL: reject incomplete correction sidecar";
        return finish(rawTexture);
    }
    const ServoFrameCorrection& c = *held;

    int servoUniform = 0;
    if (c.servoEnabled && c.isServoSidecarComplete()) {
        std::vector<float> pairs(static_cast<size_t>(c.halfWidth) * 2);
        // Interleaves the two rows as the two-component texture expects: channel column 3 fills
        // floats 6 and 7.
        for (int i = 0; i < c.halfWidth; ++i) {
            pairs[2 * i] = static_cast<float>(c.greenRows[i]);
            pairs[2 * i + 1] = static_cast<float>(c.redBlueRows[i]);
        }
        gl::glActiveTexture(GL_TEXTURE1);
        gl::glBindTexture(GL_TEXTURE_2D, rowsTexture_);
        gl::glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl::glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, c.halfWidth, 1, GL_RG, GL_FLOAT, pairs.data());
        servoUniform = 1;
    }
    // The table is converted and uploaded only when its key differs from the one in the texture,
    // so frames sharing a table skip this work. Changed coefficients must therefore come with a
    // new key.
    if (c.fpnEnabled && uploadedFpnTableKey_ != c.fpnTableKey) {
        std::vector<float> table(static_cast<size_t>(width) * 24);
        for (int r = 0; r < 24; ++r)
            for (int x = 0; x < width; ++x)
                table[static_cast<size_t>(r) * width + x] = static_cast<float>(c.fpnCoefficients->rows[r][x]);
        gl::glActiveTexture(GL_TEXTURE2);
        gl::glBindTexture(GL_TEXTURE_2D, fpnTexture_);
        gl::glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl::glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, 24, GL_RED, GL_FLOAT, table.data());
        uploadedFpnTableKey_ = c.fpnTableKey;
        ++coefficientUploads_;
    }

    gl::glActiveTexture(static_cast<GLenum>(saved.activeTexture));
    // The viewport covers the output texture exactly, and the caller's scissor box is switched off
    // because it could cut away part of the frame.
    gl::glViewport(0, 0, width, height);
    gl::glDisable(GL_SCISSOR_TEST);
    gl::glDisable(GL_BLEND);
    gl::glDisable(GL_DITHER);
    gl::glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer_);
    gl::glBindVertexArray(vertexArray_);
    gl::glUseProgram(program_);

    // A uniform the shader does not use has location -1 and is skipped.
    if (locations_[ServoEnabled] >= 0)
        gl::glUniform1i(locations_[ServoEnabled], servoUniform);
    if (locations_[WhiteLevel] >= 0)
        gl::glUniform1f(locations_[WhiteLevel], static_cast<float>(c.whiteLevel));
    if (locations_[SaturationProtect] >= 0)
        gl::glUniform1f(locations_[SaturationProtect], static_cast<float>(c.saturationProtect));
    if (locations_[FpnEnabled] >= 0)
        gl::glUniform1i(locations_[FpnEnabled], c.fpnEnabled ? 1 : 0);
    if (locations_[FpnMu] >= 0) {
        const GLfloat mu[4] = {static_cast<float>(c.fpnMu[0]), static_cast<float>(c.fpnMu[1]),
                               static_cast<float>(c.fpnMu[2]), static_cast<float>(c.fpnMu[3])};
        gl::glUniform4fv(locations_[FpnMu], 1, mu);
    }
    if (locations_[FirstCorrectedRow] >= 0)
        gl::glUniform4iv(locations_[FirstCorrectedRow], 1, c.firstCorrectedChannelRow);

    // Bound after the uploads, which use units 1 and 2 themselves. The array position is the unit
    // number given to the samplers in ensureResources().
    const unsigned textures[4] = {rawTexture, rowsTexture_, fpnTexture_, ditherTexture_};
    for (int i = 0; i < 4; ++i) {
        gl::glActiveTexture(GL_TEXTURE0 + i);
        gl::glBindTexture(GL_TEXTURE_2D, textures[i]);
    }
    // Six vertices form the two triangles of the full-screen quad.
    gl::glDrawArrays(GL_TRIANGLES, 0, 6);

    // The error flag covers whatever GL recorded since it was last read, not the draw call alone.
    if (gl::glGetError() == GL_NO_ERROR)
        lastDrawSucceeded_ = true;
    else
        LogStream(LogLevel::Error) << "RawCalibrationServoPassGL: candidate draw failed";
    return finish(lastDrawSucceeded_ ? outputTexture_ : rawTexture);
}

// Reads the output texture back into tightly packed rows, width_ times height_ samples. Without a
// successful last draw it returns false and leaves samples untouched; a failed read clears them.
bool RawCalibrationServoPassGL::validateReadback(std::vector<uint16_t>& samples)
{
    if (!lastDrawSucceeded_ || !isReadyFor(width_, height_))
        return false;
    GLint readFramebuffer = 0, readBuffer = 0, packAlignment = 4, packBuffer = 0;
    gl::glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    gl::glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    gl::glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    gl::glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);

    samples.resize(static_cast<size_t>(width_) * height_);
    // With a pack buffer bound, glReadPixels would take the pointer as an offset into that buffer.
    gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl::glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Rows of 16-bit samples need not be multiples of four bytes: at width 5 a row has 10 bytes,
    // and an alignment of 4 would pad it to 12 and write past the vector.
    gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl::glReadPixels(0, 0, width_, height_, GL_RED_INTEGER, GL_UNSIGNED_SHORT, samples.data());
    // Fetched before the state is restored, so that the result speaks for the read and not for the
    // calls below.
    const GLenum error = gl::glGetError();

    gl::glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
    // The read buffer setting belongs to the bound framebuffer, so the caller's framebuffer must
    // be back before its read buffer is set.
    gl::glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
    gl::glReadBuffer(static_cast<GLenum>(readBuffer));
    if (error == GL_NO_ERROR)
        return true;
    samples.clear();
    LogStream(LogLevel::Error) << "RawCalibrationServoPassGL: validation readback failed glError=" << error;
    return false;
}

} // namespace korvane::core
