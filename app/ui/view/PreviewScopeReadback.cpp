/*
 * Reduces a frame texture on the GPU and brings its pixels to the CPU a few calls later, so the
 * thread does not stall on the transfer. capture() blits the frame into a small float texture,
 * starts a copy into the ring's next pixel buffer and sets a fence. poll() maps the buffers whose
 * fences have signalled, computes the scope record and hands it to the callback. The two share
 * fences_: a null entry marks a free slot, which capture() fills and poll() empties.
 */
#include "app/ui/view/PreviewScopeReadback.h"

#include "core/isp/ScopeCompute.h"
#include "core/isp/ScopeSampling.h"

#include <QOpenGLContext>

namespace korvane::app::ui {

bool PreviewScopeReadback::poll(QOpenGLExtraFunctions& f,
                                const std::function<void(const core::ScopeData&)>& ready)
{
    bool pending = false;
    for (int i = 0; i < kSlots; ++i) {
        if (!fences_[i])
            continue;
        // A zero timeout makes this a query that returns at once. A fence that has not signalled
        // keeps its slot for a later poll.
        const GLenum status = f.glClientWaitSync(fences_[i], 0, 0);
        if (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) {
            pending = true;
            continue;
        }
        f.glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers_[i]);
        // The mapped pointer is valid only until glUnmapBuffer, so the record is computed first.
        // If mapping fails, the callback is skipped but the slot is still freed.
        if (const void* mapped = f.glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes_, GL_MAP_READ_BIT)) {
            ready(core::computeScopeData(static_cast<const float*>(mapped), width_, height_, 4 * width_, width_));
            f.glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        }
        f.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        f.glDeleteSync(fences_[i]);
        fences_[i] = nullptr;
    }
    return pending;
}

bool PreviewScopeReadback::capture(QOpenGLExtraFunctions& f, GLuint texture, int videoW, int videoH)
{
    const core::ScopeReadbackSize size = core::previewScopeReadbackSize(videoW, videoH);
    // A changed reduced size, or no texture yet, rebuilds everything. Read-backs in flight are
    // dropped with their fences and the ring restarts at slot 0.
    if (!texture_ || size.width != width_ || size.height != height_) {
        release(f);
        create(f, size.width, size.height);
    }
    if (fences_[ringIndex_])
        return false;

    GLint savedRead = 0, savedDraw = 0;
    f.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedRead);
    f.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedDraw);

    f.glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer_);
    f.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    f.glReadBuffer(GL_COLOR_ATTACHMENT0);
    f.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFramebuffer_);
    f.glBlitFramebuffer(0, 0, videoW, videoH, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_LINEAR);

    // glReadPixels takes its pixels from the read framebuffer, so the blit target is rebound as
    // the source.
    f.glBindFramebuffer(GL_READ_FRAMEBUFFER, drawFramebuffer_);
    f.glReadBuffer(GL_COLOR_ATTACHMENT0);
    f.glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers_[ringIndex_]);
    f.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // With a pack buffer bound, nullptr means offset 0 in that buffer, and the copy is queued
    // instead of waited for.
    f.glReadPixels(0, 0, width_, height_, GL_RGBA, GL_FLOAT, nullptr);
    f.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    fences_[ringIndex_] = f.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // poll() passes no flush flag, so the fence has to be submitted here or it might never signal.
    f.glFlush();

    // The frame texture stays attached to no framebuffer of ours.
    f.glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer_);
    f.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    f.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedRead));
    f.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedDraw));
    ringIndex_ = (ringIndex_ + 1) % kSlots;
    return true;
}

void PreviewScopeReadback::create(QOpenGLExtraFunctions& f, int width, int height)
{
    width_ = width;
    height_ = height;
    // Sixteen bytes hold four floats per pixel: 640 x 360 gives 3,686,400. The cast comes first so
    // the product is not formed in int.
    bytes_ = static_cast<GLsizeiptr>(width) * height * 16;
    f.glGenFramebuffers(1, &readFramebuffer_);
    f.glGenFramebuffers(1, &drawFramebuffer_);
    f.glGenTextures(1, &texture_);
    f.glBindTexture(GL_TEXTURE_2D, texture_);
    f.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f.glBindTexture(GL_TEXTURE_2D, 0);

    // capture() calls this before it saves its own bindings, so the caller's draw framebuffer must
    // be restored here.
    GLint savedDraw = 0;
    f.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedDraw);
    f.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFramebuffer_);
    f.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    f.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedDraw));

    f.glGenBuffers(kSlots, buffers_);
    for (GLuint buffer : buffers_) {
        f.glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
        f.glBufferData(GL_PIXEL_PACK_BUFFER, bytes_, nullptr, GL_STREAM_READ);
    }
    f.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

void PreviewScopeReadback::release(QOpenGLExtraFunctions& f)
{
    // Without a context the handles are kept, so a later call can still delete them.
    if (!QOpenGLContext::currentContext())
        return;
    for (int i = 0; i < kSlots; ++i) {
        if (fences_[i])
            f.glDeleteSync(fences_[i]);
        fences_[i] = nullptr;
        if (buffers_[i])
            f.glDeleteBuffers(1, &buffers_[i]);
        buffers_[i] = 0;
    }
    if (texture_)
        f.glDeleteTextures(1, &texture_);
    if (readFramebuffer_)
        f.glDeleteFramebuffers(1, &readFramebuffer_);
    if (drawFramebuffer_)
        f.glDeleteFramebuffers(1, &drawFramebuffer_);
    // Zeroed names make a second release harmless, and the zero texture_ makes the next capture()
    // create everything again.
    texture_ = readFramebuffer_ = drawFramebuffer_ = 0;
    width_ = height_ = 0;
    bytes_ = 0;
    ringIndex_ = 0;
}

} // namespace korvane::app::ui
