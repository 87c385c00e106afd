// The headless export runner in this process: format names and refusals,
// the option checks of prepare, the items it builds from the command line,
// the measured export rate, how a run that stops early still ends the mode
// with exit code 2, and how a termination signal stops it.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "app/export/video/ExportFormatAvailability.h"
#include "app/export/model/ExportFormats.h"
#include "app/export/headless/HeadlessExportRunner.h"
#include "app/export/dng/DngExporter.h"
#include "support/EnvScope.h"
#include "support/KrvcClipWriter.h"
#include "support/LogCapture.h"
#include "support/LogSince.h"

using korvane::app::HeadlessExportRunner;
using korvane::test::LogSince;
namespace fs = std::filesystem;

namespace {

// Drives HeadlessExportRunner at three levels: static helpers called directly, options turned into
// ExportItem values from small clips written to a temporary folder, and whole runs inside the Qt
// event loop. A whole run takes one path: options go into the runner, setExportServices puts in a
// chosen free-space probe and DNG exporter, prepare builds the items, and runToEnd starts the run
// and returns its exit code. The outcome is then read from three places: that code, the lines
// logged since a LogSince was made, and the sequence folders left on disk. Services are set before
// prepare, and the LogSince is made before the calls it counts.
constexpr uint64_t kGiB = 1073741824;

// The probe ignores the path and reports the same free space for any folder, so a run depends on
// the test's number and not on the disk of the machine. The number is captured by value because
// the probe is used after this call has returned.
SpaceProbe spaceOf(uint64_t available)
{
    return [available](const fs::path&, std::error_code& ec) {
        // The caller's error code may still hold an earlier error, which would make this answer
        // look like a failed probe.
        ec.clear();
        // The fields are capacity, free and available. Capacity stays at 1000 GiB, above the 500
        // GiB that the tests use as plenty.
        return fs::space_info{1000 * kGiB, available, available};
    };
}

// Gives each test its own temporary folder, which goes away with the fixture. The clips have to be
// real files because the runner is handed paths and opens them itself.
class HeadlessExport : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so no test writes clips to a folder that was
    // not created.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // A 64x32 clip of `frames` random frames at this rate.
    QString clip(const QString& name, uint32_t frames, uint16_t nFps = 24, float fFps = 24.0f)
    {
        korvane::test::KrvcClipWriter writer(64, 32);
        writer.header().nFps = nFps;
        // The integer and the float rate are set separately so that a clip can carry both 24 and
        // 23.976, as the rate test needs.
        writer.header().fFps = fFps;
        std::vector<korvane::test::KrvcFrame> list;
        for (uint32_t i = 0; i < frames; ++i)
            list.push_back(writer.randomFrame(i));
        const QString path = dir_.filePath(name);
        // ASSERT_TRUE only works in functions that return void, so a failed write is recorded here
        // and the path is still returned.
        EXPECT_TRUE(writer.writeClip(path.toStdString(), list));
        return path;
    }

    // mkpath also succeeds when the folder is already there, so asking twice for one name gives
    // the same path.
    QString folder(const QString& name)
    {
        QDir(dir_.path()).mkpath(name);
        return dir_.filePath(name);
    }

    // Runs the runner's event loop as the program entry does; -1 when it
    // did not end within the time limit.
    static int runToEnd(HeadlessExportRunner& runner)
    {
        // The start is posted as a zero timer so that it runs inside exec().
        // QCoreApplication::exit has no effect before the loop runs, so a run that ended at once
        // from a direct call would leave exec() waiting for the watchdog.
        QTimer::singleShot(0, &runner, &HeadlessExportRunner::start);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // -1 differs from the codes the tests expect (2, 130 and 143), so a hang cannot pass for a
        // result. The timer is local and dies on return, so a run that ended in time leaves no
        // late exit behind for the next loop.
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
        watchdog.start(30000);
        return QCoreApplication::exec();
    }

    QTemporaryDir dir_;
};

// Case and outer whitespace, tabs included, do not matter, but an inner space does: "h 264" is
// unknown. Underscores and hyphens are not freely exchangeable either: "prores_422_hq" gives 3
// while "prores-422-hq" gives -1. An unknown or empty name gives -1, which checkFormatAvailable
// refuses in turn.
TEST(HeadlessExportFormats, NamesMapToFormatRows)
{
    const std::vector<std::pair<QString, int>> cases = {
        {"dng", 0},           {"DNG", 0},          {"  dng \t", 0},       {"Dng-Legacy", 0},
        {"dng-sequence", 0},  {"h264", 1},         {"MP4", 1},            {"h.264", 1},
        {"h265", 2},          {"hevc", 2},         {"h.265", 2},          {"prores-hq", 3},
        {"prores_422_hq", 3}, {"prores-lt", 4},    {"dng-standard", 5},   {"standard-dng", 5},
        {"krvc", 6},          {"KRVC_Clip", 6},    {"prores-proxy", 7},   {"prores", 8},
        {"prores-422", 8},    {"prores-4444", 9},  {"prores_4444_xq", 10}, {"h264-MOV", 11},
        {"h.264-mov", 11},    {" H.265-MOV ", 12}, {"hevc-mov", 12},      {"prores-422-hq", -1},
        {"foo", -1},          {"", -1},            {"h 264", -1},
    };
    for (const auto& [name, id] : cases)
        EXPECT_EQ(HeadlessExportRunner::parseFormatName(name), id) << name.toStdString();
}

TEST(HeadlessExportFormats, ProResAndUnknownRowsAreRefusedBeforeAnyProbe)
{
    // These are the ids that the ProRes names map to in the test above. Each id is also the row's
    // index in kExportFormats, so the expected text can take its name from the table.
    for (int id : {3, 4, 7, 8, 9, 10}) {
        QString error;
        EXPECT_FALSE(HeadlessExportRunner::checkFormatAvailable(id, &error)) << id;
        EXPECT_EQ(error, QStringLiteral("Selected format is not supported by this build's export pipeline: %1.")
                             .arg(kExportFormats[size_t(id)].name));
        EXPECT_FALSE(korvane::app::exportEncoderAvailable(kExportFormats[size_t(id)])) << id;
        EXPECT_FALSE(korvane::app::ui::isNonProResFormat(kExportFormats[size_t(id)])) << id;
    }
    QString error;
    // The loop takes the format name from the table, so this message written out in full also pins
    // the name in row 3.
    EXPECT_FALSE(HeadlessExportRunner::checkFormatAvailable(3, &error));
    EXPECT_EQ(error, "Selected format is not supported by this build's export pipeline: ProRes 422 HQ (MOV).");
    // The two ids just outside the table: -1, which parseFormatName returns for an unknown name,
    // and 13, one past the last row. They get a message with the number, as there is no row to
    // take a name from.
    for (int id : {-1, 13}) {
        EXPECT_FALSE(HeadlessExportRunner::checkFormatAvailable(id, &error));
        EXPECT_EQ(error, QStringLiteral("Unsupported export format index: %1").arg(id));
    }
    // Formats that are not encoded pass without probing, the hidden
    // standard DNG row included; the window's query keeps that row out.
    for (int id : {0, 5, 6}) {
        // The text still holds the last refusal. Clearing it first lets the check below prove that
        // an accepted format writes no error.
        error.clear();
        EXPECT_TRUE(HeadlessExportRunner::checkFormatAvailable(id, &error)) << id;
        EXPECT_TRUE(error.isEmpty());
    }
    EXPECT_TRUE(korvane::app::exportEncoderAvailable(kExportFormats[0]));
    EXPECT_TRUE(korvane::app::exportEncoderAvailable(kExportFormats[6]));
    EXPECT_FALSE(korvane::app::exportEncoderAvailable(kExportFormats[5]));
    EXPECT_TRUE(korvane::app::ui::exportFormatRendered(12));
    EXPECT_FALSE(korvane::app::ui::exportFormatRendered(6));
    EXPECT_FALSE(korvane::app::ui::exportFormatRendered(13));
    // An id past the table gives a null pointer, which callers have to check, and a valid one
    // gives the table's own row and not a copy.
    EXPECT_EQ(korvane::app::ui::exportFormatById(13), nullptr);
    EXPECT_EQ(korvane::app::ui::exportFormatById(12), &kExportFormats[12]);
}

// The first case breaks the rules for inputs, output, format and calibration all at once and must
// report only the inputs. Each later case breaks a single rule, so its message shows which check
// refused it.
TEST_F(HeadlessExport, PrepareRefusesBadOptionsInOrder)
{
    const QString good = clip("good.krvc", 3);
    const QString out = folder("out");
    // Opening for writing creates the file, and the temporary QFile closes it at once. One file
    // has the clip extension but no content and the other has a foreign extension, and the two are
    // refused with different messages.
    QFile(dir_.filePath("empty.krvc")).open(QIODevice::WriteOnly);
    QFile(dir_.filePath("notes.txt")).open(QIODevice::WriteOnly);
    {
        // The inner scope closes the file, which flushes it. Otherwise the 100 bytes could still
        // sit in the QFile's buffer and the runner would find an empty file, which gives the same
        // kind of message and would hide the mistake.
        QFile shortClip(dir_.filePath("short.krvc"));
        ASSERT_TRUE(shortClip.open(QIODevice::WriteOnly));
        shortClip.write(QByteArray(100, '\x7f'));
    }
    // A link that points to itself. The path can never be resolved, yet it must not be reported
    // like the missing clip, so its case expects the reason about links and not "Input does not
    // exist".
    ASSERT_TRUE(QFile::link(dir_.filePath("loop.krvc"), dir_.filePath("loop.krvc")));

    struct Case {
        const char* name;
        QStringList inputs;
        QString out;
        QString format;
        bool rawCorrection;
        QString rawCalib;
        QString error;
    };
    // An output or calibration path made only of spaces counts as not given. The unknown format
    // keeps its spaces in the message, which is why two spaces follow the colon there.
    const std::vector<Case> cases = {
        {"no inputs beats every other error", {}, "", "foo", true, "",
         "Headless export requires at least one input .krvc file."},
        {"blank output", {good}, "  ", "dng", false, "", "Headless export requires --out <output-path>."},
        {"unknown format, shown as given", {good}, out, " foo ", false, "", "Unsupported --format value:  foo "},
        {"ProRes", {good}, out, "prores", false, "",
         "Selected format is not supported by this build's export pipeline: ProRes 422 (MOV)."},
        {"not a clip", {good, dir_.filePath("notes.txt")}, out, "dng", false, "",
         "Input is not a supported RAW source: " + dir_.filePath("notes.txt")},
        {"missing clip", {dir_.filePath("gone.krvc")}, out, "dng", false, "",
         "Input does not exist: " + dir_.filePath("gone.krvc")},
        {"clip named by a loop of links", {dir_.filePath("loop.krvc")}, out, "dng", false, "",
         "Input is not a supported RAW source: " + dir_.filePath("loop.krvc")
             + ": Too many levels of symbolic links (a loop of links, or more than 40 in a row)"},
        {"clip without frames", {dir_.filePath("empty.krvc")}, out, "dng", false, "",
         "Failed to open input file: " + dir_.filePath("empty.krvc")},
        {"header cut short", {dir_.filePath("short.krvc")}, out, "dng", false, "",
         "Failed to open input file: " + dir_.filePath("short.krvc")},
        {"RAW correction without calibration", {good}, out, "dng", true, " ",
         "RAW correction requires --raw-calib <file.bin>."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessExportOptions o;
        o.inputs = c.inputs;
        o.out = c.out;
        o.format = c.format;
        o.rawCorrection = c.rawCorrection;
        o.rawCalib = c.rawCalib;
        HeadlessExportRunner runner(o);
        QString error;
        EXPECT_FALSE(runner.prepare(&error));
        EXPECT_EQ(error, c.error);
    }

    // Here a calibration path is given but the file is missing, so prepare gets past the check for
    // a blank path and fails on loading. Only the start of the message is compared, since the
    // reason after it is not fixed by this test.
    HeadlessExportOptions o;
    o.inputs = {good};
    o.out = out;
    o.rawCorrection = true;
    o.rawCalib = dir_.filePath("missing.zip");
    HeadlessExportRunner runner(o);
    QString error;
    EXPECT_FALSE(runner.prepare(&error));
    EXPECT_TRUE(error.startsWith("Failed to load RAW calibration: ")) << error.toStdString();
}

TEST_F(HeadlessExport, ItemsTakeClampedRangesAndAdjustments)
{
    const QString path = clip("hundred.krvc", 100);
    struct Range {
        int start, end, wantStart, wantEnd;
    };
    // The clip's frames are 0 to 99. An end of -1 means the last frame, a start of 150 is pulled
    // back to 99, and an end before the start is raised to it, so 40..10 becomes the single frame
    // 40..40.
    for (const Range& r : std::vector<Range>{{-5, 500, 0, 99}, {150, -1, 99, 99}, {40, 10, 40, 40}, {0, -1, 0, 99}}) {
        HeadlessExportOptions o;
        o.rangeStart = r.start;
        o.rangeEnd = r.end;
        ExportItem item;
        QString error;
        ASSERT_TRUE(HeadlessExportRunner(o).buildItemForInput(path, &item, &error)) << error.toStdString();
        EXPECT_EQ(item.rangeStart, r.wantStart) << r.start << ".." << r.end;
        EXPECT_EQ(item.rangeEnd, r.wantEnd) << r.start << ".." << r.end;
        EXPECT_TRUE(item.rangeInitialized);
    }

    struct Clamp {
        double speed, factor;
        int quality;
        float wantSpeed, wantFactor;
        int wantQuality;
    };
    // Speed is held to 1..16, the squeeze factor to 1..2.5 and quality to -1..3. Values that are
    // not finite are not clamped to the nearest bound: an infinite factor becomes 1.0 and not 2.5.
    const std::vector<Clamp> clamps = {
        {0.5, 3.0, 7, 1.0f, 2.5f, 3},
        {20.0, 0.5, -4, 16.0f, 1.0f, -1},
        {2.0, 1.33, 2, 2.0f, 1.33f, 2},
        {std::nan(""), std::numeric_limits<double>::infinity(), 0, 1.0f, 1.0f, 0},
    };
    for (const Clamp& c : clamps) {
        HeadlessExportOptions o;
        o.speed = c.speed;
        o.anamorphicFactor = c.factor;
        o.quality = c.quality;
        ExportItem item;
        QString error;
        ASSERT_TRUE(HeadlessExportRunner(o).buildItemForInput(path, &item, &error));
        EXPECT_FLOAT_EQ(item.uiParams.playbackSpeedFactor, c.wantSpeed) << c.speed;
        EXPECT_FLOAT_EQ(item.uiParams.anamorphicSqueezeFactor, c.wantFactor) << c.factor;
        EXPECT_EQ(item.quality, c.wantQuality);
    }

    // Tries the remaining options together, first with the white balance and tint flags left off.
    // The item then keeps 6500 and 0.0 although 3200 and 4.0 are given. A rate of -3 is not usable
    // even with its flag set, so the clip's 24 is kept.
    HeadlessExportOptions o;
    // The folder is never created in this test: building an item only takes over the path.
    o.out = dir_.filePath("out");
    o.exposure = 1.5;
    o.lightness = 7;
    o.contrast = -20;
    o.saturation = 30;
    o.wb = 3200; // ignored without wbSet
    o.tint = 4.0; // ignored without tintSet
    o.fps = -3.0;
    o.fpsSet = true;
    o.reverse = true;
    o.anamorphicDirection = 2;
    // The profile is trimmed and put in lower case before it reaches the item.
    o.profile = " Main10 ";
    ExportItem item;
    QString error;
    ASSERT_TRUE(HeadlessExportRunner(o).buildItemForInput(path, &item, &error));
    EXPECT_EQ(item.filePath, path.toStdString());
    EXPECT_EQ(item.fileName, "hundred.krvc");
    EXPECT_EQ(item.outputDir, o.out.toStdString());
    EXPECT_FLOAT_EQ(item.uiParams.exposureCompensation, 1.5f);
    EXPECT_EQ(item.uiParams.lightness, 7);
    EXPECT_FLOAT_EQ(item.uiParams.contrast, -20.0f);
    EXPECT_FLOAT_EQ(item.uiParams.saturation, 30.0f);
    EXPECT_EQ(item.uiParams.whiteBalance, 6500);
    EXPECT_FLOAT_EQ(item.uiParams.tint, 0.0f);
    EXPECT_FLOAT_EQ(item.uiParams.fps, 24.0f); // the clip's
    EXPECT_EQ(item.uiParams.playbackOrder, 1);
    EXPECT_EQ(item.uiParams.anamorphicDirection, 2);
    EXPECT_EQ(item.profile, "main10");
    EXPECT_EQ(item.sourceWidth, 64);
    EXPECT_EQ(item.sourceHeight, 32);
    EXPECT_EQ(item.sourceFrameCount, 100);

    // Only the flags and the rate change here, so the new white balance and tint come from the
    // flags alone. The item is the one filled above, which shows that a second build replaces the
    // earlier values.
    o.wbSet = o.tintSet = true;
    o.fps = 25.0;
    ASSERT_TRUE(HeadlessExportRunner(o).buildItemForInput(path, &item, &error));
    EXPECT_EQ(item.uiParams.whiteBalance, 3200);
    EXPECT_FLOAT_EQ(item.uiParams.tint, 4.0f);
    EXPECT_FLOAT_EQ(item.uiParams.fps, 25.0f);
}

TEST_F(HeadlessExport, ItemsKeepTheClipRateUnlessFpsIsGiven)
{
    // A rate near an NTSC one is replaced by the exact fraction: 24000/1001 is about 23.976024.
    // EXPECT_FLOAT_EQ allows 4 float steps, about 0.0000076 at this size, so a plain 23.976 would
    // fail. A clip without a rate gets 24, and a given rate of 0 falls back to the clip's 25.
    const struct {
        uint16_t nFps;
        float fFps;
        bool fpsSet;
        double fps;
        float want;
    } cases[] = {
        {25, 25.0f, false, 24.0, 25.0f},             // the option's default is not a choice
        {24, 23.976f, false, 24.0, 24000.0f / 1001}, {30, 29.97f, false, 24.0, 30000.0f / 1001},
        {0, 0.0f, false, 24.0, 24.0f},               {25, 25.0f, true, 30.0, 30.0f},
        {25, 25.0f, true, 0.0, 25.0f},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        // The counter gives each case its own clip file, and the trace above shows the same number
        // when a case fails.
        const QString path = clip(QString("rate%1.krvc").arg(n++), 1, c.nFps, c.fFps);
        HeadlessExportOptions o;
        o.fps = c.fps;
        o.fpsSet = c.fpsSet;
        ExportItem item;
        QString error;
        ASSERT_TRUE(HeadlessExportRunner(o).buildItemForInput(path, &item, &error)) << error.toStdString();
        EXPECT_FLOAT_EQ(item.uiParams.fps, c.want);
    }
}

// One name cannot serve two outputs in the same folder. With two inputs prepare still succeeds and
// drops the name without an error; with one input the name is used after trimming, so "  clip "
// becomes "clip".
TEST_F(HeadlessExport, NameOverrideOnlyForASingleInput)
{
    const QString a = clip("a.krvc", 2);
    const QString b = clip("b.krvc", 2);
    HeadlessExportOptions o;
    o.out = folder("out");
    o.format = "krvc";
    o.outputName = "  clip ";
    o.exportWidth = 1920;
    // A height of 0 beside a set width is passed on to the items unchanged; prepare neither
    // refuses it nor works out a height.
    o.exportHeight = 0;
    o.bitrate = 5000000;

    o.inputs = {a, b};
    HeadlessExportRunner two(o);
    QString error;
    ASSERT_TRUE(two.prepare(&error)) << error.toStdString();
    ASSERT_EQ(two.items().size(), 2u);
    for (const ExportItem& item : two.items()) {
        EXPECT_FALSE(item.useOutputNameOverride);
        EXPECT_TRUE(item.outputNameOverride.empty());
        EXPECT_EQ(item.formatId, 6);
        EXPECT_EQ(item.bitrate, 5000000);
        EXPECT_EQ(item.outputWidth, 1920);
        EXPECT_EQ(item.outputHeight, 0);
    }

    o.inputs = {a};
    o.krvcCountMode = 3;
    HeadlessExportRunner one(o);
    ASSERT_TRUE(one.prepare(&error)) << error.toStdString();
    ASSERT_EQ(one.items().size(), 1u);
    EXPECT_TRUE(one.items()[0].useOutputNameOverride);
    // The clip's frame-count mode is no part of its name.
    EXPECT_EQ(one.items()[0].outputNameOverride, "clip");
}

// Six calls must give exactly one log line. The function keeps its state in the caller's timer and
// last frame count, and a call that logs nothing leaves the count alone, so those frames are still
// counted by the next line.
TEST(HeadlessExportRate, LogsTheRateOfNewFramesOnly)
{
    LogSince log;
    QElapsedTimer timer;
    int last = -1;
    korvane::app::logActualExportFps(&timer, &last, 0, false); // starts the timer
    EXPECT_TRUE(timer.isValid());
    EXPECT_EQ(last, 0);
    korvane::app::logActualExportFps(&timer, &last, 5, false); // too soon
    EXPECT_EQ(last, 0);
    // Lets measurable time pass for the rate. The calls after it pass true, which gets a line out
    // after 20 ms, while the call with false just above was still too soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    korvane::app::logActualExportFps(&timer, &last, 0, true); // no new frames
    EXPECT_EQ(last, 0);
    korvane::app::logActualExportFps(&timer, &last, 4, true);
    EXPECT_EQ(last, 4);
    // A missing timer and a negative frame count are both ignored, even with true as the last
    // argument.
    korvane::app::logActualExportFps(nullptr, &last, 9, true);
    korvane::app::logActualExportFps(&timer, &last, -1, true);
    EXPECT_EQ(last, 4);
    EXPECT_EQ(log.count("EXPORT_ACTUAL_FPS: "), 1);

    EXPECT_EQ(korvane::app::formatProgressLine("file", 5, "12/240 elapsed=3 remain=57"),
              "[file] 5% 12/240 elapsed=3 remain=57");
    // With no detail text the line ends at the percent sign, without a trailing space.
    EXPECT_EQ(korvane::app::formatProgressLine("all", 40, ""), "[all] 40%");
    // A mode outside 0 to 3 is named like mode 0.
    const std::vector<std::pair<int, QString>> modes = {
        {0, "default"}, {1, "file-derived"}, {2, "decoder"}, {3, "both"}, {7, "default"}};
    for (const auto& [mode, name] : modes)
        EXPECT_EQ(korvane::app::krvcCountModeName(mode), name);
}

// Three DNG items where the second one fails. A full disk stops the run
// after that item, so the third never reports: the end of the run must end
// the mode. Any other failure lets the third run.
TEST_F(HeadlessExport, FailedItemEndsTheModeWithTwo)
{
    korvane::test::SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "0"}});
    struct Case {
        const char* name;
        bool diskFull;
        int wantCompleted;
        std::string wantError;
    };
    // wantCompleted counts the items that reached the exporter and reported, the failed one
    // included. With a full disk that is 2, while the runner's closing line speaks of 1 of 3 files
    // because only one succeeded.
    const std::vector<Case> cases = {
        {"disk full", true, 2, "HeadlessExportRunner: error file=1 Not enough free space: need 1.00 GB, available 0.00 MB."},
        {"plain failure", false, 3, "HeadlessExportRunner: error file=1 Decode failed before reaching target frame count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = folder(QString("out-%1").arg(c.diskFull ? "full" : "fail"));
        HeadlessExportOptions o;
        o.inputs = {clip("one.krvc", 3), clip("two.krvc", 3), clip("three.krvc", 3)};
        o.out = out;
        o.format = "dng";
        HeadlessExportRunner runner(o);

        // Atomic because the exporter does not run on the thread of the event loop, while the test
        // reads the count from that thread.
        std::atomic<int> exportsRun{0};
        korvane::app::ExportManagerServices services;
        // The manager's own probe sees plenty of space in both cases, so the shortage can only
        // come from the probe given to the exporter below.
        services.spaceProbe = spaceOf(500 * kGiB);
        const bool diskFull = c.diskFull;
        services.exportDngSequence = [&exportsRun, diskFull](const DngExportContext& ctx, int fileIndex,
                                                             ExportProgressCallback progress,
                                                             ExportOverallProgressCallback overall, uint64_t before,
                                                             uint64_t total, std::chrono::steady_clock::time_point t) {
            ++exportsRun;
            DngExporterServices s;
            // The condition groups as (second item and disk full) ? 0 : 500 GiB, so the first and
            // third items have room in both cases.
            s.spaceProbe = spaceOf(fileIndex == 1 && diskFull ? 0 : 500 * kGiB);
            // The plain failure is a result made by hand: the exporter never runs for this item
            // and writes no frames. Setting failed with an error text is enough for the runner to
            // report it and go on to the third item.
            if (fileIndex == 1 && !diskFull) {
                DngExportResult r;
                r.framesExpected = ctx.frameCount;
                r.failed = true;
                r.error = "Decode failed before reaching target frame count";
                return r;
            }
            return DngExporter(s).run(ctx, fileIndex, std::move(progress), std::move(overall), before, total, t);
        };
        runner.setExportServices(services);
        QString error;
        ASSERT_TRUE(runner.prepare(&error)) << error.toStdString();

        // Made after prepare, so only lines from the run itself are counted.
        LogSince log;
        EXPECT_EQ(runToEnd(runner), 2);
        EXPECT_EQ(exportsRun.load(), c.wantCompleted);
        EXPECT_EQ(log.count("HeadlessExportRunner: done file="), c.wantCompleted);
        EXPECT_TRUE(log.contains("HeadlessExportRunner: done file=0 success=1"));
        EXPECT_TRUE(log.contains("HeadlessExportRunner: done file=1 success=0"));
        EXPECT_TRUE(log.contains(c.wantError));
        EXPECT_EQ(log.count("HeadlessExportRunner: finish exitCode=2"), 1);
        // This line belongs to a run that stopped early. After a plain failure all three items
        // report and it must be absent, yet the exit code is 2 in both cases.
        EXPECT_EQ(log.contains("HeadlessExportRunner: export ended with 1 of 3 files completed"), c.diskFull);
        EXPECT_EQ(log.contains("HeadlessExportRunner: done file=2 success=1"), !c.diskFull);

        // Only the items that succeeded leave a sequence behind.
        const QStringList sequences = QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // A fatal check, since an empty list must not be indexed below. The entries come sorted by
        // name, so "one_" stands before "three_" and index 0 is the first item in both cases.
        ASSERT_EQ(sequences.size(), c.diskFull ? 1 : 2) << sequences.join(",").toStdString();
        EXPECT_TRUE(sequences[0].startsWith("one_"));
        // One DNG file for each of the clip's three frames.
        EXPECT_EQ(QDir(out + "/" + sequences[0]).entryList({"*.DNG"}, QDir::Files).size(), 3);
    }
}

// A stop for a termination signal, before the start and while the second of
// three items is in its exporter: the stop reaches the exporter through the
// run's cancel, the first item stays, the third never runs, and the mode
// ends with 128 + the signal.
TEST_F(HeadlessExport, SignalStopsTheRunAndKeepsFinishedItems)
{
    korvane::test::SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "0"}});
    struct Case {
        const char* name;
        int signal;
        bool beforeStart;
        int wantExports;
        int wantCode;
    };
    // SIGINT is 2 and SIGTERM is 15, which gives 130 and 143. The second case expects two exporter
    // calls: the finished first item and the one that is interrupted.
    const std::vector<Case> cases = {
        {"SIGINT before the start", SIGINT, true, 0, 130},
        {"SIGTERM in the second item", SIGTERM, false, 2, 143},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = folder(QString("stop%1").arg(n++));
        HeadlessExportOptions o;
        o.inputs = {clip("one.krvc", 3), clip("two.krvc", 3), clip("three.krvc", 3)};
        o.out = out;
        o.format = "dng";
        HeadlessExportRunner runner(o);

        std::atomic<int> exportsRun{0};
        korvane::app::ExportManagerServices services;
        services.spaceProbe = spaceOf(500 * kGiB);
        const int stopSignal = c.signal;
        services.exportDngSequence = [&](const DngExportContext& ctx, int fileIndex, ExportProgressCallback progress,
                                         ExportOverallProgressCallback overall, uint64_t before, uint64_t total,
                                         std::chrono::steady_clock::time_point t) {
            ++exportsRun;
            if (fileIndex != 1) {
                DngExporterServices s;
                s.spaceProbe = spaceOf(500 * kGiB);
                return DngExporter(s).run(ctx, fileIndex, std::move(progress), std::move(overall), before, total, t);
            }
            // The signal arrives while this item runs; it waits for the
            // cancel as a frame loop would see it.
            QMetaObject::invokeMethod(&runner, [&runner, stopSignal] { runner.stopForSignal(stopSignal); },
                                      Qt::QueuedConnection);
            // The stop is queued to the runner's event loop, so it can only arrive because this
            // wait blocks a different thread. The limit of 20 seconds is shorter than the
            // watchdog's 30, so a cancel that never comes ends the item and does not block the
            // thread for good.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!ctx.cancelRequested() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            DngExportResult r;
            r.framesExpected = ctx.frameCount;
            // The cancel is read again and not assumed, so a wait that ran out reports an item
            // that was not cancelled.
            r.cancelled = ctx.cancelRequested();
            return r;
        };
        runner.setExportServices(services);
        QString error;
        ASSERT_TRUE(runner.prepare(&error)) << error.toStdString();

        LogSince log;
        // The event loop is not running yet, so the stop cannot end it here. The runner has to
        // remember the signal and end with its code once runToEnd starts it, without calling the
        // exporter.
        if (c.beforeStart)
            runner.stopForSignal(c.signal);
        EXPECT_EQ(runToEnd(runner), c.wantCode);
        EXPECT_EQ(exportsRun.load(), c.wantExports);
        EXPECT_EQ(log.count("HeadlessExportRunner: finish exitCode=" + std::to_string(c.wantCode)), 1);
        EXPECT_FALSE(log.contains("HeadlessExportRunner: done file=2"));
        // Files and hidden entries are listed too, so leftovers of an unfinished item under a
        // hidden name would also break the counts below.
        const QStringList sequences = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (c.beforeStart) {
            EXPECT_TRUE(sequences.isEmpty()) << sequences.join(",").toStdString();
            EXPECT_TRUE(log.contains("HeadlessExportRunner: stopped by SIGINT; kept 0 of 3 files"));
            // No item was started, so the checks on finished and removed items do not apply.
            continue;
        }
        EXPECT_TRUE(log.contains("HeadlessExportRunner: done file=0 success=1"));
        EXPECT_TRUE(log.contains("HeadlessExportRunner: done file=1 success=0"));
        EXPECT_TRUE(log.contains("HeadlessExportRunner: stopped by SIGTERM; kept 1 of 3 files"));
        ASSERT_EQ(sequences.size(), 1) << sequences.join(",").toStdString();
        EXPECT_TRUE(sequences[0].startsWith("one_"));
        // The kept line must name the very folder found on disk, while the removed line below is
        // matched only up to "two_" because that folder is gone and the rest of its name cannot be
        // read back.
        EXPECT_TRUE(log.contains("HeadlessExportRunner: kept " + (out + "/" + sequences[0]).toStdString()));
        EXPECT_TRUE(log.contains("HeadlessExportRunner: removed unfinished " + (out + "/two_").toStdString()));
    }
}

} // namespace
