/*
 * Keeps a ring of framebuffers with four textures each, those of frame f at 4 * f to 4 * f + 3,
 * and copies a frame's textures into one contiguous I420 stream. initialize must succeed before
 * framebuffer or read is used, and it can be called again for a new size.
 */
#include "core/isp/I420PlaneTargetsGL.h"

#include "common/Logging.h"
#include "core/gl/GLFunctions.h"

#include <cstdint>

namespace korvane::core {

I420PlaneTargetsGL::~I420PlaneTargetsGL()
{
    release();
}

void I420PlaneTargetsGL::release()
{
    // Names are generated together, so the first stands for all; zeroing them afterwards makes a
    // second release do nothing.
    if (framebuffers_[0] && gl::glDeleteFramebuffers)
        gl::glDeleteFramebuffers(kFrames, framebuffers_.data());
    framebuffers_.fill(0);
    if (textures_[0] && gl::glDeleteTextures)
        gl::glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
    textures_.fill(0);
}

bool I420PlaneTargetsGL::initialize(int width, int height)
{
    release();
    width_ = width;
    height_ = height;
    gl::glGenFramebuffers(kFrames, framebuffers_.data());
    gl::glGenTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
    bool complete = true;
    for (int f = 0; f < kFrames; ++f) {
        gl::glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[f]);
        for (int t = 0; t < 4; ++t) {
            const bool luma = t < 2;
            gl::glBindTexture(GL_TEXTURE_2D, textures_[4 * f + t]);
            // The default minifying filter expects mipmaps, which these textures lack.
            gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            // At 1920x1080 each target is 480x540 texels: 1920 luma bytes or 960 chroma bytes a
            // row.
            gl::glTexImage2D(GL_TEXTURE_2D, 0, luma ? GL_RGBA8 : GL_RG8, width / 4, height / 2, 0,
                             luma ? GL_RGBA : GL_RG, GL_UNSIGNED_BYTE, nullptr);
            gl::glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + t, GL_TEXTURE_2D,
                                       textures_[4 * f + t], 0);
        }
        complete = complete && gl::glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        LogStream(LogLevel::Warn) << "I420PlaneTargetsGL: framebuffer incomplete; developing and packing apart";
        release();
    }
    return complete;
}

void I420PlaneTargetsGL::read(int frame) const
{
    const int64_t w = width_;
    // At 1920x1080 luma takes 2073600 bytes and each chroma plane 518400, so Cb starts at 2073600
    // and Cr at 2592000.
    const int64_t lumaBytes = w * height_;
    const int64_t chromaBytes = lumaBytes / 4;
    gl::glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers_[frame]);
    // An even luma row and the odd one after it are two rows of a texel row
    // apart in the stream.
    gl::glPixelStorei(GL_PACK_ROW_LENGTH, width_ / 2);
    for (int t = 0; t < 2; ++t) {
        gl::glReadBuffer(GL_COLOR_ATTACHMENT0 + t);
        gl::glReadPixels(0, 0, width_ / 4, height_ / 2, GL_RGBA, GL_UNSIGNED_BYTE,
                         reinterpret_cast<void*>(static_cast<intptr_t>(t * w)));
    }
    // Chroma rows follow each other without gaps, so the luma stride must not carry over.
    gl::glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    for (int t = 2; t < 4; ++t) {
        gl::glReadBuffer(GL_COLOR_ATTACHMENT0 + t);
        gl::glReadPixels(0, 0, width_ / 4, height_ / 2, GL_RG, GL_UNSIGNED_BYTE,
                         reinterpret_cast<void*>(static_cast<intptr_t>(lumaBytes + (t - 2) * chromaBytes)));
    }
    gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
}

} // namespace korvane::core
