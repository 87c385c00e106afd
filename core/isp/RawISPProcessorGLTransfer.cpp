// The pixel-buffer rings of RawISPProcessorGL: a four-buffer upload ring for
// the raw samples and an eight-buffer read-back ring with fences that
// delivers each developed frame three frames later.
#include "core/isp/RawISPProcessorGL.h"

#include "common/Logging.h"
#include "core/gl/GLFunctions.h"
#include "core/isp/EncoderFrameQueue.h"
#include "core/isp/I420PlaneTargetsGL.h"
#include "core/isp/YuvReadbackLayout.h"

#include <algorithm>
#include <cstring>

namespace korvane::core {

namespace {

// One second in nanoseconds. It bounds each fence wait, so a stalled GPU delays the caller but
// cannot block it in the wait for ever.
constexpr GLuint64 kFenceTimeoutNs = 1000000000ull;

// A timeout, a failed wait and the 0 that the read-back code substitutes when glClientWaitSync is
// not loaded all count as not signalled.
bool fenceSignalled(GLenum result)
{
    return result == GL_ALREADY_SIGNALED || result == GL_CONDITION_SATISFIED;
}

bool haveFences()
{
    return gl::glFenceSync && gl::glDeleteSync && gl::glClientWaitSync;
}

} // namespace

// Hands out a recycled vector, or a new one when the pool is empty. The vector goes back to the
// pool when the last shared_ptr to it is dropped, on whichever thread that happens, which is why
// both ends take the mutex.
std::shared_ptr<std::vector<uint8_t>> RawISPProcessorGL::BufferPool::take(
    const std::shared_ptr<BufferPool>& pool, size_t size)
{
    std::unique_ptr<std::vector<uint8_t>> buffer;
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        if (!pool->free.empty()) {
            buffer = std::move(pool->free.back());
            pool->free.pop_back();
        }
    }
    if (!buffer)
        buffer = std::make_unique<std::vector<uint8_t>>();
    // Vectors only grow, so a recycled one can be longer than the frame it carries. Readers must
    // take the frame's size from its dimensions and format, not from data->size().
    if (buffer->size() < size)
        buffer->resize(size);
    // The deleter holds its own reference to the pool, so a frame still queued elsewhere can
    // outlive the processor and return its buffer without touching freed memory.
    std::shared_ptr<BufferPool> owner = pool;
    return std::shared_ptr<std::vector<uint8_t>>(buffer.release(), [owner](std::vector<uint8_t>* v) {
        std::lock_guard<std::mutex> lock(owner->mutex);
        if (owner->free.size() < kMaxRetained)
            owner->free.emplace_back(v);
        else
            delete v;
    });
}

// Empties the ring in the order GL needs: wait for the GPU to stop reading, drop the fence, unmap,
// then delete the name. Empty slots and unloaded entry points are skipped, so it can be called on
// a ring that was never set up or only partly mapped.
void RawISPProcessorGL::releaseUploadRing()
{
    for (size_t i = 0; i < uploadBuffers_.size(); ++i) {
        if (uploadFences_[i]) {
            if (gl::glClientWaitSync)
                gl::glClientWaitSync(uploadFences_[i], GL_SYNC_FLUSH_COMMANDS_BIT, kFenceTimeoutNs);
            if (gl::glDeleteSync)
                gl::glDeleteSync(uploadFences_[i]);
            uploadFences_[i] = nullptr;
        }
        if (uploadMapped_[i] && uploadBuffers_[i] && gl::glUnmapBuffer) {
            gl::glBindBuffer(GL_PIXEL_UNPACK_BUFFER, uploadBuffers_[i]);
            gl::glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        }
        uploadMapped_[i] = nullptr;
        if (uploadBuffers_[i] && gl::glDeleteBuffers)
            gl::glDeleteBuffers(1, &uploadBuffers_[i]);
        uploadBuffers_[i] = 0;
    }
    if (gl::glBindBuffer)
        gl::glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    uploadPersistent_ = false;
}

// Allocates four buffers of one tightly packed frame each and chooses the upload path.
// uploadPersistent_ stays false unless every buffer could be mapped, and uploadRaw() then takes
// the orphaning path.
void RawISPProcessorGL::setUpUploadRing(int w, int h)
{
    // Two bytes per sample, widened to 64 bits before multiplying: 4000 x 3000 gives 24,000,000
    // bytes.
    uploadSize_ = static_cast<int64_t>(w) * h * 2;
    // Persistent buffers have immutable storage, so a new size (or a new
    // mode) always starts from fresh buffer names.
    releaseUploadRing();
    uploadIndex_ = 0;
    // Marks all storage as never read by the GPU, which lets uploadBufferIdle() approve the first
    // write to each buffer without a fence.
    uploadUsed_.fill(false);
    gl::glGenBuffers(4, uploadBuffers_.data());

    const bool wanted = pboMode_ == PboAuto || pboMode_ == PboPersistent;
    // The persistent ring guards every buffer with a fence, so it needs them too.
    const bool possible = gl::glBufferStorage && gl::glMapBufferRange && gl::glUnmapBuffer && haveFences();
    auto giveStreamStorage = [this] {
        for (unsigned buffer : uploadBuffers_) {
            gl::glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
            gl::glBufferData(GL_PIXEL_UNPACK_BUFFER, uploadSize_, nullptr, GL_STREAM_DRAW);
        }
    };

    if (wanted && possible) {
        // Persistent keeps the pointer valid while the GPU reads the buffer, and coherent makes
        // plain memcpy writes visible without an explicit flush. Neither stops the CPU from
        // overwriting data still being read; the fences do that.
        const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        bool allMapped = true;
        for (size_t i = 0; i < uploadBuffers_.size(); ++i) {
            gl::glBindBuffer(GL_PIXEL_UNPACK_BUFFER, uploadBuffers_[i]);
            gl::glBufferStorage(GL_PIXEL_UNPACK_BUFFER, uploadSize_, nullptr, flags);
            uploadMapped_[i] = gl::glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, uploadSize_, flags);
            allMapped = allMapped && uploadMapped_[i] != nullptr;
        }
        if (allMapped) {
            uploadPersistent_ = true;
            LogStream(LogLevel::Info) << "RawISPProcessorGL: persistent PBO mapping enabled.";
        } else {
            // Immutable storage cannot be re-specified: unmap, drop the
            // buffers and continue with fresh ones.
            releaseUploadRing();
            gl::glGenBuffers(4, uploadBuffers_.data());
            giveStreamStorage();
            LogStream(LogLevel::Info)
                << "RawISPProcessorGL: persistent mapping failed, fallback to orphan+mapRange.";
        }
    } else if (wanted) {
        LogStream(LogLevel::Info) << "RawISPProcessorGL: persistent PBO unavailable; using orphan+mapRange.";
        giveStreamStorage();
    } else {
        giveStreamStorage();
    }
    gl::glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

// Tells whether the buffer can be written in place, by polling its fence without waiting. Every
// uncertain case answers false, which costs the caller an orphaning call but never risks
// overwriting samples the GPU is still reading.
bool RawISPProcessorGL::uploadBufferIdle(int index)
{
    if (!haveFences() || !gl::glGetSynciv)
        return false;
    if (!uploadUsed_[index])
        return true; // fresh storage from the ring set-up
    if (!uploadFences_[index])
        return false;
    GLint status = GL_UNSIGNALED;
    gl::glGetSynciv(uploadFences_[index], GL_SYNC_STATUS, 1, nullptr, &status);
    if (status != GL_SIGNALED)
        return false;
    // The signalled fence has served its purpose. uploadRaw() sets a new one once it has issued
    // the next texture copy from this buffer.
    gl::glDeleteSync(uploadFences_[index]);
    uploadFences_[index] = nullptr;
    return true;
}

// Copies one frame into the next ring buffer and has GL fill the raw texture from it. The stride
// counts samples, not bytes, and a value below 1 means tightly packed rows. The caller's memory is
// fully copied before the return, so it need not outlive the call.
bool RawISPProcessorGL::uploadRaw(const uint16_t* samples, int stride)
{
    if (rawTexture_ == 0) {
        LogStream(LogLevel::Warn) << "RawISPProcessorGL: Attempting to upload to uninitialized raw texture";
        return false;
    }
    if (!samples) {
        LogStream(LogLevel::Warn) << "RawISPProcessorGL: Attempting to upload null raw data";
        return false;
    }
    if (stride < 1)
        stride = width_;
    if (stride < width_) {
        LogStream(LogLevel::Warn) << "RawISPProcessorGL: invalid stride " << stride
                                  << " smaller than width " << width_;
        return false;
    }
    const uint16_t* source = samples;
    // The buffer holds rows without gaps and is filled by a single memcpy, so padding has to go
    // first. With a width of 4000 and a stride of 4032, the last 32 samples of each row are
    // skipped.
    if (stride > width_) {
        repackScratch_.resize(static_cast<size_t>(width_) * height_);
        for (int y = 0; y < height_; ++y)
            std::memcpy(repackScratch_.data() + static_cast<size_t>(y) * width_,
                        samples + static_cast<size_t>(y) * stride, static_cast<size_t>(width_) * 2);
        source = repackScratch_.data();
    }

    // The ring advances only after the arguments have passed, so a rejected call does not use up a
    // buffer.
    const int index = uploadIndex_;
    uploadIndex_ = (index + 1) % 4;
    gl::glBindBuffer(GL_PIXEL_UNPACK_BUFFER, uploadBuffers_[index]);
    // GL's default alignment of 4 would expect padded rows: a width of 5 samples is 10 bytes,
    // which GL would read as 12. The buffer has no such padding.
    gl::glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    if (uploadPersistent_ && uploadMapped_[index]) {
        // The GPU may still be reading this buffer from four uploads ago.
        if (uploadFences_[index]) {
            const GLenum result = gl::glClientWaitSync(uploadFences_[index], GL_SYNC_FLUSH_COMMANDS_BIT,
                                                       kFenceTimeoutNs);
            if (!fenceSignalled(result)) {
                LogStream(LogLevel::Warn) << "RawISPProcessorGL: upload fence wait failed result="
                                          << result << " pbo=" << index << "; finishing GL before reuse";
                // Finishing all GL work replaces the fence that did not signal, so the memcpy
                // below cannot overlap a pending read.
                gl::glFinish();
            }
            gl::glDeleteSync(uploadFences_[index]);
            uploadFences_[index] = nullptr;
        }
        std::memcpy(uploadMapped_[index], source, static_cast<size_t>(uploadSize_));
    } else {
        // Orphaning hands the GPU's pending read of the old storage its own
        // copy; drivers that cannot rename buffers allocate new storage for
        // it, so a buffer whose last upload is known complete is written in
        // place.
        if (!uploadBufferIdle(index))
            gl::glBufferData(GL_PIXEL_UNPACK_BUFFER, uploadSize_, nullptr, GL_STREAM_DRAW);
        // The unsynchronized flag tells the driver not to wait for the GPU. That is only correct
        // because the buffer has just been orphaned or found idle. If mapping is unavailable or
        // fails, glBufferSubData does the copy instead.
        void* mapped = gl::glMapBufferRange && gl::glUnmapBuffer
                           ? gl::glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, uploadSize_,
                                                  GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT |
                                                      GL_MAP_UNSYNCHRONIZED_BIT)
                           : nullptr;
        if (mapped) {
            std::memcpy(mapped, source, static_cast<size_t>(uploadSize_));
            gl::glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        } else {
            gl::glBufferSubData(GL_PIXEL_UNPACK_BUFFER, 0, uploadSize_, source);
        }
    }

    gl::glBindTexture(GL_TEXTURE_2D, rawTexture_);
    // With an unpack buffer bound, the null pointer means offset 0 in that buffer. The integer
    // format passes the sensor codes through without normalising them to 0..1.
    gl::glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        nullptr);
    if (haveFences()) {
        // On the orphaning path a fence from this buffer's previous upload may still be here; it
        // has to be deleted before the new one takes its place.
        if (uploadFences_[index])
            gl::glDeleteSync(uploadFences_[index]);
        uploadFences_[index] = gl::glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        uploadUsed_[index] = true;
    }
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    // While an unpack buffer stays bound, GL treats the pointers of later texture uploads as
    // offsets into it, so the binding must not leak out.
    gl::glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    return true;
}

// Works out the sizes and resets the fences. The eight buffer names are created once and kept,
// since storage from glBufferData, unlike the persistent upload storage, can be given again at
// another size.
void RawISPProcessorGL::setUpReadbackRing(int w, int h)
{
    // Four half-float channels make 8 bytes per pixel: 4000 x 3000 needs 96,000,000 bytes per
    // buffer, so 768 MB for the ring.
    readbackSize_ = static_cast<int64_t>(w) * h * 8;
    readbackBufferSize_ = readbackSize_;
    if (yuvReadback_) {
        const YuvReadbackLayout layout = yuvReadbackLayout(yuvLayout_, outputWidth(), outputHeight());
        readbackSize_ = layout.byteCount;
        // The whole texture is read; its last row may end in padding.
        readbackBufferSize_ = static_cast<int64_t>(layout.textureWidth) * layout.textureHeight * 4;
        LogStream(LogLevel::Info) << "RawISPProcessorGL: YUV readback params: fmt=" << yuvLayout_
                                  << " texWidth=" << layout.textureWidth << " texHeight=" << layout.textureHeight
                                  << " bufferBytes=" << layout.byteCount << " readPboSize=" << readbackBufferSize_
                                  << " outputWidth=" << outputWidth() << " outputHeight=" << outputHeight()
                                  << " srcWidth=" << w << " srcHeight=" << h;
    }
    if (readbackBuffers_[0] == 0)
        gl::glGenBuffers(8, readbackBuffers_.data());
    for (GLsync& fence : readbackFences_) {
        if (fence && gl::glDeleteSync)
            gl::glDeleteSync(fence);
        fence = nullptr;
    }
    // Storage is given on the first read-back: a developer that only shows
    // or blits its texture (the preview, the DNG preview) never holds eight
    // frames of buffers it does not read.
    readbackStorageBytes_ = 0;
}

void RawISPProcessorGL::ensureReadbackStorage()
{
    if (readbackStorageBytes_ == readbackBufferSize_)
        return;
    for (unsigned buffer : readbackBuffers_) {
        gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
        gl::glBufferData(GL_PIXEL_PACK_BUFFER, readbackBufferSize_, nullptr, GL_STREAM_READ);
    }
    gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    readbackStorageBytes_ = readbackBufferSize_;
}

// Waits until the GPU has finished with every slot, then forgets the queue. Frames still pending
// are dropped, not delivered; flush() is the call that hands them on.
void RawISPProcessorGL::retireReadbackFences()
{
    for (GLsync& fence : readbackFences_) {
        if (!fence)
            continue;
        const GLenum result = gl::glClientWaitSync
                                  ? gl::glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kFenceTimeoutNs)
                                  : 0;
        if (!fenceSignalled(result)) {
            LogStream(LogLevel::Warn) << "RawISPProcessorGL: readback fence retirement did not complete; "
                                         "finishing GL before reuse";
            if (gl::glFinish)
                gl::glFinish();
        }
        if (gl::glDeleteSync)
            gl::glDeleteSync(fence);
        fence = nullptr;
    }
    pendingSlots_.clear();
}

// Waits for the slot's copy and leaves the fence in place; it is deleted when the slot is reused
// or the ring is retired. A slot without a fence passes at once, because the map in deliverSlot()
// is synchronized and blocks until the data is there.
bool RawISPProcessorGL::waitReadbackFence(int slot, unsigned& result)
{
    result = GL_ALREADY_SIGNALED;
    if (!readbackFences_[slot])
        return true;
    result = gl::glClientWaitSync
                 ? gl::glClientWaitSync(readbackFences_[slot], GL_SYNC_FLUSH_COMMANDS_BIT, kFenceTimeoutNs)
                 : 0;
    return fenceSignalled(result);
}

// Copies a finished slot into a pooled vector and queues it for the encoder. False means the
// buffer could not be mapped and the frame is lost. A frame the encoder refuses still returns true
// and is counted in encoderPushFailures_ instead.
bool RawISPProcessorGL::deliverSlot(int slot, bool duringFlush)
{
    gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, readbackBuffers_[slot]);
    const void* mapped = gl::glMapBufferRange && gl::glUnmapBuffer
                             ? gl::glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, readbackSize_, GL_MAP_READ_BIT)
                             : nullptr;
    if (!mapped) {
        if (duringFlush)
            LogStream(LogLevel::Error)
                << "RawISPProcessorGL: glMapBufferRange failed during flush for PBO " << slot;
        else
            LogStream(LogLevel::Error) << "RawISPProcessorGL: glMapBufferRange failed for PBO " << slot
                                       << " readPboSize=" << readbackSize_ << " GL_error=" << gl::glGetError();
        readbackLostFrames_.fetch_add(1);
        return false;
    }
    RGBFrame frame;
    frame.data = BufferPool::take(pool_, static_cast<size_t>(readbackSize_));
    // The copy must come before the unmap, which invalidates the pointer. It also frees the slot
    // for reuse however long the encoder keeps the frame.
    std::memcpy(frame.data->data(), mapped, static_cast<size_t>(readbackSize_));
    gl::glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    frame.width = outputWidth();
    frame.height = outputHeight();
    // The format comes from the slot, not from current settings, because this frame was read
    // several calls ago.
    frame.format = slotFormat_[slot];
    frame.bitDepth = slotBitDepth_[slot];

    if (encoderWorker_) {
        if (encoderWorker_->enqueueFrame(std::move(frame), encoderCancelFlag_, encoderPushTimeoutMs_))
            encoderPushedFrames_.fetch_add(1);
        else
            encoderPushFailures_.fetch_add(1);
    }
    return true;
}

// Starts the read-back of the current image and delivers an older one. Only format and bitDepth
// are taken from the argument, and no pixels are written to it. The first three calls return true
// with nothing delivered; later results describe the oldest queued frame, not the one just read.
bool RawISPProcessorGL::readPixels(RGBFrame& frame)
{
    if (!configured_ || !processed_)
        return false;
    if (processedTexture_ == 0) {
        LogStream(LogLevel::Warn) << "RawISPProcessorGL: Attempting to read pixels from invalid texture";
        return false;
    }
    ensureReadbackStorage();
    const int slot = readbackIndex_;
    // At most four slots are pending at a time and the ring has eight, so the slot taken here has
    // already left the queue.
    readbackIndex_ = (slot + 1) % 8;

    int32_t format = frame.format;
    int32_t bitDepth = frame.bitDepth;
    int readWidth = width_;
    int readHeight = height_;
    GLenum readFormat = GL_RGBA;
    GLenum readType = GL_HALF_FLOAT;
    unsigned readFramebuffer = displayFramebuffer_;
    if (yuvReadback_) {
        const YuvReadbackLayout layout = yuvReadbackLayout(yuvLayout_, outputWidth(), outputHeight());
        if (const int code = yuvLayoutFrameFormat(yuvLayout_); code >= 0)
            format = code;
        bitDepth = yuvBitDepth_;
        readWidth = layout.textureWidth;
        readHeight = layout.textureHeight;
        readFormat = layout.format;
        readType = layout.type;
        readFramebuffer = yuvFramebuffers_[yuvIndex_];
    }

    gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, readbackBuffers_[slot]);
    if (yuvReadback_ && i420Slot_[yuvIndex_] && i420Targets_) {
        i420Targets_->read(yuvIndex_);
    } else {
        gl::glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
        gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
        // With a pack buffer bound, the null pointer is offset 0 and the call returns without
        // waiting for the pixels. This is what keeps the read-back from stalling the pipeline.
        gl::glReadPixels(0, 0, readWidth, readHeight, readFormat, readType, nullptr);
    }
    // Submits the copy now so that the GPU can work on it during the following frames. The fence
    // is created after this flush, which is why the waits pass GL_SYNC_FLUSH_COMMANDS_BIT.
    gl::glFlush();
    if (const GLenum error = gl::glGetError(); error != GL_NO_ERROR)
        LogStream(LogLevel::Error) << "RawISPProcessorGL: glReadPixels reported GL error=" << error
                                   << " texW=" << readWidth << " texH=" << readHeight << " readFmt=" << readFormat
                                   << " readType=" << readType;

    if (readbackFences_[slot] && gl::glDeleteSync)
        gl::glDeleteSync(readbackFences_[slot]);
    readbackFences_[slot] = gl::glFenceSync ? gl::glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0) : nullptr;
    slotFormat_[slot] = format;
    slotBitDepth_[slot] = bitDepth;
    pendingSlots_.push_back(slot);

    bool ok = true;
    // Starting from slot 0, calls one to three only queue slots 0, 1 and 2. The fourth queues slot
    // 3 and delivers slot 0, leaving three pending.
    if (pendingSlots_.size() >= 4) {
        const int oldest = pendingSlots_.front();
        pendingSlots_.erase(pendingSlots_.begin());
        gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, readbackBuffers_[oldest]);
        unsigned result = 0;
        if (!waitReadbackFence(oldest, result)) {
            LogStream(LogLevel::Error) << "RawISPProcessorGL: readback fence wait failed" << " result="
                                       << result << " pbo=" << oldest;
            readbackLostFrames_.fetch_add(1);
            ok = false;
        } else {
            ok = deliverSlot(oldest, false);
        }
    }
    gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl::glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return ok;
}

// Delivers everything still queued, oldest first, so the encoder gets the last frames in order.
// Clearing processed_ makes readPixels() refuse until it is set again.
void RawISPProcessorGL::flush()
{
    processed_ = false;
    LogStream(LogLevel::Info) << "RawISPProcessorGL: Draining " << pendingSlots_.size()
                              << " frames from PBO pipeline";
    while (!pendingSlots_.empty()) {
        const int slot = pendingSlots_.front();
        pendingSlots_.erase(pendingSlots_.begin());
        gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, readbackBuffers_[slot]);
        unsigned result = 0;
        if (!waitReadbackFence(slot, result)) {
            // This frame is lost; the later ones may still be complete.
            LogStream(LogLevel::Error) << "RawISPProcessorGL: flush fence wait failed" << " result="
                                       << result << " pbo=" << slot;
            readbackLostFrames_.fetch_add(1);
            continue;
        }
        deliverSlot(slot, true);
    }
    gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

} // namespace korvane::core
