/*
 * Runs the clip trimmer on small synthetic clips in a temporary folder and compares the output
 * file, the result, the progress reports and the log lines with exact expectations. The fixture
 * writes a source clip and keeps its bytes in memory. Its context() turns a start, a count and a
 * mode into an export request, and its run() records the reports while the exporter works. Free
 * space and the reader's frame count are mostly injected as functions, so disk shortage and
 * disagreeing counts need no special disk or clip. A test that replaces the source file must
 * normally replace sourceBytes as well, because the context and the final comparisons use it.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QTemporaryDir>

#include "app/export/krvc/KrvcExporter.h"
#include "core/decode/KrvcRebuiltDecoder.h"
#include "support/KrvcClipWriter.h"
#include "support/LogCapture.h"
#include "support/TmpfsMount.h"

using korvane::app::KrvcExportContext;
using korvane::app::KrvcExporter;
using korvane::app::KrvcExportResult;
using korvane::test::LogCapture;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kGiB = 1073741824;
constexpr uint32_t kWidth = 280;  // 10 blocks of 28 columns
constexpr uint32_t kHeight = 64;  // 16 groups of 4 rows
// 64 bytes for each block of 28 columns by 4 rows: 64 * 10 * 16 = 10240. The error and log texts
// below spell this number out, so a change of the size here has to be carried into them.
constexpr uint64_t kFrameBytes = 64 * 10 * 16;
// With the header of 4096 bytes the default source is 4096 + 30 * 10240 = 311296 bytes long.
constexpr uint64_t kFrames = 30;

using Bytes = std::vector<char>;

// A file that cannot be opened reads as an empty vector, so a comparison with non-empty expected
// bytes fails instead of throwing.
Bytes readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& p, const Bytes& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A header area with the size at bytes 0 and 4 and a pattern behind it, then
// frames whose bytes all differ from their neighbours' at the same offset.
Bytes clipBytes(uint64_t frames, uint64_t extraBytes = 0)
{
    // extraBytes puts a tail behind the last whole frame. With 100 of them the payload is 30 *
    // 10240 + 100 = 307300 bytes, which leaves a remainder of 100 when divided by the frame size.
    Bytes b(4096 + frames * kFrameBytes + extraBytes);
    // 10240 is a multiple of 256, so i * 131 alone would repeat in each frame at the same offset.
    // The second term adds 7 per frame and tells neighbours apart, which exposes a copy that
    // starts one frame off. The pattern comes round again only after 256 frames.
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<char>((i * 131 + i / kFrameBytes * 7 + 3) & 0xff);
    // The size is stored low byte first: the width 280 is 0x118 and becomes 0x18, 0x01, 0, 0. It
    // overwrites the pattern, so it has to be written after the loop above.
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<char>(kWidth >> (8 * i));
        b[4 + i] = static_cast<char>(kHeight >> (8 * i));
    }
    return b;
}

// The range must lie inside the vector, since nothing here checks it. Callers compare the size
// first or cut from bytes they built themselves.
Bytes slice(const Bytes& b, uint64_t from, uint64_t count)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// A probe that reports 100 GiB whatever the path, so that the disk guards never decide the outcome
// of a test about something else. It clears the error code because the caller may pass one that is
// already set.
SpaceProbe plentyOfSpace()
{
    return [](const fs::path&, std::error_code& ec) {
        ec.clear();
        return fs::space_info{100 * kGiB, 100 * kGiB, 100 * kGiB};
    };
}

// Stands in for the clip reader and gives the same count for any path, which lets a test make the
// reader disagree with what the file really holds.
korvane::app::KrvcReaderFrameCount readerSaying(uint64_t frames)
{
    return [frames](const std::string&) { return frames; };
}

// One per-file report as the exporter made it. The tests expect remaining to be -1 on the opening
// report and -2 on the closing one.
struct ProgressReport {
    int percent;
    std::string label;
    int remaining;
};

// One report over the whole batch; fileIndex is the index that was handed to the exporter's run.
struct OverallReport {
    int percent;
    int fileIndex;
    int remaining;
};

// The cancel and pause controls that a caller shares with a running export. The context receives
// plain pointers to these members, so this object has to outlive the run.
struct ManagerFlags {
    std::atomic<bool> cancel{false};
    std::atomic<bool> pause{false};
    std::mutex mutex;
    std::condition_variable condition;

    void attach(KrvcExportContext& ctx)
    {
        ctx.cancelFlag = &cancel;
        ctx.pauseFlag = &pause;
        ctx.pauseMutex = &mutex;
        ctx.pauseCondition = &condition;
    }
    // The flag changes under the mutex although it is atomic. Otherwise the change and the
    // notification could fall between a waiter's check of the flag and its going to sleep, and the
    // wake-up would be lost.
    void set(std::atomic<bool>& flag, bool value)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            flag = value;
        }
        condition.notify_all();
    }
};

class KrvcTrim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = fs::path(dir.path().toStdString());
        source = root / "src.krvc";
        target = root / "out.krvc";
        sourceBytes = clipBytes(kFrames);
        writeAll(source, sourceBytes);
        LogCapture::reset();
    }

    // The size comes from sourceBytes, not from the file on disk. The frame count stays at kFrames
    // even when a test writes a clip of 1000 frames; those runs still copy the whole clip, so this
    // field does not limit the trim.
    KrvcExportContext context(uint64_t start, uint64_t count, int mode = 0) const
    {
        KrvcExportContext ctx;
        ctx.item.filePath = source.string();
        ctx.outputDir = root.string();
        ctx.outputPath = target.string();
        ctx.startFrame = start;
        ctx.frameCount = count;
        ctx.sourceFrameCount = kFrames;
        ctx.sourceFileBytes = sourceBytes.size();
        ctx.frameCountMode = mode;
        return ctx;
    }

    // Clears the reports of the previous run, then exports as file index 3. Each per-file report
    // is stored before onProgress is called, so a hook that cancels or pauses still leaves its own
    // report in the list. The two frame counts place this file within a batch; the default of 0
    // means that no batch is described.
    KrvcExportResult run(const KrvcExportContext& ctx, const KrvcExporter& exporter,
                         uint64_t framesDoneBefore = 0, uint64_t framesTotalAll = 0)
    {
        progress.clear();
        overall.clear();
        return exporter.run(
            ctx, 3,
            [this](int p, const std::string& label, int, int remaining) {
                progress.push_back({p, label, remaining});
                if (onProgress)
                    onProgress(p);
            },
            [this](int p, int index, int, int remaining) {
                overall.push_back({p, index, remaining});
            },
            framesDoneBefore, framesTotalAll, std::chrono::steady_clock::now());
    }

    void expectSourceUntouched() const { EXPECT_EQ(readAll(source), sourceBytes); }

    QTemporaryDir dir;
    fs::path root, source, target;
    Bytes sourceBytes;
    std::vector<ProgressReport> progress;
    std::vector<OverallReport> overall;
    std::function<void(int)> onProgress;
};

} // namespace

// The frame size rounds both sides up to whole blocks: 29 by 5 pixels need 2 blocks of 28 columns
// and 2 groups of 4 rows, hence 64 * 2 * 2. For the largest size the rounding must not happen in
// 32 bits, where 4294967295 + 27 wraps to 26 and gives 0 blocks.
TEST(KrvcStreamCopy, FrameSizeAndChunkSize)
{
    using korvane::app::copyChunkSize;
    using korvane::app::krvcFrameBytes;
    EXPECT_EQ(krvcFrameBytes(4608, 2592), 6842880u);
    EXPECT_EQ(krvcFrameBytes(29, 5), 64u * 2 * 2);
    EXPECT_EQ(krvcFrameBytes(0, 32), 0u);
    EXPECT_EQ(krvcFrameBytes(64, 0), 0u);
    EXPECT_GT(krvcFrameBytes(UINT32_MAX, UINT32_MAX), 0u); // fits: no wrap to a small size

    // The chunk is the byte count rounded up to a power of two and capped at 8 MiB: 262145 gives
    // 524288, a frame of 6842880 gives 8388608, and so does the largest 64-bit value. A count of 0
    // gives 1, so the chunk is never empty.
    const std::pair<uint64_t, uint64_t> chunks[] = {
        {0, 1},        {4096, 4096},        {262144, 262144},   {262145, 524288},
        {6842880, 8388608}, {8388608, 8388608}, {UINT64_MAX, 8388608}};
    for (const auto& [bytes, chunk] : chunks)
        EXPECT_EQ(copyChunkSize(bytes), chunk) << bytes;
}

TEST_F(KrvcTrim, CopiesHeaderAndFrameRangeByteForByte)
{
    // The expected frames follow from the clip's 30: a start at 10 with count 0 leaves 30 - 10 =
    // 20, and a start at 25 with count 50 is cut to 30 - 25 = 5.
    struct Case {
        uint64_t start, count, expectedFrames;
    };
    // A range inside the clip, "to the end" (count 0), a count past the end.
    for (const Case c : {Case{10, 10, 10}, Case{10, 0, 20}, Case{25, 50, 5}}) {
        SCOPED_TRACE(c.start);
        // A clip left by the previous range would make this run fail, because the exporter does
        // not replace an entry at its target.
        fs::remove(target);
        LogCapture::reset();
        const KrvcExporter exporter(readerSaying(kFrames), plentyOfSpace());
        const KrvcExportResult r = run(context(c.start, c.count), exporter, 5, 40);
        ASSERT_FALSE(r.failed) << r.errorText;
        EXPECT_FALSE(r.cancelled);
        EXPECT_TRUE(r.errorText.empty());
        EXPECT_EQ(r.framesWritten, c.expectedFrames);

        const Bytes out = readAll(target);
        // This has to stop the test on a mismatch, because the slices below would otherwise reach
        // past the end of the output.
        ASSERT_EQ(out.size(), 4096 + c.expectedFrames * kFrameBytes);
        // Around the start time code (checked below) the header is the source's.
        EXPECT_EQ(slice(out, 0, 80), slice(sourceBytes, 0, 80));
        EXPECT_EQ(slice(out, 88, 4096 - 88), slice(sourceBytes, 88, 4096 - 88));
        EXPECT_EQ(slice(out, 4096, c.expectedFrames * kFrameBytes),
                  slice(sourceBytes, 4096 + c.start * kFrameBytes, c.expectedFrames * kFrameBytes));
        expectSourceUntouched();

        // The line gives the count as it was asked for and the copied frames as they were
        // resolved. The second range therefore logs count=0 together with
        // copiedFrames(primary)=20.
        const std::string completed =
            "KrvcExporter: trim completed source=" + source.string() + " primaryOut="
            + target.string() + " primaryMode=file-derived start=" + std::to_string(c.start)
            + " count=" + std::to_string(c.count) + " frameSize(primary)="
            + std::to_string(kFrameBytes) + " copiedFrames(primary)="
            + std::to_string(c.expectedFrames);
        EXPECT_TRUE(LogCapture::waitFor(completed));

        // Progress: 0 with the wanted count, 1, chunk reports, a final 99.
        const std::string total = std::to_string(std::max<uint64_t>(c.count, 1));
        ASSERT_GE(progress.size(), 3u);
        EXPECT_EQ(progress.front().percent, 0);
        EXPECT_EQ(progress.front().label, "0/" + std::to_string(c.count));
        EXPECT_EQ(progress.front().remaining, -1);
        EXPECT_EQ(progress[1].percent, 1);
        EXPECT_EQ(progress[1].label, "0/" + total);
        const std::string n = std::to_string(std::max<uint64_t>(c.expectedFrames, 1));
        EXPECT_EQ(progress.back().percent, 99);
        EXPECT_EQ(progress.back().label, n + "/" + n);
        EXPECT_EQ(progress.back().remaining, -2);
        for (size_t i = 1; i + 1 < progress.size(); ++i) // the last one drops back to 99
            EXPECT_LE(progress[i - 1].percent, progress[i].percent);
        ASSERT_FALSE(overall.empty());
        // The batch starts with 5 of 40 frames done, and integer division makes that 500 / 40 = 12
        // percent.
        EXPECT_EQ(overall.front().percent, 5 * 100 / 40);
        EXPECT_EQ(overall.front().remaining, -1);
        EXPECT_EQ(overall.back().fileIndex, 3);
        EXPECT_LE(overall.back().percent, 100);
        EXPECT_EQ(overall.back().remaining, -2);
    }
}

TEST_F(KrvcTrim, WorksWithoutCallbacks)
{
    // Calling an empty std::function throws std::bad_function_call, so the exporter has to test
    // both callbacks before each use. This run also bypasses the fixture's run(), which would
    // supply them.
    const KrvcExporter exporter(readerSaying(kFrames), plentyOfSpace());
    const KrvcExportResult r =
        exporter.run(context(0, 3), 0, {}, {}, 0, 0, std::chrono::steady_clock::now());
    EXPECT_FALSE(r.failed) << r.errorText;
    EXPECT_EQ(r.framesWritten, 3u);
    EXPECT_EQ(fs::file_size(target), 4096 + 3 * kFrameBytes);
}

// Two sources can give the frame total: the payload divided by the frame size, and the reader.
// Mode 0 starts with the file and falls back to the reader, mode 1 insists on the file, mode 2
// takes the reader, and mode 3 writes one clip by each. Each case asks for everything from its
// start frame on, so the frames written show which total was used.
TEST_F(KrvcTrim, ResolvesTheFrameTotalByMode)
{
    const std::string misalignedText =
        "KRVC trim (file-derived mode) failed: KRVC payload is not divisible by derived frame "
        "size: payload="
        + std::to_string(kFrames * kFrameBytes + 100) + " frameSize=" + std::to_string(kFrameBytes)
        + " remainder=100";
    // An expectedFrames of 0 marks a failing case, so a case that should succeed needs at least
    // one frame. An empty expectedLog skips the log check.
    struct Case {
        const char* name;
        uint64_t extraBytes; // bytes behind the last whole frame
        int mode;
        bool readerThrows;
        uint64_t readerFrames;
        uint64_t start;
        uint64_t expectedFrames; // 0 = the run fails with expectedError
        std::string expectedError;
        std::string expectedLog;
    };
    // In the fallback with 25 reader frames a start at 10 leaves 15. The last two cases trust a
    // reader that claims 40 frames of a clip with 30: a start at 35 lies inside the claim but
    // behind the end of the file, so the seek fails, while a start at 25 finds 5 of the 15 wanted
    // frames and fails in the copy.
    const Case cases[] = {
        {"start at the total", 0, 0, false, kFrames, kFrames, 0,
         "KRVC trim (file-derived mode) failed: Trim start frame out of range: start=30 total=30",
         ""},
        {"misaligned, default mode falls back", 100, 0, false, kFrames, 10, 20, "",
         "KrvcExporter: file-derived frame count misaligned; falling back to decoder-reported "
         "total source=" + source.string() + " payload=" + std::to_string(kFrames * kFrameBytes + 100)
             + " frameSize=10240 remainder=100 decoderTotal=30"},
        {"misaligned, file-derived mode", 100, 1, false, kFrames, 10, 0, misalignedText, ""},
        {"misaligned, both mode", 100, 3, false, kFrames, 10, 0, misalignedText, ""},
        {"misaligned, no reader count", 100, 0, true, 0, 10, 0, misalignedText, ""},
        {"reader disagrees, default mode takes it", 0, 0, false, 25, 10, 15, "",
         "KrvcExporter: file-derived frame count mismatches decoder-reported total; falling back "
         "to decoder source=" + source.string() + " derivedTotal=30 decoderTotal=25"},
        {"reader disagrees, file-derived mode", 0, 1, false, 25, 10, 0,
         "KRVC trim (file-derived mode) failed: Derived KRVC frame count does not match decoder: "
         "derived=30 decoder=25",
         ""},
        {"decoder mode uses the reader", 0, 2, false, 12, 10, 2, "",
         "KrvcExporter: using decoder-reported frame count source=" + source.string()
             + " decoderTotal=12"},
        {"decoder mode, reader fails", 0, 2, true, 0, 0, 0,
         "KRVC trim (decoder mode) failed: KRVC decoder-reported frame count unavailable", ""},
        {"decoder mode, reader claims frames the file lacks", 0, 2, false, 40, 35, 0,
         "KRVC trim (decoder mode) failed: Failed to seek KRVC source to trim start", ""},
        {"decoder mode, range runs past the file", 0, 2, false, 40, 25, 0,
         "KRVC trim (decoder mode) failed: Failed to copy KRVC frame payload", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sourceBytes = clipBytes(kFrames, c.extraBytes);
        writeAll(source, sourceBytes);
        fs::remove(target);
        LogCapture::reset();
        // A reader that throws must count as one without an answer. The exception may not leave
        // the run, which then fails with the text of its mode.
        korvane::app::KrvcReaderFrameCount reader = readerSaying(c.readerFrames);
        if (c.readerThrows)
            reader = [](const std::string&) -> uint64_t { throw std::runtime_error("unreadable"); };
        const KrvcExporter exporter(reader, plentyOfSpace());
        const KrvcExportResult r = run(context(c.start, 0, c.mode), exporter);
        if (c.expectedFrames == 0) {
            EXPECT_TRUE(r.failed);
            EXPECT_EQ(r.errorText, c.expectedError);
            EXPECT_EQ(r.framesWritten, 0u);
            EXPECT_FALSE(fs::exists(target)); // a failed pass leaves no output
        } else {
            ASSERT_FALSE(r.failed) << r.errorText;
            EXPECT_EQ(r.framesWritten, c.expectedFrames);
            EXPECT_EQ(fs::file_size(target), 4096 + c.expectedFrames * kFrameBytes);
        }
        if (!c.expectedLog.empty()) {
            EXPECT_TRUE(LogCapture::waitFor(c.expectedLog));
        }
        expectSourceUntouched();
    }
}

// Each source fails at a later step than the one before: too short for a header, a header whose
// width and height are 0, and a valid header with no frames behind it. The context still carries
// the size of the fixture's clip, so the first case passes only if the exporter measures the file
// itself.
TEST_F(KrvcTrim, RefusesBrokenSources)
{
    const KrvcExporter exporter(readerSaying(0), plentyOfSpace());
    const std::pair<Bytes, std::string> cases[] = {
        {Bytes(100, 0), "KRVC source file smaller than 0x1000 header"},
        {Bytes(4096, 0), "Failed to derive KRVC frame size from header"},
        {slice(clipBytes(0), 0, 4096), "KRVC total frame count resolved to 0"},
    };
    for (const auto& [bytes, text] : cases) {
        writeAll(source, bytes);
        const KrvcExportResult r = run(context(0, 0), exporter);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.errorText, "KRVC trim (file-derived mode) failed: " + text);
        EXPECT_FALSE(fs::exists(target));
    }
    fs::remove(source);
    const KrvcExportResult missing = run(context(0, 0), exporter);
    EXPECT_EQ(missing.errorText, "KRVC trim (file-derived mode) failed: Failed to stat KRVC source file");
}

// Mode 3 copies the range twice, the second time into a file whose name gets .decoder before the
// extension. Both totals are 30 here, so the two clips must be equal byte for byte.
TEST_F(KrvcTrim, BothModeWritesTheComparisonClipBeside)
{
    const KrvcExporter exporter(readerSaying(kFrames), plentyOfSpace());
    const KrvcExportResult r = run(context(4, 6, 3), exporter);
    ASSERT_FALSE(r.failed) << r.errorText;
    EXPECT_EQ(r.framesWritten, 6u);
    const fs::path comparison = root / "out.decoder.krvc";
    EXPECT_EQ(readAll(comparison), readAll(target));
    EXPECT_EQ(fs::file_size(target), 4096 + 6 * kFrameBytes);
    EXPECT_TRUE(LogCapture::waitFor("KrvcExporter: comparison output path=" + comparison.string()
                                    + " secondaryMode=decoder frameSize(secondary)=10240"
                                      " copiedFrames(secondary)=6"));
    EXPECT_TRUE(LogCapture::waitFor("primaryMode=file-derived start=4 count=6"));
    // The two passes share one progress scale. With the first clip written, half of the work is
    // done, and the label shows half of the 6 frames, 3/6, although that clip already holds all of
    // them.
    bool sawHalf = false;
    for (const ProgressReport& p : progress) {
        sawHalf = sawHalf || (p.percent == 50 && p.label == "3/6");
        EXPECT_LE(p.percent, 99);
    }
    EXPECT_TRUE(sawHalf);
}

// There are two ways for the target to be the source. Paths that differ only by dots compare equal
// once normalised and get the first text. A symbolic or hard link has a path of its own and is
// recognised only by the file it leads to, which gives the second text.
TEST_F(KrvcTrim, NeverWritesOverItsSource)
{
    const fs::path sub = root / "sub";
    fs::create_directory(sub);
    const fs::path symlink = root / "link.krvc";
    const fs::path hardLink = root / "hard.krvc";
    fs::create_symlink(source, symlink);
    fs::create_hard_link(source, hardLink);
    const std::string matches = "KRVC trim target matches source file; refusing to overwrite input";
    const std::string resolves = "KRVC trim target resolves to source file; refusing to overwrite input";
    const std::pair<std::string, std::string> cases[] = {
        {source.string(), matches},
        {(root / "." / "src.krvc").string(), matches},
        {(sub / ".." / "src.krvc").string(), matches},
        {symlink.string(), resolves},
        {hardLink.string(), resolves},
    };
    // In mode 3 the refusal still carries the prefix of the file-derived mode, since the first
    // pass is the one that meets the source.
    for (const int mode : {0, 3}) {
        for (const auto& [output, text] : cases) {
            SCOPED_TRACE(output);
            KrvcExportContext ctx = context(0, 5, mode);
            ctx.outputPath = output;
            const KrvcExporter exporter(readerSaying(kFrames), plentyOfSpace());
            const KrvcExportResult r = run(ctx, exporter);
            EXPECT_TRUE(r.failed);
            EXPECT_EQ(r.errorText, "KRVC trim (file-derived mode) failed: " + text);
            expectSourceUntouched();
            // The hard link shares its data with the source, so writing through either name would
            // show here. The symbolic link is checked separately, because replacing it would leave
            // the source whole and still destroy an entry.
            EXPECT_EQ(readAll(hardLink), sourceBytes);
            EXPECT_TRUE(fs::is_symlink(symlink));
        }
    }

    // The comparison clip of a mode-3 run must not overwrite the source either.
    fs::rename(source, root / "take.decoder.krvc");
    source = root / "take.decoder.krvc";
    // The output take.krvc is harmless in itself, but its comparison clip would be named
    // take.decoder.krvc, which is now the source. The error therefore has the prefix of the
    // decoder mode.
    KrvcExportContext ctx = context(0, 5, 3);
    ctx.outputPath = (root / "take.krvc").string();
    const KrvcExportResult r = run(ctx, KrvcExporter(readerSaying(kFrames), plentyOfSpace()));
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.errorText, "KRVC trim (decoder mode) failed: " + matches);
    expectSourceUntouched();
}

// What stands at the target is someone else's: a file or a folder there,
// found at the start or made while the clip is copied, is neither removed
// nor replaced, and the run fails saying why.
TEST_F(KrvcTrim, AnEntryAtTheTargetIsNeverRemovedOrReplaced)
{
    const std::string text = "KRVC trim (file-derived mode) failed: Output name taken during the export: "
                             + target.filename().string() + " appeared in the output folder and was not replaced";
    for (const bool folder : {false, true}) {
        for (const bool duringCopy : {false, true}) {
            SCOPED_TRACE(std::to_string(folder) + std::to_string(duringCopy));
            // The previous round may have left a folder with a file in it, which plain remove
            // would refuse to delete.
            fs::remove_all(target);
            const auto plant = [&] {
                if (folder) {
                    fs::create_directory(target);
                    writeAll(target / "keep.bin", Bytes(10, 'k'));
                } else {
                    writeAll(target, Bytes(10, 'k'));
                }
            };
            if (!duringCopy)
                plant();
            const KrvcExporter exporter(readerSaying(kFrames), plentyOfSpace());
            std::string writing;
            uint64_t frameBytes = 0;
            uint64_t frames = 0;
            std::string message;
            KrvcExportResult r;
            // The copy step is called directly here, so that its report callback can create the
            // entry while the data is being copied. Its message comes without the prefix that
            // run() puts in front, so the comparison adds it.
            if (duringCopy) {
                // The entry is made at the first report only. Planting it again at a later one
                // could restore an entry that the exporter had wrongly removed, and the check
                // below would not notice.
                bool planted = false;
                const bool ok = exporter.copyFrameRange(context(0, 5), 1, frameBytes, frames, message,
                                                        [&](uint64_t, uint64_t) {
                                                            if (!planted)
                                                                plant();
                                                            planted = true;
                                                            return true;
                                                        },
                                                        &writing);
                EXPECT_FALSE(ok);
                EXPECT_EQ("KRVC trim (file-derived mode) failed: " + message, text);
            } else {
                r = run(context(0, 5), exporter);
                EXPECT_TRUE(r.failed);
                EXPECT_EQ(r.errorText, text);
            }
            // The ten bytes prove that the entry survived with its content. The loop after it
            // looks for leftovers of the exporter's own temporary files in the output folder,
            // which must be gone after a refusal as well.
            EXPECT_EQ(readAll(folder ? target / "keep.bin" : target), Bytes(10, 'k'));
            for (const auto& e : fs::directory_iterator(target.parent_path()))
                EXPECT_EQ(e.path().filename().string().find(".korvane-"), std::string::npos) << e.path();
        }
    }
}

TEST_F(KrvcTrim, DiskGuards)
{
    // Start-up reserve: less than 1 GiB free refuses before anything is written.
    {
        // Half a GiB is available, less than the reserve of one, which gives the 512.00 MB in the
        // message. The empty progress list below shows that the refusal comes before the first
        // report.
        const SpaceProbe small = [](const fs::path&, std::error_code& ec) {
            ec.clear();
            return fs::space_info{kGiB, kGiB / 2, kGiB / 2};
        };
        const KrvcExportResult r = run(context(0, 5), KrvcExporter(readerSaying(kFrames), small));
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.errorText, "Not enough free space: need 1.00 GB, available 512.00 MB.");
        EXPECT_TRUE(progress.empty());
        EXPECT_FALSE(fs::exists(target));
    }
    // "To the end" (count 0) makes no start-up reserve check.
    {
        LogCapture::reset();
        const KrvcExportResult r = run(context(25, 0), KrvcExporter(readerSaying(kFrames), plentyOfSpace()));
        EXPECT_FALSE(r.failed) << r.errorText;
        // waitFor can only show that a line arrived. To show that one is absent, the log is
        // drained first and then searched.
        LogCapture::drain();
        EXPECT_TRUE(LogCapture::matching("reason=startup-minimum-reserve").empty());
        EXPECT_FALSE(LogCapture::matching("reason=runtime-observed-growth").empty());
    }
    // Runtime guard: space runs short after the first 8 MiB chunk.
    {
        fs::remove(target);
        // The 1000 frames take 10240000 bytes, more than one chunk of 8388608, so the copy is
        // still unfinished when space is looked at again. A clip that fits one chunk might end
        // before the guard has anything to stop.
        constexpr uint64_t kLongClip = 1000;
        sourceBytes = clipBytes(kLongClip);
        writeAll(source, sourceBytes);
        int calls = 0;
        const SpaceProbe shrinking = [&calls](const fs::path&, std::error_code& ec) {
            ec.clear();
            // The first query must pass the start-up reserve of 1 GiB, so it sees 2 GiB. Later
            // ones see 1024 bytes, which the message rounds to 0.00 MB.
            const uint64_t available = ++calls == 1 ? 2 * kGiB : 1024;
            return fs::space_info{4 * kGiB, available, available};
        };
        const KrvcExportResult r =
            run(context(0, kLongClip), KrvcExporter(readerSaying(kLongClip), shrinking));
        EXPECT_TRUE(r.failed);
        // rfind with position 0 can match only at the very start, so this tests for a prefix; the
        // amount needed that follows is left open.
        EXPECT_EQ(r.errorText.rfind("Export stopped: need about ", 0), 0u) << r.errorText;
        EXPECT_NE(r.errorText.find("available 0.00 MB."), std::string::npos) << r.errorText;
        EXPECT_EQ(r.framesWritten, 0u);
        EXPECT_GE(calls, 2);
        EXPECT_TRUE(LogCapture::waitFor("KrvcExporter: runtime disk check triggered doneFrames="));
    }
    // A failing space query fails the run with its own text.
    {
        // The returned space is all zeros, so an exporter that ignored the error code would report
        // a shortage instead of the failed query.
        const SpaceProbe failing = [](const fs::path&, std::error_code& ec) {
            ec = std::make_error_code(std::errc::io_error);
            return fs::space_info{};
        };
        const KrvcExportResult r = run(context(0, 5), KrvcExporter(readerSaying(kFrames), failing));
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.errorText.rfind("Failed to query disk space for export path: " + root.string(), 0),
                  0u)
            << r.errorText;
    }
}

TEST_F(KrvcTrim, AFullDiskNamesItsCause)
{
    // The 300 KiB of frames do not fit on a 128 KiB file system.
    korvane::test::TmpfsMount tmpfs("korvane_krvc_tmpfs", "128k");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.error();
    target = tmpfs.path() / "out.krvc";
    // The probe reports plenty of space, so the guards let the run pass and the write itself meets
    // the full file system. The context takes its output path from target but its folder from
    // root, which is why outputDir is set by hand.
    KrvcExportContext ctx = context(0, kFrames);
    ctx.outputDir = tmpfs.path().string();
    const KrvcExportResult r = run(ctx, KrvcExporter(readerSaying(kFrames), plentyOfSpace()));
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.errorText, "KRVC trim (file-derived mode) failed: [FATAL_DISK] Failed to copy KRVC frame "
                           "payload: No space left on device");
    EXPECT_FALSE(fs::exists(target));
    expectSourceUntouched();
}

// What a kill at any report of the copy would leave: no clip under its final
// name until it is whole, its bytes in a hidden temporary beside it; and no
// temporary once the run ended, finished or cancelled.
TEST_F(KrvcTrim, TheClipTakesItsNameOnlyWhenWhole)
{
    constexpr uint64_t kLongClip = 1000; // several copy chunks
    sourceBytes = clipBytes(kLongClip);
    writeAll(source, sourceBytes);
    auto hiddenEntries = [this] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root))
            if (e.path().filename().string().front() == '.')
                names.push_back(e.path().filename().string());
        return names;
    };
    for (const bool cancelMidway : {false, true}) {
        SCOPED_TRACE(cancelMidway ? "cancelled midway" : "finished");
        ManagerFlags flags;
        KrvcExportContext ctx = context(0, kLongClip);
        flags.attach(ctx);
        int reportsDuringCopy = 0;
        bool finalNameSeen = false;
        bool temporarySeen = false;
        // Only reports between 2 and 98 percent are looked at, because the clip may already have
        // its final name at the closing one. The counter of these reports is checked after the
        // run, since without any of them the two flags would prove nothing.
        onProgress = [&](int percent) {
            if (percent <= 1 || percent >= 99)
                return;
            ++reportsDuringCopy;
            finalNameSeen = finalNameSeen || fs::exists(target);
            temporarySeen = temporarySeen || !hiddenEntries().empty();
            if (cancelMidway)
                flags.cancel = true;
        };
        const KrvcExportResult r = run(ctx, KrvcExporter(readerSaying(kLongClip), plentyOfSpace()));
        // The hook refers to variables of this round, so it has to go before they do.
        onProgress = nullptr;
        EXPECT_GT(reportsDuringCopy, 0);
        EXPECT_FALSE(finalNameSeen);
        EXPECT_TRUE(temporarySeen);
        EXPECT_TRUE(hiddenEntries().empty());
        if (cancelMidway) {
            EXPECT_TRUE(r.cancelled);
            EXPECT_FALSE(fs::exists(target));
        } else {
            EXPECT_FALSE(r.failed) << r.errorText;
            // The whole file can be compared, header included, because a trim from frame 0 leaves
            // the start time code as it was.
            EXPECT_EQ(readAll(target), sourceBytes);
        }
        std::error_code ec;
        fs::remove(target, ec);
    }
}

// An entry already stands at the target, yet the run reports a cancel and not a taken name, so the
// cancel is noticed first. Only the opening report is made, and none for the batch although its
// total is 10.
TEST_F(KrvcTrim, CancelBeforeTheStartTouchesNothing)
{
    writeAll(target, Bytes(10, 'o'));
    ManagerFlags flags;
    KrvcExportContext ctx = context(0, 5);
    flags.attach(ctx);
    flags.cancel = true;
    const KrvcExportResult r = run(ctx, KrvcExporter(readerSaying(kFrames), plentyOfSpace()), 0, 10);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.errorText.empty());
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].label, "0/5");
    EXPECT_TRUE(overall.empty());
    EXPECT_EQ(readAll(target), Bytes(10, 'o'));
}

TEST_F(KrvcTrim, PauseWaitsAndCancelWhilePausedLeavesNoFile)
{
    struct Case {
        const char* name;
        int mode;
        int pauseAtPercent; // pause from the first report at or above it
        bool thenCancel;    // else resume
    };
    const Case cases[] = {
        {"cancel while paused", 0, 1, true},
        {"resume after pause", 0, 1, false},
        // The finished primary clip stays; only the comparison file goes.
        {"cancel while paused in the comparison pass", 3, 50, true},
    };
    // The run goes on in this thread while a second one plays the manager. The hook sets the pause
    // at a report, the exporter logs that it pauses, and the manager waits for that line before it
    // cancels or resumes. The hook locks the pause mutex, so the exporter must not hold it while
    // it reports.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target);
        fs::remove(root / "out.decoder.krvc");
        LogCapture::reset();
        ManagerFlags flags;
        KrvcExportContext ctx = context(0, 10, c.mode);
        flags.attach(ctx);
        onProgress = [&](int percent) {
            if (percent >= c.pauseAtPercent)
                flags.set(flags.pause, true);
        };
        std::thread manager([&] {
            // Goes on after a time-out too, so that a missed pause cannot hang the run.
            EXPECT_TRUE(LogCapture::waitFor("KrvcExporter: thread entering PAUSE state"));
            // The log line may come just before the exporter starts to wait. The delay makes it
            // likely that the change below meets a run that is already waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (c.thenCancel) {
                // The pause flag stays set, so the wait has to end on the cancel flag alone.
                flags.set(flags.cancel, true);
            } else {
                // With the hook still in place the next report would pause the run again, and this
                // thread would no longer be there to resume it.
                onProgress = nullptr; // set before the worker leaves the wait
                flags.set(flags.pause, false);
            }
        });
        const KrvcExportResult r = run(ctx, KrvcExporter(readerSaying(kFrames), plentyOfSpace()));
        // The join comes before the hook is cleared and the flags go out of scope, as the manager
        // thread uses both.
        manager.join();
        onProgress = nullptr;
        EXPECT_EQ(r.cancelled, c.thenCancel);
        EXPECT_FALSE(r.failed) << r.errorText;
        EXPECT_TRUE(r.errorText.empty());
        if (c.thenCancel) {
            // The count is 0 even in the comparison case, where the first clip with its 10 frames
            // stays on disk: a cancelled run claims no frames.
            EXPECT_EQ(r.framesWritten, 0u);
            EXPECT_FALSE(fs::exists(root / "out.decoder.krvc"));
            if (c.mode == 3) {
                EXPECT_EQ(readAll(target), slice(sourceBytes, 0, 4096 + 10 * kFrameBytes));
                // Nothing for the run to remove.
                EXPECT_FALSE(r.written.known);
            } else {
                EXPECT_FALSE(fs::exists(target));
            }
        } else {
            EXPECT_EQ(r.framesWritten, 10u);
            EXPECT_EQ(fs::file_size(target), 4096 + 10 * kFrameBytes);
            EXPECT_TRUE(LogCapture::waitFor("KrvcExporter: thread RESUMING from PAUSE state"));
        }
        expectSourceUntouched();
    }
}

TEST_F(KrvcTrim, CountsTheReaderFramesWithTheLegacyReader)
{
    // Real clips read by the legacy reader: it refuses a name without
    // ".krvc" (so the reader's count is 0) and warns on standard error about
    // a payload that is not a whole number of frames.
    const uint64_t misalignedPayload = kFrames * kFrameBytes + 100;
    const std::string notDivisible =
        "KRVC payload is not divisible by derived frame size: payload="
        + std::to_string(misalignedPayload) + " frameSize=10240 remainder=100";
    const std::string unavailable = "KRVC decoder-reported frame count unavailable";
    struct Case {
        const char* name;
        int mode;
        bool misaligned;
        bool upperCase;
        uint64_t expectedFrames; // 0 = the run fails with expectedError
        std::string expectedError;
        std::string expectedLog; // "<source>" stands for the source path
    };
    const std::string derived30 =
        "KrvcExporter: using file-derived frame count source=<source> derivedTotal=30 ";
    const std::string decoder30 =
        "KrvcExporter: using decoder-reported frame count source=<source> decoderTotal=30";
    const std::string decoder0 =
        "KrvcExporter: using decoder-reported frame count source=<source> decoderTotal=0";
    // The table crosses the four modes with whole or broken payloads and accepted or refused
    // names. A reader count of 0 means no answer and not a disagreement, so the aligned upper-case
    // clip still passes in modes 0 and 1. The reader gives 30 for the broken payload too, leaving
    // out the 100 extra bytes, which is what lets mode 0 fall back to it and mode 2 use it
    // directly.
    const Case cases[] = {
        {"default, aligned", 0, false, false, 30, "", derived30 + "decoderTotal=30 frameSize=10240"},
        {"default, misaligned", 0, true, false, 30, "",
         "KrvcExporter: file-derived frame count misaligned; falling back to decoder-reported "
         "total source=<source> payload=" + std::to_string(misalignedPayload)
             + " frameSize=10240 remainder=100 decoderTotal=30"},
        {"default, aligned, upper case", 0, false, true, 30, "",
         derived30 + "decoderTotal=0 frameSize=10240"},
        {"default, misaligned, upper case", 0, true, true, 0,
         "KRVC trim (file-derived mode) failed: " + notDivisible, ""},
        {"file-derived, aligned", 1, false, false, 30, "", derived30 + "decoderTotal=30"},
        {"file-derived, misaligned", 1, true, false, 0,
         "KRVC trim (file-derived mode) failed: " + notDivisible, ""},
        {"file-derived, aligned, upper case", 1, false, true, 30, "", derived30 + "decoderTotal=0"},
        {"file-derived, misaligned, upper case", 1, true, true, 0,
         "KRVC trim (file-derived mode) failed: " + notDivisible, ""},
        {"decoder, aligned", 2, false, false, 30, "", decoder30},
        {"decoder, misaligned", 2, true, false, 30, "", decoder30},
        {"decoder, aligned, upper case", 2, false, true, 0,
         "KRVC trim (decoder mode) failed: " + unavailable, decoder0},
        {"decoder, misaligned, upper case", 2, true, true, 0,
         "KRVC trim (decoder mode) failed: " + unavailable, decoder0},
        {"both, aligned", 3, false, false, 30, "", decoder30},
        {"both, misaligned", 3, true, false, 0,
         "KRVC trim (file-derived mode) failed: " + notDivisible, ""},
        {"both, aligned, upper case", 3, false, true, 0,
         "KRVC trim (decoder mode) failed: " + unavailable, decoder0},
        {"both, misaligned, upper case", 3, true, true, 0,
         "KRVC trim (file-derived mode) failed: " + notDivisible, ""},
    };
    // Built without a reader function, so the exporter uses its own default, the legacy reader.
    const KrvcExporter exporter{plentyOfSpace()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(source);
        source = root / (c.upperCase ? "CLIP.KRVC" : "clip.krvc");
        target = root / "out.krvc";
        const fs::path comparison = root / "out.decoder.krvc";
        fs::remove(target);
        fs::remove(comparison);
        sourceBytes = clipBytes(kFrames, c.misaligned ? 100 : 0);
        writeAll(source, sourceBytes);
        LogCapture::reset();

        // The reader writes straight to standard error, not to the log. The capture has to end
        // before the checks, so that an early return cannot leave it open for the next test.
        testing::internal::CaptureStderr();
        const KrvcExportResult r = run(context(0, 0, c.mode), exporter);
        const std::string warnings = testing::internal::GetCapturedStderr();
        if (c.expectedFrames == 0) {
            EXPECT_TRUE(r.failed);
            EXPECT_EQ(r.errorText, c.expectedError);
            EXPECT_EQ(r.framesWritten, 0u);
        } else {
            ASSERT_FALSE(r.failed) << r.errorText;
            EXPECT_EQ(r.framesWritten, c.expectedFrames);
            EXPECT_EQ(fs::file_size(target), 4096 + c.expectedFrames * kFrameBytes);
        }
        if (c.mode == 3 && c.expectedFrames != 0)
            EXPECT_EQ(readAll(comparison), readAll(target));
        if (!c.expectedLog.empty()) {
            std::string line = c.expectedLog;
            // The source path changes with the case, so it is filled in here. An expected line
            // without the placeholder would make replace throw, because find would return npos.
            line.replace(line.find("<source>"), 8, source.string());
            EXPECT_TRUE(LogCapture::waitFor(line)) << line;
        }
        // The reader only gets as far as the size check for a name it takes.
        const std::string sizeWarning = "WARNING: UNEXCEPTED VIDEO SIZE ("
                                        + std::to_string(4096 + misalignedPayload) + "/"
                                        + std::to_string(4096 + (kFrames + 1) * kFrameBytes)
                                        + ")\n";
        // The two sizes are the real one, 4096 + 307300 = 311396, and the one rounded up to 31
        // frames, 4096 + 31 * 10240 = 321536. Comparing the whole output also shows that the
        // reader is asked once per run, even in mode 1, which takes its total from the file.
        EXPECT_EQ(warnings, c.misaligned && !c.upperCase ? sizeWarning : "");
        expectSourceUntouched();
    }
}

TEST_F(KrvcTrim, TrimsAClipOfTheClipWriter)
{
    // The trim's frame size must match the format's, or it would cut frames
    // apart.
    for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{64, 32}, {29, 5}, {280, 64}, {100, 38}}) {
        // Two of the sizes are not whole blocks: 100 by 38 needs 4 blocks and 10 groups, so 64 * 4
        // * 10 = 2560 bytes.
        korvane::test::KrvcClipWriter writer(w, h);
        EXPECT_EQ(korvane::app::krvcFrameBytes(w, h), writer.frameBytes()) << w << "x" << h;
    }
    korvane::test::KrvcClipWriter writer(64, 32);
    std::vector<korvane::test::KrvcFrame> frames;
    for (uint32_t i = 0; i < 6; ++i)
        frames.push_back(writer.randomFrame(i));
    ASSERT_TRUE(writer.writeClip(source.string(), frames));
    sourceBytes = readAll(source);
    const KrvcExportResult r = run(context(2, 3), KrvcExporter(readerSaying(6), plentyOfSpace()));
    ASSERT_FALSE(r.failed) << r.errorText;
    Bytes expected = slice(sourceBytes, 0, 4096);
    // The frame number is stored as decimal digits in hex places, so 9 + 2 is written 0x11 and not
    // 0x0b. It is the only header byte that differs from the source.
    expected[80] = 0x11; // 18:07:31:09 two frames on
    for (uint32_t i = 2; i < 5; ++i)
        expected.insert(expected.end(), frames[i].bytes.begin(), frames[i].bytes.end());
    EXPECT_EQ(readAll(target), expected);
}

namespace {

// The trim's header names its first frame's time code, as the source's own
// DNG frames are labelled: read back through the clip reader.
TEST_F(KrvcTrim, TheTrimStartsAtTheTimeCodeOfItsFirstFrame)
{
    struct Case {
        const char* name;
        std::array<uint8_t, 8> start;
        uint16_t nominalFps;
        float fps;
        uint64_t trimStart;
        std::array<uint8_t, 8> expected;
    };
    // The bytes hold frames, seconds, minutes and hours, in that order. In the second case
    // 18:07:59:20 plus 5 frames passes the 24 of a second and becomes 18:08:00:01, with the
    // trailing bytes kept. In the drop-frame case, marked by 0x40 in the first byte, 59:28 is
    // followed by 59:29 and then 1:00:02, so 4 frames on is 1:00:04. An all-zero code stays zero
    // instead of counting to 3.
    const Case cases[] = {
        {"24 fps, frames 2..", {0x09, 0x31, 0x07, 0x18, 0, 0, 0, 0}, 24, 24.0f, 2, {0x11, 0x31, 0x07, 0x18, 0, 0, 0, 0}},
        {"24 fps, over a second", {0x20, 0x59, 0x07, 0x18, 0xa, 0xb, 0, 0}, 24, 24.0f, 5,
         {0x01, 0x00, 0x08, 0x18, 0xa, 0xb, 0, 0}},
        // Drop-frame numbering skips labels 00 and 01 at the minute.
        {"29.97 drop frame", {0x40 | 0x28, 0x59, 0x00, 0x00, 0, 0, 0, 0}, 30, 29.97f, 4,
         {0x40 | 0x04, 0x00, 0x01, 0x00, 0, 0, 0, 0}},
        {"no time code", {0, 0, 0, 0, 0, 0, 0, 0}, 24, 24.0f, 3, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"whole clip", {0x09, 0x31, 0x07, 0x18, 0, 0, 0, 0}, 24, 24.0f, 0, {0x09, 0x31, 0x07, 0x18, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvane::test::KrvcClipWriter writer(64, 32);
        // The header has to be filled in before writeClip, which puts it into the file.
        std::copy(c.start.begin(), c.start.end(), writer.header().timeCode);
        writer.header().nFps = c.nominalFps;
        writer.header().fFps = c.fps;
        std::vector<korvane::test::KrvcFrame> frames;
        for (uint32_t i = 0; i < 16; ++i)
            frames.push_back(writer.randomFrame(i));
        ASSERT_TRUE(writer.writeClip(source.string(), frames));
        sourceBytes = readAll(source);
        fs::remove(target);
        const KrvcExportResult r = run(context(c.trimStart, 8), KrvcExporter(readerSaying(16), plentyOfSpace()));
        ASSERT_FALSE(r.failed) << r.errorText;

        // Opening the result with the real decoder also shows that the trimmed file is a readable
        // clip: its frame rate is unchanged and its count is the 8 frames asked for.
        korvane::core::KrvcRebuiltDecoder reader;
        ASSERT_TRUE(reader.open(target.string()));
        const CINEMADNG_HEADER& header = reader.header();
        EXPECT_EQ(std::vector<uint8_t>(header.timeCode, header.timeCode + 8),
                  std::vector<uint8_t>(c.expected.begin(), c.expected.end()));
        EXPECT_EQ(header.nFps, c.nominalFps);
        EXPECT_EQ(reader.frameCount(), 8u);
        if (c.trimStart == 0)
            EXPECT_EQ(slice(readAll(target), 0, 4096), slice(sourceBytes, 0, 4096));
        expectSourceUntouched();
    }
}

} // namespace
