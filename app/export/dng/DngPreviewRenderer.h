#pragma once
// The embedded preview of DNG sequence frames: the frame is developed by the
// GL ISP at full size on an offscreen 4.1 core context owned by the export
// thread, scaled down on the GPU to at most 1024 pixels on its longer side
// and read back as 8-bit RGB. With Qt's contexts only the offscreen surface
// is created and deleted on the GUI thread; the headless modes' own EGL
// context needs no surface.

#include <memory>
#include <string>

#include "app/export/dng/DngExportTypes.h"
#include "core/decode/RawFrame.h"
#include "core/isp/ISPParams.h"

class QOffscreenSurface;
class QOpenGLContext;

namespace korvane::app {
class EglContext;
}

namespace korvane::core {
class IspStageObserver;
class RawISPProcessorGL;
}

// The development settings of an export's previews, taken from its first
// frame: neutral adjustments, gamma 2.2, the frame's tint within -16..16
// (else 0) and its colour temperature within 2000..11000 K (else 6500).
korvane::core::ISPParams dngPreviewSettings(const korvane::core::RawFrame& frame);

// scale = min(1, 1024 / max(width, height)); each side rounded, at least 1.
void dngPreviewSize(int width, int height, int& previewWidth, int& previewHeight);

class DngPreviewRenderer {
public:
    DngPreviewRenderer();
    ~DngPreviewRenderer();
    DngPreviewRenderer(const DngPreviewRenderer&) = delete;
    DngPreviewRenderer& operator=(const DngPreviewRenderer&) = delete;

    [[nodiscard]] bool initPreviewGL(const korvane::core::ISPParams& settings, int width, int height, std::string& error);
    [[nodiscard]] bool renderPreview(const korvane::core::RawFrame& frame, DngPreviewBuffer& buffer, std::string& error);
    // Safe to call repeatedly.
    void releasePreviewGL();

    // Told when each development stage of a preview was issued (benchmarks).
    void setStageObserver(korvane::core::IspStageObserver* observer);

    int previewWidth() const { return previewWidth_; }
    int previewHeight() const { return previewHeight_; }

private:
    bool createPreviewSurfaceOnGuiThread();
    // The context of the process's kind (own EGL or Qt's), made current.
    bool createContext(std::string& error);
    bool makeContextCurrent();
    void doneContextCurrent();
    bool fail(std::string& error, const char* message);

    std::unique_ptr<korvane::app::EglContext> ownContext_; // in place of the two below
    QOffscreenSurface* surface_ = nullptr;
    QOpenGLContext* context_ = nullptr;
    std::unique_ptr<korvane::core::RawISPProcessorGL> isp_;
    unsigned readFramebuffer_ = 0;
    unsigned previewFramebuffer_ = 0;
    unsigned previewTexture_ = 0;
    int previewWidth_ = 0;
    int previewHeight_ = 0;
};
