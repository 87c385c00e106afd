// The GPU calibration and Servo pass against the CPU correction of the same
// frame, its rejections, coefficient uploads and GL state handling.
#include "core/correction/CalibrationRawCorrector.h"
#include "core/correction/RawCalibrationServoPassGL.h"
#include "core/correction/ServoFrameCorrection.h"
#include "core/decode/RawFrame.h"
#include "core/gl/GLFunctions.h"
#include "core/isp/RawISPProcessorGL.h"
#include "support/GLTestContext.h"
#include "support/LogCheck.h"
#include "support/ShaderSources.h"
#include "support/UniformCalibrationArchive.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace korvane::core;
namespace gl = korvane::gl;
using korvane::test::LogCheck;
using korvane::test::shaderText;

namespace {

constexpr int kW = 64, kH = 48; // calibration channel 32 x 24, half row 12
constexpr int kWhite = 1023;

// A GRBG frame with a half-field offset for the Servo to remove, texture,
// noise, and a few samples at and above white.
RawFrame makeFrame(uint32_t seed)
{
    RawFrame f;
    f.width = kW;
    f.height = kH;
    f.stride = kW;
    f.cfaPattern = CfaGRBG;
    f.whiteLevel = static_cast<float>(kWhite);
    f.iso = 800;
    auto s = std::make_shared<std::vector<uint16_t>>(static_cast<size_t>(kW) * kH);
    uint32_t state = seed;
    auto next = [&state] {
        // The multiplication wraps modulo 2^32, which makes the sequence repeatable for a seed.
        // The low bits of such a generator have short periods, so the result drops the lowest
        // eight.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const int q = kH / 4;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int r = y / 2;
            const bool odd = y & 1;
            // This gives 300 to 528, and 282 to 546 once the offset below is applied. Ordinary
            // samples therefore stay far from white, and only the ones planted later reach it.
            int v = 300 + x * 3 + static_cast<int>(next() % 40);
            // With q = 12, odd rows change from channel row 11 and even rows from channel row 13.
            // The two row parities thus step at different places and in opposite directions.
            if (odd ? r >= q - 1 : r >= q + 1)
                v += odd ? -18 : 18;
            (*s)[static_cast<size_t>(y) * kW + x] = static_cast<uint16_t>(v);
        }
    // Plants 1023, 1523 and 2023 in turn. Positions are drawn at random and may coincide, so there
    // are at most 12 such samples.
    for (int i = 0; i < 12; ++i)
        (*s)[next() % (kW * kH)] = static_cast<uint16_t>(kWhite + (i % 3) * 500);
    (*s)[5] = 1020; // near white, under the saturation protection
    // Copies of a RawFrame share this vector. A test that corrects a copy in place must first give
    // it samples of its own.
    f.samples = s;
    return f;
}

korvane::test::UniformCalibration calibration()
{
    korvane::test::UniformCalibration spec;
    spec.groups = {2};
    // The channel size is half the frame size in each direction, and the coefficient vectors below
    // need one entry per channel column.
    spec.channelWidth = 32;
    spec.channelHeight = 24;
    spec.half = 12;
    spec.c0.resize(32);
    spec.c1.resize(32);
    spec.c2.resize(32);
    // The periods 7, 5 and 3 repeat together only after 105 columns, so all 32 columns have a
    // different coefficient triple. Reading a neighbouring column would therefore use the wrong
    // correction.
    for (int k = 0; k < 32; ++k) {
        spec.c0[k] = 1.25 * (k % 7) - 3.0;
        spec.c1[k] = 0.002 * (k % 5) - 0.004;
        spec.c2[k] = 1e-6 * (k % 3);
    }
    return spec;
}

// Holds raw samples in an unsigned 16-bit integer texture for as long as the object lives. Both
// construction and destruction call GL, so the context must be current at both ends.
class ServoRawTexture {
public:
    // The upload reads w * h values through a bare pointer, so the vector must hold at least that
    // many. A frame of another size has to pass its own w and h.
    explicit ServoRawTexture(const std::vector<uint16_t>& samples, int w = kW, int h = kH)
    {
        gl::glGenTextures(1, &name_);
        gl::glBindTexture(GL_TEXTURE_2D, name_);
        // Integer textures cannot be filtered linearly, and the default minifying filter expects
        // mipmaps. Without nearest filtering the texture would be incomplete and the shader could
        // not read it.
        gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // Rows are packed without padding. The default alignment of 4 would misread rows with an
        // odd number of 16-bit samples.
        gl::glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, samples.data());
        gl::glBindTexture(GL_TEXTURE_2D, 0);
    }
    ~ServoRawTexture() { gl::glDeleteTextures(1, &name_); }
    unsigned name() const { return name_; }

private:
    unsigned name_ = 0;
};

// Gives each test a GL context, a corrector with a calibration loaded from a temporary archive,
// and a pass using the real shaders. The same corrector prepares the correction for the pass and
// computes the CPU reference.
class CalibrationPass : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test makes GL calls
        // without a context.
        ASSERT_TRUE(ctx.ok()) << ctx.error();
        const std::string path = dir.filePath("cal.npz").toStdString();
        korvane::test::writeUniformCalibration(path, calibration());
        std::string error;
        ASSERT_TRUE(corrector.loadCalibration(path, &error)) << error;
        corrector.setCorrectionEnabled(true);
        corrector.setServoEnabled(true);
        corrector.setServoMode(2); // forced: the rows always apply
        pass.setShaderSources(shaderText("display.vert"), shaderText("raw_calibration_servo_apply.frag"));
        settings.enabled = settings.fpnEnabled = settings.servoEnabled = true;
    }

    // Members are destroyed in reverse order. The context comes first so that it outlives the pass
    // declared below it.
    korvane::test::GLTestContext ctx;
    QTemporaryDir dir;
    CalibrationRawCorrector corrector;
    RawCalibrationServoPassGL pass;
    RawCalibrationPassSettings settings;
};

} // namespace

TEST_F(CalibrationPass, MatchesTheCpuCorrection)
{
    size_t total = 0, differing = 0;
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const RawFrame frame = makeFrame(seed);
        const auto correction = corrector.prepareServoFrameCorrection(frame);
        ASSERT_EQ(correction->status, ServoFramePrepared);
        ASSERT_TRUE(correction->servoEnabled && correction->isServoSidecarComplete());
        RawFrame cpu = frame;
        // process() works in place. Without a separate copy it would also change the frame that is
        // uploaded as the GPU input below.
        cpu.samples = std::make_shared<std::vector<uint16_t>>(*frame.samples);
        ASSERT_TRUE(corrector.process(cpu));
        ASSERT_NE(*cpu.samples, *frame.samples); // the correction did something

        ServoRawTexture raw(*frame.samples);
        const unsigned out = pass.apply(raw.name(), kW, kH, settings, correction);
        ASSERT_TRUE(pass.lastDrawSucceeded());
        EXPECT_NE(out, raw.name());
        std::vector<uint16_t> gpu;
        ASSERT_TRUE(pass.validateReadback(gpu));
        ASSERT_EQ(gpu.size(), cpu.samples->size());
        for (size_t i = 0; i < gpu.size(); ++i) {
            const int d = std::abs(int(gpu[i]) - int((*cpu.samples)[i]));
            ASSERT_LE(d, 1) << "sample " << i;
            differing += d != 0;
            ++total;
            // Samples planted above white, such as 1523 and 2023, must come out as exactly 1023.
            // The tolerance of one does not apply to them.
            if ((*frame.samples)[i] >= kWhite)
                ASSERT_EQ(gpu[i], kWhite) << "sample " << i;
        }
    }
    // Three frames of 64 x 48 make 9216 samples, so at most 9 may differ: 9000 is below 9216 and
    // 10000 is not.
    EXPECT_LT(differing * 1000, total) << differing << " of " << total << " samples differ";
}

TEST_F(CalibrationPass, RejectsCorrectionsThatDoNotFit)
{
    const RawFrame frame = makeFrame(4);
    ServoRawTexture raw(*frame.samples);
    LogCheck log;
    // Another size, or a rejected or failed correction: refused before any
    // GL state is touched.
    auto base = corrector.prepareServoFrameCorrection(frame);
    // Each case copies the valid correction and changes only what it needs, so the refusal can be
    // traced to that change. The copy still shares the coefficient table with base.
    auto variant = [&](auto change) {
        auto c = std::make_shared<ServoFrameCorrection>(*base);
        change(*c);
        return c;
    };
    const std::shared_ptr<ServoFrameCorrection> mismatched[] = {
        variant([](ServoFrameCorrection& c) { c.width = kW + 2; }),
        variant([](ServoFrameCorrection& c) { c.height = kH - 2; }),
        variant([](ServoFrameCorrection& c) { c.halfWidth = kW / 2 - 1; }),
        variant([](ServoFrameCorrection& c) { c.status = ServoFrameRejected; }),
        variant([](ServoFrameCorrection& c) { c.status = ServoFrameFailed; }),
    };
    for (const auto& c : mismatched) {
        // A refusal is reported by returning the input texture name, so a caller can go on with
        // the raw samples.
        EXPECT_EQ(pass.apply(raw.name(), kW, kH, settings, c), raw.name());
        EXPECT_FALSE(pass.lastDrawSucceeded());
    }
    EXPECT_EQ(log.count("RawCalibrationServoPassGL: reject mismatched correction sidecar"), 5);
    EXPECT_FALSE(pass.isReadyFor(kW, kH)); // nothing was built for them

    // Complete size but incomplete content.
    auto shortRow = variant([](ServoFrameCorrection&) {});
    // The table is shared with base, so it is cloned before a row is shortened. Otherwise base
    // would be damaged for the checks that follow.
    auto table = std::make_shared<FpnCoefficientTable>(*base->fpnCoefficients);
    table->rows[7].pop_back();
    shortRow->fpnCoefficients = table;
    auto shortServo = variant([](ServoFrameCorrection& c) {
        // With FPN off, the Servo rows are the only work left in this copy, and they are one entry
        // short.
        c.fpnEnabled = false;
        c.greenRows.pop_back();
    });
    // The last entry is a null pointer, which is refused with the same message as incomplete
    // content.
    for (const auto& c : {shortRow, shortServo, std::shared_ptr<ServoFrameCorrection>()}) {
        EXPECT_EQ(pass.apply(raw.name(), kW, kH, settings, c), raw.name());
        EXPECT_FALSE(pass.lastDrawSucceeded());
    }
    EXPECT_EQ(log.count("RawCalibrationServoPassGL: reject incomplete correction sidecar"), 3);

    std::vector<uint16_t> kept = {1, 2, 3};
    // With no successful draw there is nothing to read back, and the caller's vector must keep its
    // contents.
    EXPECT_FALSE(pass.validateReadback(kept));
    EXPECT_EQ(kept, (std::vector<uint16_t>{1, 2, 3}));

    // Disabled settings leave the raw texture, with no message.
    RawCalibrationPassSettings off = settings;
    // The enabled flag stays true here; having both stages off is enough to skip the pass.
    off.fpnEnabled = off.servoEnabled = false;
    EXPECT_EQ(pass.apply(raw.name(), kW, kH, off, base), raw.name());
    // GL keeps an error until it is queried, so this one check covers the calls made earlier in
    // the test.
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(CalibrationPass, FpnOnlyWhenServoRowsAreMissing)
{
    // Without Servo rows the pass corrects FPN only; the CPU does the same
    // with Servo switched off.
    corrector.setServoEnabled(false);
    const RawFrame frame = makeFrame(5);
    auto correction = corrector.prepareServoFrameCorrection(frame);
    ASSERT_TRUE(correction->fpnEnabled);
    // The settings still ask for Servo, so the pass has to see from the correction itself that the
    // rows are missing.
    ASSERT_FALSE(correction->isServoSidecarComplete());
    RawFrame cpu = frame;
    cpu.samples = std::make_shared<std::vector<uint16_t>>(*frame.samples);
    ASSERT_TRUE(corrector.process(cpu));
    ServoRawTexture raw(*frame.samples);
    // The returned name is not needed: if the pass had refused, the readback check below would
    // fail.
    pass.apply(raw.name(), kW, kH, settings, correction);
    std::vector<uint16_t> gpu;
    ASSERT_TRUE(pass.validateReadback(gpu));
    for (size_t i = 0; i < gpu.size(); ++i)
        ASSERT_LE(std::abs(int(gpu[i]) - int((*cpu.samples)[i])), 1) << "sample " << i;
}

TEST_F(CalibrationPass, CoefficientsUploadOncePerTableAndStateIsRestored)
{
    const RawFrame a = makeFrame(6), b = makeFrame(7);
    // These are created before the state below is set up, because the constructor leaves the 2D
    // binding of the active unit at 0.
    ServoRawTexture rawA(*a.samples), rawB(*b.samples);

    // Distinctive state the pass must give back.
    unsigned other = 0, framebuffer = 0, program = gl::glCreateProgram(), vao = 0, buffer = 0;
    unsigned unitTextures[4] = {};
    gl::glGenTextures(4, unitTextures);
    gl::glGenTextures(1, &other);
    gl::glBindTexture(GL_TEXTURE_2D, other);
    gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl::glGenFramebuffers(1, &framebuffer);
    // This target binds the framebuffer for both drawing and reading, which is why both bindings
    // are checked afterwards.
    gl::glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl::glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, other, 0);
    gl::glGenVertexArrays(1, &vao);
    gl::glGenBuffers(1, &buffer);
    gl::glBindVertexArray(vao);
    gl::glBindBuffer(GL_ARRAY_BUFFER, buffer);
    for (int i = 0; i < 4; ++i) {
        gl::glActiveTexture(GL_TEXTURE0 + i);
        gl::glBindTexture(GL_TEXTURE_2D, unitTextures[i]);
    }
    // Unit 2 is neither the GL default nor the last unit the loop selected, so a pass that leaves
    // its own choice behind is noticed.
    gl::glActiveTexture(GL_TEXTURE2);
    gl::glViewport(1, 2, 3, 4);
    // Scissor test and blending start disabled in GL and dithering starts enabled, so all three
    // are set against their defaults. Resetting to defaults instead of restoring would fail the
    // checks below.
    gl::glEnable(GL_SCISSOR_TEST);
    gl::glEnable(GL_BLEND);
    gl::glDisable(GL_DITHER);

    const auto ca = corrector.prepareServoFrameCorrection(a);
    const auto cb = corrector.prepareServoFrameCorrection(b);
    // Equal keys mean that both frames use the same coefficient table, which is the condition for
    // expecting a single upload after two draws.
    ASSERT_EQ(ca->fpnTableKey, cb->fpnTableKey);
    pass.apply(rawA.name(), kW, kH, settings, ca);
    ASSERT_TRUE(pass.lastDrawSucceeded());
    pass.apply(rawB.name(), kW, kH, settings, cb);
    ASSERT_TRUE(pass.lastDrawSucceeded());
    EXPECT_EQ(pass.coefficientUploads(), 1u);

    GLint value = 0;
    auto get = [&](GLenum name) {
        gl::glGetIntegerv(name, &value);
        return value;
    };
    EXPECT_EQ(get(GL_DRAW_FRAMEBUFFER_BINDING), GLint(framebuffer));
    EXPECT_EQ(get(GL_READ_FRAMEBUFFER_BINDING), GLint(framebuffer));
    EXPECT_EQ(get(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(get(GL_VERTEX_ARRAY_BINDING), GLint(vao));
    EXPECT_EQ(get(GL_ARRAY_BUFFER_BINDING), GLint(buffer));
    EXPECT_EQ(get(GL_ACTIVE_TEXTURE), GL_TEXTURE2);
    EXPECT_EQ(get(GL_SCISSOR_TEST), 1);
    EXPECT_EQ(get(GL_BLEND), 1);
    EXPECT_EQ(get(GL_DITHER), 0);
    GLint viewport[4] = {};
    gl::glGetIntegerv(GL_VIEWPORT, viewport);
    // Packs the four viewport values into one number, so 1, 2, 3, 4 becomes 1234.
    EXPECT_EQ(viewport[0] * 1000 + viewport[1] * 100 + viewport[2] * 10 + viewport[3], 1234);
    // The texture binding query reports only the active unit, so the loop has to switch units. It
    // therefore runs after the active unit has been checked.
    for (int i = 0; i < 4; ++i) {
        gl::glActiveTexture(GL_TEXTURE0 + i);
        EXPECT_EQ(get(GL_TEXTURE_BINDING_2D), GLint(unitTextures[i])) << "unit " << i;
    }
    gl::glDisable(GL_SCISSOR_TEST);
    gl::glDisable(GL_BLEND);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl::glBindVertexArray(0);

    // Another size rebuilds the resources and uploads the table again.
    RawFrame shorter = makeFrame(8);
    // 32 rows make 16 channel rows, which fit within the 24 of the calibration, so the correction
    // is still prepared. The samples are trimmed to match.
    shorter.height = 32;
    shorter.samples->resize(static_cast<size_t>(kW) * shorter.height);
    const auto cs = corrector.prepareServoFrameCorrection(shorter);
    ASSERT_EQ(cs->status, ServoFramePrepared);
    ServoRawTexture rawShorter(*shorter.samples, kW, shorter.height);
    pass.apply(rawShorter.name(), kW, shorter.height, settings, cs);
    EXPECT_TRUE(pass.lastDrawSucceeded());
    EXPECT_EQ(pass.coefficientUploads(), 2u);
    gl::glDeleteProgram(program);
    gl::glDeleteTextures(4, unitTextures);
    gl::glDeleteTextures(1, &other);
    gl::glDeleteFramebuffers(1, &framebuffer);
    gl::glDeleteVertexArrays(1, &vao);
    gl::glDeleteBuffers(1, &buffer);
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(CalibrationPass, ProcessorRunsThePassAndHandsOutTheReadback)
{
    RawISPProcessorGL processor;
    korvane::test::provideShaders(processor, false);
    processor.setRawCalibrationShaderSource(shaderText("raw_calibration_servo_apply.frag"));
    processor.setRawCalibrationPassSettings(settings);
    ASSERT_TRUE(processor.initialize(kW, kH));
    std::vector<uint16_t> samples;
    EXPECT_FALSE(processor.validateCalibrationReadback(samples)); // no pass yet

    const RawFrame frame = makeFrame(9);
    processor.processWithCorrection(frame, corrector.prepareServoFrameCorrection(frame));
    EXPECT_NE(processor.outputTexture(), 0u);
    ASSERT_TRUE(processor.validateCalibrationReadback(samples));
    RawFrame cpu = frame;
    cpu.samples = std::make_shared<std::vector<uint16_t>>(*frame.samples);
    ASSERT_TRUE(corrector.process(cpu));
    ASSERT_EQ(samples.size(), cpu.samples->size());
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_LE(std::abs(int(samples[i]) - int((*cpu.samples)[i])), 1) << "sample " << i;

    // A correction for another size: the frame is developed from the raw
    // samples and the bypass is logged.
    LogCheck log;
    // The prepared correction is copied so that only its width becomes wrong.
    auto wrong = std::make_shared<ServoFrameCorrection>(*corrector.prepareServoFrameCorrection(frame));
    wrong->width = kW / 2;
    processor.processWithCorrection(frame, wrong);
    EXPECT_TRUE(log.contains("RawCalibrationServoPassGL: reject mismatched correction sidecar"));
    EXPECT_TRUE(log.contains("RawCalibrationServo GPU bypass: frame=64x48 reason=gpu_pass_failed "
                             "action=unprocessed_raw"));
    EXPECT_NE(processor.outputTexture(), 0u);
    // The earlier frame was read back successfully from this same processor. After a bypass that
    // result must no longer be offered as if it belonged to the new frame.
    EXPECT_FALSE(processor.validateCalibrationReadback(samples));
}

TEST_F(CalibrationPass, IdentityStageCopiesTheRawSamples)
{
    pass.setShaderSources(shaderText("display.vert"), shaderText("raw_calibration_servo_identity.frag"));
    const RawFrame frame = makeFrame(10);
    ServoRawTexture raw(*frame.samples);
    // The identity shader ignores none of the pass's entry checks, so valid settings and a fitting
    // correction are still supplied.
    EXPECT_NE(pass.apply(raw.name(), kW, kH, settings, corrector.prepareServoFrameCorrection(frame)), raw.name());
    std::vector<uint16_t> copy;
    ASSERT_TRUE(pass.validateReadback(copy));
    // No tolerance is allowed here, and planted values above white such as 2023 must survive
    // unclamped.
    EXPECT_EQ(copy, *frame.samples);

    // Empty texts build nothing and leave the raw texture, silently.
    LogCheck log;
    // The pass has just drawn successfully, so this also shows that new sources discard what was
    // built from the old ones.
    pass.setShaderSources("", "");
    EXPECT_EQ(pass.apply(raw.name(), kW, kH, settings, corrector.prepareServoFrameCorrection(frame)), raw.name());
    EXPECT_FALSE(pass.isReadyFor(kW, kH));
    EXPECT_TRUE(log.lines().empty());
}
