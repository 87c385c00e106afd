// The preview window's side of the scopes: when each source is captured,
// the reduced read-back of the developed frame and the raw-code record of
// the presented frame.

#include "app/ui/view/GLViewWindow.h"

#include "core/isp/RawScopeCompute.h"
#include "core/isp/ScopeSampling.h"
#include "core/playback/PlayerEngine.h"

namespace korvane::app::ui {

namespace {
constexpr qint64 kScopeIntervalMs = 100;

bool throttled(const PreviewTimer& timer) { return timer.isValid() && timer.elapsed() < kScopeIntervalMs; }
} // namespace

void GLViewWindow::computePreviewScopes(GLuint texture, int videoW, int videoH)
{
    if (!scopesEnabled_ || rawScopeSource_ || texture == 0 || videoW <= 0 || videoH <= 0)
        return;
    const int64_t presented = m_engine ? static_cast<int64_t>(m_engine->presentedFrameCount()) : 0;

    const bool pending = readback_.poll(*this, [this](const core::ScopeData& data) { emit scopeDataReady(data); });
    if (presented == lastPreviewScopeFrame_ || throttled(previewScopeTimer_)) {
        if (pending)
            requestUpdate();
        return;
    }
    previewScopeTimer_.start();
    lastPreviewScopeFrame_ = presented;
    // A busy slot is tried again at the next paint.
    readback_.capture(*this, texture, videoW, videoH);
    requestUpdate();
}

void GLViewWindow::computeRawScopes()
{
    if (!scopesEnabled_ || !rawScopeSource_ || !m_engine || !core::rawScopesRequested())
        return;
    const int64_t presented = static_cast<int64_t>(m_engine->presentedFrameCount());
    if (presented == lastRawScopeFrame_ || throttled(rawScopeTimer_))
        return;
    lastRawScopeFrame_ = presented;
    rawScopeTimer_.start();

    const core::RawFrame frame = m_engine->lastPresentedFrame();
    const auto& buffer = frame.sourceSamples ? frame.sourceSamples : frame.samples;
    if (!buffer || frame.width <= 0 || frame.height <= 0)
        return;
    // A buffer shorter than its declared rows is never read.
    if (buffer->size() < static_cast<size_t>(std::max(frame.stride, 0)) * static_cast<size_t>(frame.height))
        return;
    emit rawScopeDataReady(core::computeRawScopeData(buffer->data(), frame.width, frame.height, frame.stride,
                                                     frame.bitDepth, frame.whiteLevel, frame.blackLevels,
                                                     frame.cfaPattern, core::rawScopeColumnStep(frame.width,
                                                                                                frame.height)));
}

} // namespace korvane::app::ui
