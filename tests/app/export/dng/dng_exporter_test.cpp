// The DNG sequence exporter driven as the export worker drives it, with a
// fake clip reader: naming, manifest, progress, cancel, pause, range and
// source errors, and a disk that fills up during the writes.
#include <gtest/gtest.h>

#include "app/export/dng/DngExporter.h"
#include "app/export/dng/DngFileFixups.h"
#include "app/export/dng/DngOutputFile.h"
#include "app/export/dng/DngPreviewRenderer.h"
#include "support/ChildProcess.h"
#include "support/EnvScope.h"
#include "support/FakeDngExportSource.h"
#include "support/TiffFileReader.h"
#include "core/correction/bad_pixel_single_pass.h"

#include <libraw/libraw.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using korvane::test::SwitchScope;
using korvane::test::FakeDngExportSource;

namespace {

// Drives the exporter with a fake reader and keeps what its callbacks report. A test changes
// `source`, `context` or `services` first, calls run(), and then looks at the result, the recorded
// calls and the folder.
struct Harness {
    QTemporaryDir dir;
    // Shared with the exporter, so a test can still read its counters, such as closeCalls, after
    // the run has ended.
    std::shared_ptr<FakeDngExportSource> source = std::make_shared<FakeDngExportSource>();
    DngExportContext context;
    DngExporterServices services;
    std::vector<std::string> labels;
    std::vector<int> percents;
    std::vector<std::tuple<int, int, int, int>> overallCalls;
    // Guards `labels` and `percents` while the progress callback adds to them.
    std::mutex mutex;

    Harness()
    {
        // The harness puts no clip at this path. The support check and the reader are both
        // replaced below, so the path serves as a name.
        context.item.filePath = "/clips/A001.krvc";
        context.item.fileName = "A001.krvc";
        context.outputDir = dir.path().toStdString();
        services.isSupportedSource = [](const std::string&) { return true; };
        // Hands out the same reader on each call. The lambda holds `this`, so a Harness must stay
        // where it was built for as long as its services are used.
        services.createSource = [this](const std::string&) { return source; };
        // Reports 2^40 bytes of capacity, free and available space, so the exporter's space check
        // does not depend on the disk the tests run on.
        services.spaceProbe = [](const fs::path&, std::error_code& ec) {
            ec.clear();
            return fs::space_info{uint64_t(1) << 40, uint64_t(1) << 40, uint64_t(1) << 40};
        };
    }

    // Builds a new exporter from the context and services as they stand at the call. The 3 is this
    // file's index in the batch and comes back in the overall calls; `before` and `total` count
    // frames over the whole batch.
    DngExportResult run(uint64_t start, uint64_t count, uint64_t before = 0, uint64_t total = 0)
    {
        context.startFrame = start;
        context.frameCount = count;
        DngExporter exporter(services);
        return exporter.run(
            context, 3,
            [this](int p, const std::string& label, int, int) {
                std::lock_guard<std::mutex> lock(mutex);
                percents.push_back(p);
                labels.push_back(label);
            },
            [this](int p, int file, int e, int r) { overallCalls.emplace_back(p, file, e, r); }, before, total,
            std::chrono::steady_clock::now());
    }

    // Lists finished frames by their exact ".DNG" extension, so the manifest and temporaries stay
    // out. The names are sorted because a directory is listed in no fixed order.
    std::vector<std::string> dngFiles() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path().toStdString()))
            if (e.path().extension() == ".DNG")
                out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string manifestPath() const { return dir.path().toStdString() + "/manifest.txt"; }
};

// A file that does not exist gives an empty list, not an error.
std::vector<std::string> lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The count before the slash: 2 for "2/3". A label that does not start with a number makes
// std::stoi throw, which fails the test.
int labelDone(const std::string& label)
{
    return std::stoi(label.substr(0, label.find('/')));
}

} // namespace

// Runs the same export with one and with eight hardware threads, for write windows of one and of
// four frames. Names, contents, manifest and totals must not depend on the window.
TEST(DngExporter, ThreeFramesFromFrame100AreNamedCountedAndListed)
{
    SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "0"}});
    for (unsigned hw : {1u, 8u}) {
        SCOPED_TRACE(hw);
        Harness h;
        CINEMADNG_HEADER clip;
        clip.nBitDepth = 12;
        clip.nWhiteLevel = 4095;
        clip.nBlackLevel = 64;
        clip.nCfaPhase = 1;
        h.source->header = clip;
        h.services.hardwareThreads = hw;
        // Ten frames of a batch of twenty count as done before this file, which is what the
        // overall percentage further down builds on.
        const DngExportResult r = h.run(100, 3, 10, 20);
        EXPECT_FALSE(r.failed) << r.error;
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ(r.framesWritten, 3u);
        EXPECT_EQ(r.framesExpected, 3u);
        EXPECT_EQ(h.dngFiles(), (std::vector<std::string>{"A001_00000100.DNG", "A001_00000101.DNG", "A001_00000102.DNG"}));
        EXPECT_EQ(lines(h.manifestPath()),
                  (std::vector<std::string>{"KORVANE Ruro - DNG sequence export manifest", "source: A001.krvc",
                                            "frames: 3", "expected: 3", "range: 100-102", "format: CinemaDNG"}));

        // Labels never go down, trail the submitted frames by at most W - 1
        // and end at 3/3.
        const int W = static_cast<int>(dngWriteWindowLimit(hw));
        // Three frames give four labels: one per submitted frame and a closing one when the last
        // writes are in.
        ASSERT_EQ(h.labels.size(), 4u);
        for (size_t i = 0; i + 1 < h.labels.size(); ++i) {
            const int done = labelDone(h.labels[i]);
            EXPECT_LE(done, static_cast<int>(i) + 1);
            // With W = 1 both bounds meet and label i must show exactly i + 1. With W = 4 up to
            // three writes may still be open, so the third label may show anything from 0 to 3.
            EXPECT_GE(done, static_cast<int>(i) + 1 - (W - 1));
            if (i > 0) {
                EXPECT_GE(done, labelDone(h.labels[i - 1]));
            }
        }
        EXPECT_EQ(h.labels.back(), "3/3");
        EXPECT_EQ(h.percents.back(), 100);
        ASSERT_FALSE(h.overallCalls.empty());
        // (10 + 3) * 100 / 20 is 65, and the 3 after it is the file index given to run().
        EXPECT_EQ(h.overallCalls.back(), std::make_tuple(65, 3, 0, -1)); // 13 of 20

        // Each file holds its own frame, full size, bit for bit, patched
        // with the full-frame crop.
        for (int n = 100; n <= 102; ++n) {
            // Five zeros in the literal and the three digits of n make up the eight-digit frame
            // number.
            const std::string path = h.dir.path().toStdString() + "/A001_00000" + std::to_string(n) + ".DNG";
            LibRaw raw;
            ASSERT_EQ(raw.open_file(path.c_str()), LIBRAW_SUCCESS);
            ASSERT_EQ(raw.unpack(), LIBRAW_SUCCESS);
            const auto expected = h.source->expected(n);
            // The pitch is in bytes, so it is halved to step through 16-bit samples.
            const int pitch = raw.imgdata.sizes.raw_pitch / 2;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 64; ++x)
                    ASSERT_EQ(raw.imgdata.rawdata.raw_image[y * pitch + x], expected[size_t(y) * 64 + x]);
            EXPECT_EQ(raw.imgdata.color.maximum, 4095u);
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(readFileBytes(path, bytes));
            TiffFileDirectory ifd0;
            std::string error;
            ASSERT_TRUE(readTiffDirectory(bytes, 0, ifd0, error));
            // Tag 50829 is ActiveArea, in the order top, left, bottom, right. Values 2 and 3 are
            // therefore the height and the width of the full frame.
            ASSERT_TRUE(ifd0.has(50829));
            EXPECT_EQ(ifd0.at(50829).uintAt(2), 32u);
            EXPECT_EQ(ifd0.at(50829).uintAt(3), 64u);
            // An extra check by an independent reader, skipped where exiftool is not installed.
            if (fs::exists("/usr/bin/exiftool")) {
                korvane::test::ChildCommand c;
                c.program = "exiftool";
                // -n prints plain numbers: the three zeros after Validate count errors, warnings
                // and minor warnings.
                c.args = QStringList{"-n", "-S", "-validate", "-warning", "-ActiveArea", QString::fromStdString(path)};
                const QString out = QString::fromUtf8(korvane::test::runChild(c).out);
                EXPECT_TRUE(out.contains("Validate: 0 0 0")) << out.toStdString();
                EXPECT_TRUE(out.contains("ActiveArea: 0 0 32 64")) << out.toStdString();
            }
        }
    }
}

namespace {

// Texture with hot and dead samples that the correction replaces.
uint16_t spottedSample(int64_t n, int x, int y)
{
    // About one sample in 97 is hot and one in 97 dead, and the frame number moves them, so
    // neighbouring frames have their spots in different places. At n = 0 the sample at 0,0 gives
    // spot 0 and is hot.
    const int spot = (x * 7 + y * 13 + int(n) * 5) % 97;
    if (spot == 0)
        return 4000;
    if (spot == 1)
        return 2;
    // Ordinary samples lie between 600 and 922 (600 + 300 + 22), well away from the 4000 and the 2
    // of the spots.
    return static_cast<uint16_t>(600 + ((x & 1) + (y & 1)) * 150 + (x * y + n) % 23);
}

} // namespace

// The expected samples come from a separate single-pass correction, so the exporter's own path is
// checked against another implementation, with and without row padding and with both window sizes.
TEST(DngExporter, BadPixelCorrectionAndRowPaddingGiveTheCorrectedFrameBitForBit)
{
    SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "0"}});
    // A stride of 70 leaves six padding samples after the 64 of each row; 64 leaves none.
    for (int stride : {64, 70}) {
        for (unsigned hw : {1u, 8u}) {
            SCOPED_TRACE(testing::Message() << "stride " << stride << " hw " << hw);
            Harness h;
            h.source->stride = stride;
            h.source->sample = spottedSample;
            h.context.badPixelParams.enabled = true;
            h.services.hardwareThreads = hw;
            const DngExportResult r = h.run(5, 6);
            ASSERT_FALSE(r.failed) << r.error;
            ASSERT_EQ(r.framesWritten, 6u);
            for (int n = 5; n < 11; ++n) {
                // The frame as the source gives it, corrected as one pass
                // over the padded plane, then without its padding.
                std::vector<uint16_t> plane(size_t(stride) * 32, 0);
                for (int y = 0; y < 32; ++y)
                    for (int x = 0; x < 64; ++x)
                        plane[size_t(y) * stride + x] = spottedSample(n, x, y);
                // The correction gets the width and the stride separately, and its result keeps
                // the padded layout. That is why the comparison below indexes it by stride and the
                // LibRaw data by pitch.
                const auto corrected = korvane::test::single_pass::correctBadPixelsCpu(
                    plane, 64, 32, stride, h.context.badPixelParams);
                // Makes sure that the correction changed something; otherwise an exporter that
                // skipped it would pass as well.
                ASSERT_NE(corrected, plane);
                const std::string path = h.dir.path().toStdString() + "/A001_0000000" + std::to_string(n) + ".DNG";
                // The number takes eight digits in total: seven zeros before 5 to 9, six before
                // 10.
                const std::string name = n < 10 ? path : h.dir.path().toStdString() + "/A001_000000" + std::to_string(n) + ".DNG";
                LibRaw raw;
                ASSERT_EQ(raw.open_file(name.c_str()), LIBRAW_SUCCESS) << name;
                ASSERT_EQ(raw.unpack(), LIBRAW_SUCCESS);
                const int pitch = raw.imgdata.sizes.raw_pitch / 2;
                for (int y = 0; y < 32; ++y)
                    for (int x = 0; x < 64; ++x)
                        ASSERT_EQ(raw.imgdata.rawdata.raw_image[y * pitch + x], corrected[size_t(y) * stride + x])
                            << "frame " << n << " at " << x << "," << y;
            }
        }
    }
}

// Leaves the fake reader's header unset, so the file's tags must be filled without one.
TEST(DngExporter, HeaderFromTheFrameWhenTheSourceHasNone)
{
    SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "0"}});
    Harness h;
    h.source->frames = 2;
    const DngExportResult r = h.run(0, 2);
    ASSERT_FALSE(r.failed) << r.error;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readFileBytes(h.dir.path().toStdString() + "/A001_00000000.DNG", bytes));
    TiffFileDirectory ifd0;
    std::string error;
    ASSERT_TRUE(readTiffDirectory(bytes, 0, ifd0, error));
    // 271 is Make, 50708 UniqueCameraModel, 50717 WhiteLevel and 50714 BlackLevel.
    EXPECT_EQ(ifd0.at(271).text(), "KORVANE");
    EXPECT_EQ(ifd0.at(50708).text(), "KORVANE TORIX");
    EXPECT_EQ(ifd0.at(50717).uintAt(0), 4095u);
    EXPECT_EQ(ifd0.at(50714).uintAt(0), 64u);
}

// Each case breaks one step before the first frame is read. None may leave a frame or a manifest
// behind, and the message tells which step failed.
TEST(DngExporter, ErrorsBeforeTheFrameLoop)
{
    SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "0"}});
    struct Case {
        const char* name;
        std::function<void(Harness&)> change;
        uint64_t start, count;
        std::string message;
        // How often the reader must have been closed: 0 when the export stops before a successful
        // open, 1 once the reader is open, so an early return does not leave it open.
        int closes;
    };
    // 110 + 11 and 120 + 1 both end at 121, one range reaching past the end from inside the clip
    // and the other starting outside it. A count of 0 is refused too, not treated as an empty
    // success.
    const Case cases[] = {
        {"unsupported", [](Harness& h) { h.services.isSupportedSource = [](const std::string&) { return false; }; }, 0, 1,
         "Source file became unavailable during export", 0},
        {"no decoder", [](Harness& h) { h.services.createSource = [](const std::string&) { return nullptr; }; }, 0, 1,
         "Failed to open source for DNG export", 0},
        {"open fails", [](Harness& h) { h.source->failOpen = true; }, 0, 1, "Failed to open source for DNG export", 0},
        {"count 0", [](Harness&) {}, 0, 0, "Invalid DNG export range", 1},
        {"past the end", [](Harness&) {}, 110, 11, "Invalid DNG export range", 1},
        {"start outside", [](Harness&) {}, 120, 1, "Invalid DNG export range", 1},
        {"seek fails", [](Harness& h) { h.source->failSeek = true; }, 0, 1, "Failed to seek source for DNG export", 1},
        {"no reserve", [](Harness& h) {
             // Plenty of capacity but 1000 bytes free: the check must go by the free space, not by
             // the size of the disk.
             h.services.spaceProbe = [](const fs::path&, std::error_code& ec) {
                 ec.clear();
                 return fs::space_info{uint64_t(1) << 40, 1000, 1000};
             };
         }, 0, 1, "[FATAL_DISK] ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.change(h);
        const DngExportResult r = h.run(c.start, c.count);
        EXPECT_TRUE(r.failed);
        // rfind from position 0 tests for a prefix, so the disk case can fix its marker and leave
        // the rest of the text open.
        EXPECT_EQ(r.error.rfind(c.message, 0), 0u) << r.error;
        EXPECT_EQ(h.source->closeCalls, c.closes);
        EXPECT_TRUE(h.dngFiles().empty());
        EXPECT_FALSE(fs::exists(h.manifestPath()));
    }
    // A range that ends at the last frame is accepted.
    Harness h;
    // 2 + 2 equals the 4 frames of the clip, the largest end that is allowed.
    h.source->frames = 4;
    EXPECT_FALSE(h.run(2, 2).failed);
}

// The flag is set before the run, so the export opens its reader, reports where it stands and
// closes again. A cancel is not a failure: `failed` stays false and no error is expected.
TEST(DngExporter, CancelBeforeTheFirstFrameWritesNothing)
{
    SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "0"}});
    Harness h;
    std::atomic<bool> cancel{true};
    h.context.cancelFlag = &cancel;
    const DngExportResult r = h.run(100, 3, 5, 10);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.framesWritten, 0u);
    EXPECT_TRUE(h.dngFiles().empty());
    EXPECT_FALSE(fs::exists(h.manifestPath()));
    EXPECT_EQ(h.labels, (std::vector<std::string>{"0/3"}));
    // The 5 frames done earlier out of 10 give 50 percent; the cancelled file adds nothing.
    EXPECT_EQ(h.overallCalls, (std::vector<std::tuple<int, int, int, int>>{{50, 3, 0, -1}}));
    EXPECT_EQ(h.source->closeCalls, 1);
}

TEST(DngExporter, PauseWaitsForResumeAndNeedsItsSynchronisation)
{
    SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "0"}});
    {
        // A pause flag without its mutex and condition variable is refused with an error, as the
        // export would have nothing to wait on.
        Harness h;
        std::atomic<bool> pause{true};
        h.context.pauseFlag = &pause;
        const DngExportResult r = h.run(0, 2);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.error, "DNG export pause synchronization is unavailable");
        EXPECT_FALSE(fs::exists(h.manifestPath()));
    }
    // Cancel while paused: the current frame is still exported, then the
    // export stops.
    Harness h;
    // `pause` stays true to the end, so what wakes the waiting export here is the cancel flag and
    // not a resume.
    std::atomic<bool> pause{true}, cancel{false};
    std::mutex m;
    std::condition_variable cv;
    h.context.pauseFlag = &pause;
    h.context.cancelFlag = &cancel;
    h.context.pauseMutex = &m;
    h.context.pauseCondition = &cv;
    std::thread resumer([&] {
        // Gives the export time to reach its wait before the cancel comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        {
            // The flag changes under the mutex that the export waits with. Changed outside it, the
            // notify could fall between the export's check and its wait and be lost.
            std::lock_guard<std::mutex> lock(m);
            cancel = true;
        }
        cv.notify_all();
    });
    const DngExportResult r = h.run(0, 5);
    resumer.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.framesWritten, 1u);
    EXPECT_EQ(h.dngFiles().size(), 1u);
    EXPECT_FALSE(fs::exists(h.manifestPath()));
}

TEST(DngExporter, FrameLoopFailuresKeepWrittenFramesAndSkipTheManifest)
{
    SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "0"}});
    for (unsigned hw : {1u, 8u}) {
        // The frames read ahead stop at the one that fails: the reader is
        // not asked for frames past it.
        SCOPED_TRACE(hw);
        Harness h;
        h.services.hardwareThreads = hw;
        // Frames 0 and 1 decode and the third call fails: two frames are written and three decode
        // calls made, also with a window of four.
        h.source->failDecodeAt = 2;
        const DngExportResult r = h.run(0, 6);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.error, "Decode failed before reaching target frame count");
        EXPECT_EQ(r.framesWritten, 2u);
        EXPECT_EQ(h.dngFiles().size(), 2u);
        EXPECT_FALSE(fs::exists(h.manifestPath()));
        EXPECT_EQ(h.source->decodeCalls.load(), 3);
    }
    {
        Harness h;
        // A stride of 60 cannot hold rows of 64 samples, so the frame must be refused before its
        // rows are read.
        h.source->stride = 60; // below the width
        const DngExportResult r = h.run(0, 1);
        EXPECT_EQ(r.error, "Decoded RAW frame has invalid dimensions or stride");
    }
    {
        // An existing frame file makes its write fail; the others still count.
        Harness h;
        // The stream is a temporary and closes at the end of the statement, so the file is there
        // before the export starts. The exporter must report it, not overwrite it.
        std::ofstream(h.dir.path().toStdString() + "/A001_00000001.DNG") << "x";
        const DngExportResult r = h.run(0, 3);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.error, "DNG write failed: Unable to create DNG output file");
        EXPECT_FALSE(fs::exists(h.manifestPath()));
    }
}

namespace {

// Writes still allowed before the disk counts as full. It is global because the write hook gets no
// context of its own, and atomic because writes may come from several threads.
std::atomic<int> gAllowedWrites{0};

ssize_t diskFillsUp(int fd, const void* data, size_t size)
{
    // fetch_sub gives the value before the subtraction. With 4, calls one to four see 4 to 1 and
    // write; the fifth sees 0 and fails, and so do later ones, as the count goes on below zero.
    if (gAllowedWrites.fetch_sub(1) <= 0) {
        // The error text is built from errno, so the hook must set it as a failing write would.
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, data, size);
}

} // namespace

TEST(DngExporter, AFullDiskDuringTheWritesEndsTheExportWithTheDiskMarker)
{
    SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "0"}});
    Harness h;
    h.services.hardwareThreads = 1;
    // Set before the hook is installed, since the count starts from here with the first write.
    gAllowedWrites = 4; // the first frame's writes pass, then the disk is full
    korvane::core::setDngOutputWriteCallForTesting(diskFillsUp);
    const DngExportResult r = h.run(0, 5);
    // The hook is global to the process and must be taken out again, or the following tests would
    // write through it.
    korvane::core::setDngOutputWriteCallForTesting(nullptr);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, "DNG write failed: [FATAL_DISK] DNG file write failed: No space left on device");
    // Only complete frames remain: every file on disk is readable.
    for (const std::string& name : h.dngFiles()) {
        std::string error;
        EXPECT_TRUE(validateDngTileTables(h.dir.path().toStdString() + "/" + name, error)) << name << error;
    }
    EXPECT_LT(h.dngFiles().size(), 5u);
    // The count in the result must match the disk: a frame whose write failed is neither counted
    // nor left under its final name.
    EXPECT_EQ(h.dngFiles().size(), r.framesWritten);
    EXPECT_FALSE(fs::exists(h.manifestPath()));
}

namespace {

// What a kill in the middle of a frame write would leave: the folder as it
// is while the frame's bytes are going out.
std::string gKillFolder;
// The names found in the folder at the moment of the failing write. The exporter cleans up
// afterwards, so they cannot be collected once it has returned.
std::vector<std::string> gSeenAtKill;
std::atomic<int> gWritesBeforeKill{0};

ssize_t killedMidFrame(int fd, const void* data, size_t size)
{
    // Equality lets exactly one call fail: with 5, five writes pass and the sixth sees 0. Later
    // calls see negative values and write normally, unlike in diskFillsUp(). As one call gets
    // here, the list is filled by one thread.
    if (gWritesBeforeKill.fetch_sub(1) == 0) {
        for (const auto& e : fs::directory_iterator(gKillFolder))
            gSeenAtKill.push_back(e.path().filename().string());
        errno = EIO;
        return -1;
    }
    return ::write(fd, data, size);
}

} // namespace

// Looks at the folder twice: from inside the failing write, where the unfinished frame must carry
// a temporary name, and after the run, where that temporary must be gone.
TEST(DngExporter, FrameTakesItsNameOnlyWhenWholeAndNoTemporaryStays)
{
    SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "0"}});
    Harness h;
    h.services.hardwareThreads = 1;
    gKillFolder = h.dir.path().toStdString();
    gSeenAtKill.clear();
    gWritesBeforeKill = 5; // into the second frame
    korvane::core::setDngOutputWriteCallForTesting(killedMidFrame);
    const DngExportResult r = h.run(0, 3);
    korvane::core::setDngOutputWriteCallForTesting(nullptr);
    EXPECT_TRUE(r.failed);
    // An empty list would mean that the hook never fired, and the loop below would then pass
    // without checking a thing.
    ASSERT_FALSE(gSeenAtKill.empty());
    // Under final names only frames that were finished; the frame being
    // written has a hidden name.
    for (const std::string& name : gSeenAtKill) {
        if (fs::path(name).extension() != ".DNG")
            continue;
        std::string error;
        EXPECT_TRUE(validateDngTileTables(gKillFolder + "/" + name, error)) << name << " " << error;
    }
    // At least one name must start with a dot and end in ".tmp". The size test comes first because
    // n.size() - 4 would wrap around for a shorter name.
    EXPECT_TRUE(std::any_of(gSeenAtKill.begin(), gSeenAtKill.end(),
                            [](const std::string& n) { return n.front() == '.' && n.size() > 4
                                                           && n.compare(n.size() - 4, 4, ".tmp") == 0; }));
    // The failed frame's temporary is gone afterwards.
    for (const auto& e : fs::directory_iterator(gKillFolder))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

// A used-up quota reports EDQUOT instead of ENOSPC and must get the same [FATAL_DISK] marker. Here
// the first write already fails, so no frame remains.
TEST(DngExporter, AnExhaustedQuotaIsADiskFullError)
{
    SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "0"}});
    Harness h;
    h.services.hardwareThreads = 1;
    // The lambda captures nothing, so it can stand in for a plain function as the hook.
    korvane::core::setDngOutputWriteCallForTesting([](int, const void*, size_t) -> ssize_t {
        errno = EDQUOT;
        return -1;
    });
    const DngExportResult r = h.run(0, 2);
    korvane::core::setDngOutputWriteCallForTesting(nullptr);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, "DNG write failed: [FATAL_DISK] DNG file write failed: Disk quota exceeded");
    EXPECT_TRUE(h.dngFiles().empty());
}

TEST(DngExporter, ManifestNameCannotForgeLines)
{
    SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "0"}});
    Harness h;
    // The line feed and the carriage return must each become an underscore. Copied as they are,
    // they would put a second "frames:" line into the manifest, ahead of the real one.
    h.context.item.fileName = "A001\nframes: 999\r.krvc";
    ASSERT_FALSE(h.run(0, 1).failed);
    const auto l = lines(h.manifestPath());
    // Still six lines, so the name has added none.
    ASSERT_EQ(l.size(), 6u);
    EXPECT_EQ(l[1], "source: A001_frames: 999_.krvc");
    EXPECT_EQ(l[2], "frames: 1");
    // Neither the manifest nor the frame may leave a temporary behind after a successful export.
    for (const auto& e : fs::directory_iterator(h.dir.path().toStdString()))
        EXPECT_EQ(e.path().filename().string().find("tmp"), std::string::npos);
}

// The preview is on unless the value starts with a number that is zero or negative: unset, empty
// and "abc" leave it on, while "0x" reads as 0 and turns it off.
TEST(DngExporter, PreviewSwitchAndWindowLimit)
{
    const struct {
        const char* value;
        bool enabled;
    } cases[] = {{nullptr, true}, {"", true}, {"abc", true}, {"1", true},
                 {"0", false}, {"-5", false}, {"99999", true}, {"0x", false}};
    for (const auto& c : cases) {
        SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", c.value}});
        EXPECT_EQ(dngEmbeddedPreviewEnabled(), c.enabled) << (c.value ? c.value : "unset");
    }
    // The window follows the thread count but stays between 1 and 4: an unknown count of 0 gives
    // 1, and 64 gives 4.
    EXPECT_EQ(dngWriteWindowLimit(0), 1u);
    EXPECT_EQ(dngWriteWindowLimit(1), 1u);
    EXPECT_EQ(dngWriteWindowLimit(3), 3u);
    EXPECT_EQ(dngWriteWindowLimit(64), 4u);
}

// The longer side is brought down to 1024 and the other follows, rounded: 3072 * 1024 / 4608 =
// 682.67 becomes 683. Smaller frames keep their size, and a side never falls below 1: for 1x5000
// the width would be 0.2.
TEST(DngPreview, SizeRuleAndSettingsFromTheFirstFrame)
{
    const struct {
        int w, h, pw, ph;
    } sizes[] = {{4608, 3072, 1024, 683}, {4096, 2160, 1024, 540}, {800, 600, 800, 600}, {1, 5000, 1, 1024}};
    for (const auto& c : sizes) {
        int pw = 0, ph = 0;
        dngPreviewSize(c.w, c.h, pw, ph);
        EXPECT_EQ(pw, c.pw) << c.w << "x" << c.h;
        EXPECT_EQ(ph, c.ph) << c.w << "x" << c.h;
    }
    korvane::core::RawFrame f;
    // A temperature of 15000 with a tint of 20 gives the defaults 6500 and 0, while 3200 with -5
    // further down is taken over as it is.
    f.colourTemperature = 15000;
    f.tint = 20.0f;
    korvane::core::ISPParams p = dngPreviewSettings(f);
    EXPECT_EQ(p.kelvin, 6500);
    EXPECT_EQ(p.tint, 0.0f);
    EXPECT_FLOAT_EQ(p.gamma, 2.2f);
    f.colourTemperature = 3200;
    f.tint = -5.0f;
    // An unusual gain must not disturb the temperature and tint taken from the frame.
    f.wbGains[1] = 9.0f;
    p = dngPreviewSettings(f);
    EXPECT_EQ(p.kelvin, 3200);
    EXPECT_EQ(p.tint, -5.0f);
    // NaN compares false with any number, so it needs a check that rejects it and must not reach
    // the settings.
    f.tint = NAN;
    EXPECT_EQ(dngPreviewSettings(f).tint, 0.0f);
}

TEST(DngPreview, WithoutAGuiApplicationTheSurfaceFailsAndTheExportStops)
{
    // Test programs of this kind run under a core application object.
    DngPreviewRenderer renderer;
    std::string error;
    EXPECT_FALSE(renderer.initPreviewGL({}, 64, 32, error));
    EXPECT_EQ(error, "Failed to create DNG preview GL surface");
    // Also called after a failed init, so releasing must cope with a renderer that never got its
    // surface.
    renderer.releasePreviewGL();

    // Here the preview is switched on on purpose, so that the missing surface reaches the
    // exporter.
    SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "1"}});
    Harness h;
    const DngExportResult r = h.run(0, 2);
    EXPECT_TRUE(r.failed);
    // The renderer's message comes through unchanged. The export does not fall back to frames
    // without a preview; it ends before the first file and still closes its reader.
    EXPECT_EQ(r.error, "Failed to create DNG preview GL surface");
    EXPECT_TRUE(h.dngFiles().empty());
    EXPECT_EQ(h.source->closeCalls, 1);
}
