/*
 * Checks the arithmetic and wording that decide whether an export may start or go on for lack of
 * disk space. Pure estimate functions are compared with hand-worked byte counts, while the space
 * check takes an injected probe, so volume sizes and query failures are fixed by the test instead
 * of by the machine. Each check leaves its outcome in three places, the return value, the error
 * text and the captured log, and the tests read all three. The log capture is shared state, so a
 * test resets it before the call whose lines it counts. The folder-size test works on real files
 * in a temporary folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <stdexcept>

#include <QTemporaryDir>

#include "app/export/disk/DirectorySize.h"
#include "app/export/disk/DiskEstimates.h"
#include "app/export/disk/DiskSpace.h"
#include "common/Logging.h"
#include "support/LogCapture.h"

using korvane::test::LogCapture;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kGiB = 1073741824;

// The three numbers are captured by value, so the probe outlives this call, and the path is
// ignored. Tests pass different values for free and available to show which one decides.
SpaceProbe fakeProbe(uint64_t capacity, uint64_t free, uint64_t available)
{
    return [=](const fs::path&, std::error_code& ec) {
        ec.clear();
        return fs::space_info{capacity, free, available};
    };
}

SpaceProbe failingProbe()
{
    return [](const fs::path&, std::error_code& ec) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        // The same all-ones values that std::filesystem::space gives on error. Read as sizes they
        // would look like an enormous volume, so a caller that skipped the error code would
        // wrongly find enough space.
        return fs::space_info{static_cast<uintmax_t>(-1), static_cast<uintmax_t>(-1),
                              static_cast<uintmax_t>(-1)};
    };
}

} // namespace

TEST(DiskEstimates, SafetyMarginAndByteTexts)
{
    EXPECT_EQ(withSafetyMargin(0), 0u);
    // The margin is a tenth, rounded up: 1 gains a whole byte, while 10 and 100 gain exactly 1 and
    // 10.
    EXPECT_EQ(withSafetyMargin(1), 2u);
    EXPECT_EQ(withSafetyMargin(10), 11u);
    EXPECT_EQ(withSafetyMargin(100), 110u);
    EXPECT_EQ(withSafetyMargin(UINT64_MAX), UINT64_MAX); // saturates, never wraps

    EXPECT_EQ(formatByteSize(0), "0.00 MB");
    // One byte below the switch to GB, so it stays in MB and rounding shows 1024.00.
    EXPECT_EQ(formatByteSize(1073741823), "1024.00 MB");
    EXPECT_EQ(formatByteSize(1073741824), "1.00 GB");
    EXPECT_EQ(formatByteSize(5 * kGiB + kGiB / 2), "5.50 GB");

    // The delta is the second size minus the first: 900 - 1000 = -100, or -10% of 1000. So few
    // bytes round to 0.00 MB, printed without a minus sign.
    EXPECT_EQ(formatSizeDelta(1000, 900, "initial-estimate"),
              "baseline=initial-estimate deltaBytes=-100 (0.00 MB) deltaPercent=-10.00%");
    // A baseline of 0 gives 0.00% instead of a division by zero, and an empty label drops the
    // baseline field.
    EXPECT_EQ(formatSizeDelta(0, 2 * kMiB, ""), "deltaBytes=2097152 (2.00 MB) deltaPercent=0.00%");
}

TEST(DiskEstimates, EstimatesPerExportKind)
{
    EXPECT_EQ(estimateKrvcTrimBytes(4096, 100, 10), 0u);
    // The 4096 bytes are taken off before dividing: 100000 / 100 = 1000 per frame, then 10 frames
    // plus 4096 again. A file of just 4096 bytes therefore estimates to 0.
    EXPECT_EQ(estimateKrvcTrimBytes(4096 + 100 * 1000, 100, 10), withSafetyMargin(10 * 1000 + 4096));
    // Asking for 500 frames of a 100-frame source is capped at 100.
    EXPECT_EQ(estimateKrvcTrimBytes(4096 + 100 * 1000, 100, 500), withSafetyMargin(100 * 1000 + 4096));
    EXPECT_EQ(estimateKrvcTrimBytes(4096 + 1001, 2, 1), withSafetyMargin(501 + 4096)); // rounded up
    EXPECT_EQ(estimateKrvcTrimBytes(10000, 0, 10), 0u);

    // The margin goes on each frame, not on the total: 1000 / 10 = 100, raised to 110, times 10 =
    // 1100.
    EXPECT_EQ(estimateSequenceBytes(1000, 10), 10 * withSafetyMargin(100));
    EXPECT_EQ(estimateSequenceBytes(0, 10), 0u);
    EXPECT_EQ(estimateSequenceBytes(1000, 0), 0u);

    EXPECT_EQ(estimateSequenceBytesFromSource(0, 10, 10, 64, 32), 0u);
    // With a source frame count of 0 no share can be worked out, so the whole size is spread over
    // the exported frames.
    EXPECT_EQ(estimateSequenceBytesFromSource(1000, 0, 10, 64, 32), estimateSequenceBytes(1000, 10));
    // 10 of 100 source frames of 10 MiB each: the share with its margin, per frame.
    const uint64_t s = 100 * 10 * kMiB;
    const uint64_t share = withSafetyMargin(10 * 10 * kMiB);
    // The margin is applied twice, once to the share and once per frame: 104857600 becomes
    // 115343360, a tenth of that is 11534336, and with its margin 12687770 per frame.
    EXPECT_EQ(estimateSequenceBytesFromSource(s, 100, 10, 64, 32), 10 * withSafetyMargin(share / 10));
    // Tiny frames are counted at the 1 MiB floor when the geometry is known.
    EXPECT_EQ(estimateSequenceBytesFromSource(1000, 10, 10, 64, 32), 10 * withSafetyMargin(kMiB));
    // Without geometry the floor is off: the share 1000 becomes 1100, or 110 per frame, then 121
    // with the second margin.
    EXPECT_EQ(estimateSequenceBytesFromSource(1000, 10, 10, 0, 0), 10 * withSafetyMargin(110));

    // Packed bits are rounded up to bytes, 64 * 10 * 32 / 8 = 2560, and each frame gets 1 MiB on
    // top.
    EXPECT_EQ(estimateDngBytesFromGeometry(64, 32, 10, 3),
              withSafetyMargin(3 * ((64 * 10 * 32 + 7) / 8 + kMiB)));
    // A bit depth of 0 counts as 1 bit per pixel, here 256 bytes, so the estimate doesn't collapse
    // to the fixed part.
    EXPECT_EQ(estimateDngBytesFromGeometry(64, 32, 0, 1), withSafetyMargin((64 * 32 + 7) / 8 + kMiB));
    EXPECT_EQ(estimateDngBytesFromGeometry(0, 32, 10, 3), 0u);

    EXPECT_EQ(estimateVideoExportBytes(0, 1920, 1080, 24, 0, 20, 240, ""),
              withSafetyMargin(static_cast<uint64_t>(std::llround(1920.0 * 1080 * 0.036 * 240))));
    // A given bit rate replaces the per-pixel rate, and a frame rate of 0 counts as 24: 24 frames
    // are one second, 40000000 / 8 = 5000000 bytes before the margin.
    EXPECT_EQ(estimateVideoExportBytes(0, 1920, 1080, 0, 40000000, -1, 24, ""),
              withSafetyMargin(static_cast<uint64_t>(std::llround(40000000 * 0.125 / 24 * 24))));
    // Kind 2 takes its rate in bits per pixel from the profile name: 10000 * 2.1 / 8 = 2625 bytes.
    EXPECT_EQ(estimateVideoExportBytes(2, 100, 100, 24, 0, -1, 1, "lt"),
              withSafetyMargin(static_cast<uint64_t>(std::llround(100 * 100 * 2.1 * 0.125))));
    EXPECT_EQ(estimateVideoExportBytes(1, 1920, 0, 24, 0, 20, 240, ""), 0u);
    EXPECT_EQ(estimateVideoExportBytes(1, 1920, 1080, 24, 0, 20, 0, ""), 0u);

    EXPECT_DOUBLE_EQ(codecBytesPerPixel(0, 3840, 2160, -1), 0.05);
    // The last argument scales the rate: 18 gives 1.2 times and 24 gives 0.85 times the rate that
    // 20 leaves unchanged.
    EXPECT_DOUBLE_EQ(codecBytesPerPixel(0, 1280, 720, 18), 0.018 * 1.2);
    EXPECT_DOUBLE_EQ(codecBytesPerPixel(0, 1920, 1080, 24), 0.036 * 0.85);
    EXPECT_DOUBLE_EQ(codecBytesPerPixel(1, 4608, 3072, 20), 0.02);
    EXPECT_DOUBLE_EQ(codecBytesPerPixel(1, 3840, 2160, 20), 0.027);
    // As wide as the case above but with fewer pixels, and the rate differs, so width alone does
    // not pick it. The rates do not fall steadily with size either.
    EXPECT_DOUBLE_EQ(codecBytesPerPixel(1, 3840, 1000, 20), 0.034);
    EXPECT_DOUBLE_EQ(codecBytesPerPixel(1, 1920, 1080, 20), 0.032);
    EXPECT_DOUBLE_EQ(codecBytesPerPixel(1, 1280, 720, 20), 0.015);
    EXPECT_DOUBLE_EQ(codecBytesPerPixel(2, 1920, 1080, 18), 0.0);
    EXPECT_DOUBLE_EQ(proresBitsPerPixel("lt"), 2.1);
    // Matching is case-sensitive: "LT" misses the "lt" entry and gets 3.25.
    EXPECT_DOUBLE_EQ(proresBitsPerPixel("LT"), 3.25);
}

TEST(DiskEstimates, RemainingBytesAndGrowthSampler)
{
    EXPECT_EQ(estimateRemainingBytes(7000, 7, 10, 50, 8, 20), 10u * 50);  // too few observed
    EXPECT_EQ(estimateRemainingBytes(8001, 8, 10, 50, 8, 20), 10u * 1001); // ceil(8001 / 8)
    EXPECT_EQ(estimateRemainingBytes(80, 8, 10, 5, 8, 20), 10u * 20);      // the floor
    EXPECT_EQ(estimateRemainingBytes(80, 8, 0, 5, 8, 20), 0u);
    // Nothing observed and a minimum of 0 must still use the fallback, 3 * 5 = 15, and not divide
    // by zero frames.
    EXPECT_EQ(estimateRemainingBytes(0, 0, 3, 5, 0, 0), 15u);

    const uint64_t threshold = 128 * kMiB;
    const int64_t second = 1000000000;
    GrowthSampler sampler;
    // The first call on a fresh sampler is accepted whatever the growth, and sets the baseline for
    // the calls below.
    EXPECT_TRUE(updateObservedGrowth(sampler, 0, 10 * second, threshold, 5000));
    EXPECT_FALSE(updateObservedGrowth(sampler, 10 * kMiB, 11 * second, threshold, 5000));
    EXPECT_EQ(sampler.lastBytes, 0u); // kept
    EXPECT_TRUE(updateObservedGrowth(sampler, 128 * kMiB, 12 * second, threshold, 5000));
    EXPECT_EQ(sampler.lastBytes, 128 * kMiB);
    EXPECT_FALSE(updateObservedGrowth(sampler, 100, 16 * second, threshold, 5000)); // shrank
    // Only 2 MiB more than the last sample, but 5 s after it, so the time limit accepts it. This
    // also shows that the refused call at 16 s did not move the baseline time.
    EXPECT_TRUE(updateObservedGrowth(sampler, 130 * kMiB, 17 * second, threshold, 5000));
}

TEST(DiskSpace, ProbeLineAndSuccess)
{
    LogCapture::reset();
    std::string error = "stale";
    EXPECT_TRUE(EnsureSpaceAvailable("/exports", 2 * kGiB, "low disk space", "", error,
                                     fakeProbe(100 * kGiB, 10 * kGiB, 2 * kGiB)));
    EXPECT_TRUE(error.empty());
    const auto lines = LogCapture::drain();
    // The caller's "low disk space" text is not logged on success.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Info);
    EXPECT_EQ(lines[0].text,
              "EnsureSpaceAvailable: probe path=/exports reason=unspecified "
              "estimatedNeedBytes=2147483648 (2.00 GB) available=2147483648 (2.00 GB) "
              "free=10737418240 (10.00 GB) capacity=107374182400 (100.00 GB)");

    // A need of 0 succeeds on any volume that can be queried; the real probe works.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_TRUE(EnsureSpaceAvailable(dir.path().toStdString(), 0, "", "", error));
}

TEST(DiskSpace, RefusesWhenTheProbeReportsTooLittle)
{
    LogCapture::reset();
    std::string error;
    // The error and log must quote available, 512 MB, not the larger free value of 1 GB.
    EXPECT_FALSE(EnsureSpaceAvailable("/exports", 2 * kGiB, "low disk space",
                                      "video-preflight-estimate", error,
                                      fakeProbe(100 * kGiB, kGiB, kGiB / 2)));
    EXPECT_EQ(error, "Not enough free space: need 2.00 GB, available 512.00 MB.");
    const auto lines = LogCapture::drain();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text.rfind("EnsureSpaceAvailable: probe path=/exports reason=video-preflight-estimate", 0), 0u);
    EXPECT_EQ(lines[1].text, "low disk space estimatedNeedBytes=2147483648");
    EXPECT_EQ(lines[2].level, LogLevel::Warn);
    EXPECT_EQ(lines[2].text,
              "EnsureSpaceAvailable: insufficient space path=/exports reason=video-preflight-estimate "
              "estimatedNeedBytes=2147483648 availableBytes=536870912");

    // Same check, but this reason selects the wording for an export already running.
    EXPECT_FALSE(EnsureSpaceAvailable("/exports", 2 * kMiB, "", "runtime-observed-growth", error,
                                      fakeProbe(kGiB, kMiB, kMiB)));
    EXPECT_EQ(error, "Export stopped: need about 2.00 MB more, available 1.00 MB.");

    // Exactly enough is enough.
    EXPECT_TRUE(EnsureSpaceAvailable("/exports", kMiB, "", "", error, fakeProbe(kGiB, kMiB, kMiB)));

    try {
        requireSpaceAvailable("/exports", kGiB, "", "startup-minimum-reserve", fakeProbe(kGiB, 0, 0));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not enough free space: need 1.00 GB, available 0.00 MB.");
    }
    EXPECT_NO_THROW(requireSpaceAvailable("/exports", 0, "", "", fakeProbe(0, 0, 0)));
}

TEST(DiskSpace, AFailedQueryIsNotEnoughSpace)
{
    LogCapture::reset();
    std::string error;
    EXPECT_FALSE(EnsureSpaceAvailable("/gone", kMiB, "low disk space", "", error, failingProbe()));
    // Taken from the standard library, so the expected text holds whatever its wording of the
    // error is.
    const std::string reason = std::make_error_code(std::errc::no_such_file_or_directory).message();
    EXPECT_EQ(error, "Failed to query disk space for export path: /gone (" + reason + ")");
    const auto lines = LogCapture::drain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Warn);
    EXPECT_EQ(lines[0].text, "EnsureSpaceAvailable: fs::space failed path=/gone reason=unspecified error=" +
                                 reason + " estimatedNeedBytes=1048576 (1.00 MB)");

    // The real probe on a path that does not exist.
    EXPECT_FALSE(EnsureSpaceAvailable("/nonexistent/korvane/export/folder", 0, "", "", error));
    // Only the start is compared, since the system's reason follows the bracket. A need of 0 does
    // not rescue a failed query.
    EXPECT_EQ(error.rfind("Failed to query disk space for export path: /nonexistent/korvane/export/folder (", 0), 0u);
}

TEST(DiskSpace, ShortfallMessagesByReason)
{
    EXPECT_EQ(spaceShortfallMessage(2 * kGiB, kGiB, "sampler-first-chunk-estimate"),
              "Export may exceed free space: need 2.00 GB, available 1.00 GB.");
    // The same numbers as above, so the changed wording comes from the reason alone.
    EXPECT_EQ(spaceShortfallMessage(2 * kGiB, kGiB, "preflight-dng-estimate"),
              "Not enough free space: need 2.00 GB, available 1.00 GB.");
    // The reserve is the first argument and the available bytes the second, though the text names
    // available first.
    EXPECT_EQ(reserveShortfallMessage(kGiB, 10 * kMiB, "stalled-write-minimum-reserve"),
              "Export stalled and the remaining free disk space dropped below the safety reserve: "
              "available 10.00 MB, required reserve 1.00 GB.");
    EXPECT_EQ(reserveShortfallMessage(kGiB, 10 * kMiB, "startup-minimum-reserve"),
              "Not enough free disk space to start export safely: available 10.00 MB, minimum "
              "reserve required before export is 1.00 GB.");
    EXPECT_EQ(reserveShortfallMessage(kGiB, 10 * kMiB, ""),
              "Not enough free disk space to continue safely: available 10.00 MB, required reserve "
              "1.00 GB.");
}

TEST(DirectorySize, CountsRegularFilesBelowAFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path root = dir.path().toStdString();
    EXPECT_EQ(directoryTotalBytes(root / "missing"), 0u);
    { std::ofstream(root / "a.dng") << std::string(100, 'a'); }
    EXPECT_EQ(directoryTotalBytes(root / "a.dng"), 0u); // a file is no folder
    fs::create_directories(root / "sub" / "deeper");
    { std::ofstream(root / "sub" / "b.dng") << std::string(20, 'b'); }
    { std::ofstream(root / "sub" / "deeper" / "c.dng") << std::string(3, 'c'); }
    // A link to a file counts its target; a link back to a folder is not entered.
    fs::create_symlink(root / "a.dng", root / "sub" / "link.dng");
    // Points back at the root: entering it would count the files again, or never end.
    fs::create_directory_symlink(root, root / "sub" / "loop");
    EXPECT_EQ(directoryTotalBytes(root), 100u + 20 + 3 + 100);
}
