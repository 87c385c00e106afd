/*
 * Checks what CalibrationRawCorrector does while no calibration is loaded: its defaults, the
 * choice of an ISO group, Servo running alone, and FPN requested without data. Each case builds a
 * new corrector, sets the switches and hands over a GRBG frame, either to `process`, which may
 * rewrite the samples, or to `prepareServoFrameCorrection`, which describes the correction in a
 * record. Refusals are tested as closely as successes: the samples must come back unchanged and
 * the status must name the reason.
 */
#include "core/correction/CalibrationRawCorrector.h"
#include "core/correction/IsoGroupChoice.h"
#include "core/decode/RawFrame.h"

#include "servo_test_frames.h"

#include <gtest/gtest.h>

using namespace korvane::core;

namespace {

// A stride of 0 means rows without padding. The buffer size is not checked against the geometry,
// which lets a test build a frame with too few samples.
RawFrame grbgFrame(int width, int height, std::vector<uint16_t> samples, int stride = 0)
{
    RawFrame f;
    f.samples = std::make_shared<std::vector<uint16_t>>(std::move(samples));
    f.width = width;
    f.height = height;
    f.stride = stride ? stride : width;
    f.cfaPattern = CfaGRBG;
    f.whiteLevel = 1023.0f;
    f.iso = 800;
    return f;
}

} // namespace

// Servo alone is enough for `isEnabled`, because it can work without a calibration. The manual ISO
// has a value even in auto mode, since it stands in when a frame carries no ISO.
TEST(CalibrationRawCorrector, NewCorrectorDefaults)
{
    CalibrationRawCorrector c;
    EXPECT_FALSE(c.isCorrectionEnabled());
    EXPECT_FALSE(c.isServoEnabled());
    EXPECT_EQ(c.servoMode(), 1);
    EXPECT_TRUE(c.isAutoIso());
    EXPECT_EQ(c.manualIso(), 400);
    EXPECT_EQ(c.lastServoStatus(), 0);
    EXPECT_EQ(c.calibrationPath(), "");
    EXPECT_EQ(c.describeIsoGroups(), "");
    EXPECT_FALSE(c.isEnabled());
    c.setServoEnabled(true);
    EXPECT_TRUE(c.isEnabled());
}

// The nearest ISO wins, and a tie keeps the lower group. An empty list means that all five groups
// compete, so 700 goes to 640 at a distance of 60 and not to 800 at 100. With groups listed, only
// those count, however far away: 100 still gets group 3.
TEST(CalibrationRawCorrector, IsoGroupChoice)
{
    struct Case {
        int iso;
        std::vector<int> groups;
        int group;
    };
    const Case cases[] = {
        {1000, {0, 4}, 0}, // 600 from both: the lower index stays
        {1001, {0, 4}, 4},
        {520, {}, 0},      // 120 from both 400 and 640
        {1425, {}, 3},     // 175 from both 1250 and 1600
        {100, {3}, 3},
        {5000, {0, 2}, 2},
        {700, {}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nearestIsoGroup(c.iso, c.groups), c.group) << c.iso;
    }

    // With nothing loaded the corrector chooses among all groups, as the function does for an
    // empty list.
    CalibrationRawCorrector c;
    EXPECT_EQ(c.selectedIso(520), 400);
    EXPECT_EQ(c.selectedIso(1425), 1250);
    EXPECT_EQ(c.selectedIso(0), 400); // no frame ISO: the manual ISO
    // Setting a manual ISO also leaves auto mode, so the frame's own ISO of 400 no longer matters.
    c.setManualIso(1250);
    EXPECT_FALSE(c.isAutoIso());
    EXPECT_EQ(c.selectedIso(400), 1250);
}

// With no calibration there is no FPN to fall back on, so whatever stops Servo makes `process`
// return false with status 4. The same padded layout returns true once a calibration is loaded,
// because FPN is then still applied.
TEST(CalibrationRawCorrector, StandaloneServoPaths)
{
    const auto offset = servotest::offsetFrame(64, 64, 200, -2);
    struct Case {
        const char* name;
        int mode;
        int stride;
        int pattern;
        bool result;
        int status;
    };
    const Case cases[] = {
        {"force on a GRBG frame", 2, 64, CfaGRBG, true, 2},
        {"padded rows", 2, 68, CfaGRBG, false, 4},
        {"mode 0", 0, 64, CfaGRBG, false, 4},
        {"RGGB", 2, 64, CfaRGGB, false, 4},
    };
    for (const Case& c : cases) {
        CalibrationRawCorrector corrector;
        corrector.setServoEnabled(true);
        corrector.setServoMode(c.mode);
        std::vector<uint16_t> samples(static_cast<size_t>(c.stride) * 64, 200);
        // Rows are copied one at a time because source and target strides can differ; with a
        // stride of 68, four padding samples per row stay at 200.
        for (int y = 0; y < 64; ++y) {
            std::copy_n(offset.begin() + y * 64, 64, samples.begin() + y * c.stride);
        }
        // The frame receives a copy, so `samples` remains the untouched input for the comparison
        // below.
        RawFrame f = grbgFrame(64, 64, samples, c.stride);
        f.cfaPattern = c.pattern;
        EXPECT_EQ(corrector.process(f), c.result) << c.name;
        EXPECT_EQ(corrector.lastServoStatus(), c.status) << c.name;
        if (c.result) {
            // The planted offset must vanish completely: each sample returns to exactly 200, with
            // no rounding tolerance.
            EXPECT_EQ(*f.samples, std::vector<uint16_t>(samples.size(), 200)) << c.name;
        } else {
            EXPECT_EQ(*f.samples, samples) << c.name;
        }
    }

    // A frame whose buffer is shorter than its geometry is refused.
    CalibrationRawCorrector corrector;
    corrector.setServoEnabled(true);
    corrector.setServoMode(2);
    // The geometry needs 4096 samples and the buffer has 4032, so correcting the last row would
    // read past its end.
    RawFrame shortFrame = grbgFrame(64, 64, std::vector<uint16_t>(64 * 63, 200));
    EXPECT_FALSE(corrector.process(shortFrame));
    EXPECT_EQ(corrector.lastServoStatus(), 4);

    RawFrame empty;
    EXPECT_FALSE(corrector.process(empty));
}

// Turning FPN on makes a calibration necessary, even when Servo is on as well: `process` returns
// false and leaves the frame alone. The status still tells the two requests apart, 0 with Servo
// and 1 without.
TEST(CalibrationRawCorrector, FpnWithoutCalibrationIsNotApplied)
{
    for (const bool servo : {false, true}) {
        CalibrationRawCorrector c;
        c.setCorrectionEnabled(true);
        c.setServoEnabled(servo);
        RawFrame f = grbgFrame(64, 64, std::vector<uint16_t>(64 * 64, 300));
        EXPECT_FALSE(c.process(f));
        EXPECT_EQ(c.lastServoStatus(), servo ? 0 : 1);
        EXPECT_EQ(*f.samples, std::vector<uint16_t>(64 * 64, 300));
    }
}

// The table also fixes the order of the checks. With both switches off the answer is "disabled"
// although the frame has padded rows, so the switches are looked at before the geometry; a missing
// calibration is reported only for a frame that passed the geometry check.
TEST(CalibrationRawCorrector, PrepareWithoutCalibration)
{
    const auto offset = servotest::offsetFrame(64, 64, 200, -2);
    struct Case {
        const char* name;
        bool fpn;
        bool servo;
        int mode;
        int stride;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {"both off, invalid frame", false, false, 2, 68, 0, "disabled"},
        {"padded rows", false, true, 2, 68, 3, "invalid_frame_geometry_or_format"},
        {"padded rows, FPN", true, false, 0, 68, 3, "invalid_frame_geometry_or_format"},
        {"servo mode 0", false, true, 0, 64, 0, "servo_disabled"},
        {"standalone force", false, true, 2, 64, 2, ""},
        {"standalone auto", false, true, 1, 64, 2, ""},
        {"no calibration", true, true, 2, 64, 3, "calibration_missing"},
    };
    for (const Case& c : cases) {
        CalibrationRawCorrector corrector;
        corrector.setCorrectionEnabled(c.fpn);
        corrector.setServoEnabled(c.servo);
        corrector.setServoMode(c.mode);
        std::vector<uint16_t> samples(static_cast<size_t>(c.stride) * 64, 200);
        for (int y = 0; y < 64; ++y) {
            std::copy_n(offset.begin() + y * 64, 64, samples.begin() + y * c.stride);
        }
        RawFrame f = grbgFrame(64, 64, samples, c.stride);
        // Index and timestamp must reach the record in every outcome, refusals included, so that a
        // record can always be matched to its frame.
        f.frameIndex = 12;
        f.timestampUs = 500000;
        const auto r = corrector.prepareServoFrameCorrection(f);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name;
        EXPECT_EQ(r->statusText, c.text) << c.name;
        EXPECT_EQ(r->frameIndex, 12) << c.name;
        EXPECT_EQ(r->timestampUs, 500000) << c.name;
        // Taken from the width and not from the stride: the padded frames would otherwise give 68
        // / 2 = 34.
        EXPECT_EQ(r->halfWidth, 32) << c.name;
        EXPECT_EQ(*f.samples, samples) << c.name; // the frame is only read
        const bool rows = c.status == 2;
        EXPECT_EQ(r->isServoSidecarComplete(), rows) << c.name;
        if (rows) {
            EXPECT_TRUE(r->servoEnabled);
            EXPECT_FALSE(r->fpnEnabled);
            EXPECT_EQ(r->whiteLevel, 1023.0);
            EXPECT_EQ(r->saturationProtect, 1015.0);
            // The middle channel row of 64 lines is 16; the first two channels start one row after
            // it and the last two one row before.
            const int32_t first[4] = {17, 17, 15, 15};
            EXPECT_TRUE(std::equal(first, first + 4, r->firstCorrectedChannelRow));
            // The solved value is the planted offset itself, kept as a fraction, which is why it
            // gets a tolerance.
            EXPECT_NEAR(r->greenRows[5], -2.0, 0.05);
        } else {
            EXPECT_TRUE(r->greenRows.empty()) << c.name;
        }
    }

    // A standalone frame below the solver's minimum size fails the solve.
    CalibrationRawCorrector corrector;
    corrector.setServoEnabled(true);
    corrector.setServoMode(2);
    // A failed solve has a status text of its own here, different from the one used when a
    // calibration is loaded, and leaves no partial rows.
    const auto r = corrector.prepareServoFrameCorrection(grbgFrame(12, 12, std::vector<uint16_t>(144, 200)));
    EXPECT_EQ(r->status, 4);
    EXPECT_EQ(r->statusText, "standalone_servo_solver_failed");
    EXPECT_TRUE(r->greenRows.empty());
}
