// CPU raw corrections of single frames: the decoded samples stay untouched,
// switching corrections off shows them again, and a refused correction
// reaches the diagnostic callback once per run of failures.

#include "EngineFakes.h"

#include "core/correction/RawPostProcessor.h"

#include <gtest/gtest.h>

#include <set>

using namespace korvane::core;
using Access = korvane::core::PlayerEngineTestAccess;

namespace {

// Adds 1 to every sample; refuses the frames whose index it was given.
class PickyCorrector : public RawPostProcessor {
public:
    explicit PickyCorrector(std::set<int64_t> refused = {}) : refused_(std::move(refused)) {}
    bool process(RawFrame& frame) override
    {
        if (refused_.count(frame.frameIndex))
            return false;
        for (uint16_t& v : *frame.samples)
            ++v;
        return true;
    }

private:
    std::set<int64_t> refused_;
};

RawFrame decoded(int64_t index)
{
    RawFrame f;
    f.frameIndex = index;
    f.width = 4;
    f.height = 2;
    f.stride = 4;
    f.samples = std::make_shared<std::vector<uint16_t>>(8, uint16_t(100));
    return f;
}

TEST(PlaybackCorrections, SwitchingOffShowsTheDecodedSamplesAgain)
{
    PlayerEngine engine;
    engine.setRawPostProcessor(std::make_shared<PickyCorrector>());
    RawFrame f = decoded(0);
    const auto source = f.samples;
    Access::applyCorrections(engine, f);
    EXPECT_EQ(f.sourceSamples, source);
    EXPECT_NE(f.samples, source);
    EXPECT_EQ((*f.samples)[0], 101);
    EXPECT_EQ((*source)[0], 100);

    engine.setRawPostProcessor(nullptr);
    Access::applyCorrections(engine, f);
    EXPECT_EQ(f.samples, source);
    EXPECT_EQ(f.correctionGeneration, 3u);
}

TEST(PlaybackCorrections, SkippedCorrectionIsReportedOncePerRunOfFailures)
{
    std::vector<std::string> texts;
    PlayerEngine engine;
    engine.setRawPostProcessDiagnosticCallback([&](const std::string& s) { texts.push_back(s); });
    engine.setRawPostProcessor(std::make_shared<PickyCorrector>(std::set<int64_t>{1, 2, 3, 5, 6}));
    const auto run = [&](int64_t index) {
        RawFrame f = decoded(index);
        Access::applyCorrections(engine, f);
        return (*f.samples)[0];
    };
    for (int64_t i = 0; i <= 6; ++i)
        EXPECT_EQ(run(i), (i >= 1 && i <= 3) || i >= 5 ? 100 : 101) << "frame " << i; // refused: uncorrected
    EXPECT_EQ(texts.size(), 2u); // frames 1..3, then 5..6

    engine.invalidateProcessedFrame(); // settings changed: the next skip is news
    run(6);
    const std::string skipped = "RAW correction skipped: frame size or Bayer pattern does not match calibration";
    EXPECT_EQ(texts, std::vector<std::string>(3, skipped));
}

} // namespace
