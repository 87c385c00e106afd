#pragma once
// Test clips, items and stand-ins for the video exporter's tests: a small
// KRVC clip whose frames differ in brightness, an item for an export format,
// a clock the test moves, and an encoder worker that writes nothing unless
// told.

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/export/video/EncoderWorker.h"
#include "app/export/model/ExportItem.h"
#include "app/export/video/VideoExportContext.h"
#include "app/export/video/VideoExporter.h"
#include "support/KrvcClipWriter.h"

namespace korvane::test {

constexpr uint64_t kTestGiB = 1073741824ull;

// A clip of `frames` frames at width x height: a horizontal ramp whose level
// rises with the frame index, so that order and sampling show in the output.
inline bool writeRampClip(const std::string& path, uint32_t frames, uint32_t width = 64, uint32_t height = 32)
{
    KrvcClipWriter writer(width, height);
    writer.header().nBlackLevel = 32;
    writer.header().nWhiteLevel = 1023;
    writer.header().nCfaPhase = 0;
    std::strcpy(writer.header().szMake, "KORVANE");
    std::strcpy(writer.header().szModel, "TORIX");
    std::vector<KrvcFrame> out;
    out.reserve(frames);
    for (uint32_t f = 0; f < frames; ++f) {
        std::vector<uint16_t> image(size_t(width) * height);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                image[size_t(y) * width + x] = static_cast<uint16_t>(
                    std::min<uint32_t>(1023, 60 + f * 12 + x * 300 / std::max<uint32_t>(width, 1)));
        out.push_back(writer.frameFromImage(image));
    }
    return writer.writeClip(path, out);
}

inline ExportItem videoItem(const std::string& clip, int formatId, int rangeStart, int rangeEnd)
{
    ExportItem item;
    item.filePath = clip;
    item.fileName = std::filesystem::path(clip).filename().string();
    item.formatId = formatId;
    item.rangeStart = rangeStart;
    item.rangeEnd = rangeEnd;
    item.uiParams.fps = 25.0f;
    return item;
}

inline korvane::app::VideoExportContext videoContext(const ExportItem& item, const std::string& outputPath,
                                                     const std::atomic<bool>* cancel = nullptr)
{
    korvane::app::VideoExportContext ctx;
    ctx.item = item;
    ctx.outputPath = outputPath;
    ctx.outputDir = std::filesystem::path(outputPath).parent_path().string();
    ctx.startFrame = static_cast<uint64_t>(std::max(item.rangeStart, 0));
    ctx.frameCount = static_cast<uint64_t>(item.rangeEnd - item.rangeStart + 1);
    ctx.cancelFlag = cancel;
    return ctx;
}

// A steady clock that moves only when told (or when the exporter sleeps).
class FakeClock {
public:
    std::chrono::steady_clock::time_point now() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns_.load()));
    }
    void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

private:
    std::atomic<int64_t> ns_{int64_t(1000) * 1000000000};
};

// What the fake worker did and what it is told to do; outlives the worker,
// which the exporter deletes at the end of its run.
struct FakeWorkerState {
    std::mutex mutex;
    // Scripted behaviour.
    bool failStart = false;
    std::string startError;
    int refuseFrom = 0;             // refuse the nth push and later ones (0 = never)
    bool encodeAccepted = true;     // count accepted frames as encoded
    int64_t encodedShortfall = 0;   // encoded count stays this far below the frames taken
    bool writeAccepted = false;     // count accepted frames as written and grow the file
    bool stopSucceeds = true;       // what stop answers
    std::function<void(int)> onPush; // called with the push number before answering
    // Observations.
    std::string outputPath;
    std::atomic<int> pushes{0};
    std::atomic<int64_t> accepted{0};
    std::atomic<int> pauses{0};
    std::atomic<int> resumes{0};
    std::vector<bool> stops;        // drain argument of every stop
    korvane::core::EncoderSettings settings;
};

class FakeEncoderWorker : public korvane::core::EncoderWorker {
public:
    explicit FakeEncoderWorker(std::shared_ptr<FakeWorkerState> state) : state_(std::move(state)) {}

    bool start(const korvane::core::EncoderSettings& settings, size_t) override
    {
        state_->settings = settings;
        // The file is written where the real encoder writes it.
        state_->outputPath = settings.writePath.empty() ? settings.outputPath : settings.writePath;
        if (state_->failStart)
            return false;
        std::ofstream(state_->outputPath, std::ios::binary) << "header";
        return true;
    }
    bool enqueueFrame(korvane::core::RGBFrame&&, const std::atomic<bool>*, int64_t) override
    {
        const int n = ++state_->pushes;
        if (state_->onPush)
            state_->onPush(n);
        if (state_->refuseFrom > 0 && n >= state_->refuseFrom)
            return false;
        ++state_->accepted;
        if (state_->writeAccepted)
            std::ofstream(state_->outputPath, std::ios::binary | std::ios::app) << std::string(1000, 'x');
        return true;
    }
    void pause() override { ++state_->pauses; }
    void resume() override { ++state_->resumes; }
    bool stop(bool drain) override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stops.push_back(drain);
        return state_->stopSucceeds;
    }
    int64_t queuedCount() const override { return 0; }
    int64_t inflightCount() const override { return 0; }
    int64_t encodedCount() const override
    {
        return state_->encodeAccepted ? std::max<int64_t>(state_->accepted - state_->encodedShortfall, 0) : 0;
    }
    int64_t writtenCount() const override { return state_->writeAccepted ? state_->accepted.load() : 0; }
    std::string errorText() const override { return state_->startError; }
    std::string failureText() const override { return {}; }
    bool hasFailed() const override { return false; }
    std::string encoderName() const override { return "fake"; }

private:
    std::shared_ptr<FakeWorkerState> state_;
};

// Free space answers in order (the last one repeats), counting the calls.
struct ScriptedSpace {
    std::vector<uint64_t> available;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    SpaceProbe probe() const
    {
        auto answers = available;
        auto counter = calls;
        return [answers, counter](const std::filesystem::path&, std::error_code& ec) {
            ec.clear();
            const int n = (*counter)++;
            const uint64_t a = answers.empty() ? 100 * kTestGiB
                                               : answers[std::min<size_t>(size_t(n), answers.size() - 1)];
            return std::filesystem::space_info{200 * kTestGiB, a, a};
        };
    }
};

} // namespace korvane::test
