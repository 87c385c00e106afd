#pragma once
// Exports one queue item as an H.264, H.265 or ProRes video: decodes the
// item's range, applies the raw correction, develops every frame with the GL
// ISP on a worker context (shared with a context made on the application
// thread), packs it into the encoder's YUV layout on the GPU and hands it to
// an EncoderWorker. Honours speed, reverse order, pause and cancel, and
// guards disk space before and during the export.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include "app/export/disk/DiskSpace.h"
#include "app/export/model/ExportProgress.h"
#include "app/export/video/VideoExportContext.h"

class QOffscreenSurface;
class QOpenGLContext;
class QSurfaceFormat;

namespace korvane::core {
class EncoderWorker;
}

namespace korvane::app {

// What a run reaches outside itself. Every member may stay empty for the
// system's own: the steady clock, a real sleep, the volume's free space and
// a new EncoderWorker. Tests put fakes here to drive the stall, disk and
// cancel paths with a clock of their own.
struct VideoExporterServices {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    SpaceProbe spaceProbe;
    std::function<std::unique_ptr<korvane::core::EncoderWorker>()> makeEncoderWorker;
};

// "min(processed, planned)/planned", plus " (Writing w/planned)" while fewer
// frames are written than processed.
std::string frameProgressLabel(uint64_t written, uint64_t processed, uint64_t planned);

// Why a run took fewer frames than planned: a decode failure while the
// source is still there, else its disappearance.
std::string decodeFailureText(const std::string& sourcePath, uint64_t taken, uint64_t planned);

// A resource's text as UTF-8; empty when it does not open.
std::string readResourceText(const QString& resourcePath);

class VideoExporter : public QObject {
public:
    // Arguments of the disk precheck thread; the thread owns and deletes them.
    struct PrecheckArgs {
        std::string outputDir;
        const uint64_t* baseline = nullptr;
        std::atomic<bool>* done = nullptr;
        std::string* failureText = nullptr;
        std::atomic<bool>* failed = nullptr;
        SpaceProbe probe;
    };

    explicit VideoExporter(QObject* parent = nullptr);
    ~VideoExporter() override;

    // Empty members keep the system's own services.
    void setServices(VideoExporterServices services);

    VideoExportResult run(const VideoExportContext& ctx, int fileIndex, ExportProgressCallback progress,
                          ExportOverallProgressCallback overall, uint64_t framesDoneBefore,
                          uint64_t framesTotalAll, std::chrono::steady_clock::time_point exportStart);

    // Output frames per second, measured over at least 2 s (any interval when
    // forced); the last value while nothing new can be measured.
    double updateActualFps(uint64_t writtenFrames, bool force);

    static void preflightEstimateThread(PrecheckArgs* args);

    // Runs on the application thread: an offscreen surface and a context of
    // the format for the worker context to share with.
    static void createGuiShareContext(const QSurfaceFormat& format, const std::string& sourcePath,
                                      QOpenGLContext*& context, QOffscreenSurface*& surface, bool& ok);

    // Once per process: GL version, GLSL version and renderer of the current context.
    static void logOpenGLInfo();

private:
    struct Run;

    // Set-up (VideoExporter.cpp).
    bool setUpContexts(Run& r);
    // The process's own EGL context in place of Qt's (headless modes).
    bool setUpOwnContext(Run& r);
    // With the worker context current: entry points, GL log lines, renderer.
    bool contextReady(Run& r);
    void setUpPipeline(Run& r);
    void destroyGuiShareContext(Run& r);
    // Render stage (VideoExporterRender.cpp).
    void renderLoop(Run& r);
    bool waitWhilePaused(Run& r);
    bool checkRefusedFrames(Run& r);
    // Progress and guards (VideoExporterProgress.cpp).
    bool reportRenderProgress(Run& r, uint64_t i);
    bool checkWriteStall(Run& r, int64_t written);
    bool runtimeDiskGuard(Run& r, uint64_t written);
    void reportFinalizingProgress(Run& r, uint64_t taken);
    // Finalising wait and completion (VideoExporterCompletion.cpp).
    void finalisingWait(Run& r);
    void complete(Run& r);
    void fatalError(Run& r, const std::string& text);

    std::chrono::steady_clock::time_point now() const;

    std::unique_ptr<korvane::core::EncoderWorker> encoderWorker;
    // Time base of the measured output rate (the run's clock); empty = not running.
    std::optional<std::chrono::steady_clock::time_point> fpsTimer;
    int64_t fpsFrames = -1;
    double lastFps = 0.0;
    VideoExporterServices services_;
};

} // namespace korvane::app
