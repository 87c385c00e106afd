#pragma once
// The preview's asynchronous scope read-back: the frame texture is reduced
// on the GPU by a blit and read into a ring of three pixel buffers, each
// guarded by a fence that is polled without waiting. GUI thread, with the
// preview's context current for every call.

#include "core/isp/ScopeData.h"

#include <QOpenGLExtraFunctions>

#include <functional>

namespace korvane::app::ui {

class PreviewScopeReadback {
public:
    static constexpr int kSlots = 3;

    // Hands every completed read-back to `ready`, frees its slot; true
    // when a read-back is still in flight.
    bool poll(QOpenGLExtraFunctions& f, const std::function<void(const core::ScopeData&)>& ready);

    // Starts a read-back of texture (videoW x videoH) into the next slot;
    // false when that slot is still busy.
    bool capture(QOpenGLExtraFunctions& f, GLuint texture, int videoW, int videoH);

    // Deletes every GL object; nothing happens without a current context.
    void release(QOpenGLExtraFunctions& f);

    int width() const { return width_; }
    int height() const { return height_; }

private:
    void create(QOpenGLExtraFunctions& f, int width, int height);

    GLuint readFramebuffer_ = 0;
    GLuint drawFramebuffer_ = 0;
    GLuint texture_ = 0;
    GLuint buffers_[kSlots] = {};
    GLsync fences_[kSlots] = {};
    int ringIndex_ = 0;
    int width_ = 0;
    int height_ = 0;
    GLsizeiptr bytes_ = 0;
};

} // namespace korvane::app::ui
