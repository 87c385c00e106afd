#pragma once
// The OpenGL implementation of the ISP processor: raw upload into a GL_R16UI
// texture, the GPU raw-correction passes, the demosaic and colour strategy
// into a GL_RGBA16F texture, and asynchronous read-back through a ring of
// pixel buffers into RGBFrames for the video encoder. An I420 read-back at
// the frame's own size is developed and packed in one draw where the
// strategy can (the same bytes), and the GL_RGBA16F texture is then made
// only when outputTexture asks for it.
//
// Every operation runs on the thread whose GL context is current; the
// processor never makes a context current itself. Shader texts are handed in
// by the owner.

#include "core/correction/BadPixelCorrectionParams.h"
#include "core/decode/RawFrame.h"
#include "core/isp/ISPProcessor.h"
#include "core/correction/RawCalibrationPassSettings.h"
#include "core/isp/IspStageObserver.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

typedef struct __GLsync* GLsync;

namespace korvane::core {

class BadPixelPassGL;
class EncoderFrameQueue;
class GPUISPStrategy;
class I420PlaneTargetsGL;
class IspStageObserver;
class OutputTransformGL;
class RawCalibrationServoPassGL;
class YuvPackingPassGL;
struct ServoFrameCorrection;

class RawISPProcessorGL : public ISPProcessor {
public:
    enum PboMode : int { PboAuto = 0, PboOrphan = 1, PboPersistent = 2 };

    // Recycles read-back byte buffers; shared with every buffer handed out,
    // so it outlives the processor while frames are in flight.
    struct BufferPool {
        std::mutex mutex;
        std::vector<std::unique_ptr<std::vector<uint8_t>>> free;

        static constexpr size_t kMaxRetained = 4;
        // A buffer of at least `size` bytes whose deleter returns it to the pool.
        static std::shared_ptr<std::vector<uint8_t>> take(const std::shared_ptr<BufferPool>& pool,
                                                          size_t size);
    };

    using ShaderCandidates = std::vector<std::pair<std::string, std::string>>;

    RawISPProcessorGL();
    ~RawISPProcessorGL() override; // a GL context must be current
    RawISPProcessorGL(const RawISPProcessorGL&) = delete;
    RawISPProcessorGL& operator=(const RawISPProcessorGL&) = delete;

    bool initialize(int width, int height) override;
    void process(const RawFrame& frame) override;
    void processWithCorrection(const RawFrame& frame, std::shared_ptr<const ServoFrameCorrection> correction);
    unsigned outputTexture() override;
    bool readPixels(RGBFrame& frame) override;
    void flush() override;
    void setParams(const ISPParams& params) override;
    ISPParams params() const override { return params_; }

    // Nothing stale is drawn or read back until the next frame is developed.
    void invalidateOutputTexture() { processed_ = false; }

    void setPboMode(int mode);
    int pboMode() const { return pboMode_; }
    bool uploadPersistent() const { return uploadPersistent_; }

    void setBadPixelCorrectionParams(BadPixelCorrectionParams params);
    BadPixelCorrectionParams badPixelCorrectionParams() const { return badPixelParams_; }
    void setBadPixelShaderSources(const std::string& residual, const std::string& horizontalSum,
                                  const std::string& correct);
    void setIspShaderSources(const std::string& vertexSource, const ShaderCandidates& candidates);
    void setRawCalibrationShaderSource(const std::string& fragmentSource);
    RawCalibrationPassSettings rawCalibrationPassSettings() const { return calibrationSettings_; }
    void setRawCalibrationPassSettings(RawCalibrationPassSettings settings);
    bool validateCalibrationReadback(std::vector<uint16_t>& samples);

    void setOutputGeometry(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                           double displayAspect, int fitMode);
    void setYuvReadback(bool enabled);
    void setYuvLayout(int layout);
    void setYuvConversion(int bitDepth, bool msbAligned);
    // Whether an I420 read-back of the frame at its own size is developed
    // and packed in one draw where the strategy can (on by default; the
    // bytes are the same). The developed texture is then made only when
    // outputTexture asks for it.
    void setOneDrawI420(bool enabled) { oneDrawI420_ = enabled; }
    // Whether the last frame processed for the YUV read-back took that draw.
    bool lastFrameInOneDraw() const { return yuvReadback_ && i420Slot_[yuvIndex_]; }
    int outputWidth() const;
    int outputHeight() const;

    // Encoder hand-off of the read-back.
    void setEncoderWorker(EncoderFrameQueue* worker) { encoderWorker_ = worker; }
    void setEncoderCancelFlag(const std::atomic<bool>* flag) { encoderCancelFlag_ = flag; }
    void setEncoderPushTimeoutMs(int64_t timeoutMs) { encoderPushTimeoutMs_ = timeoutMs; }
    uint64_t encoderPushedFrames() const { return encoderPushedFrames_.load(); }
    uint64_t encoderPushFailures() const { return encoderPushFailures_.load(); }
    // Frames the read-back lost (failed fence wait or mapping) since the last
    // releaseGLResources; the export treats any as a read failure.
    uint64_t readbackLostFrames() const { return readbackLostFrames_.load(); }

    bool releaseGLResources();

    // Told when each stage of a frame was issued (benchmarks only; null to stop).
    void setStageObserver(IspStageObserver* observer) { stageObserver_ = observer; }

    int width() const { return width_; }
    int height() const { return height_; }
    bool isConfigured() const { return configured_; }

private:
    struct Snapshot {
        int width = -1, height = -1, outputWidth = -1, outputHeight = -1;
        bool geometryActive = false;
        int yuvLayout = 0;
        bool yuvReadback = false;
        bool operator==(const Snapshot&) const = default;
    };

    bool createTexturesAndBuffers(int w, int h);
    void setUpFramebuffers();
    void setUpUploadRing(int w, int h);
    void releaseUploadRing();
    void setUpReadbackRing(int w, int h);
    void ensureReadbackStorage();
    bool uploadRaw(const uint16_t* samples, int stride);
    // True when the GPU is known to be done with the buffer's last upload.
    bool uploadBufferIdle(int index);
    void retireReadbackFences();
    bool waitReadbackFence(int slot, unsigned& result);
    bool deliverSlot(int slot, bool duringFlush);
    void stageEnded(IspStage stage);
    // The image that feeds the YUV packing: the developed texture, scaled
    // into the output geometry when one is active.
    unsigned transformStage();
    // Develops and packs the frame in one draw into the next YUV slot where
    // the settings and the strategy allow it; false where they do not.
    bool developI420InOneDraw(unsigned input, const ISPParams& params);

    int pboMode_ = PboPersistent;
    bool uploadPersistent_ = false;
    std::array<void*, 4> uploadMapped_{};
    std::unique_ptr<GPUISPStrategy> strategy_;
    std::unique_ptr<BadPixelPassGL> badPixelPass_;
    std::unique_ptr<RawCalibrationServoPassGL> calibrationPass_;
    std::unique_ptr<OutputTransformGL> outputTransform_;
    std::unique_ptr<YuvPackingPassGL> yuvPass_;
    std::array<unsigned, 4> yuvTextures_{};
    std::array<unsigned, 4> yuvFramebuffers_{};
    // The one-draw I420 targets, made on first use; whether each YUV slot
    // holds a frame drawn there; the input of the frame whose developed
    // texture is still to be made.
    std::unique_ptr<I420PlaneTargetsGL> i420Targets_;
    bool i420TargetsFailed_ = false;
    bool oneDrawI420_ = true;
    std::array<bool, 4> i420Slot_{};
    bool developDeferred_ = false;
    unsigned deferredInput_ = 0;
    ISPParams deferredParams_;
    RawCalibrationPassSettings calibrationSettings_;
    BadPixelCorrectionParams badPixelParams_;
    unsigned rawTexture_ = 0;
    unsigned processedTexture_ = 0;
    unsigned displayFramebuffer_ = 0;
    int yuvIndex_ = 0;

    // Upload ring.
    std::array<unsigned, 4> uploadBuffers_{};
    std::array<GLsync, 4> uploadFences_{}; // last upload from each buffer
    std::array<bool, 4> uploadUsed_{};     // written since the ring was set up
    int uploadIndex_ = 0;
    int64_t uploadSize_ = 0;
    std::vector<uint16_t> repackScratch_;

    // Read-back ring.
    std::array<unsigned, 8> readbackBuffers_{};
    std::array<GLsync, 8> readbackFences_{};
    int readbackIndex_ = 0;
    int64_t readbackSize_ = 0;       // bytes of one delivered frame
    int64_t readbackBufferSize_ = 0; // bytes of one pack buffer (a whole texture read)
    int64_t readbackStorageBytes_ = 0; // storage each pack buffer has now
    std::vector<int> pendingSlots_;
    std::array<int32_t, 8> slotFormat_{};
    std::array<int32_t, 8> slotBitDepth_{};

    bool yuvReadback_ = false;
    int yuvLayout_ = 0;
    int width_ = 0;
    int height_ = 0;
    int geometryWidth_ = 0;
    int geometryHeight_ = 0;
    double displayAspect_ = 0.0;
    int fitMode_ = 0;
    bool geometryActive_ = false;
    ISPParams params_;

    IspStageObserver* stageObserver_ = nullptr;
    EncoderFrameQueue* encoderWorker_ = nullptr;
    const std::atomic<bool>* encoderCancelFlag_ = nullptr;
    int64_t encoderPushTimeoutMs_;
    std::atomic<uint64_t> encoderPushedFrames_{0};
    std::atomic<uint64_t> encoderPushFailures_{0};
    std::atomic<uint64_t> readbackLostFrames_{0};

    std::shared_ptr<BufferPool> pool_;
    std::string ispVertexSource_;
    ShaderCandidates fragmentCandidates_;
    std::string badPixelResidualSource_;
    std::string badPixelHorizontalSumSource_;
    std::string badPixelCorrectSource_;
    std::string calibrationSource_;
    bool configured_ = false;
    bool processed_ = false;
    int yuvBitDepth_ = 8;
    bool yuvMsbAligned_ = false;
    Snapshot snapshot_;
};

// Scale of the output quad for an output geometry: fit mode 0 letterboxes or
// pillarboxes, 2 fills (crops), any other mode stretches.
void outputGeometryScale(double sourceAspect, int outputWidth, int outputHeight, int fitMode,
                         float& sx, float& sy);

} // namespace korvane::core
