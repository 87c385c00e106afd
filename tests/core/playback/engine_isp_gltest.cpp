// The engine with the GL developer: a new clip leaves no stale developed
// image behind, playback through render to the end of the range, and the
// GPU calibration pass with its CPU cross-check and fallbacks.

#include "EngineFakes.h"

#include "core/correction/CalibrationRawCorrector.h"
#include "core/correction/ServoFrameCorrection.h"
#include "core/isp/RawISPProcessorGL.h"
#include "support/GLTestContext.h"
#include "support/LogCheck.h"
#include "support/ShaderSources.h"
#include "support/UniformCalibrationArchive.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <set>

using namespace korvane::core;
using korvane::core::fakes::ScriptedDecoder;
using korvane::core::fakes::waitUntil;
using korvane::test::LogCheck;
using Access = korvane::core::PlayerEngineTestAccess;

namespace {

// The frame goes straight to the processor, past the engine, so the texture that appears is the
// processor's own state. setDecoder must then clear it with no render in between.
TEST(PlayerEngineGL, NewDecoderInvalidatesTheDevelopedImage)
{
    korvane::test::GLTestContext ctx;
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    auto processor = std::make_shared<RawISPProcessorGL>();
    korvane::test::provideShaders(*processor, false);
    {
        PlayerEngine engine;
        engine.setISPProcessor(processor);
        ASSERT_TRUE(engine.initializeVideoPipeline(16, 8));

        RawFrame frame;
        frame.width = 16;
        frame.height = 8;
        frame.stride = 16;
        frame.cfaPattern = CfaRGGB;
        // 16 * 8 = 128 samples fill the frame exactly, because the stride equals the width.
        frame.samples = std::make_shared<std::vector<uint16_t>>(16 * 8, 400);
        processor->process(frame);
        ASSERT_NE(processor->outputTexture(), 0u);

        engine.setDecoder(std::make_shared<ScriptedDecoder>(ScriptedDecoder::Script{}));
        EXPECT_EQ(processor->outputTexture(), 0u);
    }
    // The engine has gone at the end of the inner scope. ctx was declared first and goes last, so
    // both the engine and the processor end while the GL context still exists.
    processor.reset(); // while the context is current
}

// Renders until the engine pauses; the indices of the presented frames and
// whether every call with a frame on screen returned a texture.
std::vector<int64_t> playToPause(PlayerEngine& engine, bool& texturesValid)
{
    std::vector<int64_t> shown;
    texturesValid = true;
    // The result of the wait is ignored: after ten seconds the frames shown so far are returned,
    // and the caller's checks have to notice that the end is missing.
    waitUntil(
        [&] {
            // render can return a texture without presenting a new frame, so only a change of this
            // counter marks a presentation.
            const uint64_t before = engine.presentedFrameCount();
            const unsigned texture = engine.render();
            if (engine.presentedFrameCount() != before) {
                shown.push_back(engine.lastPresentedFrame().frameIndex);
                // The flag starts as true and stays so if nothing is presented, so callers must
                // also check that the list is not empty.
                texturesValid = texturesValid && texture != 0;
            }
            return !engine.isPlaying();
        },
        std::chrono::milliseconds(10000));
    return shown;
}

TEST(PlayerEngineGL, PlaybackPresentsAscendingFramesUpToTheRangeEnd)
{
    korvane::test::GLTestContext ctx;
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    auto processor = std::make_shared<RawISPProcessorGL>();
    korvane::test::provideShaders(*processor, false);
    {
        LogCheck log;
        // Samples lie between 64 and 963, and both the position and the frame index shift them.
        // Sample 10 of frame 2 is 64 + (70 + 26) % 900 = 160.
        auto decoder = std::make_shared<ScriptedDecoder>(ScriptedDecoder::Script{
            .frames = 30, .frameWidth = 64, .frameHeight = 32, .cfaPattern = CfaRGGB,
            .sample = [](int64_t index, size_t i) { return static_cast<uint16_t>(64 + (i * 7 + index * 13) % 900); }});
        PlayerEngine engine;
        engine.setISPProcessor(processor);
        engine.setDecoder(decoder);
        engine.setTargetFps(120.0);
        engine.play(); // the first render initialises the pipeline itself
        // Without a pipeline play does not start. The next render only sets the pipeline up and
        // returns no texture, which is why play is called a second time below.
        EXPECT_FALSE(engine.isPlaying());
        EXPECT_EQ(engine.render(), 0u);
        EXPECT_TRUE(log.contains("[PlayerEngine::render] Auto-initializing video pipeline (64x32)"));
        ASSERT_TRUE(engine.isVideoPipelineInitialized());
        engine.play();

        bool textures = false;
        const std::vector<int64_t> shown = playToPause(engine, textures);
        ASSERT_FALSE(shown.empty());
        EXPECT_TRUE(textures);
        // Strictly ascending: a repeated frame fails just as a step backwards does, while gaps
        // from dropped frames are allowed.
        for (size_t i = 1; i < shown.size(); ++i)
            EXPECT_LT(shown[i - 1], shown[i]);
        EXPECT_EQ(shown.back(), 29);
        // A set, so that a frame decoded more than once counts once.
        std::set<int64_t> decoded;
        for (int64_t i : decoder->decoded())
            decoded.insert(i);
        size_t dropped = 0;
        for (int64_t i = 0; i < 30; ++i) {
            const bool presented = std::find(shown.begin(), shown.end(), i) != shown.end();
            EXPECT_TRUE(decoded.count(i)) << "frame " << i;
            dropped += decoded.count(i) && !presented ? 1 : 0;
        }
        // Each of the 30 frames must be either shown or decoded and dropped: 27 shown needs 3
        // dropped. A frame shown twice would push the sum above 30.
        EXPECT_EQ(shown.size() + dropped, 30u);
        // One more render after the end must not report the end of the stream again.
        engine.render();
        EXPECT_EQ(log.count("[PlayerEngine] EOS Reached. LastPresented="), 1);
    }
    processor.reset();
}

constexpr int kW = 64, kH = 48; // the calibration's frame size (channels 32 x 24)

// A GRBG frame with a half-field offset for the Servo to remove.
uint16_t servoSample(int64_t index, size_t i)
{
    const int x = static_cast<int>(i % kW);
    const int y = static_cast<int>(i / kW);
    // Even and odd lines form two fields, and r is the line's row within its field, 0 to 23.
    const int r = y / 2;
    const bool odd = y & 1;
    // The noise is computed from position and frame index alone, so a frame has the same samples
    // whenever it is produced, while different frames differ.
    uint32_t h = static_cast<uint32_t>(i * 2654435761u) ^ static_cast<uint32_t>(index * 40503u);
    h ^= h >> 13;
    int v = 300 + x * 3 + static_cast<int>(h % 40);
    const int q = kH / 4;
    if (odd ? r >= q - 1 : r >= q + 1)
        v += odd ? -18 : 18;
    return static_cast<uint16_t>(v);
}

class CalibrationPassEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ctx.ok()) << ctx.error();
        korvane::test::UniformCalibration archive;
        archive.groups = {2};
        archive.c0.resize(32);
        archive.c1.resize(32);
        archive.c2.resize(32);
        // The periods 7, 5 and 3 repeat together only after 105 steps, so no two of the 32 entries
        // share all three coefficients. Entry 8 gets -1.75, 0.002 and 2e-6.
        for (int k = 0; k < 32; ++k) {
            archive.c0[k] = 1.25 * (k % 7) - 3.0;
            archive.c1[k] = 0.002 * (k % 5) - 0.004;
            archive.c2[k] = 1e-6 * (k % 3);
        }
        const std::string path = dir.filePath("cal.npz").toStdString();
        korvane::test::writeUniformCalibration(path, archive);
        std::string error;
        ASSERT_TRUE(corrector->loadCalibration(path, &error)) << error;
        corrector->setCorrectionEnabled(true);
        corrector->setServoEnabled(true);
        corrector->setServoMode(2); // forced: the rows always apply

        processor = std::make_shared<RawISPProcessorGL>();
        korvane::test::provideShaders(*processor, false);
        processor->setRawCalibrationShaderSource(korvane::test::shaderText("raw_calibration_servo_apply.frag"));
        setPass(true);
        engine = std::make_unique<PlayerEngine>();
        engine->setISPProcessor(processor);
        engine->setRawPostProcessor(corrector);
        // The callback writes to a member declared after the engine, which would be destroyed
        // before it. TearDown resets the engine first, so the callback cannot outlive its target.
        engine->setRawPostProcessDiagnosticCallback([this](const std::string& s) { diagnostics.push_back(s); });
    }
    void TearDown() override
    {
        // This also runs when SetUp stopped early; resetting the pointers that are still null does
        // nothing.
        engine.reset();
        processor.reset(); // while the context is current
    }
    // The pass and its fpn part stay on either way, so a test that passes false changes the Servo
    // part alone.
    void setPass(bool servo)
    {
        RawCalibrationPassSettings settings;
        settings.enabled = settings.fpnEnabled = true;
        settings.servoEnabled = servo;
        processor->setRawCalibrationPassSettings(settings);
    }
    static RawFrame frame(int64_t index, int width, int height, int iso)
    {
        RawFrame f;
        f.frameIndex = index;
        f.width = width;
        f.height = height;
        f.stride = width;
        f.cfaPattern = CfaGRBG;
        f.iso = iso;
        f.samples = std::make_shared<std::vector<uint16_t>>(static_cast<size_t>(width) * height);
        for (size_t i = 0; i < f.samples->size(); ++i)
            (*f.samples)[i] = servoSample(index, i % (kW * kH));
        return f;
    }

    // Declared first so that it is destroyed last, after everything that may hold GL objects.
    korvane::test::GLTestContext ctx;
    QTemporaryDir dir;
    std::shared_ptr<CalibrationRawCorrector> corrector = std::make_shared<CalibrationRawCorrector>();
    std::shared_ptr<RawISPProcessorGL> processor;
    std::unique_ptr<PlayerEngine> engine;
    std::vector<std::string> diagnostics; // written on this thread only
};

TEST_F(CalibrationPassEngine, EveryDevelopedFrameIsCheckedAgainstTheCpuResult)
{
    LogCheck log;
    auto decoder = std::make_shared<ScriptedDecoder>(ScriptedDecoder::Script{
        .frames = 6, .width = kW, .height = kH, .frameWidth = kW, .frameHeight = kH, .cfaPattern = CfaGRBG,
        .iso = 800, .sample = servoSample});
    engine->setDecoder(decoder);
    ASSERT_TRUE(engine->initializeVideoPipeline(kW, kH));
    engine->setTargetFps(60.0);
    engine->play();
    bool textures = false;
    const std::vector<int64_t> shown = playToPause(*engine, textures);
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(textures);
    for (int64_t i : shown) {
        const std::string tail = " frame=" + std::to_string(i);
        // Either outcome is accepted, but exactly one must be logged for each presented frame.
        // This text has no closing space and relies on the one-digit indices of a six-frame clip:
        // with eleven frames, frame=1 would also count frame=10.
        const int matched = log.count("RawCalibrationServo GPU candidate matched CPU strict RAW" + tail);
        const int rejected = log.count("RawCalibrationServo GPU candidate rejected; using CPU correction" + tail + " ");
        EXPECT_EQ(matched + rejected, 1) << "frame " << i;
    }
    EXPECT_FALSE(log.contains("GPU Servo bypass"));

    // The presented frame carries its sidecar and CPU reference; with a
    // reference equal to the GPU's result it matches, with its last sample
    // changed it is rejected at that sample.
    const RawFrame presented = engine->lastPresentedFrame();
    ASSERT_TRUE(presented.servoCorrection && presented.cpuCorrectedSamples);
    std::vector<uint16_t> candidate;
    // Reads back the GPU's corrected samples, which then serve as a reference that is certain to
    // agree.
    ASSERT_TRUE(processor->validateCalibrationReadback(candidate));
    const size_t n = candidate.size();
    ASSERT_EQ(n, static_cast<size_t>(kW * kH));
    RawFrame planted = presented;
    // A new vector, so that the change made below does not reach the reference of the presented
    // frame.
    planted.cpuCorrectedSamples = std::make_shared<std::vector<uint16_t>>(candidate);
    // Playback has already logged a line for this frame index, which could satisfy the checks
    // below.
    log.clear();
    Access::develop(*engine, planted);
    EXPECT_TRUE(log.contains("RawCalibrationServo GPU candidate matched CPU strict RAW frame=" +
                             std::to_string(presented.frameIndex)));
    // Flipping the lowest bit changes the sample by exactly one, so the comparison must be exact
    // and must reach the end: of 3072 samples, index 3071 is the one reported.
    planted.cpuCorrectedSamples->back() ^= 1;
    Access::develop(*engine, planted);
    EXPECT_TRUE(log.contains("RawCalibrationServo GPU candidate rejected; using CPU correction frame=" +
                             std::to_string(presented.frameIndex) + " capture=1 candidate_pixels=" +
                             std::to_string(n) + " strict_pixels=" + std::to_string(n) +
                             " mismatch_index=" + std::to_string(n - 1)));
    // A rejected candidate still leaves a developed image, made from the CPU correction.
    EXPECT_NE(processor->outputTexture(), 0u);
}

TEST_F(CalibrationPassEngine, UnusableSidecarFallsBackToTheCpuAndIsLoggedOncePerKey)
{
    LogCheck log;
    const std::string bypass = "GPU Servo bypass: frame=64x64 calibration=64x48 iso=800 selected_iso=";
    // The three frames differ only in index and content, not in size or ISO, so they share one key
    // and give one log line.
    for (int64_t i = 0; i < 3; ++i) {
        RawFrame f = frame(i, 64, 64, 800); // taller than the calibration
        Access::applyCorrections(*engine, f);
        EXPECT_FALSE(f.servoCorrection);
        EXPECT_FALSE(f.cpuCorrectedSamples);
        // This compares pointers, not contents: the decoded samples stay apart from the corrected
        // ones.
        EXPECT_NE(f.samples, f.sourceSamples); // the CPU path ran on a copy
    }
    EXPECT_EQ(log.count(bypass), 1);
    EXPECT_TRUE(log.contains(" status=3 reason=crop_geometry_mismatch action=cpu_fallback"));
    EXPECT_EQ(diagnostics.size(), 1u); // the CPU correction refuses the size as well

    // Only the ISO differs from the frames before, and that is enough for a new line.
    RawFrame other = frame(3, 64, 64, 1600); // another key
    Access::applyCorrections(*engine, other);
    EXPECT_EQ(log.count("GPU Servo bypass: frame=64x64 calibration=64x48 iso=1600"), 1);

    engine->invalidateProcessedFrame(); // reported again after a settings change
    RawFrame again = frame(4, 64, 64, 800);
    Access::applyCorrections(*engine, again);
    // The log was not cleared, so this is the line from the loop plus one new one.
    EXPECT_EQ(log.count(bypass), 2);
    EXPECT_EQ(diagnostics.size(), 2u);
}

TEST_F(CalibrationPassEngine, WithoutServoInThePassNoReferenceIsComputed)
{
    setPass(false);
    RawFrame f = frame(0, kW, kH, 800);
    Access::applyCorrections(*engine, f);
    // The sidecar is still attached without Servo in the pass; only the CPU reference depends on
    // that setting.
    ASSERT_TRUE(f.servoCorrection);
    EXPECT_FALSE(f.cpuCorrectedSamples);
    EXPECT_EQ(f.samples, f.sourceSamples); // the GPU corrects the decoded samples

    setPass(true);
    RawFrame g = frame(1, kW, kH, 800);
    Access::applyCorrections(*engine, g);
    ASSERT_TRUE(g.servoCorrection && g.cpuCorrectedSamples);
    EXPECT_EQ(g.samples, g.sourceSamples);
    // Here the contents are compared. If the correction changed nothing, a GPU pass that did
    // nothing would match the reference as well.
    EXPECT_NE(*g.cpuCorrectedSamples, *g.sourceSamples);
}

} // namespace
