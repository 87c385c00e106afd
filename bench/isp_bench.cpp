// Develops a full-size 4608x3072 raw frame N times through the GL ISP
// processor (upload, bad-pixel pass, demosaic and colour, read-back) and
// prints milliseconds per frame for the adaptive 3x3 and the AMaZE program,
// measured side by side in one run.
//
//   isp_bench [--frames N] [--full]
//
// The default run develops one frame per program without a warm-up frame
// (a software rasteriser needs seconds per full-size frame); --full develops
// 30 after a warm-up frame, --frames N sets the count (with a warm-up).
//
// Needs an X display (run under xvfb-run on a machine without one).
#include "core/decode/RawFrame.h"
#include "core/isp/RawISPProcessorGL.h"
#include "support/GLTestContext.h"
#include "support/RecordingEncoderQueue.h"
#include "support/ShaderSources.h"

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace korvane::core;

namespace {

constexpr int kWidth = 4608;
constexpr int kHeight = 3072;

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
    frame.width = kWidth;
    frame.height = kHeight;
    frame.stride = kWidth;
    frame.cfaPattern = CfaRGGB;
    auto samples = std::make_shared<std::vector<uint16_t>>(static_cast<size_t>(kWidth) * kHeight);
    uint32_t state = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            uint16_t v = static_cast<uint16_t>(64 + (x / 8 + y / 8) % 500 + (state >> 27));
            if ((state >> 8) % 5000 == 0)
                v = 1023; // a sprinkling of hot pixels
            (*samples)[static_cast<size_t>(y) * kWidth + x] = v;
        }
    frame.samples = samples;
    return frame;
}

double runProgram(bool amaze, const RawFrame& frame, int frames, bool warmUp, int& delivered)
{
    RawISPProcessorGL processor;
    korvane::test::provideShaders(processor, amaze);
    processor.setBadPixelCorrectionParams({true, true, true, 100});
    if (!processor.initialize(kWidth, kHeight)) {
        std::fprintf(stderr, "isp_bench: processor initialisation failed\n");
        std::exit(2);
    }
    CountingQueue queue;
    processor.setEncoderWorker(&queue);
    RGBFrame label;
    if (warmUp) {
        // One frame builds the bad-pixel programs and settles the driver.
        processor.process(frame);
        (void)processor.readPixels(label);
        processor.flush();
        queue.count = 0;
    }

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        processor.process(frame);
        (void)processor.readPixels(label);
    }
    processor.flush();
    const auto end = std::chrono::steady_clock::now();
    delivered = queue.count;
    return std::chrono::duration<double, std::milli>(end - start).count() / frames;
}

} // namespace

int main(int argc, char** argv)
{
    int frames = 1;
    bool warmUp = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--full") == 0) {
            frames = 30;
            warmUp = true;
        } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::max(1, std::atoi(argv[++i]));
            warmUp = true;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    korvane::test::GLTestContext ctx;
    if (!ctx.ok()) {
        std::fprintf(stderr, "isp_bench: %s\n", ctx.error().c_str());
        return 2;
    }
    const RawFrame frame = benchFrame();
    int delivered3x3 = 0, deliveredAmaze = 0;
    const double ms3x3 = runProgram(false, frame, frames, warmUp, delivered3x3);
    const double msAmaze = runProgram(true, frame, frames, warmUp, deliveredAmaze);
    std::printf("isp_bench %dx%d, %d frames each (upload, bad pixels, demosaic and colour, read-back)\n",
                kWidth, kHeight, frames);
    std::printf("  adaptive 3x3: %8.1f ms/frame  (%d frames delivered)\n", ms3x3, delivered3x3);
    std::printf("  AMaZE       : %8.1f ms/frame  (%d frames delivered)  ratio %.2fx of 3x3\n", msAmaze,
                deliveredAmaze, msAmaze / ms3x3);
    return delivered3x3 == frames && deliveredAmaze == frames ? 0 : 1;
}
