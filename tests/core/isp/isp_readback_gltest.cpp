// Upload ring and read-back ring of the GL ISP processor: latency, draining,
// frame order, upload modes, stride handling and the failure paths.
#include "app/gl/QtPlatformGL.h"
#include "core/decode/RawFrame.h"
#include "core/gl/PlatformGL.h"
#include "core/gl/GLFunctions.h"
#include "core/isp/RawISPProcessorGL.h"
#include "support/GLTestContext.h"
#include "support/LogCheck.h"
#include "support/RecordingEncoderQueue.h"
#include "support/ShaderSources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace korvane::core;
namespace gl = korvane::gl;
using korvane::test::LogCheck;
using korvane::test::RecordingEncoderQueue;

namespace {

// Drives the ISP processor through a real GL context and checks what reaches a recording encoder
// queue. Synthetic frames go through process() and readPixels(), and flush() pushes out those
// still in flight. The bytes delivered are compared with the developed texture, read directly by
// snapshot(). The failure tests swap GL entry points for stubs held in namespace-level variables,
// so the real entries must be saved first and put back before another test runs.
constexpr int kReadbackW = 64;
constexpr int kReadbackH = 32;

using Bytes = std::vector<uint8_t>;

// Sample values run from 40 to 639 and shift by 29 per index, modulo 600, so neighbouring frames
// differ everywhere: x=1, y=1, index=1 gives 40+49=89. A stride of 0 is replaced by the width
// here, so a frame with a stored stride of 0 has to be altered after the call.
RawFrame makeFrame(int index, int w = kReadbackW, int h = kReadbackH, int stride = 0)
{
    RawFrame frame;
    frame.width = w;
    frame.height = h;
    frame.stride = stride ? stride : w;
    frame.cfaPattern = CfaRGGB;
    frame.frameIndex = index;
    // Padding keeps the value 0xffff, far above the picture's samples, so an upload that takes
    // padding for pixels changes the image.
    auto samples = std::make_shared<std::vector<uint16_t>>(static_cast<size_t>(frame.stride) * h, 0xffff);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            (*samples)[static_cast<size_t>(y) * frame.stride + x] =
                static_cast<uint16_t>(40 + (x * 7 + y * 13 + index * 29) % 600);
    frame.samples = samples;
    return frame;
}

// The developed image straight from the texture, in read-back byte layout.
Bytes snapshot(RawISPProcessorGL& processor)
{
    // Four half floats per pixel make 8 bytes, so the default 64x32 frame takes 16384.
    Bytes bytes(static_cast<size_t>(processor.width()) * processor.height() * 8);
    gl::glBindTexture(GL_TEXTURE_2D, processor.outputTexture());
    gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // With no pack buffer bound, this call returns once the pixels are in client memory, so it
    // also waits for the GPU to finish the frame.
    gl::glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_HALF_FLOAT, bytes.data());
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    return bytes;
}

// Cuts the buffer to the image size, since a pooled buffer may be larger than the frame it
// carries. It assumes the default 64x32 size.
Bytes bytesOf(const RGBFrame& frame)
{
    return Bytes(frame.data->begin(), frame.data->begin() + static_cast<long>(kReadbackW * kReadbackH * 8));
}

class IspReadback : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no GL call runs without a context.
    void SetUp() override { ASSERT_TRUE(ctx.ok()) << ctx.error(); }

    // The upload mode is set before initialize(), where the upload buffers are set up and the mode
    // messages are logged. A LogCheck meant to see those messages must exist before this call.
    std::unique_ptr<RawISPProcessorGL> makeProcessor(int pboMode)
    {
        auto processor = std::make_unique<RawISPProcessorGL>();
        korvane::test::provideShaders(*processor, false);
        processor->setPboMode(pboMode);
        EXPECT_TRUE(processor->initialize(kReadbackW, kReadbackH));
        processor->setEncoderWorker(&queue);
        processor->setEncoderPushTimeoutMs(90000);
        return processor;
    }

    // The fixture's context and queue outlive the processors, which are locals of the test bodies.
    // The processor is handed the queue's address, so this order matters.
    korvane::test::GLTestContext ctx;
    RecordingEncoderQueue queue;
};

// Develops and reads back `count` frames and drains; returns what the
// encoder received, checked against the texture of each frame.
std::vector<Bytes> runStream(RawISPProcessorGL& processor, RecordingEncoderQueue& queue, int count)
{
    // The queue must be empty on entry and count at least 3, or the size checks and the drain
    // message below do not hold.
    std::vector<Bytes> developed;
    RGBFrame label;
    // These two fields come back on the delivered frames, where they are checked after the drain.
    label.format = 0;
    label.bitDepth = 16;
    for (int i = 0; i < count; ++i) {
        processor.process(makeFrame(i));
        // Taken before readPixels() and kept by index, so that the frame delivered three calls
        // later can be matched with its own image.
        developed.push_back(snapshot(processor));
        EXPECT_TRUE(processor.readPixels(label));
        // Frame k arrives with the read-back call of frame k + 3.
        EXPECT_EQ(queue.frames.size(), static_cast<size_t>(std::max(0, i - 2))) << "after frame " << i;
    }
    LogCheck log;
    processor.flush();
    EXPECT_EQ(log.count("RawISPProcessorGL: Draining 3 frames from PBO pipeline"), 1);
    EXPECT_EQ(queue.frames.size(), static_cast<size_t>(count));

    std::vector<Bytes> delivered;
    for (size_t k = 0; k < queue.frames.size(); ++k) {
        const RGBFrame& f = queue.frames[k];
        EXPECT_EQ(f.width, kReadbackW);
        EXPECT_EQ(f.height, kReadbackH);
        EXPECT_EQ(f.format, 0);
        EXPECT_EQ(f.bitDepth, 16);
        EXPECT_EQ(f.externalData, nullptr);
        EXPECT_GE(f.data->size(), static_cast<size_t>(kReadbackW * kReadbackH * 8));
        delivered.push_back(bytesOf(f));
        EXPECT_TRUE(delivered.back() == developed[k]) << "frame " << k << " is not the frame developed";
        if (k > 0) {
            EXPECT_FALSE(developed[k] == developed[k - 1]) << "frames must differ to show order";
        }
    }
    return delivered;
}

} // namespace

// Runs the same 100 frames through both upload modes and expects identical bytes. In each run 97
// frames arrive during the stream and the last 3 through flush().
TEST_F(IspReadback, ThreeFrameLatencyDrainAndNoLossOverHundredFrames)
{
    LogCheck log;
    auto persistent = makeProcessor(RawISPProcessorGL::PboPersistent);
    EXPECT_TRUE(persistent->uploadPersistent());
    EXPECT_EQ(log.count("RawISPProcessorGL: persistent PBO mapping enabled."), 1);

    RGBFrame label;
    // The refused call must not take a ring slot, because runStream() next expects its first frame
    // at exactly its fourth read-back.
    EXPECT_FALSE(persistent->readPixels(label)); // nothing developed yet

    const auto persistentFrames = runStream(*persistent, queue, 100);
    EXPECT_EQ(persistent->encoderPushedFrames(), 100u);
    EXPECT_EQ(persistent->encoderPushFailures(), 0u);
    EXPECT_EQ(queue.lastTimeoutMs, 90000);

    // Both processors push to the one fixture queue. Without this the second run would start its
    // count at 100.
    queue.frames.clear();
    log.clear();
    auto orphan = makeProcessor(RawISPProcessorGL::PboOrphan);
    EXPECT_FALSE(orphan->uploadPersistent());
    EXPECT_EQ(log.count("RawISPProcessorGL: PBO Mode set to ORPHAN"), 1);
    EXPECT_FALSE(log.contains("persistent"));
    const auto orphanFrames = runStream(*orphan, queue, 100);
    EXPECT_TRUE(orphanFrames == persistentFrames);
}

// Back-to-back uploads without any wait in between: no upload buffer is
// overwritten while the GPU still reads it.
TEST_F(IspReadback, UnsynchronisedStreamMatchesFrameByFrameDevelopment)
{
    // The snapshot after each frame forces the GPU to finish before the next upload, so these
    // images cannot be mixed with later data.
    auto reference = makeProcessor(RawISPProcessorGL::PboOrphan);
    std::vector<Bytes> expected;
    for (int i = 0; i < 12; ++i) {
        reference->process(makeFrame(i));
        expected.push_back(snapshot(*reference));
    }
    for (int mode : {RawISPProcessorGL::PboPersistent, RawISPProcessorGL::PboOrphan}) {
        queue.frames.clear();
        auto processor = makeProcessor(mode);
        RGBFrame label;
        // No snapshot is taken in this loop, as it would wait for the GPU and hide an upload
        // buffer reused too early.
        for (int i = 0; i < 12; ++i) {
            processor->process(makeFrame(i));
            EXPECT_TRUE(processor->readPixels(label));
        }
        processor->flush();
        ASSERT_EQ(queue.frames.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k)
            EXPECT_TRUE(bytesOf(queue.frames[k]) == expected[k]) << "mode " << mode << " frame " << k;
    }
}

// The first three calls only fill the ring. Calls four to six push frames 0 to 2, giving 3
// refusals, and flush() pushes the other three, giving 6. A refused push is counted but does not
// turn the result of readPixels() to false.
TEST_F(IspReadback, RefusedPushesAreCountedAndBuffersReturnToPool)
{
    auto processor = makeProcessor(RawISPProcessorGL::PboAuto);
    queue.refuse = true;
    RGBFrame label;
    for (int i = 0; i < 6; ++i) {
        processor->process(makeFrame(i));
        EXPECT_TRUE(processor->readPixels(label));
    }
    EXPECT_EQ(processor->encoderPushFailures(), 3u);
    EXPECT_EQ(processor->encoderPushedFrames(), 0u);
    processor->flush();
    EXPECT_EQ(processor->encoderPushFailures(), 6u);
    EXPECT_TRUE(queue.frames.empty());
}

namespace {

// Real entry points, null until a test saves them. The stubs forward to them and RestoreEntries
// reinstalls them.
decltype(gl::glMapBufferRange.get()) g_realMap = nullptr;
decltype(gl::glClientWaitSync.get()) g_realWait = nullptr;
// Number of coming fence waits that fail. Each failure uses one up, after which waits go to the
// driver again.
int g_failWaits = 0;

// Fails mappings for reading and forwards the others, so uploads that map for writing still work
// and process() can develop its frame.
void* APIENTRY failReadMaps(GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access)
{
    if (access & GL_MAP_READ_BIT)
        return nullptr;
    return g_realMap(target, offset, length, access);
}

// Fails persistent mappings alone. The orphaning upload maps without that bit and gets the real
// result.
void* APIENTRY failPersistentMaps(GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access)
{
    if (access & GL_MAP_PERSISTENT_BIT)
        return nullptr;
    return g_realMap(target, offset, length, access);
}

// Returns the failure without touching the fence, which stays a valid object for the caller to
// dispose of.
GLenum APIENTRY failFirstWaits(GLsync sync, GLbitfield flags, GLuint64 timeout)
{
    if (g_failWaits > 0) {
        --g_failWaits;
        return GL_WAIT_FAILED;
    }
    return g_realWait(sync, flags, timeout);
}

// Resolves one entry point to a stand-in, the rest from the context.
class StubbingPlatformGL : public korvane::app::QtPlatformGL {
public:
    // The stub may be null, in which case the named entry looks like one the driver does not
    // offer.
    StubbingPlatformGL(std::string name, void (*stub)()) : name_(std::move(name)), stub_(stub) {}
    void (*getProcAddress(const char* name))() override
    {
        if (name_ == name)
            return stub_;
        return QtPlatformGL::getProcAddress(name);
    }

private:
    std::string name_;
    void (*stub_)();
};

// Restores in a destructor because a failed ASSERT returns from the test early. Both globals must
// be saved before an object of this type is created, or null entries would be installed.
struct RestoreEntries {
    ~RestoreEntries()
    {
        gl::glMapBufferRange.set(reinterpret_cast<void (*)()>(g_realMap));
        gl::glClientWaitSync.set(reinterpret_cast<void (*)()>(g_realWait));
    }
};

} // namespace

// Three frames fill the read-back ring, and then single failures are injected into the mapping,
// the flush wait and the readPixels() wait. Each one must cost exactly one frame and show in
// readbackLostFrames().
TEST_F(IspReadback, FailedMappingOrFenceWaitIsReportedNotSwallowed)
{
    g_realMap = gl::glMapBufferRange.get();
    g_realWait = gl::glClientWaitSync.get();
    RestoreEntries restore;
    auto processor = makeProcessor(RawISPProcessorGL::PboOrphan);
    RGBFrame label;
    for (int i = 0; i < 3; ++i) {
        processor->process(makeFrame(i));
        ASSERT_TRUE(processor->readPixels(label));
    }

    // A read-back whose mapping fails reports failure.
    gl::glMapBufferRange.set(reinterpret_cast<void (*)()>(&failReadMaps));
    LogCheck log;
    processor->process(makeFrame(3));
    EXPECT_FALSE(processor->readPixels(label));
    EXPECT_EQ(log.count("RawISPProcessorGL: glMapBufferRange failed for PBO 0"), 1);
    EXPECT_EQ(processor->readbackLostFrames(), 1u);
    // Put back before flush(), which has to map the remaining buffers for reading.
    gl::glMapBufferRange.set(reinterpret_cast<void (*)()>(g_realMap));

    // A failed fence wait in flush loses that frame only; the rest follow.
    gl::glClientWaitSync.set(reinterpret_cast<void (*)()>(&failFirstWaits));
    g_failWaits = 1;
    log.clear();
    processor->flush();
    EXPECT_EQ(log.count("RawISPProcessorGL: flush fence wait failed"), 1);
    EXPECT_EQ(processor->readbackLostFrames(), 2u);
    // Four frames were developed. Frame 0 was lost to the mapping and one more to the wait, which
    // leaves two. Frame 3 was therefore queued even though its readPixels() call returned false.
    ASSERT_EQ(queue.frames.size(), 2u);

    // A failed fence wait in readPixels reports failure as well.
    queue.frames.clear();
    for (int i = 0; i < 3; ++i) {
        processor->process(makeFrame(i));
        ASSERT_TRUE(processor->readPixels(label));
    }
    // Armed before process(), so the check relies on the orphaning upload making no fence wait of
    // its own, which would use up the single failure.
    g_failWaits = 1;
    processor->process(makeFrame(3));
    EXPECT_FALSE(processor->readPixels(label));
    EXPECT_EQ(processor->readbackLostFrames(), 3u);
}

TEST_F(IspReadback, FailedPersistentMappingFallsBackToFreshBuffers)
{
    g_realMap = gl::glMapBufferRange.get();
    // This test does not stub the wait, but RestoreEntries writes both entries back, so both must
    // be saved.
    g_realWait = gl::glClientWaitSync.get();
    RestoreEntries restore;
    auto reference = makeProcessor(RawISPProcessorGL::PboOrphan);
    reference->process(makeFrame(5));
    const Bytes expected = snapshot(*reference);

    const auto platform = getPlatformGL();
    // The stub platform is needed only while initialize() resolves its entry points. The stubbed
    // mapping entry stays in place afterwards, until RestoreEntries runs.
    setPlatformGL(std::make_shared<StubbingPlatformGL>(
        "glMapBufferRange", reinterpret_cast<void (*)()>(&failPersistentMaps)));
    LogCheck log;
    auto processor = makeProcessor(RawISPProcessorGL::PboPersistent);
    setPlatformGL(platform);
    EXPECT_EQ(log.count("RawISPProcessorGL: persistent mapping failed, fallback to orphan+mapRange."), 1);
    EXPECT_FALSE(processor->uploadPersistent());
    // Clears errors left by the failed setup, so that the final check speaks for the uploads
    // alone.
    while (gl::glGetError() != GL_NO_ERROR) {
    }
    for (int i = 0; i < 5; ++i) {
        processor->process(makeFrame(5));
        EXPECT_TRUE(snapshot(*processor) == expected) << "upload " << i;
    }
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A context without immutable buffer storage (an OpenGL 4.1 driver) gets a
// null entry and the orphaning upload.
TEST_F(IspReadback, MissingBufferStorageUsesOrphanUploads)
{
    const auto platform = getPlatformGL();
    setPlatformGL(std::make_shared<StubbingPlatformGL>("glBufferStorage", nullptr));
    LogCheck log;
    auto processor = makeProcessor(RawISPProcessorGL::PboAuto);
    setPlatformGL(platform);
    EXPECT_EQ(gl::glBufferStorage.get(), nullptr);
    EXPECT_FALSE(processor->uploadPersistent());
    EXPECT_EQ(log.count("RawISPProcessorGL: persistent PBO unavailable; using orphan+mapRange."), 1);
    processor->process(makeFrame(1));
    EXPECT_NE(processor->outputTexture(), 0u);
    // Putting the platform back does not reload the entry table, so glBufferStorage is still null
    // here. Resolving it again keeps later tests from running without it.
    platform->initializeFunctions();
    EXPECT_NE(gl::glBufferStorage.get(), nullptr);
}

TEST_F(IspReadback, StrideAndBufferSizeRules)
{
    auto processor = makeProcessor(RawISPProcessorGL::PboPersistent);
    processor->process(makeFrame(2));
    const Bytes packed = snapshot(*processor);

    // Padded rows upload the same image; a stride of 0 means the width.
    processor->process(makeFrame(2, kReadbackW, kReadbackH, kReadbackW + 16));
    EXPECT_TRUE(snapshot(*processor) == packed);
    RawFrame zeroStride = makeFrame(2);
    // Set by hand because makeFrame() would turn 0 into the width.
    zeroStride.stride = 0;
    processor->process(zeroStride);
    EXPECT_TRUE(snapshot(*processor) == packed);

    LogCheck log;
    RawFrame narrow = makeFrame(2);
    narrow.stride = kReadbackW - 1;
    processor->process(narrow);
    EXPECT_EQ(log.count("RawISPProcessorGL: invalid stride 63 smaller than width 64"), 1);
    EXPECT_EQ(log.count("RawISPProcessorGL: raw upload failed"), 1);
    // A refused frame also withdraws the previous image, so stale output cannot pass for the new
    // frame.
    EXPECT_EQ(processor->outputTexture(), 0u);

    // The upload reads (height - 1) x stride + width samples: a padded frame
    // that holds width x height samples but not the last row is refused.
    struct Case {
        int stride;
        long samples;
        bool accepted;
    };
    // 31 x 80 + 64 = 2544 samples, against 2048 for width x height and 2560 for fully padded rows.
    // The cases test 2543 and 2544, either side of the limit.
    const long paddedNeed = static_cast<long>(kReadbackH - 1) * (kReadbackW + 16) + kReadbackW;
    const Case cases[] = {
        {kReadbackW, kReadbackW * kReadbackH - 10, false},
        {kReadbackW, kReadbackW * kReadbackH, true},
        {kReadbackW + 16, kReadbackW * kReadbackH, false},
        {kReadbackW + 16, paddedNeed - 1, false},
        {kReadbackW + 16, paddedNeed, true},
    };
    for (const Case& c : cases) {
        RawFrame frame = makeFrame(2, kReadbackW, kReadbackH, c.stride);
        // Shrinks or keeps the vector, so the leading samples stay those of the packed frame.
        // Accepted cases also follow refused ones, which shows that a refusal does not stop later
        // frames.
        frame.samples->resize(static_cast<size_t>(c.samples));
        log.clear();
        processor->process(frame);
        const long need = static_cast<long>(kReadbackH - 1) * c.stride + kReadbackW;
        if (c.accepted) {
            EXPECT_FALSE(log.contains("Buffer size")) << c.stride << "/" << c.samples;
            EXPECT_TRUE(snapshot(*processor) == packed);
        } else {
            EXPECT_EQ(log.count("RawISPProcessorGL: Buffer size " + std::to_string(c.samples) +
                                " is smaller than expected " + std::to_string(need)),
                      1)
                << c.stride << "/" << c.samples;
            EXPECT_EQ(processor->outputTexture(), 0u);
        }
    }
}

// Follows one processor from use before initialization through invalidation and a size change to
// release. Releasing needs a current context and reports false without one.
TEST_F(IspReadback, LifecycleInvalidationAndResize)
{
    LogCheck log;
    RawISPProcessorGL idle;
    idle.process(makeFrame(0));
    EXPECT_EQ(log.count("RawISPProcessorGL: Process called before initialization"), 1);
    EXPECT_EQ(idle.outputTexture(), 0u);

    auto processor = makeProcessor(RawISPProcessorGL::PboAuto);
    processor->process(makeFrame(1));
    EXPECT_NE(processor->outputTexture(), 0u);
    processor->invalidateOutputTexture();
    EXPECT_EQ(processor->outputTexture(), 0u);
    RGBFrame label;
    // Invalidating the texture leaves nothing to read back, so this fails just as it does before
    // the first frame.
    EXPECT_FALSE(processor->readPixels(label));

    // Same size: the resources are kept.
    log.clear();
    EXPECT_TRUE(processor->initialize(kReadbackW, kReadbackH));
    EXPECT_FALSE(log.contains("Re-initializing"));

    // A frame of another size rebuilds for it and is developed at that size.
    processor->process(makeFrame(1, 96, 48));
    EXPECT_EQ(log.count("RawISPProcessorGL: Re-initializing textures... 96x48"), 1);
    EXPECT_EQ(processor->width(), 96);
    EXPECT_NE(processor->outputTexture(), 0u);
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    EXPECT_TRUE(processor->releaseGLResources());
    ctx.doneCurrent();
    EXPECT_FALSE(processor->releaseGLResources());
    // The processors are destroyed when the test returns, so the context has to be current again
    // by then.
    ASSERT_TRUE(ctx.makeCurrent());
}
