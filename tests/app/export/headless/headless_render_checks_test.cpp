// The measuring parts of the headless render that need no GPU: the
// statistics file, the percentile pick and the GPU-versus-CPU comparison of
// the Servo validation.

#include "app/export/headless/RenderBenchmarks.h"
#include "app/export/headless/RenderStatistics.h"
#include "app/export/headless/ServoGpuValidation.h"
#include "support/ChildProcess.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using korvane::app::checkServoCandidate;
using korvane::app::computeRenderStatistics;
using korvane::app::percentileOf;
using korvane::app::RenderStatistics;
using korvane::app::ServoValidationState;
using korvane::app::writeRenderStatistics;
using korvane::core::RawFrame;
using korvane::core::ServoFrameCorrection;

namespace {

// Packs RGB triples into the interleaved RGBA floats that computeRenderStatistics takes, in row
// order, with alpha fixed at 1.
std::vector<float> pixels(std::initializer_list<std::array<float, 3>> rgb)
{
    std::vector<float> out;
    for (const auto& p : rgb)
        out.insert(out.end(), {p[0], p[1], p[2], 1.0f});
    return out;
}

// Sends the statistics through a real file and back. The checks are EXPECT_* because the fatal
// ASSERT_* macros need a function returning void; after a failure the caller gets whatever was
// parsed, possibly an empty object. The bytes are read before the temporary folder goes away on
// return.
QJsonObject writeAndParse(const RenderStatistics& stats, QByteArray* text = nullptr)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("stats.json");
    QString error;
    EXPECT_TRUE(writeRenderStatistics(path, stats, &error)) << error.toStdString();
    const QByteArray bytes = korvane::test::readFileBytes(path);
    if (text)
        *text = bytes;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    EXPECT_EQ(parseError.error, QJsonParseError::NoError) << bytes.toStdString();
    return doc.object();
}

std::vector<double> array(const QJsonObject& o, const char* key)
{
    std::vector<double> out;
    for (const QJsonValue& v : o.value(QLatin1String(key)).toArray())
        out.push_back(v.isNull() ? std::nan("") : v.toDouble());
    return out;
}

} // namespace

TEST(HeadlessRenderStatistics, CountsClipsSuperWhitesAndColourCasts)
{
    // White, super-white red, a magenta-ish and a yellow-ish bright pixel.
    const auto rgba = pixels({{1.0f, 1.0f, 1.0f}, {1.5f, 0.2f, 0.1f}, {0.9f, 0.8f, 0.9f}, {0.8f, 0.95f, 0.8f}});
    const RenderStatistics s = computeRenderStatistics(rgba.data(), 2, 2);
    // Exactly 1.0 counts as clipped but not as super-white. Red is clipped in the white and the
    // 1.5 pixel, hence 2; green and blue reach 1.0 in the white pixel alone; 1.5 is the one value
    // above 1.
    EXPECT_EQ(s.superWhite, 1u);
    EXPECT_EQ(s.clip[0], 2u);
    EXPECT_EQ(s.clip[1], 1u);
    EXPECT_EQ(s.clip[2], 1u);
    EXPECT_EQ(s.brightMagenta, 1u);
    EXPECT_EQ(s.brightYellow, 1u);

    QByteArray text;
    const QJsonObject o = writeAndParse(s, &text);
    EXPECT_EQ(o.value("width").toInt(), 2);
    EXPECT_EQ(o.value("height").toInt(), 2);
    const auto mean = array(o, "mean_rgb");
    ASSERT_EQ(mean.size(), 3u);
    // Values such as 0.9f are not exact in binary, so the means (red 4.2 / 4 = 1.05) get a
    // tolerance. The maxima 1.5 and 1.0 and the ratios over 4 pixels, 1/4 and 2/4, are exact and
    // compared with ==.
    EXPECT_NEAR(mean[0], (1.0 + 1.5 + 0.9 + 0.8) / 4, 1e-5);
    EXPECT_NEAR(mean[1], (1.0 + 0.2 + 0.8 + 0.95) / 4, 1e-5);
    EXPECT_EQ(array(o, "max_rgb"), (std::vector<double>{1.5, 1.0, 1.0}));
    EXPECT_EQ(o.value("super_white_ratio").toDouble(), 0.25);
    EXPECT_EQ(array(o, "clip_ratio_rgb"), (std::vector<double>{0.5, 0.25, 0.25}));
    EXPECT_EQ(o.value("bright_magenta_ratio").toDouble(), 0.25);
    EXPECT_EQ(o.value("bright_yellow_ratio").toDouble(), 0.25);

    // The layout scripts read line by line.
    const QStringList lines = korvane::test::splitLines(text);
    // Two braces and eight members, one to a line. Whole numbers appear without a decimal point,
    // and the last member has no trailing comma.
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines[0], "{");
    EXPECT_EQ(lines[1], "  \"width\": 2,");
    EXPECT_EQ(lines[4], "  \"max_rgb\": [1.5, 1, 1],");
    EXPECT_EQ(lines[8], "  \"bright_yellow_ratio\": 0.25");
    EXPECT_EQ(lines[9], "}");
}

TEST(HeadlessRenderStatistics, AllWhiteFrameAndEmptyFrame)
{
    // 16 pixels of four floats each. Every channel sits exactly at the limit, so the clip ratios
    // are 1 while super-white stays 0, and equal channels count as no colour cast.
    std::vector<float> white(16 * 4, 1.0f);
    const QJsonObject o = writeAndParse(computeRenderStatistics(white.data(), 4, 4));
    EXPECT_EQ(o.value("super_white_ratio").toDouble(), 0.0);
    EXPECT_EQ(array(o, "clip_ratio_rgb"), (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(array(o, "max_rgb"), (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(o.value("bright_magenta_ratio").toDouble(), 0.0);
    EXPECT_EQ(o.value("bright_yellow_ratio").toDouble(), 0.0);

    // No pixels: the divisor is 1, so every ratio is 0 rather than NaN.
    const QJsonObject empty = writeAndParse(computeRenderStatistics(nullptr, 0, 0));
    EXPECT_EQ(array(empty, "mean_rgb"), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(empty.value("super_white_ratio").toDouble(), 0.0);
}

TEST(HeadlessRenderStatistics, NonFiniteValuesAreWrittenAsNull)
{
    const float inf = std::numeric_limits<float>::infinity();
    // JSON has no NaN or infinity. One NaN spoils the red mean and one infinity the blue mean,
    // while green stays (0.5 + 0.5) / 2 = 0.5. In the maxima, infinity does win, so blue is null
    // there as well.
    const auto rgba = pixels({{std::nanf(""), 0.5f, inf}, {0.25f, 0.5f, 0.5f}});
    const QJsonObject o = writeAndParse(computeRenderStatistics(rgba.data(), 2, 1));
    const QJsonArray mean = o.value("mean_rgb").toArray();
    ASSERT_EQ(mean.size(), 3);
    EXPECT_TRUE(mean[0].isNull());
    EXPECT_EQ(mean[1].toDouble(), 0.5);
    EXPECT_TRUE(mean[2].isNull());
    const QJsonArray max = o.value("max_rgb").toArray();
    EXPECT_EQ(max[0].toDouble(), 0.25); // NaN never wins the maximum
    EXPECT_TRUE(max[2].isNull());
}

TEST(HeadlessRenderStatistics, UnwritablePathFails)
{
    QTemporaryDir dir;
    // Devices are reached through links of the test's own: a device named
    // directly would be replaced by a file if the writer renamed over it.
    ASSERT_EQ(::symlink("/dev/full", QFile::encodeName(dir.filePath("full")).constData()), 0);
    ASSERT_EQ(::symlink("/dev/null", QFile::encodeName(dir.filePath("null")).constData()), 0);
    // Three outcomes: the folder is missing and the open fails, /dev/full opens but refuses the
    // data, and /dev/null accepts it. In the expected texts %1 stands for the path and is filled
    // in at the comparison.
    struct Case {
        QString path;
        QString error; // empty: written
    } cases[] = {
        {dir.filePath("missing/stats.json"),
         QStringLiteral("Failed to open render stats: %1: ") + dir.filePath("missing") + ": No such file or directory"},
        {dir.filePath("full"), QStringLiteral("Failed to write render stats: %1: write: No space left on device")},
        {dir.filePath("null"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString error;
        EXPECT_EQ(writeRenderStatistics(c.path, RenderStatistics{}, &error), c.error.isEmpty());
        // arg() is skipped for the empty text, which has no %1 to fill. A successful write must
        // also leave the error string empty.
        EXPECT_EQ(error.toStdString(), c.error.isEmpty() ? std::string() : c.error.arg(c.path).toStdString());
    }
    // The devices were written in place, never replaced.
    for (const char* name : {"full", "null"})
        EXPECT_TRUE(QFileInfo(dir.filePath(name)).isSymLink()) << name;
    // The links surviving says nothing about their target, so the device node itself is checked as
    // well.
    struct stat st {};
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// The input is in descending order, so the pick has to work on sorted values. The results fit
// index ceil(p * (n - 1)) in ascending order: for ten values, 0.5 gives ceil(4.5) = 5 and the
// value 6, and 0.95 gives ceil(8.55) = 9 and the value 10. An empty list gives 0 instead of an
// access out of range.
TEST(HeadlessRenderBenchmarks, PercentileOfPicksTheCeilIndex)
{
    const std::vector<double> ten = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(percentileOf(ten, 0.5), 6.0);
    EXPECT_EQ(percentileOf(ten, 0.95), 10.0);
    EXPECT_EQ(percentileOf(ten, 0.0), 1.0);
    EXPECT_EQ(percentileOf({4.5}, 0.5), 4.5);
    EXPECT_EQ(percentileOf({4.5}, 0.95), 4.5);
    EXPECT_EQ(percentileOf({}, 0.5), 0.0);
}

namespace {

// A 16 x 8 frame with a prepared Servo sidecar; the FPN table optional.
struct ServoCase {
    RawFrame frame;
    ServoValidationState state;

    // Frame, sidecar and reference must agree on 16 x 8: there is one green and one red/blue entry
    // for each of the 8 rows, and halfWidth is half of 16. The samples of 200 lie well below
    // saturationProtect and whiteLevel.
    explicit ServoCase(bool withFpn)
    {
        frame.width = 16;
        frame.height = 8;
        frame.stride = 16;
        frame.samples = std::make_shared<std::vector<uint16_t>>(16 * 8, 200);
        auto c = std::make_shared<ServoFrameCorrection>();
        c->status = korvane::core::ServoFramePrepared;
        c->width = 16;
        c->height = 8;
        c->halfWidth = 8;
        c->whiteLevel = 1023;
        c->saturationProtect = 1000;
        c->servoEnabled = true;
        c->greenRows.assign(8, 1.5);
        c->redBlueRows.assign(8, -0.5);
        if (withFpn) {
            auto table = std::make_shared<korvane::core::FpnCoefficientTable>();
            // Zero coefficients keep the table neutral, while mu = 32 can be told apart in the log
            // from the mu = 0 printed when there is no table.
            for (auto& row : table->rows)
                row.assign(16, 0.0);
            c->fpnCoefficients = table;
            c->fpnEnabled = true;
            for (double& mu : c->fpnMu)
                mu = 32.0;
        }
        state.sidecar = c;
        // Set by hand to the source value, not computed from the row offsets above. The tests
        // therefore fix what the check must compare the candidate with: this reference, as it is
        // given.
        state.cpuReference = std::make_shared<std::vector<uint16_t>>(16 * 8, 200);
    }
};

} // namespace

// The candidate is the reference itself, so the check must succeed, log the match once with the
// frame number passed in, and explain no pixel.
TEST(HeadlessRenderServoCheck, MatchingCandidateLogsTheMatch)
{
    ServoCase servo(true);
    korvane::test::LogCheck log;
    QString error;
    EXPECT_TRUE(checkServoCandidate(servo.frame, servo.state, true, *servo.state.cpuReference, 7, &error));
    EXPECT_EQ(log.count("HeadlessRenderRunner: GPU Servo candidate matched CPU strict RAW frame=7"), 1);
    EXPECT_EQ(log.count("RawCalibrationServo mismatch"), 0);
}

TEST(HeadlessRenderServoCheck, CaptureFailures)
{
    ServoCase servo(true);
    const std::vector<uint16_t> same = *servo.state.cpuReference;
    // One sample short, 127 instead of 128: a length difference must be refused before any pixel
    // is compared.
    const std::vector<uint16_t> shorter(same.begin(), same.end() - 1);
    // A copy of the state, so dropping its reference leaves the one in servo.state in place for
    // the other cases.
    ServoValidationState noReference = servo.state;
    noReference.cpuReference.reset();
    struct Case {
        const char* name;
        const ServoValidationState* state;
        bool captured;
        const std::vector<uint16_t>* candidate;
    } cases[] = {
        {"no reference", &noReference, true, &same},
        {"read-back failed", &servo.state, false, &same},
        {"length differs", &servo.state, true, &shorter},
    };
    for (const Case& c : cases) {
        // The pixels are equal in the first two cases, so the failure comes from the missing
        // reference or the captured flag alone. All three share one error text.
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(checkServoCandidate(servo.frame, *c.state, c.captured, *c.candidate, 0, &error));
        EXPECT_EQ(error, "GPU Servo candidate RAW capture failed.");
    }
}

TEST(HeadlessRenderServoCheck, DifferenceWithCalibrationFailsTheRun)
{
    ServoCase servo(true);
    std::vector<uint16_t> gpu = *servo.state.cpuReference;
    // 37 = 2 * 16 + 5, a single pixel off by one. With the FPN table present even this smallest
    // difference fails the run.
    gpu[37] = 201;
    korvane::test::LogCheck log;
    QString error;
    EXPECT_FALSE(checkServoCandidate(servo.frame, servo.state, true, gpu, 3, &error));
    EXPECT_EQ(error.toStdString(), "GPU Servo candidate differs from CPU strict RAW at pixel 37 (GPU 201, CPU 200); "
                                   "1/128 pixels differ, max delta 1.");
    const std::vector<std::string> lines = log.lines();
    int dumps = 0;
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("matched"), std::string::npos) << l;
        if (l.find("RawCalibrationServo mismatch") != std::string::npos) {
            ++dumps;
            // Pixel 37 is x 5, y 2: channel R, channel row 1, in the top
            // field (channel rows 0 and 1) of an 8-row frame.
            EXPECT_NE(l.find("x=5 y=2 channel=R field=top source=200 cpu=200 gpu=201"), std::string::npos) << l;
            EXPECT_NE(l.find(" mu=32 "), std::string::npos) << l;
        }
    }
    // One differing pixel, so exactly one explained sample.
    EXPECT_EQ(dumps, 1);
}

TEST(HeadlessRenderServoCheck, StandaloneDifferenceWarnsWithoutClaimingAMatch)
{
    ServoCase servo(false);
    std::vector<uint16_t> gpu = *servo.state.cpuReference;
    // Changes 20 pixels, at 0, 5, ... 95, all inside the 128. Every third one, starting with the
    // first, becomes 203 and the others 199, so the differences have both signs and the largest by
    // size is 3.
    for (size_t i = 0; i < 20; ++i)
        gpu[i * 5] = static_cast<uint16_t>(200 + (i % 3 == 0 ? 3 : -1));
    korvane::test::LogCheck log;
    QString error;
    // Without the FPN table the same kind of difference is only a warning and the check still
    // returns true, in contrast to the calibrated case above.
    EXPECT_TRUE(checkServoCandidate(servo.frame, servo.state, true, gpu, 12, &error));
    EXPECT_EQ(log.count("HeadlessRenderRunner: standalone GPU CUC differs from CPU fixed-point CUC frame=12 "
                        "mismatched_pixels=20 total_pixels=128 max_delta=3"),
              1);
    EXPECT_EQ(log.count("matched CPU strict RAW"), 0);
    // At most eight explained samples; without an FPN table the FPN terms
    // are the identity.
    EXPECT_EQ(log.count("RawCalibrationServo mismatch"), 8);
    EXPECT_EQ(log.count("c0=0 c1=0 c2=0 mu=0 fpn=200 "), 8);
}
