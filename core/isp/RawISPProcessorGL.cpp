/*
 * Takes a raw frame through upload, optional calibration and bad-pixel passes, and development
 * into a half-float texture, then optionally scales and packs it as YUV into one of four slots.
 * The texture id in `current` carries the image from one correction stage to the next. initialize
 * must succeed before process; setters that change the output size or layout clear configured_,
 * and frames are then dropped until initialize runs again. processed_ tells outputTexture whether
 * the latest frame is usable. For I420 at source size one draw can do both development and
 * packing, and the developed texture is made later on request.
 */
#include "core/isp/RawISPProcessorGL.h"

#include "common/Logging.h"
#include "core/correction/BadPixelPassGL.h"
#include "core/correction/RawCalibrationServoPassGL.h"
#include "core/correction/ServoFrameCorrection.h"
#include "core/gl/GLFunctions.h"
#include "core/gl/PlatformGL.h"
#include "core/isp/EncoderFrameQueue.h"
#include "core/isp/FragmentISPStrategy.h"
#include "core/isp/I420PlaneTargetsGL.h"
#include "core/isp/OutputTransformGL.h"
#include "core/isp/YuvPackingPassGL.h"
#include "core/isp/YuvReadbackLayout.h"

#include <QOpenGLContext>

#include <algorithm>
#include <cmath>

namespace korvane::core {

// sx and sy are half extents of the quad in clip space, where 1 fills the output. An unknown mode
// or an unusable aspect or size leaves both at 1, which stretches the image.
void outputGeometryScale(double a, int ow, int oh, int fitMode, float& sx, float& sy)
{
    sx = 1.0f;
    sy = 1.0f;
    if (fitMode != 0 && fitMode != 2)
        return;
    if (a <= 0.0 || ow < 1 || oh < 1)
        return;
    const double o = static_cast<double>(ow) / static_cast<double>(oh);
    // Fit shrinks one axis. A 4:3 source in a 16:9 output gives sx = 1.333 / 1.778 = 0.75, with
    // bars at the sides; 16:9 in 4:3 gives sy = 0.75, with bars above and below.
    if (fitMode == 0) {
        if (a <= o)
            sx = static_cast<float>(a / o);
        else
            sy = static_cast<float>(o / a);
    } else {
        // Fill uses the same ratios on the other axis, so the scale is 1 or more. A 16:9 source in
        // a 4:3 output gives sx = 1.333 and loses its sides; 4:3 in 16:9 gives sy = 1.333 and
        // loses top and bottom.
        if (o < a)
            sx = static_cast<float>(a / o);
        else
            sy = static_cast<float>(o / a);
    }
}

RawISPProcessorGL::RawISPProcessorGL()
    : encoderPushTimeoutMs_(EncoderFrameQueue::kNoTimeout), pool_(std::make_shared<BufferPool>())
{
}

RawISPProcessorGL::~RawISPProcessorGL()
{
    retireReadbackFences();
    {
        // Buffers still held by consumers share this pool and can be handed back from another
        // thread, so the free list is changed only under its mutex.
        std::lock_guard<std::mutex> lock(pool_->mutex);
        if (!pool_->free.empty()) {
            LogStream(LogLevel::Info) << "RawISPProcessorGL: releasing retained readback buffers="
                                      << pool_->free.size();
            pool_->free.clear();
        }
    }
    if (gl::glDeleteTextures) {
        for (unsigned* t : {&rawTexture_, &processedTexture_}) {
            if (*t)
                gl::glDeleteTextures(1, t);
            *t = 0;
        }
    }
    if (displayFramebuffer_ && gl::glDeleteFramebuffers)
        gl::glDeleteFramebuffers(1, &displayFramebuffer_);
    displayFramebuffer_ = 0;
    // The four YUV textures are generated in a single call, so testing the first id covers the
    // whole set. The same holds for the framebuffers below.
    if (yuvTextures_[0] && gl::glDeleteTextures)
        gl::glDeleteTextures(4, yuvTextures_.data());
    yuvTextures_.fill(0);
    if (yuvFramebuffers_[0] && gl::glDeleteFramebuffers)
        gl::glDeleteFramebuffers(4, yuvFramebuffers_.data());
    yuvFramebuffers_.fill(0);
    releaseUploadRing();
    if (gl::glDeleteBuffers) {
        for (unsigned& b : readbackBuffers_) {
            if (b)
                gl::glDeleteBuffers(1, &b);
            b = 0;
        }
    }
    // The passes and the strategy delete their own GL objects.
    i420Targets_.reset();
    outputTransform_.reset();
    yuvPass_.reset();
    calibrationPass_.reset();
    badPixelPass_.reset();
    strategy_.reset();
}

int RawISPProcessorGL::outputWidth() const
{
    // An output geometry applies to the YUV read-back only; the RGBA
    // read-back always carries the source-size image.
    return geometryActive_ && yuvReadback_ ? geometryWidth_ : width_;
}

int RawISPProcessorGL::outputHeight() const
{
    return geometryActive_ && yuvReadback_ ? geometryHeight_ : height_;
}

bool RawISPProcessorGL::initialize(int w, int h)
{
    // The wanted output size is worked out from w and h, because outputWidth() and outputHeight()
    // would still answer with the size of the previous setup.
    Snapshot wanted;
    wanted.width = w;
    wanted.height = h;
    wanted.geometryActive = geometryActive_;
    wanted.yuvLayout = yuvLayout_;
    wanted.yuvReadback = yuvReadback_;
    wanted.outputWidth = geometryActive_ && yuvReadback_ ? geometryWidth_ : w;
    wanted.outputHeight = geometryActive_ && yuvReadback_ ? geometryHeight_ : h;
    // Calling again with an unchanged setup keeps all textures, slots and pending read-backs. Only
    // the bit depth and alignment are passed on, since they are not part of the snapshot.
    if (configured_ && snapshot_ == wanted) {
        if (yuvPass_)
            yuvPass_->setConversion(yuvBitDepth_, yuvMsbAligned_);
        return true;
    }

    // From here the old setup is given up. The read-back ring starts over, and the one-draw
    // targets are dropped because they were made for the old frame size. Clearing
    // i420TargetsFailed_ allows another attempt at the new size.
    retireReadbackFences();
    readbackIndex_ = 0;
    processed_ = false;
    developDeferred_ = false;
    i420Targets_.reset();
    i420TargetsFailed_ = false;
    i420Slot_.fill(false);

    LogStream(LogLevel::Info) << "RawISPProcessorGL: Re-initializing textures... " << w << "x" << h
                              << " YuvFmt=" << yuvLayout_ << " YuvReadback=" << (yuvReadback_ ? 1 : 0);

    std::shared_ptr<PlatformGL> platform = getPlatformGL();
    if (!platform) {
        LogStream(LogLevel::Error) << "[ISP] No PlatformGL registered during initialization!";
        return false;
    }
    platform->initializeFunctions();

    if (w <= 0 || h <= 0) {
        LogStream(LogLevel::Error) << "RawISPProcessorGL: invalid frame size " << w << "x" << h;
        return false;
    }
    // The size has to be stored before the textures are created, since the output size used there
    // falls back to width_ and height_ when no geometry applies.
    width_ = w;
    height_ = h;
    if (!createTexturesAndBuffers(w, h))
        return false;
    setUpFramebuffers();

    if (!strategy_)
        strategy_ = std::make_unique<FragmentISPStrategy>();
    // The name check is what permits the static_cast: only a strategy reporting this name is
    // treated as a FragmentISPStrategy. With no sources handed in, the strategy is initialized
    // without this call.
    if (std::string(strategy_->name()) == "Fragment Shader ISP Strategy" &&
        (!ispVertexSource_.empty() || !fragmentCandidates_.empty()))
        static_cast<FragmentISPStrategy*>(strategy_.get())
            ->setShaderSources(ispVertexSource_, fragmentCandidates_);
    if (!strategy_->initialize(w, h))
        return false;

    if (yuvReadback_) {
        if (!yuvPass_)
            yuvPass_ = std::make_unique<YuvPackingPassGL>();
        if (!yuvPass_->initialize(outputWidth(), outputHeight(), yuvLayout_))
            return false;
        yuvPass_->setConversion(yuvBitDepth_, yuvMsbAligned_);
    } else {
        yuvPass_.reset();
    }

    // Recorded last, after every step has succeeded, so that the early return above compares
    // against a complete setup.
    snapshot_ = wanted;
    configured_ = true;
    return true;
}

bool RawISPProcessorGL::createTexturesAndBuffers(int w, int h)
{
    // Drains errors left by earlier GL calls, so that the check after the raw allocation reports
    // that allocation alone. The limit of 16 ends the loop when glGetError keeps returning an
    // error, as it can without a usable context.
    for (int i = 0; i < 16 && gl::glGetError() != GL_NO_ERROR; ++i) {
    }
    if (rawTexture_ == 0)
        gl::glGenTextures(1, &rawTexture_);
    gl::glBindTexture(GL_TEXTURE_2D, rawTexture_);
    // Integer textures cannot be filtered; with a linear filter the texture would be incomplete
    // and could not be sampled.
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Passes that sample it at texel centres need no wrapping arithmetic.
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
    if (const GLenum error = gl::glGetError(); error != GL_NO_ERROR) {
        LogStream(LogLevel::Error)
            << "RawISPProcessorGL: glTexImage2D integer-format raw texture failed with GL error=" << error;
        gl::glDeleteTextures(1, &rawTexture_);
        rawTexture_ = 0;
        gl::glBindTexture(GL_TEXTURE_2D, 0);
        return false;
    }

    if (processedTexture_ == 0)
        gl::glGenTextures(1, &processedTexture_);
    gl::glBindTexture(GL_TEXTURE_2D, processedTexture_);
    // Linear filtering matters here because the output transform samples this texture at a
    // different scale.
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
    LogStream(LogLevel::Info) << "RawISPProcessorGL: created processed texture as GL_RGBA16F";
    if (const GLenum error = gl::glGetError(); error != GL_NO_ERROR)
        LogStream(LogLevel::Error) << "RawISPProcessorGL: glTexImage2D processed texture error: " << error;

    LogStream(LogLevel::Info) << "[ISP] Using integer texture mode (GL_R16UI / GL_RED_INTEGER)";
    LogStream(LogLevel::Info) << "RawISPProcessorGL: created textures raw=" << rawTexture_
                              << " processed=" << processedTexture_ << " useCompat=" << 0;
    gl::glBindTexture(GL_TEXTURE_2D, 0);

    setUpUploadRing(w, h);
    setUpReadbackRing(w, h);
    // The scaling target exists only for a YUV read-back with an active geometry, the one case in
    // which outputWidth() differs from the source width.
    if (yuvReadback_ && geometryActive_) {
        if (!outputTransform_)
            outputTransform_ = std::make_unique<OutputTransformGL>();
        outputTransform_->resize(outputWidth(), outputHeight());
    }
    if (yuvReadback_) {
        const YuvReadbackLayout layout = yuvReadbackLayout(yuvLayout_, outputWidth(), outputHeight());
        if (yuvTextures_[0] == 0)
            gl::glGenTextures(4, yuvTextures_.data());
        for (unsigned texture : yuvTextures_) {
            gl::glBindTexture(GL_TEXTURE_2D, texture);
            gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            gl::glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(layout.internalFormat), layout.textureWidth,
                             layout.textureHeight, 0, layout.format, layout.type, nullptr);
        }
        gl::glBindTexture(GL_TEXTURE_2D, 0);
    }
    return true;
}

// A positive displayAspect_ overrides the ratio of the pixel counts, which is how non-square
// pixels are corrected. If the transform returns 0, the unscaled texture is packed instead.
unsigned RawISPProcessorGL::transformStage()
{
    if (!geometryActive_ || !outputTransform_)
        return processedTexture_;
    const double aspect = displayAspect_ > 0.0 ? displayAspect_
                                               : static_cast<double>(width_) / static_cast<double>(height_);
    const unsigned scaled = outputTransform_->render(processedTexture_, aspect, fitMode_);
    return scaled ? scaled : processedTexture_;
}

// Needs the textures from createTexturesAndBuffers, whose ids are attached here. An incomplete
// framebuffer is logged and does not fail the initialization.
void RawISPProcessorGL::setUpFramebuffers()
{
    if (displayFramebuffer_ == 0)
        gl::glGenFramebuffers(1, &displayFramebuffer_);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, displayFramebuffer_);
    gl::glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, processedTexture_, 0);
    if (gl::glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        LogStream(LogLevel::Error) << "Display Framebuffer is incomplete!";
    if (yuvReadback_) {
        if (yuvFramebuffers_[0] == 0)
            gl::glGenFramebuffers(4, yuvFramebuffers_.data());
        for (int i = 0; i < 4; ++i) {
            gl::glBindFramebuffer(GL_FRAMEBUFFER, yuvFramebuffers_[i]);
            gl::glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, yuvTextures_[i], 0);
            if (gl::glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
                LogStream(LogLevel::Error) << "YUV Framebuffer " << i << " is incomplete!";
        }
    }
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void RawISPProcessorGL::process(const RawFrame& frame)
{
    // Without a correction the calibration stage is skipped, whatever its settings say.
    processWithCorrection(frame, nullptr);
}

void RawISPProcessorGL::processWithCorrection(const RawFrame& frame,
                                              std::shared_ptr<const ServoFrameCorrection> correction)
{
    if (!configured_) {
        LogStream(LogLevel::Warn) << "RawISPProcessorGL: Process called before initialization";
        return;
    }
    if (!strategy_) {
        LogStream(LogLevel::Warn) << "RawISPProcessorGL: Process called without valid strategy";
        return;
    }
    // A change of frame size rebuilds the whole setup in the middle of a stream; if that fails,
    // the frame is dropped.
    if (frame.width != width_ || frame.height != height_) {
        if (!initialize(frame.width, frame.height)) {
            LogStream(LogLevel::Error) << "RawISPProcessorGL: failed to reinitialize for frame "
                                       << frame.width << "x" << frame.height;
            return;
        }
    }
    // Cleared before the checks below, so a rejected frame leaves outputTexture with nothing to
    // return instead of the previous image.
    processed_ = false;

    if (!frame.samples || frame.samples->empty()) {
        LogStream(LogLevel::Warn) << "RawISPProcessorGL: Process called with empty frame data";
        return;
    }
    // The upload reads every row at the frame's stride, so the buffer must
    // reach the last sample of the last row.
    const int64_t stride = frame.stride < 1 ? width_ : std::max<int64_t>(frame.stride, width_);
    // The last row needs only its visible samples, not the padding. For 4000 x 3000 with a stride
    // of 4096 this is 2999 * 4096 + 4000 = 12287904 samples, 96 fewer than 3000 full strides. The
    // 64-bit arithmetic keeps large frames from overflowing.
    const int64_t required = (static_cast<int64_t>(height_) - 1) * stride + width_;
    const int64_t available = static_cast<int64_t>(frame.samples->size());
    if (available < required) {
        LogStream(LogLevel::Warn) << "RawISPProcessorGL: Buffer size " << available
                                  << " is smaller than expected " << required;
        return;
    }

    const ISPParams params = params_;
    if (!uploadRaw(frame.samples->data(), frame.stride)) {
        LogStream(LogLevel::Warn) << "RawISPProcessorGL: raw upload failed";
        return;
    }
    unsigned current = rawTexture_;
    stageEnded(IspStage::Upload);

    // Calibration runs on the raw samples before bad pixels are sought and before demosaic. It
    // needs a correction for this frame and a shader text as well as the settings; the pass itself
    // is created on first use.
    if (calibrationSettings_.enabled && (calibrationSettings_.fpnEnabled || calibrationSettings_.servoEnabled) &&
        correction && !calibrationSource_.empty()) {
        if (!calibrationPass_)
            calibrationPass_ = std::make_unique<RawCalibrationServoPassGL>();
        calibrationPass_->setShaderSources(ispVertexSource_, calibrationSource_);
        current = calibrationPass_->apply(current, width_, height_, calibrationSettings_, std::move(correction));
        if (!calibrationPass_->lastDrawSucceeded())
            LogStream(LogLevel::Warn) << "RawCalibrationServo GPU bypass: frame=" << width_ << "x" << height_
                                      << " reason=gpu_pass_failed action=unprocessed_raw";
        stageEnded(IspStage::Calibration);
    }

    // Takes whatever texture the previous stage left in `current`. All three shader texts must be
    // present, because the stage consists of three dependent passes.
    if (badPixelParams_.enabled && (badPixelParams_.detectHot || badPixelParams_.detectDead) &&
        !badPixelResidualSource_.empty() && !badPixelHorizontalSumSource_.empty() &&
        !badPixelCorrectSource_.empty()) {
        if (!badPixelPass_)
            badPixelPass_ = std::make_unique<BadPixelPassGL>();
        badPixelPass_->setVertexShaderSource(ispVertexSource_);
        badPixelPass_->setShaderSources(badPixelResidualSource_, badPixelHorizontalSumSource_,
                                        badPixelCorrectSource_);
        current = badPixelPass_->apply(current, width_, height_, badPixelParams_);
        stageEnded(IspStage::BadPixels);
    }

    strategy_->setParamsAndFrame(params, frame.parameterBlock());
    // The one-draw path is tried first. When it declines, it has left yuvIndex_ alone, so the
    // ordinary path below develops the texture and picks the slot itself.
    developDeferred_ = developI420InOneDraw(current, params);
    if (developDeferred_) {
        // One draw did the work of both stages, so both ends are reported together and the Output
        // stage shows next to no time of its own.
        stageEnded(IspStage::Develop);
        stageEnded(IspStage::Output);
    } else {
        strategy_->render(current, processedTexture_, params);
        stageEnded(IspStage::Develop);
    }

    if (yuvReadback_ && yuvPass_ && !developDeferred_) {
        const unsigned input = transformStage();
        // Moving through four slots leaves the three previous packed frames untouched while
        // read-back may still use them. Clearing the flag marks this slot as held in yuvTextures_
        // and not in the one-draw targets.
        yuvIndex_ = (yuvIndex_ + 1) % 4;
        i420Slot_[yuvIndex_] = false;
        const YuvReadbackLayout layout = yuvReadbackLayout(yuvLayout_, outputWidth(), outputHeight());
        gl::glBindFramebuffer(GL_FRAMEBUFFER, yuvFramebuffers_[yuvIndex_]);
        // The viewport follows the layout because the packed texture is sized by it and not by the
        // image.
        gl::glViewport(0, 0, layout.textureWidth, layout.textureHeight);
        yuvPass_->render(input);
        gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
        stageEnded(IspStage::Output);
    }

    if (processedTexture_ != 0) {
        processed_ = true;
        correction.reset();
    } else {
        LogStream(LogLevel::Error) << "RawISPProcessorGL: Processed texture is Invalid after processing";
    }
}

void RawISPProcessorGL::stageEnded(IspStage stage)
{
    if (stageObserver_)
        stageObserver_->stageEnded(stage);
}

bool RawISPProcessorGL::developI420InOneDraw(unsigned input, const ISPParams& params)
{
    // The one-draw targets have the source size and I420 layout, so an active geometry or another
    // layout rules this path out. A failed target creation is remembered until the next rebuild,
    // which avoids retrying it on every frame.
    if (!oneDrawI420_ || !yuvReadback_ || !yuvPass_ || yuvLayout_ != YuvLayoutI420 || geometryActive_ ||
        i420TargetsFailed_)
        return false;
    auto* fragment = dynamic_cast<FragmentISPStrategy*>(strategy_.get());
    if (!fragment || !fragment->canRenderI420())
        return false;
    if (!i420Targets_) {
        i420Targets_ = std::make_unique<I420PlaneTargetsGL>();
        if (!i420Targets_->initialize(width_, height_)) {
            i420Targets_.reset();
            i420TargetsFailed_ = true;
            return false;
        }
        LogStream(LogLevel::Info) << "RawISPProcessorGL: I420 read-back developed and packed in one draw "
                                  << width_ << "x" << height_;
    }
    // The slot is committed only after the draw succeeds. From yuvIndex_ 3 the next slot is (3 +
    // 1) % 4 = 0.
    const int slot = (yuvIndex_ + 1) % 4;
    const std::array<float, 4> codes = yuvCodeScale(yuvPass_->bitDepth());
    if (!fragment->renderI420(input, i420Targets_->framebuffer(slot), params, codes.data()))
        return false;
    yuvIndex_ = slot;
    i420Slot_[slot] = true;
    // Only the texture id is kept, not a copy of the image. The next frame can overwrite that
    // texture, so a caller who wants the developed image must call outputTexture before processing
    // another frame.
    deferredInput_ = input;
    deferredParams_ = params;
    return true;
}

unsigned RawISPProcessorGL::outputTexture()
{
    // Makes the texture that the one-draw path left out, with the parameters the frame was
    // processed with, even if setParams has been called since. The flag is cleared first, so
    // further calls return the same texture without another draw. Requiring processed_ keeps a
    // later rejected frame from triggering it.
    if (developDeferred_ && configured_ && processed_) {
        developDeferred_ = false;
        strategy_->render(deferredInput_, processedTexture_, deferredParams_);
    }
    if (configured_ && processedTexture_ != 0 && processed_)
        return processedTexture_;
    if (!configured_)
        LogStream(LogLevel::Warn) << "RawISPProcessorGL: Requested texture before initialization";
    else
        LogStream(LogLevel::Warn) << "RawISPProcessorGL: Requested output texture is invalid";
    return processed_ ? processedTexture_ : 0;
}

void RawISPProcessorGL::setParams(const ISPParams& params)
{
    params_ = params;
    // A strategy that does not exist yet misses nothing, since params_ is handed over with every
    // processed frame.
    if (strategy_)
        strategy_->setParams(params);
}

void RawISPProcessorGL::setPboMode(int mode)
{
    pboMode_ = mode;
    const char* name = mode == PboOrphan ? "ORPHAN" : (mode == PboPersistent ? "PERSISTENT" : "AUTO");
    LogStream(LogLevel::Info) << "RawISPProcessorGL: PBO Mode set to " << name;
}

// The threshold is clamped on the way in, so the getter can return a different value from the one
// passed.
void RawISPProcessorGL::setBadPixelCorrectionParams(BadPixelCorrectionParams params)
{
    params.threshold = clampedBadPixelThreshold(params.threshold);
    badPixelParams_ = params;
}

void RawISPProcessorGL::setBadPixelShaderSources(const std::string& residual,
                                                 const std::string& horizontalSum,
                                                 const std::string& correct)
{
    badPixelResidualSource_ = residual;
    badPixelHorizontalSumSource_ = horizontalSum;
    badPixelCorrectSource_ = correct;
    if (badPixelPass_)
        badPixelPass_->setShaderSources(residual, horizontalSum, correct);
}

// The texts are only stored. The strategy receives them when initialize really rebuilds, so set
// them before that; the calibration and bad-pixel passes take the vertex text again on each frame
// they process.
void RawISPProcessorGL::setIspShaderSources(const std::string& vertexSource,
                                            const ShaderCandidates& candidates)
{
    ispVertexSource_ = vertexSource;
    fragmentCandidates_ = candidates;
}

void RawISPProcessorGL::setRawCalibrationShaderSource(const std::string& fragmentSource)
{
    calibrationSource_ = fragmentSource;
    if (calibrationPass_)
        calibrationPass_->setShaderSources(ispVertexSource_, fragmentSource);
}

void RawISPProcessorGL::setRawCalibrationPassSettings(RawCalibrationPassSettings settings)
{
    calibrationSettings_ = settings;
}

// Returns false when Servo is off or when no frame has yet gone through the calibration stage,
// because the pass is created there.
bool RawISPProcessorGL::validateCalibrationReadback(std::vector<uint16_t>& samples)
{
    if (!calibrationSettings_.servoEnabled || !calibrationPass_)
        return false;
    return calibrationPass_->validateReadback(samples);
}

void RawISPProcessorGL::setOutputGeometry(int sw, int sh, int ow, int oh, double displayAspect,
                                          int fitMode)
{
    const double s = sw > 0 && sh > 0 ? static_cast<double>(sw) / static_cast<double>(sh) : 0.0;
    // A source of 1920 x 1080 sent to the same size with a display aspect of 2.0 still counts as
    // active: its own ratio is 1.778, so the image must be reshaped although no pixel count
    // changes. The tolerance of 1e-9 absorbs rounding in the division.
    const bool anamorphic = displayAspect > 0.0 && s > 0.0 && std::fabs(displayAspect - s) > 1e-9;
    const bool active = ow > 0 && oh > 0 && (ow != sw || oh != sh || anamorphic);
    const int newWidth = active ? ow : 0;
    const int newHeight = active ? oh : 0;
    if (active && geometryActive_ && newWidth == geometryWidth_ && newHeight == geometryHeight_ &&
        fitMode == fitMode_ && std::fabs(displayAspect - displayAspect_) <= 1e-9)
        return;
    displayAspect_ = displayAspect;
    geometryActive_ = active;
    geometryWidth_ = newWidth;
    geometryHeight_ = newHeight;
    fitMode_ = fitMode;
    // Forces a rebuild, as the transform target, the YUV textures and the read-back buffers depend
    // on the output size. Until initialize has run, process drops its frames with a warning.
    configured_ = false;
}

void RawISPProcessorGL::setYuvReadback(bool enabled)
{
    if (enabled == yuvReadback_)
        return;
    yuvReadback_ = enabled;
    configured_ = false;
}

void RawISPProcessorGL::setYuvLayout(int layout)
{
    if (layout == yuvLayout_)
        return;
    yuvLayout_ = layout;
    // The layout decides the format and size of the packed textures, so they have to be created
    // again before the next frame.
    configured_ = false;
}

void RawISPProcessorGL::setYuvConversion(int bitDepth, bool msbAligned)
{
    if (bitDepth == yuvBitDepth_ && msbAligned == yuvMsbAligned_)
        return;
    yuvBitDepth_ = bitDepth;
    yuvMsbAligned_ = msbAligned;
    // Bit depth and alignment change only the conversion in the pass, so no rebuild is needed. If
    // the pass does not exist yet, initialize hands it the stored values.
    if (yuvPass_)
        yuvPass_->setConversion(bitDepth, msbAligned);
}

// Puts the settings back to their defaults for the next user but keeps the textures, buffers,
// shader texts and strategy object for reuse. snapshot_ stays as it was, so the next initialize
// rebuilds only if the new setup differs from it.
bool RawISPProcessorGL::releaseGLResources()
{
    processed_ = false;
    // Without a current context nothing more is reset; the caller gets false, and the last image
    // is already marked unusable.
    if (!QOpenGLContext::currentContext())
        return false;
    retireReadbackFences();
    readbackIndex_ = 0;
    yuvIndex_ = 0;
    developDeferred_ = false;
    i420Slot_.fill(false);
    slotFormat_.fill(0);
    slotBitDepth_.fill(0);
    params_ = ISPParams{};
    badPixelParams_ = BadPixelCorrectionParams{};
    calibrationSettings_ = RawCalibrationPassSettings{};
    // The pass deletes GL objects as it goes, which is why the context was checked first. It is
    // created again by the next frame that needs calibration.
    calibrationPass_.reset();
    if (strategy_)
        strategy_->reset();
    geometryWidth_ = 0;
    geometryHeight_ = 0;
    displayAspect_ = 0.0;
    fitMode_ = 0;
    geometryActive_ = false;
    yuvReadback_ = false;
    yuvLayout_ = 0;
    yuvBitDepth_ = 8;
    yuvMsbAligned_ = false;
    encoderWorker_ = nullptr;
    encoderCancelFlag_ = nullptr;
    encoderPushTimeoutMs_ = EncoderFrameQueue::kNoTimeout;
    encoderPushedFrames_ = 0;
    encoderPushFailures_ = 0;
    readbackLostFrames_ = 0;
    return true;
}

} // namespace korvane::core
