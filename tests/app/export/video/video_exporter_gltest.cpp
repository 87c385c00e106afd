// Video exports of a small test clip through the real GPU pipeline and
// encoders, read back with ffprobe and ffmpeg: codec, profile, pixel format,
// frame count, rate and colour tags per format; speed sampling, reverse
// order, frame rate and key-frame spacing, the H.264 width rule, the
// developed picture against the GL ISP's own, and the raw correction seen
// frame by frame.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "app/export/video/VideoExporter.h"
#include "core/correction/RawPostProcessor.h"
#include "core/decode/DecoderFactory.h"
#include "core/decode/RawFrame.h"
#include "core/isp/ISPParams.h"
#include "core/isp/RawISPProcessorGL.h"
#include "support/EncoderTestFrames.h"
#include "support/GLTestContext.h"
#include "support/LogCheck.h"
#include "support/RecordingEncoderQueue.h"
#include "support/ShaderSources.h"
#include "support/VideoExportFixtures.h"

using korvane::app::VideoExporter;
using korvane::app::VideoExportResult;
using namespace korvane::test;

namespace {

// Size of the test clip's frames, which the exports keep unless an item sets its own output size.
// Both are even, so 4:2:0 chroma divides exactly.
constexpr int kW = 64;
constexpr int kH = 32;

// Gives every test its own temporary directory with a fresh 48-frame clip, numbered 0 to 47.
// QTemporaryDir deletes it with the fixture, so outputs must be read back before the test ends. A
// failed ASSERT in SetUp keeps the test body from running.
class VideoExportGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerQtPlatformGL();
        ASSERT_TRUE(dir.isValid());
        clip = dir.path().toStdString() + "/A001_C002.krvc";
        ASSERT_TRUE(writeRampClip(clip, 48));
    }

    // A new exporter is made for each call, so no state of one export can reach the next.
    VideoExportResult exportItem(const ExportItem& item, const std::string& out)
    {
        VideoExporter exporter;
        return exporter.run(videoContext(item, out), 0, {}, {}, 0, 0, std::chrono::steady_clock::now());
    }

    std::string outPath(const std::string& name) const { return dir.path().toStdString() + "/" + name; }

    QTemporaryDir dir;
    std::string clip;
};

nlohmann::json firstStream(const std::string& path)
{
    const nlohmann::json info = probeFile(path);
    if (!info.contains("streams") || info["streams"].empty())
        return nlohmann::json::object();
    // The stream is returned by value because info ends with this function. When the probe finds
    // no stream, the empty object above makes each value() lookup fall back to its default, so the
    // caller's comparison fails instead of throwing.
    return info["streams"][0];
}

// Key-frame flags of every frame, in order.
std::vector<int> keyFrames(const std::string& path)
{
    ChildCommand cmd;
    cmd.program = "ffprobe";
    // This prints one line per video frame, starting with 1 for a key frame and 0 for others, so
    // the position in the result is the frame number in the output.
    cmd.args = QStringList{"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=key_frame",
                           "-of", "csv=p=0", QString::fromStdString(path)};
    const ChildResult r = runChild(cmd);
    std::vector<int> flags;
    for (const QString& line : splitLines(r.out)) {
        const QString field = line.section(',', 0, 0).trimmed(); // side data may follow
        // toInt() turns an empty field into 0, so a blank line would count as one more frame
        // without a key.
        if (!field.isEmpty())
            flags.push_back(field.toInt());
    }
    return flags;
}

// Every frame's luma plane as 8-bit samples (limited range, as encoded).
std::vector<std::vector<uint8_t>> decodeLuma(const std::string& path, int w, int h)
{
    const std::string raw = path + ".yuv";
    ChildCommand cmd;
    cmd.program = "ffmpeg";
    // Asking for yuv420p gives 8-bit samples whatever the source depth. The raw file is put beside
    // the video and removed once read. The callers assert the number of frames, which catches a
    // decode that came out short.
    cmd.args = QStringList{"-v", "error", "-y", "-i", QString::fromStdString(path), "-f", "rawvideo",
                           "-pix_fmt", "yuv420p", QString::fromStdString(raw)};
    runChild(cmd);
    const QByteArray bytes = readFileBytes(QString::fromStdString(raw));
    std::filesystem::remove(raw);
    std::vector<std::vector<uint8_t>> frames;
    const size_t luma = size_t(w) * h;
    // Chroma sizes round up for odd dimensions. At 64x32 a frame takes 2048 + 2 * 32 * 16 = 3072
    // bytes, of which the first 2048 are kept. The loop stops before a partial frame at the end.
    const size_t frame = luma + 2 * (size_t(w + 1) / 2) * (size_t(h + 1) / 2);
    for (size_t at = 0; at + frame <= size_t(bytes.size()); at += frame)
        frames.emplace_back(bytes.begin() + at, bytes.begin() + at + luma);
    return frames;
}

double meanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // The huge value fails a "less than" bound without dividing by zero or reading past the
    // shorter plane. It would satisfy a "greater than" bound, so such checks need planes of equal
    // size.
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

double mean(const std::vector<uint8_t>& a)
{
    double sum = 0;
    for (uint8_t v : a)
        sum += v;
    return a.empty() ? 0 : sum / double(a.size());
}

// Records the source frames it is given; refuses the frame at failAt.
class RecordingCorrector : public korvane::core::RawPostProcessor {
public:
    // failAt counts calls from 0 and is not a source frame number. The default SIZE_MAX is never
    // reached, so nothing is refused.
    explicit RecordingCorrector(size_t failAt = SIZE_MAX) : failAt_(failAt) {}
    bool process(korvane::core::RawFrame& frame) override
    {
        seen.push_back(frame.frameIndex);
        // The index is recorded before the decision, so the refused frame is part of seen as well:
        // failAt 2 leaves three entries.
        return seen.size() - 1 != failAt_;
    }
    std::vector<int64_t> seen;

private:
    size_t failAt_;
};

// One export format and what ffprobe should say about it. The ProRes rows leave profileWord empty,
// so formatId alone has to select HQ or 4444.
struct FormatCase {
    const char* name;
    int formatId;
    const char* extension;
    const char* profileWord;
    const char* codecName;
    const char* probedProfile;
    const char* pixFmt;
    const char* tag; // empty: not checked
};

} // namespace

TEST_F(VideoExportGL, FormatsReadBackWithCodecProfileFramesRateAndTags)
{
    const FormatCase cases[] = {
        // x264's fastest preset uses no High-profile tool and signals the
        // lowest profile that fits.
        {"h264", 1, ".mp4", "high", "h264", "Constrained Baseline", "yuv420p", ""},
        {"hevc", 12, ".mov", "main10", "hevc", "Main 10", "yuv420p10le", "hvc1"},
        {"prores_hq", 3, ".mov", "", "prores", "HQ", "yuv422p10le", ""},
        {"prores_4444", 9, ".mov", "", "prores", "4444", "yuv444p12le", ""},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both ends of the range count, so 0 to 47 is the whole clip of 48 frames.
        ExportItem item = videoItem(clip, c.formatId, 0, 47);
        item.profile = c.profileWord;
        const std::string out = outPath(std::string(c.name) + c.extension);
        const VideoExportResult r = exportItem(item, out);
        ASSERT_FALSE(r.failed) << r.errorText;
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ(r.framesDelivered, 48u);
        EXPECT_EQ(r.plannedFrames, 48u);
        EXPECT_EQ(r.outputPath, out);
        // The reported size must be that of the finished file, so it has to be taken after the
        // muxer has written its index.
        EXPECT_EQ(r.outputBytes, std::filesystem::file_size(out));

        const nlohmann::json st = firstStream(out);
        EXPECT_EQ(st.value("codec_name", ""), c.codecName);
        EXPECT_EQ(st.value("profile", ""), c.probedProfile);
        EXPECT_EQ(st.value("pix_fmt", ""), c.pixFmt);
        EXPECT_EQ(st.value("nb_read_frames", ""), "48");
        EXPECT_EQ(st.value("r_frame_rate", ""), "25/1");
        EXPECT_EQ(st.value("width", 0), 64);
        EXPECT_EQ(st.value("height", 0), 32);
        EXPECT_EQ(st.value("color_primaries", ""), "bt709");
        EXPECT_EQ(st.value("color_transfer", ""), "bt709");
        EXPECT_EQ(st.value("color_space", ""), "bt709");
        EXPECT_EQ(st.value("color_range", ""), "tv");
        // Looks at the first character: an empty tag ends at once and skips the check.
        if (*c.tag) {
            EXPECT_EQ(st.value("codec_tag_string", ""), c.tag);
        }
    }
}

TEST_F(VideoExportGL, SpeedSamplesAndReverseRunsBackwards)
{
    // Speed 2.5 over 10 frames gives 4 frames.
    ExportItem fast = videoItem(clip, 1, 0, 9);
    fast.uiParams.playbackSpeedFactor = 2.5f;
    const std::string fastOut = outPath("fast.mp4");
    const VideoExportResult rf = exportItem(fast, fastOut);
    ASSERT_FALSE(rf.failed) << rf.errorText;
    // The plan, the delivered count and the frames found in the file are checked separately, so a
    // frame dropped between any two of these stages shows up.
    EXPECT_EQ(rf.plannedFrames, 4u);
    EXPECT_EQ(rf.framesDelivered, 4u);
    EXPECT_EQ(firstStream(fastOut).value("nb_read_frames", ""), "4");

    // Reverse: the first output frame is the last source frame of the range.
    const ExportItem forward = videoItem(clip, 1, 10, 19);
    ExportItem backward = forward;
    backward.uiParams.playbackOrder = 1;
    const std::string fwdOut = outPath("forward.mp4");
    const std::string revOut = outPath("reverse.mp4");
    ASSERT_FALSE(exportItem(forward, fwdOut).failed);
    const VideoExportResult rr = exportItem(backward, revOut);
    ASSERT_FALSE(rr.failed) << rr.errorText;
    const auto fwd = decodeLuma(fwdOut, kW, kH);
    const auto rev = decodeLuma(revOut, kW, kH);
    ASSERT_EQ(fwd.size(), 10u);
    ASSERT_EQ(rev.size(), 10u);
    // This guards the test itself: if the clip did not brighten over the range, the comparison
    // below would pass for frames in any order.
    EXPECT_GT(mean(fwd[9]) - mean(fwd[0]), 10.0) << "frames must differ to show order";
    // Output frame 0 is matched with forward frame 9, and frame 9 with forward frame 0. The two
    // files are encoded separately, so a small difference is allowed.
    for (size_t k = 0; k < 10; ++k)
        EXPECT_LT(meanAbsDiff(rev[k], fwd[9 - k]), 2.0) << "reverse frame " << k;
    // An export that ignored playbackOrder would start with the same picture as the forward one
    // and fail here.
    EXPECT_GT(meanAbsDiff(rev[0], fwd[0]), 5.0);
}

// The next frame is prepared while one is developed: the correction still
// sees the frames in output order, and nothing past a frame that failed.
TEST_F(VideoExportGL, RawCorrectionSeesTheFramesInOrderAndNothingPastAFailure)
{
    ExportItem backward = videoItem(clip, 1, 10, 19);
    backward.uiParams.playbackOrder = 1;
    // The pointer is shared with the export context, so the test can still read seen after the
    // run.
    auto ordered = std::make_shared<RecordingCorrector>();
    korvane::app::VideoExportContext ctx = videoContext(backward, outPath("reverse.mp4"));
    ctx.rawPostProcessor = ordered;
    VideoExporter exporter;
    const VideoExportResult r = exporter.run(ctx, 0, {}, {}, 0, 0, std::chrono::steady_clock::now());
    ASSERT_FALSE(r.failed) << r.errorText;
    EXPECT_EQ(ordered->seen, (std::vector<int64_t>{19, 18, 17, 16, 15, 14, 13, 12, 11, 10}));

    auto failing = std::make_shared<RecordingCorrector>(2);
    // This replaces the whole context, including the corrector of the first run, so the failing
    // one must be set after it.
    ctx = videoContext(videoItem(clip, 1, 0, 9), outPath("failing.mp4"));
    ctx.rawPostProcessor = failing;
    VideoExporter second;
    const VideoExportResult f = second.run(ctx, 0, {}, {}, 0, 0, std::chrono::steady_clock::now());
    EXPECT_TRUE(f.failed);
    EXPECT_EQ(f.errorText, "RAW correction failed: frame size or Bayer pattern does not match calibration");
    // Source frame 2 is the third call and is refused. Frame 3 must not reach the corrector, even
    // though work on the next frame starts early.
    EXPECT_EQ(failing->seen, (std::vector<int64_t>{0, 1, 2}));
    // A failed export must leave nothing under the output name that could be taken for a finished
    // video.
    EXPECT_FALSE(std::filesystem::exists(outPath("failing.mp4")));
}

TEST_F(VideoExportGL, FrameRateKeyFramesAndH264Width)
{
    ExportItem item = videoItem(clip, 1, 0, 47);
    item.uiParams.fps = 29.97f;
    // The width 1282 is even but not a multiple of 4, and H.264 output is expected to go up to
    // 1284 = 4 * 321. The height of 720 stays as it is.
    item.outputWidth = 1282;
    item.outputHeight = 720;
    const std::string out = outPath("ntsc.mp4");
    const VideoExportResult r = exportItem(item, out);
    ASSERT_FALSE(r.failed) << r.errorText;
    const nlohmann::json st = firstStream(out);
    EXPECT_EQ(st.value("r_frame_rate", ""), "30000/1001");
    EXPECT_EQ(st.value("width", 0), 1284);
    EXPECT_EQ(st.value("height", 0), 720);
    const std::vector<int> keys = keyFrames(out);
    ASSERT_EQ(keys.size(), 48u);
    std::vector<size_t> at;
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i])
            at.push_back(i);
    // Key frames come about once a second: 29.97 fps rounds to a spacing of 30. The next one would
    // be frame 60, past the last frame, 47.
    EXPECT_EQ(at, (std::vector<size_t>{0, 30}));
}

// The video shows what the GL ISP develops from the same frame, within the
// codec's error.
TEST_F(VideoExportGL, PictureMatchesTheIspWithinCodecError)
{
    // Source frames 5 to 12 give 8 output frames, so video[0] is frame 5, the one the decoder
    // seeks to below. The exposure, contrast and white balance set here must match the ISPParams
    // of the reference.
    ExportItem item = videoItem(clip, 1, 5, 12);
    item.uiParams.exposureCompensation = 0.5f;
    item.uiParams.contrast = 10.0f;
    item.uiParams.whiteBalance = 5200;
    item.quality = 0;
    const std::string out = outPath("match.mp4");
    const VideoExportResult r = exportItem(item, out);
    ASSERT_FALSE(r.failed) << r.errorText;
    const auto video = decodeLuma(out, kW, kH);
    ASSERT_EQ(video.size(), 8u);

    GLTestContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    auto decoder = korvane::core::createDecoder(clip);
    ASSERT_TRUE(decoder && decoder->open(clip));
    ASSERT_TRUE(decoder->seek(5));
    korvane::core::RawFrame frame;
    ASSERT_TRUE(decoder->decodeNextFrame(frame));
    // The ISP is given a plain pointer to this queue, so the queue is declared outside the block
    // and outlives it. The GL context, declared earlier, is also still there when the ISP is
    // destroyed.
    RecordingEncoderQueue queue;
    {
        korvane::core::RawISPProcessorGL isp;
        provideShaders(isp, false);
        isp.setPboMode(korvane::core::RawISPProcessorGL::PboOrphan);
        isp.setYuvLayout(1); // I420, as libx264 takes it
        isp.setYuvConversion(8, false);
        isp.setYuvReadback(true);
        isp.setOutputGeometry(kW, kH, kW, kH, double(kW) / kH, 0);
        ASSERT_TRUE(isp.initialize(kW, kH));
        korvane::core::ISPParams p;
        p.exposure = 0.5f;
        p.contrast = 10.0f;
        p.kelvin = 5200;
        isp.setParams(p);
        isp.setEncoderWorker(&queue);
        isp.process(frame);
        korvane::core::RGBFrame label;
        ASSERT_TRUE(isp.readPixels(label));
        // The reference picture is taken from the queue and not from label, so the pending
        // readback is flushed before the queue is counted.
        isp.flush();
    }
    ASSERT_EQ(queue.frames.size(), 1u);
    // I420 starts with the luma plane, so the first 64 * 32 = 2048 bytes are what decodeLuma keeps
    // of a video frame. The chroma after it is left out.
    const std::vector<uint8_t> luma(queue.frames[0].data->begin(), queue.frames[0].data->begin() + kW * kH);
    EXPECT_LT(meanAbsDiff(video[0], luma), 1.5);
    // video[7] is source frame 12. Its distance from the reference shows that the bound of 1.5
    // above can tell one frame from another.
    EXPECT_GT(meanAbsDiff(video[7], luma), 3.0) << "a later frame differs from the reference";
}
