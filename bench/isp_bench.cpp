// Develops a full-size 4608x3072 raw frame through the GL ISP processor as
// the video export does (upload, bad-pixel pass, demosaic and colour, YUV
// packing, read-back through the pixel-buffer ring) and as the embedded DNG
// preview does, and prints, for the adaptive 3x3 program, the AMaZE program
// and the DNG preview:
//
//  - the yardstick, on the same context: upload of the same raw texture,
//    one trivial full-screen pass into the same RGBA16F target, read-back of
//    the same bytes;
//  - the breakdown: each stage on its own, bracketed by glFinish, in a
//    separate run (median over the frames; wall time and the CPU time of
//    all threads, the steadier figure on a shared machine);
//  - the steady state: frames developed back to back with the read-back
//    pipelined as in an export, in ms per frame and as a multiple of the
//    yardstick, with the bad-pixel pass and without it (the export's default).
//
//   isp_bench [--frames N] [--full] [--layout L] [--rgba] [--no-bad-pixels] [--apart] [--size WxH]
//
// Every run develops two warm-up frames first (shader compilation, driver
// caches). The default measures 4 frames per run, --full 30. --layout picks
// the YUV layout (default 1, I420, the H.264 export's); --rgba reads the
// half-float RGBA image back instead; --no-bad-pixels leaves that pass off;
// --apart develops into the RGBA16F texture and packs in a pass of its own
// where I420 would take the one-draw program (the steady state of 3x3
// without bad pixels prints that path next to the one-draw one anyway);
// --size develops a frame of another size (width rounded down to a multiple
// of 8, height to a multiple of 2).
//
// Needs an X display (run under xvfb-run on a machine without one).
#include "app/export/dng/DngPreviewRenderer.h"
#include "common/Logging.h"
#include "core/decode/RawFrame.h"
#include "core/gl/FullScreenQuad.h"
#include "core/gl/GLFunctions.h"
#include "core/gl/GLShader.h"
#include "core/isp/EncoderFrameQueue.h"
#include "core/isp/IspStageObserver.h"
#include "core/isp/RawISPProcessorGL.h"
#include "core/isp/YuvReadbackLayout.h"
#include "support/GLTestContext.h"
#include "support/ShaderSources.h"

#include <QGuiApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace korvane::core;
namespace gl = korvane::gl;

namespace {

// The frame size; --size changes it for quick runs.
int benchWidth = 4608;
int benchHeight = 3072;
constexpr int kWarmUpFrames = 2;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

struct Options {
    int frames = 4;
    int layout = YuvLayoutI420; // -1: half-float RGBA read-back
    bool badPixels = true;
    bool oneDraw = true; // --apart: false
};

// Counts delivered frames and lets their buffers go back to the pool at once.
class CountingQueue : public EncoderFrameQueue {
public:
    bool enqueueFrame(RGBFrame&& frame, const std::atomic<bool>*, int64_t) override
    {
        RGBFrame taken = std::move(frame);
        ++count;
        return true;
    }
    int count = 0;
};

RawFrame benchFrame()
{
    RawFrame frame;
    frame.width = benchWidth;
    frame.height = benchHeight;
    frame.stride = benchWidth;
    frame.cfaPattern = CfaRGGB;
    auto samples = std::make_shared<std::vector<uint16_t>>(static_cast<size_t>(benchWidth) * benchHeight);
    uint32_t state = 12345;
    for (int y = 0; y < benchHeight; ++y)
        for (int x = 0; x < benchWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            uint16_t v = static_cast<uint16_t>(64 + (x / 8 + y / 8) % 500 + (state >> 27));
            if ((state >> 8) % 5000 == 0)
                v = 1023; // a sprinkling of hot pixels
            (*samples)[static_cast<size_t>(y) * benchWidth + x] = v;
        }
    frame.samples = samples;
    return frame;
}

// The texture the read-back reads: its size, format and bytes per frame.
struct ReadTarget {
    int width = benchWidth;
    int height = benchHeight;
    GLenum internalFormat = GL_RGBA16F;
    GLenum format = GL_RGBA;
    GLenum type = GL_HALF_FLOAT;
    int64_t bytes = int64_t(benchWidth) * benchHeight * 8;
};

ReadTarget readTarget(const Options& o)
{
    ReadTarget t;
    if (o.layout < 0)
        return t;
    const YuvReadbackLayout l = yuvReadbackLayout(o.layout, benchWidth, benchHeight);
    t.width = l.textureWidth;
    t.height = l.textureHeight;
    t.internalFormat = l.internalFormat;
    t.format = l.format;
    t.type = l.type;
    t.bytes = l.byteCount;
    return t;
}

std::string layoutName(int layout)
{
    static const char* const names[] = {"NV12", "I420", "P210", "YUV 4:2:2 10-bit", "P010", "P410"};
    return layout < 0 ? "RGBA16F" : names[layout];
}

// CPU time of the whole process (the driver's rasteriser threads included):
// the work itself, steadier than wall time on a shared machine.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// --- Yardstick --------------------------------------------------------------

const char* const kTrivialFragment = R"(#version 410 core
uniform usampler2D u_raw;
out vec4 colour;
void main()
{
    colour = vec4(float(texelFetch(u_raw, ivec2(gl_FragCoord.xy), 0).r) * (1.0 / 1023.0));
}
)";

struct Yardstick {
    double upload = 0, pass = 0, readback = 0;
    double passCpu = 0;
    double total() const { return upload + pass + readback; }
};

GLuint makeTexture(GLenum internalFormat, int w, int h, GLenum format, GLenum type)
{
    GLuint t = 0;
    gl::glGenTextures(1, &t);
    gl::glBindTexture(GL_TEXTURE_2D, t);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl::glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), w, h, 0, format, type, nullptr);
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

GLuint framebufferOf(GLuint texture)
{
    GLuint f = 0;
    gl::glGenFramebuffers(1, &f);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, f);
    gl::glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return f;
}

// Upload (straight from the frame's samples), one trivial pass and the
// read-back (a pack buffer mapped after its fence, copied out), each timed on
// its own with glFinish.
Yardstick measureYardstick(const RawFrame& frame, const ReadTarget& target, int repeats)
{
    const GLuint raw = makeTexture(GL_R16UI, benchWidth, benchHeight, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    const GLuint developed = makeTexture(GL_RGBA16F, benchWidth, benchHeight, GL_RGBA, GL_HALF_FLOAT);
    const GLuint developedFb = framebufferOf(developed);
    const GLuint read = target.internalFormat == GL_RGBA16F && target.width == benchWidth
                            ? developed
                            : makeTexture(target.internalFormat, target.width, target.height, target.format,
                                          target.type);
    const GLuint readFb = read == developed ? developedFb : framebufferOf(read);
    GLuint packBuffer = 0;
    gl::glGenBuffers(1, &packBuffer);
    const int64_t readBufferBytes = int64_t(target.width) * target.height * (target.type == GL_HALF_FLOAT ? 8 : 4);
    gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer);
    gl::glBufferData(GL_PIXEL_PACK_BUFFER, readBufferBytes, nullptr, GL_STREAM_READ);
    gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    std::vector<uint8_t> cpu(static_cast<size_t>(target.bytes));

    std::string log;
    const GLuint vs = korvane::core::compileGLShader(GL_VERTEX_SHADER, fullScreenQuadVertexText(), 512, log);
    const GLuint fs = korvane::core::compileGLShader(GL_FRAGMENT_SHADER, kTrivialFragment, 512, log);
    const GLuint program = korvane::core::linkGLProgram(vs, fs, 512, log);
    GLuint vao = 0, vbo = 0;
    gl::glGenVertexArrays(1, &vao);
    gl::glGenBuffers(1, &vbo);
    uploadFullScreenQuad(vao, vbo);

    std::vector<double> up, pass, back, passCpu;
    for (int i = -kWarmUpFrames; i < repeats; ++i) {
        gl::glFinish();
        auto t0 = Clock::now();
        gl::glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl::glBindTexture(GL_TEXTURE_2D, raw);
        gl::glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, benchWidth, benchHeight, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                            frame.samples->data());
        gl::glFinish();
        const double tUp = msSince(t0);

        t0 = Clock::now();
        const double cpu0 = processCpuMs();
        gl::glBindFramebuffer(GL_FRAMEBUFFER, developedFb);
        gl::glViewport(0, 0, benchWidth, benchHeight);
        gl::glUseProgram(program);
        gl::glActiveTexture(GL_TEXTURE0);
        gl::glBindTexture(GL_TEXTURE_2D, raw);
        gl::glBindVertexArray(vao);
        gl::glDrawArrays(GL_TRIANGLES, 0, 6);
        gl::glFinish();
        const double tPass = msSince(t0);
        const double tPassCpu = processCpuMs() - cpu0;

        t0 = Clock::now();
        gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer);
        gl::glBindFramebuffer(GL_READ_FRAMEBUFFER, readFb);
        gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
        gl::glReadPixels(0, 0, target.width, target.height, target.format, target.type, nullptr);
        GLsync fence = gl::glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        gl::glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 10000000000ull);
        gl::glDeleteSync(fence);
        const void* bytes = gl::glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, target.bytes, GL_MAP_READ_BIT);
        std::memcpy(cpu.data(), bytes, cpu.size());
        gl::glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        gl::glFinish();
        const double tBack = msSince(t0);
        if (i >= 0) {
            up.push_back(tUp);
            pass.push_back(tPass);
            passCpu.push_back(tPassCpu);
            back.push_back(tBack);
        }
    }
    gl::glBindVertexArray(0);
    gl::glUseProgram(0);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl::glDeleteProgram(program);
    releaseVertexObjects(vao, vbo);
    gl::glDeleteBuffers(1, &packBuffer);
    GLuint framebuffers[2] = {developedFb, readFb};
    gl::glDeleteFramebuffers(readFb == developedFb ? 1 : 2, framebuffers);
    GLuint textures[3] = {raw, developed, read};
    gl::glDeleteTextures(read == developed ? 2 : 3, textures);
    return {median(up), median(pass), median(back), median(passCpu)};
}

// --- The pipeline -------------------------------------------------------------

constexpr int kStageCount = static_cast<int>(IspStage::Count) + 1; // + read-back
const char* const kStageNames[kStageCount] = {"upload",          "calibration", "bad pixels",
                                              "demosaic+colour", "output/YUV",  "read-back"};

// Waits for each stage to finish and charges the time since the last mark.
class FinishingObserver : public IspStageObserver {
public:
    void begin()
    {
        gl::glFinish();
        last_ = Clock::now();
        lastCpu_ = processCpuMs();
    }
    void stageEnded(IspStage stage) override { charge(static_cast<int>(stage)); }
    void readbackEnded() { charge(kStageCount - 1); }
    std::array<std::vector<double>, kStageCount> samples;
    std::array<std::vector<double>, kStageCount> cpuSamples;

private:
    void charge(int stage)
    {
        gl::glFinish();
        const auto now = Clock::now();
        const double cpu = processCpuMs();
        samples[stage].push_back(std::chrono::duration<double, std::milli>(now - last_).count());
        cpuSamples[stage].push_back(cpu - lastCpu_);
        last_ = now;
        lastCpu_ = cpu;
    }
    Clock::time_point last_;
    double lastCpu_ = 0;
};

struct PipelineResult {
    std::array<double, kStageCount> stages{};
    std::array<double, kStageCount> cpu{};
    bool ran[kStageCount] = {};
    double steady = 0;                 // ms per frame, pipelined
    double steadyWithoutBadPixels = 0; // the same with the bad-pixel pass off
    double steadyApart = 0; // that, developed and packed apart (I420 only)
    int delivered = 0;
};

std::unique_ptr<RawISPProcessorGL> makeProcessor(bool amaze, const Options& o)
{
    auto processor = std::make_unique<RawISPProcessorGL>();
    korvane::test::provideShaders(*processor, amaze);
    processor->setPboMode(RawISPProcessorGL::PboOrphan); // as the exporters set it
    processor->setBadPixelCorrectionParams({o.badPixels, true, true, 100});
    processor->setOneDrawI420(o.oneDraw);
    if (o.layout >= 0) {
        processor->setYuvLayout(o.layout);
        processor->setYuvConversion(yuvLayoutBitDepth(o.layout), false);
        processor->setYuvReadback(true);
    }
    if (!processor->initialize(benchWidth, benchHeight)) {
        std::fprintf(stderr, "isp_bench: processor initialisation failed\n");
        std::exit(2);
    }
    return processor;
}

// Frames back to back with the read-back three frames behind, as an export
// runs: ms per frame.
double steadyState(RawISPProcessorGL& processor, CountingQueue& queue, const RawFrame& frame, int frames,
                   int& delivered)
{
    RGBFrame label;
    queue.count = 0;
    gl::glFinish();
    const auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) {
        processor.process(frame);
        (void)processor.readPixels(label); // delivery is counted by the queue
    }
    processor.flush();
    gl::glFinish();
    delivered = queue.count;
    return msSince(t0) / frames;
}

void takeBreakdown(const FinishingObserver& observer, PipelineResult& result)
{
    for (int s = 0; s < kStageCount; ++s) {
        result.ran[s] = !observer.samples[s].empty();
        result.stages[s] = median(observer.samples[s]);
        result.cpu[s] = median(observer.cpuSamples[s]);
    }
}

PipelineResult runPipeline(bool amaze, const RawFrame& frame, const Options& o)
{
    PipelineResult result;
    auto processor = makeProcessor(amaze, o);
    CountingQueue queue;
    processor->setEncoderWorker(&queue);
    RGBFrame label;
    for (int i = 0; i < kWarmUpFrames; ++i) {
        processor->process(frame);
        (void)processor->readPixels(label); // delivery is counted by the queue
    }
    processor->flush();

    // Breakdown: every stage alone; each frame is read back and delivered
    // before the next one starts.
    FinishingObserver observer;
    processor->setStageObserver(&observer);
    for (int i = 0; i < o.frames; ++i) {
        observer.begin();
        processor->process(frame);
        (void)processor->readPixels(label); // delivery is counted by the queue
        processor->flush();
        observer.readbackEnded();
    }
    processor->setStageObserver(nullptr);
    takeBreakdown(observer, result);
    result.steady = steadyState(*processor, queue, frame, o.frames, result.delivered);
    if (o.badPixels && !amaze) {
        // The same without the bad-pixel pass, as an export runs by default.
        processor->setBadPixelCorrectionParams({false, true, true, 100});
        result.steadyWithoutBadPixels = steadyState(*processor, queue, frame, o.frames, result.delivered);
        if (o.layout == YuvLayoutI420 && o.oneDraw) {
            processor->setOneDrawI420(false);
            result.steadyApart = steadyState(*processor, queue, frame, o.frames, result.delivered);
        }
    }
    return result;
}

// The embedded DNG preview of the same frame: development at full size on
// the renderer's own context, scaled down on the GPU and read back; its
// "read-back" is the scale, the read and the RGB repack.
PipelineResult runDngPreview(const RawFrame& frame, const Options& o)
{
    PipelineResult result;
    DngPreviewRenderer renderer;
    std::string error;
    if (!renderer.initPreviewGL(dngPreviewSettings(frame), frame.width, frame.height, error)) {
        std::fprintf(stderr, "isp_bench: DNG preview: %s\n", error.c_str());
        return result;
    }
    DngPreviewBuffer buffer;
    for (int i = 0; i < kWarmUpFrames; ++i)
        (void)renderer.renderPreview(frame, buffer, error); // counted in the steady run
    FinishingObserver observer;
    renderer.setStageObserver(&observer);
    for (int i = 0; i < o.frames; ++i) {
        observer.begin();
        (void)renderer.renderPreview(frame, buffer, error); // counted in the steady run
        observer.readbackEnded();
    }
    renderer.setStageObserver(nullptr);
    takeBreakdown(observer, result);
    const auto t0 = Clock::now();
    for (int i = 0; i < o.frames; ++i)
        result.delivered += renderer.renderPreview(frame, buffer, error) ? 1 : 0;
    result.steady = msSince(t0) / o.frames;
    renderer.releasePreviewGL();
    return result;
}

Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--full") == 0)
            o.frames = 30;
        else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
            o.frames = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--layout") == 0 && i + 1 < argc)
            o.layout = std::clamp(std::atoi(argv[++i]), 0, kYuvLayoutCount - 1);
        else if (std::strcmp(argv[i], "--rgba") == 0)
            o.layout = -1;
        else if (std::strcmp(argv[i], "--no-bad-pixels") == 0)
            o.badPixels = false;
        else if (std::strcmp(argv[i], "--apart") == 0)
            o.oneDraw = false;
        else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            int w = 0, h = 0;
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) == 2 && w >= 16 && h >= 16) {
                benchWidth = w & ~7;
                benchHeight = h & ~1;
            }
        }
    }
    return o;
}

void printReport(const Options& o, const ReadTarget& target, const Yardstick& y, const PipelineResult& p3,
                 const PipelineResult& pa, const PipelineResult& preview)
{
    std::printf("isp_bench %dx%d, %s read-back (%.1f MB)%s, bad pixels %s, %d frames per run after %d warm-up\n",
                benchWidth, benchHeight, layoutName(o.layout).c_str(), target.bytes / 1e6,
                o.oneDraw ? "" : " developed and packed apart", o.badPixels ? "on" : "off", o.frames, kWarmUpFrames);
    std::printf("yardstick (same context): upload %.1f + trivial pass into RGBA16F %.1f (cpu %.1f) + read-back %.1f"
                " = %.1f ms\n",
                y.upload, y.pass, y.passCpu, y.readback, y.total());
    std::printf("breakdown, glFinish after each stage (median ms; cpu = CPU time of all threads):\n");
    std::printf("  %-16s %9s %9s %9s %9s %9s %9s\n", "stage", "3x3", "(cpu)", "AMaZE", "(cpu)", "DNG prev",
                "(cpu)");
    const PipelineResult* runs[3] = {&p3, &pa, &preview};
    double sum[3] = {}, cpu[3] = {};
    for (int s = 0; s < kStageCount; ++s) {
        if (!p3.ran[s] && !pa.ran[s] && !preview.ran[s])
            continue;
        std::printf("  %-16s", kStageNames[s]);
        for (int r = 0; r < 3; ++r) {
            std::printf(" %9.1f %9.1f", runs[r]->stages[s], runs[r]->cpu[s]);
            sum[r] += runs[r]->stages[s];
            cpu[r] += runs[r]->cpu[s];
        }
        std::printf("\n");
    }
    std::printf("  %-16s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f\n", "sum", sum[0], cpu[0], sum[1], cpu[1], sum[2],
                cpu[2]);
    std::printf("  (DNG preview: its read-back row is the GPU scale to %s, the read and the RGB repack)\n",
                "at most 1024 pixels");
    std::printf("steady state (pipelined read-back), ms per frame and multiple of the yardstick:\n");
    std::printf("  adaptive 3x3 %-18s %8.1f  %5.2fx  (%d frames delivered)\n",
                o.badPixels ? "with bad pixels" : "", p3.steady, p3.steady / y.total(), p3.delivered);
    if (p3.steadyWithoutBadPixels > 0)
        std::printf("  adaptive 3x3 %-18s %8.1f  %5.2fx\n", "without bad pixels", p3.steadyWithoutBadPixels,
                    p3.steadyWithoutBadPixels / y.total());
    if (p3.steadyApart > 0)
        std::printf("  adaptive 3x3 %-18s %8.1f  %5.2fx  (developed and packed apart)\n", "without bad pixels",
                    p3.steadyApart, p3.steadyApart / y.total());
    std::printf("  AMaZE        %-18s %8.1f  %5.2fx  (%d frames delivered)\n",
                o.badPixels ? "with bad pixels" : "", pa.steady, pa.steady / y.total(), pa.delivered);
    std::printf("  AMaZE costs %.1f ms more per frame than 3x3 (%.2fx)\n", pa.steady - p3.steady,
                pa.steady / p3.steady);
    std::printf("  DNG preview  %-18s %8.1f  %5.2fx  (%.2f previews/s)\n", "", preview.steady,
                preview.steady / y.total(), preview.steady > 0 ? 1000.0 / preview.steady : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = parseOptions(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    setConsoleLoggingEnabled(false);
    korvane::test::GLTestContext ctx;
    if (!ctx.ok()) {
        std::fprintf(stderr, "isp_bench: %s\n", ctx.error().c_str());
        return 2;
    }
    const RawFrame frame = benchFrame();
    const ReadTarget target = readTarget(o);
    const Yardstick yardstick = measureYardstick(frame, target, std::max(3, o.frames));
    const PipelineResult p3 = runPipeline(false, frame, o);
    const PipelineResult pa = runPipeline(true, frame, o);
    const PipelineResult preview = runDngPreview(frame, o);
    printReport(o, target, yardstick, p3, pa, preview);
    return p3.delivered == o.frames && pa.delivered == o.frames && preview.delivered == o.frames ? 0 : 1;
}
