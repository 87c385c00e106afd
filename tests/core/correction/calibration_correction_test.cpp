/*
 * Runs CalibrationRawCorrector against small synthetic calibrations whose effect on each sample
 * can be worked out by hand. The fixture writes an archive to a temporary directory and loads it;
 * a test then sets the switches and passes flat or offset frames on. `process` changes the samples
 * in place and leaves its outcome in `lastServoStatus`, while `prepareServoFrameCorrection` only
 * reads the frame and returns a record with its own status. The two status scales differ: an auto
 * bypass is 3 from `process` but 1 in a record. Log lines are captured globally, so a test resets
 * the capture before the call it checks.
 */
#include "core/correction/CalibrationRawCorrector.h"
#include "core/decode/RawFrame.h"

#include "servo_test_frames.h"
#include "common/Logging.h"
#include "support/LogCapture.h"
#include "support/UniformCalibrationArchive.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <thread>

using namespace korvane::core;
using korvane::test::UniformCalibration;

namespace {

// Calibration frame 64 x 48 (channel 32 x 24, bottom half from row 12);
// c0 = 4 * column, so the column a frame sample uses is visible.
UniformCalibration cropCalibration()
{
    UniformCalibration spec;
    // Group 2 stands for ISO 800, the default of `frameOf`, so the frames here match the loaded
    // group exactly.
    spec.groups = {2};
    spec.channelWidth = 32;
    spec.channelHeight = 24;
    spec.half = 12;
    spec.c0.resize(32);
    // The largest coefficient is 4 * 31 = 124, which leaves 176 of a 300 sample, so the
    // subtraction never reaches zero and clipping cannot hide a wrong column.
    for (int k = 0; k < 32; ++k) {
        spec.c0[k] = 4.0 * k;
    }
    return spec;
}

// GoogleTest builds a new fixture for each test and the directory goes away with it, so archives
// written by one test are never seen by another.
class CalibrationCorrectionTest : public ::testing::Test {
protected:
    // Calls that keep the default name share one path. A test that needs two archives side by side
    // has to name them.
    std::string write(const UniformCalibration& spec, const std::string& name = "cal.npz")
    {
        const std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
        korvane::test::writeUniformCalibration(path, spec);
        return path;
    }

    // Returns a loaded corrector with FPN correction on. The load is checked with EXPECT because
    // ASSERT needs a function returning void; a failed load is therefore recorded, but the caller
    // still gets a corrector, one without a calibration.
    std::shared_ptr<CalibrationRawCorrector> corrector(const UniformCalibration& spec, bool servo, int mode)
    {
        auto c = std::make_shared<CalibrationRawCorrector>();
        std::string error;
        EXPECT_TRUE(c->loadCalibration(write(spec), &error)) << error;
        c->setCorrectionEnabled(true);
        c->setServoEnabled(servo);
        c->setServoMode(mode);
        return c;
    }

    QTemporaryDir dir_;
};

// `stride` counts samples, not bytes, and the padding beyond `width` is filled with `value` too. A
// test that wants to recognise padding has to overwrite it afterwards.
RawFrame frameOf(int width, int height, int stride, uint16_t value, int iso = 800)
{
    RawFrame f;
    f.samples = std::make_shared<std::vector<uint16_t>>(static_cast<size_t>(stride) * height, value);
    f.width = width;
    f.height = height;
    f.stride = stride;
    f.cfaPattern = CfaGRBG;
    f.whiteLevel = 1023.0f;
    f.iso = iso;
    return f;
}

} // namespace

// Follows a frame through the crop and path decisions. From `process`, status 2 means the fused
// correction with Servo, 1 the correction without Servo and also the geometry refusals, 4 a
// fallback to FPN alone, and 0 the refused pattern. A fallback still returns true, since the
// samples were corrected.
TEST_F(CalibrationCorrectionTest, CentreCropAndPathChoice)
{
    struct Case {
        const char* name;
        int width, height, stride, pattern, mode;
        bool result;
        int status;
        // First calibration channel column used by the frame, which is half the centring offset. A
        // width of 60 in 64 leaves 2 columns on each side, hence 1; a width of 8 leaves 28, hence
        // 14. A width of 62 leaves 1, which would swap the colour columns, so that frame is
        // refused.
        int cropX; // -1: samples untouched
        const char* warning;
    };
    const Case cases[] = {
        {"full size, force", 64, 48, 64, CfaGRBG, 2, true, 2, 0, nullptr},
        {"full size, Servo off", 64, 48, 64, CfaGRBG, 0, true, 1, 0, nullptr},
        {"centred crop", 60, 40, 60, CfaGRBG, 0, true, 1, 1, nullptr},
        {"odd column offset", 62, 40, 62, CfaGRBG, 0, false, 1, -1,
         "CalibrationRawCorrector: skip non-Bayer-aligned center crop frame=62x40 coeff=64x48"},
        {"wider", 68, 48, 68, CfaGRBG, 0, false, 1, -1,
         "CalibrationRawCorrector: skip width mismatch chW=34 coeffChW=32"},
        {"taller", 64, 52, 64, CfaGRBG, 0, false, 1, -1,
         "CalibrationRawCorrector: skip size mismatch frame=64x52 coeffChH=24 half=12"},
        {"padded rows, force", 64, 48, 72, CfaGRBG, 2, true, 4, 0,
         "CalibrationRawCorrector: Servo requires a contiguous four-pixel-aligned frame; applying FPN only"},
        {"below the fused minimum", 8, 8, 8, CfaGRBG, 0, true, 4, 14,
         "CalibrationRawCorrector: fused Servo failed, falling back to base correction"},
        {"RGGB", 64, 48, 64, CfaRGGB, 2, false, 0, -1, "CalibrationRawCorrector: skip non-GRBG frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset a warning from an earlier case could satisfy the search below.
        korvane::test::LogCapture::reset();
        // The local variable hides the fixture method of the same name even in its own
        // initialiser, so the call needs `this->`.
        auto corrector = this->corrector(cropCalibration(), c.mode != 0, c.mode);
        RawFrame f = frameOf(c.width, c.height, c.stride, 300);
        f.cfaPattern = c.pattern;
        // Padding gets a value far from 300, so a correction that runs past the frame width
        // changes it and is counted below.
        for (int y = 0; y < c.height; ++y) {
            for (int x = c.width; x < c.stride; ++x) {
                (*f.samples)[y * c.stride + x] = 7; // row padding
            }
        }
        // Copies the samples themselves. A copy of the frame would share the buffer and change
        // along with it.
        const std::vector<uint16_t> before = *f.samples;
        EXPECT_EQ(corrector->process(f), c.result);
        EXPECT_EQ(corrector->lastServoStatus(), c.status);
        if (c.warning) {
            bool found = false;
            for (const auto& line : korvane::test::LogCapture::drain()) {
                found = found || (line.level == LogLevel::Warn && line.text == c.warning);
            }
            EXPECT_TRUE(found) << c.warning;
        }
        if (c.cropX < 0) {
            EXPECT_EQ(*f.samples, before);
            continue;
        }
        int off = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.stride; ++x) {
                const int v = (*f.samples)[y * c.stride + x];
                if (x >= c.width) {
                    off += v != 7;
                } else {
                    // Two neighbouring frame columns share one channel column, hence `x / 2`. In
                    // the centred crop, x = 10 uses column 1 + 5 = 6 and becomes 300 - 24 = 276.
                    // One unit of rounding is allowed.
                    off += std::abs(v - (300 - 4 * (c.cropX + x / 2))) > 1;
                }
            }
        }
        // Bad samples are counted and checked once, so a wrong crop gives one failure per case and
        // not thousands.
        EXPECT_EQ(off, 0);
    }
}

// Only ISO 400 and ISO 1600 are loaded, and they subtract 0 and 100, so the corrected level shows
// which group was really applied and not just which one was reported.
TEST_F(CalibrationCorrectionTest, IsoGroupFollowsTheLoadedGroups)
{
    UniformCalibration spec;
    spec.groups = {0, 4};
    spec.c0 = korvane::test::constantRow(32, 0.0);
    spec.groupOffset = 25.0; // group 4: c0 = 100
    auto c = corrector(spec, false, 0);
    EXPECT_EQ(c->describeIsoGroups(), "group 0 (ISO 400), group 4 (ISO 1600)");
    struct Case {
        int iso;
        int expectedIso;
        int value;
    };
    // ISO 1000 is 600 away from both groups and stays with the lower one; 1001 is 599 from 1600
    // and moves up. A frame ISO of 0 falls back to the manual ISO, which is 400 by default.
    for (const Case& k : {Case{1000, 400, 300}, Case{1001, 1600, 200}, Case{0, 400, 300}}) {
        EXPECT_EQ(c->selectedIso(k.iso), k.expectedIso) << k.iso;
        RawFrame f = frameOf(64, 48, 64, 300, k.iso);
        ASSERT_TRUE(c->process(f));
        EXPECT_NEAR((*f.samples)[100], k.value, 1) << k.iso;
    }
    // A manual ISO overrides the frame's. 1250 is not loaded, so it goes to the nearest loaded
    // group: 350 from 1600 against 850 from 400.
    c->setManualIso(1250);
    EXPECT_EQ(c->selectedIso(400), 1600);
}

// Starts from a zero `c0`, so the offset between the frame halves is left for Servo to remove.
TEST_F(CalibrationCorrectionTest, FusedCorrectionIsReproducibleAndRemovesTheOffset)
{
    UniformCalibration spec;
    spec.c0 = korvane::test::constantRow(32, 0.0);
    auto c = corrector(spec, true, 2);
    const std::vector<uint16_t> offset = servotest::offsetFrame(64, 48, 200, -2);
    RawFrame a = frameOf(64, 48, 64, 0);
    *a.samples = offset;
    RawFrame b = frameOf(64, 48, 64, 0);
    *b.samples = offset;
    // Both frames hold the same input and pass through the same corrector. If the first correction
    // left state behind that influenced the second, the outputs would differ.
    ASSERT_TRUE(c->process(a));
    ASSERT_TRUE(c->process(b));
    EXPECT_EQ(*a.samples, *b.samples);
    EXPECT_EQ(c->lastServoStatus(), 2);
    // Channel rows 16 to 24 and 0 to 8 keep clear of the middle row 12, so the means compare the
    // two halves without the rows around the seam.
    const double lower = servotest::channelMean(*a.samples, 64, 0, 0, 16, 24); // G1 below the seam
    const double upper = servotest::channelMean(*a.samples, 64, 0, 0, 0, 8);
    EXPECT_NEAR(lower, upper, 0.2);

    // Auto mode on a flat frame: bypassed, FPN still applied.
    c->setServoMode(1);
    RawFrame flat = frameOf(64, 48, 64, 200);
    ASSERT_TRUE(c->process(flat));
    EXPECT_EQ(c->lastServoStatus(), 3);
}

TEST_F(CalibrationCorrectionTest, CalibrationLargerThanAnyFrameIsRefused)
{
    // Twice such a channel geometry is no 32-bit frame size: both correction
    // paths refuse it and leave the frame as it was.
    for (const int channelHeight : {std::numeric_limits<int32_t>::max(), (1 << 30) + 12}) {
        SCOPED_TRACE(channelHeight);
        UniformCalibration spec = cropCalibration();
        // Coefficient rows have one entry per column, so a huge height does not enlarge them.
        // Doubled, the two heights give 4294967294 and 2147483672, both above the 32-bit limit of
        // 2147483647.
        spec.channelHeight = channelHeight;
        // The helper expects the load to succeed: such a height is accepted from the archive and
        // refused only when a frame is matched against it.
        auto corrector = this->corrector(spec, false, 0);
        korvane::test::LogCapture::reset();
        RawFrame f = frameOf(64, 48, 64, 300);
        const std::vector<uint16_t> before = *f.samples;
        EXPECT_FALSE(corrector->process(f));
        EXPECT_EQ(*f.samples, before);
        // Only the start of the line is compared, because its end contains the calibration height,
        // which differs between the two rounds.
        bool warned = false;
        for (const auto& line : korvane::test::LogCapture::drain())
            warned = warned || line.text.rfind("CalibrationRawCorrector: skip size mismatch frame=64x48", 0) == 0;
        EXPECT_TRUE(warned);

        const auto r = corrector->prepareServoFrameCorrection(f);
        EXPECT_EQ(r->status, 3);
        EXPECT_EQ(r->statusText, "crop_geometry_mismatch");
        // Other geometry refusals still report the doubled calibration size; here the doubled
        // height cannot be represented and the record keeps 0.
        EXPECT_EQ(r->calibrationHeight, 0);
    }
}

// In a record, status 2 means ready to apply, 1 an auto bypass, 3 a geometry that does not fit and
// 4 a failed solve. The half row must land on the frame's middle after cropping: with 24 channel
// rows and a 32-line frame, 4 rows are cut at the top, so half 12 becomes 8 = 32 / 4 and fits,
// while 11 becomes 7 and does not.
TEST_F(CalibrationCorrectionTest, PrepareStatusWords)
{
    struct Case {
        const char* name;
        int channelHeight, half; // calibration
        int width, height;
        int mode;
        uint16_t value;
        int status;
        const char* text;
        bool rows;
    };
    const Case cases[] = {
        {"FPN only", 24, 12, 64, 48, 0, 200, 2, "fpn_only", false},
        {"FPN and forced Servo", 24, 12, 64, 48, 2, 200, 2, "", true},
        {"auto bypass", 24, 12, 64, 48, 1, 200, 1, "servo_auto_bypass", false},
        {"crop: frame wider", 24, 12, 68, 48, 2, 200, 3, "crop_geometry_mismatch", false},
        {"crop: odd row offset", 25, 12, 64, 48, 0, 200, 3, "crop_geometry_mismatch", false},
        {"shorter frame on its half row", 24, 12, 64, 32, 0, 200, 2, "fpn_only", false},
        {"half row off the middle", 24, 11, 64, 48, 0, 200, 3, "", false},
        {"half row off the middle, shorter", 24, 11, 64, 32, 0, 200, 3, "", false},
        {"below the solver minimum", 6, 3, 12, 12, 2, 200, 4, "servo_solver_failed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniformCalibration spec;
        // The 12-pixel frame gets a calibration of its own size, so it passes the geometry checks
        // and reaches the solver. The 68-pixel frame keeps 32 channel columns and is refused for
        // its width.
        spec.channelWidth = c.width == 12 ? 6 : 32;
        spec.channelHeight = c.channelHeight;
        spec.half = c.half;
        spec.c0 = korvane::test::constantRow(spec.channelWidth, 1.5);
        auto corrector = this->corrector(spec, c.mode != 0, c.mode);
        RawFrame f = frameOf(c.width, c.height, c.width, c.value);
        const std::vector<uint16_t> before = *f.samples;
        const auto r = corrector->prepareServoFrameCorrection(f);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->statusText, c.text);
        EXPECT_EQ(r->isServoSidecarComplete(), c.rows);
        // Despite their name these vectors hold one value per channel column: 32 for a frame 64
        // wide, and none unless Servo contributes.
        EXPECT_EQ(r->greenRows.size(), c.rows ? static_cast<size_t>(c.width / 2) : 0u);
        EXPECT_EQ(r->redBlueRows.size(), r->greenRows.size());
        EXPECT_EQ(*f.samples, before);
        EXPECT_EQ(r->calibrationWidth, 2 * spec.channelWidth);
        EXPECT_EQ(r->calibrationHeight, 2 * spec.channelHeight);
        if (c.status == 2) {
            EXPECT_TRUE(r->fpnEnabled);
            EXPECT_EQ(r->servoEnabled, c.mode != 0);
            ASSERT_TRUE(r->fpnCoefficients);
            EXPECT_EQ(r->fpnMu[3], 32.0);
            EXPECT_EQ(r->whiteLevel, 1023.0);
            EXPECT_EQ(r->saturationProtect, 1015.0);
            // `q` is the middle of the frame in channel rows. A height of 48 gives 12 and so 13,
            // 13, 11, 11; a height of 32 gives 9, 9, 7, 7. The rows are relative to the cropped
            // frame, not to the calibration.
            const int q = c.height / 4;
            const int32_t first[4] = {q + 1, q + 1, q - 1, q - 1};
            EXPECT_TRUE(std::equal(first, first + 4, r->firstCorrectedChannelRow));
        }
    }
}

TEST_F(CalibrationCorrectionTest, CoefficientTableLayoutAndKeys)
{
    UniformCalibration spec = cropCalibration();
    spec.groups = {0, 2};
    // The offset is multiplied by the group number and added to `c0` only, so group 2 gains 2000
    // while `c1` and `c2` stay as set. A table built from the wrong group is off by far more than
    // any column step.
    spec.groupOffset = 1000.0;
    spec.c1 = korvane::test::constantRow(32, 0.5);
    spec.c2 = korvane::test::constantRow(32, 0.25);
    const std::string path = write(spec);
    CalibrationRawCorrector c;
    ASSERT_TRUE(c.loadCalibration(path));
    c.setCorrectionEnabled(true);

    // 60 x 40 frame: crop column 1. Row (order*2 + half)*4 + channel; entry
    // x of a channel's row holds its coefficient on that channel's columns.
    RawFrame f = frameOf(60, 40, 60, 300, 800);
    const auto r1 = c.prepareServoFrameCorrection(f);
    ASSERT_EQ(r1->status, 2);
    // The reference stays valid because `r1` keeps the table alive until the end of the test,
    // through later groups, widths and a reload.
    const FpnCoefficientTable& t = *r1->fpnCoefficients;
    // The 24 rows are 3 orders times 2 halves times 4 channels. Row 13 is order 1, lower half,
    // channel 1: (1 * 2 + 1) * 4 + 1.
    for (int row = 0; row < 24; ++row) {
        ASSERT_EQ(t.rows[row].size(), 60u);
        const int order = row / 8;
        const int channel = row % 4;
        const int parity = channel & 1;
        for (int x = 0; x < 60; ++x) {
            // Channels 0 and 2 lie on even frame columns, 1 and 3 on odd ones, and the other
            // entries are zero. In row 0, x = 10 gives 2000 + 4 * (1 + 5) = 2024 and x = 11 gives
            // 0.
            const double expected = (x & 1) != parity ? 0.0
                                    : order == 0      ? 2000.0 + 4.0 * (1 + x / 2)
                                    : order == 1      ? 0.5
                                                      : 0.25;
            EXPECT_EQ(t.rows[row][x], expected) << row << "," << x;
        }
    }

    // Same geometry and group: one table and key. Another group, another
    // width or a reload of the archive: a new table and key.
    const auto r2 = c.prepareServoFrameCorrection(f);
    // Compares addresses, not contents: an unchanged request must reuse the table and not build an
    // equal one.
    EXPECT_EQ(r2->fpnCoefficients.get(), r1->fpnCoefficients.get());
    EXPECT_EQ(r2->fpnTableKey, r1->fpnTableKey);

    f.iso = 400;
    const auto r3 = c.prepareServoFrameCorrection(f);
    EXPECT_NE(r3->fpnTableKey, r2->fpnTableKey);
    // Group 0 adds no offset, so the first entry is just 4 * 1 from crop column 1.
    EXPECT_EQ(r3->fpnCoefficients->rows[0][0], 4.0);

    RawFrame wide = frameOf(64, 40, 64, 300, 400);
    const auto r4 = c.prepareServoFrameCorrection(wide);
    EXPECT_NE(r4->fpnTableKey, r3->fpnTableKey);

    // The path and contents are the same as before, yet the reload must still produce a new key,
    // so a key never outlives the load it came from.
    ASSERT_TRUE(c.loadCalibration(path));
    const auto r5 = c.prepareServoFrameCorrection(wide);
    EXPECT_NE(r5->fpnTableKey, r4->fpnTableKey);
    EXPECT_NE(r5->fpnCoefficients.get(), r4->fpnCoefficients.get());
    // Records in flight keep their own table.
    EXPECT_EQ(r1->fpnCoefficients->rows[0][0], 2004.0);
}

TEST_F(CalibrationCorrectionTest, ReloadDuringCorrectionsGivesWholeFrames)
{
    // Every frame is corrected with one calibration completely: the old or
    // the new one, never a mix.
    UniformCalibration a;
    a.c0 = korvane::test::constantRow(32, 0.0);
    UniformCalibration b;
    b.c0 = korvane::test::constantRow(32, 100.0);
    // Calibration A leaves a 300 sample at 300 and B takes it to 200, so each sample shows which
    // of the two corrected it.
    const std::string pathA = write(a, "a.npz");
    const std::string pathB = write(b, "b.npz");
    CalibrationRawCorrector c;
    // A calibration has to be active before the thread starts, because every `process` call below
    // must succeed.
    ASSERT_TRUE(c.loadCalibration(pathA));
    c.setCorrectionEnabled(true);
    c.setServoEnabled(true);
    c.setServoMode(2);

    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (int i = 0; i < 20; ++i) {
            (void)c.loadCalibration(i % 2 ? pathA : pathB);
        }
        done = true;
    });
    int mixed = 0;
    int frames = 0;
    // At least five frames are corrected even when the loader finishes before the first one is
    // done.
    while (!done || frames < 5) {
        RawFrame f = frameOf(64, 48, 64, 300);
        ASSERT_TRUE(c.process(f));
        int nearA = 0, nearB = 0;
        for (uint16_t v : *f.samples) {
            nearA += std::abs(v - 300) <= 1;
            nearB += std::abs(v - 200) <= 1;
        }
        // The ranges 299 to 301 and 199 to 201 do not overlap, so a frame passes only if all 3072
        // samples fall in one of them. A single sample from the other calibration counts the frame
        // as mixed.
        mixed += nearA != 64 * 48 && nearB != 64 * 48;
        ++frames;
    }
    // The thread uses the corrector and the paths by reference, so it must end before they are
    // destroyed.
    loader.join();
    EXPECT_EQ(mixed, 0);
}
