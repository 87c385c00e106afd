// A DNG sequence export of a real KRVC test clip through the decoder reader:
// frames 100 to 102 come out bit for bit with the clip header's levels, and
// every frame carries its own time code and the clip's rate, also after the
// clip was trimmed.
#include <gtest/gtest.h>

#include "app/export/dng/DecoderExportSource.h"
#include "app/export/dng/DngExporter.h"
#include "app/export/krvc/KrvcExporter.h"
#include "core/decode/KrvcDecoderBase.h"
#include "core/decode/KrvcRebuiltDecoder.h"
#include "support/ChildProcess.h"
#include "support/EnvScope.h"
#include "support/KrvcClipWriter.h"
#include "support/TiffFileReader.h"

#include <libraw/libraw.h>

#include <QTemporaryDir>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// A KRVC decoder over the current clip reader, as the decoder factory makes.
class ClipDecoder : public korvane::core::KrvcDecoderBase {
public:
    // Makes a fresh reader on each open, so a second open starts with no position or buffer left
    // from the first. The path is stored before the reader tries it, so filePath() gives it after
    // a failed open too.
    bool open(const std::string& path) override
    {
        reader_ = std::make_unique<korvane::core::KrvcRebuiltDecoder>();
        path_ = path;
        return reader_->open(path);
    }
    void close() override { reader_.reset(); }
    // Returns false without touching `out` when no reader is open or when the reader reports
    // anything but kDecoded; the end of the clip and a broken frame look the same to the caller.
    bool decodeNextFrame(korvane::core::RawFrame& out) override
    {
        if (!reader_ || reader_->decodeFrame() != korvane::core::KrvcRebuiltDecoder::kDecoded)
            return false;
        out.samples = reader_->currentBuffer();
        out.width = static_cast<int>(reader_->width());
        out.height = static_cast<int>(reader_->height());
        // The rows go out without padding: the stride equals the width, 64 for the clips written
        // here.
        out.stride = out.width;
        // The white level comes from the clip's header, so the 1023 a test writes there travels
        // with the frame. No black level is set here; the header's one is handed on by
        // cinemaDngHeader().
        out.whiteLevel = reader_->header().nWhiteLevel;
        // Fixed rather than read from the clip. It agrees with nCfaPhase 0, which the first test
        // writes, and with the G R / B G order that test reads back.
        out.cfaPattern = korvane::core::CfaGRBG;
        return true;
    }
    bool seek(int64_t frameIndex) override { return reader_ && reader_->seek(uint64_t(frameIndex), 0); }
    int width() const override { return reader_ ? int(reader_->width()) : 0; }
    int height() const override { return reader_ ? int(reader_->height()) : 0; }
    // Fixed at 10 bits, which fits the white level of 1023 (2^10 - 1) in the first test.
    int bitDepth() const override { return 10; }
    int64_t frameCount() const override { return reader_ ? int64_t(reader_->frameCount()) : 0; }
    // Fixed at 24 whatever the clip says. The timing tests expect 25/1 or 30000/1001 for some
    // clips, so an exporter that took the rate from here instead of from the header would fail
    // them.
    double fps() const override { return 24.0; }
    bool reservedFlag() const override { return false; }
    // Without an open reader this gives a default header, so the call is valid before open() and
    // after close().
    CINEMADNG_HEADER cinemaDngHeader() const override { return reader_ ? reader_->header() : CINEMADNG_HEADER(); }
    const std::string& filePath() const override { return path_; }
    const char* backendName() const override { return "rebuilt"; }
    // Stays 0 even after a failed decode; a caller learns of a failure from the return values of
    // open(), seek() and decodeNextFrame().
    int lastError() const override { return 0; }
    void clearError() override {}

private:
    std::unique_ptr<korvane::core::KrvcRebuiltDecoder> reader_;
    std::string path_;
};

} // namespace

TEST(DngClipExport, ThreeFramesFromFrame100OfATestClip)
{
    // With the embedded preview on, the export needs a GL surface and stops when it cannot get
    // one, so the preview is switched off before the exporter runs.
    korvane::test::SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "0"}});
    QTemporaryDir dir;
    const std::string clip = dir.path().toStdString() + "/C007.krvc";
    korvane::test::KrvcClipWriter writer(64, 32);
    writer.header().nBlackLevel = 48;
    writer.header().nWhiteLevel = 1023;
    // Phase 0 stands for the G R / B G layout that the COLOR checks below expect.
    writer.header().nCfaPhase = 0;
    std::strcpy(writer.header().szMake, "KORVANE");
    std::strcpy(writer.header().szModel, "TORIX");
    std::vector<korvane::test::KrvcFrame> frames;
    for (uint32_t i = 0; i < 4; ++i)
        frames.push_back(writer.randomFrame(40 + i));
    // The four frames are repeated 26 times, so clip frame n holds the samples of frames[n % 4].
    // The exported range ends at frame 102, inside the 104.
    ASSERT_TRUE(writer.writeClip(clip, frames, 0, 26)); // 104 frames

    const std::string out = dir.path().toStdString() + "/out";
    std::filesystem::create_directory(out);
    DngExporterServices services;
    services.createSource = decoderExportSourceFactory(
        [](const std::string&) { return std::make_shared<ClipDecoder>(); });
    // The range is given as a start and a count: 100 and 3 cover frames 100, 101 and 102.
    DngExportContext context;
    context.item.filePath = clip;
    context.item.fileName = "C007.krvc";
    context.outputDir = out;
    context.startFrame = 100;
    context.frameCount = 3;
    std::vector<std::string> labels;
    const DngExportResult r = DngExporter(services).run(
        context, 0, [&](int, const std::string& l, int, int) { labels.push_back(l); }, {}, 0, 0,
        std::chrono::steady_clock::now());
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_EQ(r.framesWritten, 3u);
    // The last label counts finished frames against the requested three, not against the 104 of
    // the clip.
    EXPECT_EQ(labels.back(), "3/3");

    for (int n = 100; n <= 102; ++n) {
        char name[64];
        // The file number is the frame's number in the clip, padded to eight digits, not its place
        // in the export: the first file is C007_00000100.DNG.
        std::snprintf(name, sizeof(name), "/C007_%08d.DNG", n);
        const std::string path = out + name;
        LibRaw raw;
        ASSERT_EQ(raw.open_file(path.c_str()), LIBRAW_SUCCESS) << path;
        // LibRaw fills raw_image in unpack(); open_file() alone reads just the metadata, so the
        // samples may not be touched before this.
        ASSERT_EQ(raw.unpack(), LIBRAW_SUCCESS);
        // Frame 100 maps to frames[0], 101 to frames[1] and 102 to frames[2], so an export that
        // started one frame off would be compared with the wrong samples.
        const auto& expected = frames[size_t(n) % 4].expected;
        // LibRaw gives the pitch in bytes. Halved, it counts 16-bit samples, and the rows are
        // stepped by it because they may be longer than the 64 visible samples.
        const int pitch = raw.imgdata.sizes.raw_pitch / 2;
        ASSERT_EQ(raw.imgdata.sizes.raw_width, 64);
        ASSERT_EQ(raw.imgdata.sizes.raw_height, 32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(raw.imgdata.rawdata.raw_image[y * pitch + x], expected[size_t(y) * 64 + x])
                    << "frame " << n << " x=" << x << " y=" << y;
        EXPECT_EQ(raw.imgdata.color.maximum, 1023u);
        // LibRaw may hold the black level in the common value or in the first cell of the
        // repeating pattern that starts at cblack[6]. The sum is 48 in either case.
        EXPECT_EQ(raw.imgdata.color.black + raw.imgdata.color.cblack[6], 48u);
        // LibRaw numbers the colours 0 for red, 1 for green and 2 for blue. Three cells settle the
        // layout, so the second green, which LibRaw may number differently, is left out.
        EXPECT_EQ(raw.COLOR(0, 0), 1); // G R / B G
        EXPECT_EQ(raw.COLOR(0, 1), 0);
        EXPECT_EQ(raw.COLOR(1, 0), 2);
        EXPECT_STREQ(raw.imgdata.idata.make, "KORVANE");
    }
    std::ifstream manifest(out + "/manifest.txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(manifest, l);)
        lines.push_back(l);
    // The whole list is compared, so an extra or missing line fails as well. The range names its
    // last frame inclusively: 100 + 3 - 1 = 102.
    EXPECT_EQ(lines, (std::vector<std::string>{"KORVANE Ruro - DNG sequence export manifest", "source: C007.krvc",
                                               "frames: 3", "expected: 3", "range: 100-102", "format: CinemaDNG"}));
}

namespace {

// The DNG frames of `frameCount` frames from `startFrame` of the clip at
// `clip`, into a folder `name`; their paths in frame order.
std::vector<std::string> exportDngRange(const QTemporaryDir& dir, const std::string& clip, const std::string& name,
                                        uint64_t startFrame, uint64_t frameCount)
{
    // `name` serves both as the folder and as the stem of the files, so two exports of the same
    // clip into one temporary folder do not meet.
    const std::string out = dir.path().toStdString() + "/" + name;
    std::filesystem::create_directory(out);
    DngExporterServices services;
    services.createSource = decoderExportSourceFactory(
        [](const std::string&) { return std::make_shared<ClipDecoder>(); });
    DngExportContext context;
    context.item.filePath = clip;
    // The exported files take their stem from this name, not from the clip's path: S001.krvc
    // exported as S001_own gives S001_own_00000002.DNG for frame 2.
    context.item.fileName = name + ".krvc";
    context.outputDir = out;
    context.startFrame = startFrame;
    context.frameCount = frameCount;
    const DngExportResult r = DngExporter(services).run(context, 0, {}, {}, 0, 0, std::chrono::steady_clock::now());
    // A failed export and one that is short of frames both give an empty list. Callers must check
    // the size before they index into it.
    if (r.failed || r.framesWritten != frameCount)
        return {};
    std::vector<std::string> paths;
    for (uint64_t n = startFrame; n < startFrame + frameCount; ++n) {
        char file[64];
        // The cast is needed because uint64_t may be unsigned long, which does not match %llu.
        std::snprintf(file, sizeof(file), "/%s_%08llu.DNG", name.c_str(), static_cast<unsigned long long>(n));
        paths.push_back(out + file);
    }
    return paths;
}

// A 64x32 clip of 16 frames with this rate and time code, at `name`.krvc.
std::string writeTimedClip(const QTemporaryDir& dir, const std::string& name, uint16_t nFps, float fFps,
                           const uint8_t (&timeCode)[8])
{
    // Gives the clip's path, or an empty string when it could not be written. One frame is
    // repeated 16 times, which is enough here because the timing tests compare tags and not
    // samples.
    const std::string clip = dir.path().toStdString() + "/" + name + ".krvc";
    korvane::test::KrvcClipWriter writer(64, 32);
    // The header holds the rate twice, as a whole number and as a float. For 23.976 the tests
    // write 24 and 23.976f, and expect the exact fraction 24000/1001 back.
    writer.header().nFps = nFps;
    writer.header().fFps = fFps;
    std::memcpy(writer.header().timeCode, timeCode, 8);
    const std::vector<korvane::test::KrvcFrame> frames = {writer.randomFrame(3)};
    return writer.writeClip(clip, frames, 0, 16) ? clip : std::string();
}

// The DNG frames of `frameCount` frames from `startFrame` of a 64x32 clip
// with this rate and time code; their paths in frame order.
std::vector<std::string> exportClipRange(const QTemporaryDir& dir, const std::string& name, uint16_t nFps,
                                         float fFps, const uint8_t (&timeCode)[8], uint64_t startFrame,
                                         uint64_t frameCount)
{
    // A clip that could not be written becomes an empty list, the same sign of failure that
    // exportDngRange() gives.
    const std::string clip = writeTimedClip(dir, name, nFps, fFps, timeCode);
    return clip.empty() ? std::vector<std::string>() : exportDngRange(dir, clip, name, startFrame, frameCount);
}

// TimeCodes as exiftool shows it (HH:MM:SS.FF, flags left out) and FrameRate, from IFD0.
std::pair<std::string, std::string> timingTags(const std::string& path)
{
    // Tags that are absent or of an unexpected shape read as "none", and a file that cannot be
    // parsed gives "unreadable" with the reason. A comparison in a test then fails with a readable
    // text instead of reading past a value.
    std::vector<uint8_t> bytes;
    TiffFileDirectory ifd0;
    std::string error;
    if (!readFileBytes(path, bytes) || !readTiffDirectory(bytes, 0, ifd0, error))
        return {"unreadable", error};
    std::string code = "none";
    if (ifd0.has(51043) && ifd0.at(51043).value.size() == 8) {
        const std::vector<uint8_t>& v = ifd0.at(51043).value;
        char text[16];
        // The bytes are binary coded decimal, frames first and hours last, so printing them in hex
        // from the back gives the decimal digits. The masks drop the flag bits: 0x68 & 0x3f is
        // 0x28, printed as 28.
        std::snprintf(text, sizeof(text), "%02x:%02x:%02x.%02x", v[3] & 0x3f, v[2] & 0x7f, v[1] & 0x7f, v[0] & 0x3f);
        code = text;
    }
    std::string rate = "none";
    // Type 10 is the signed rational, two 32-bit integers with the numerator first. They are
    // copied out with memcpy because the byte vector promises no alignment for an int32_t.
    if (ifd0.has(51044) && ifd0.at(51044).type == 10 && ifd0.at(51044).count == 1) {
        int32_t num, den;
        std::memcpy(&num, ifd0.at(51044).value.data(), 4);
        std::memcpy(&den, ifd0.at(51044).value.data() + 4, 4);
        rate = std::to_string(num) + "/" + std::to_string(den);
    }
    return {code, rate};
}

// The same two tags as exiftool prints them; empty without exiftool.
std::pair<std::string, std::string> exiftoolTimingTags(const std::string& path)
{
    // Two empty strings mean that exiftool is not there. Callers test the first one and skip the
    // comparison.
    if (!std::filesystem::exists("/usr/bin/exiftool") && !std::filesystem::exists("/usr/local/bin/exiftool"))
        return {};
    korvane::test::ChildCommand c;
    c.program = "exiftool";
    // -S prints plain "Tag: value" lines, which the prefixes below rely on, and -validate adds the
    // line that must read OK.
    c.args = QStringList{"-S", "-TimeCodes", "-FrameRate", "-validate", QString::fromStdString(path)};
    // A tag that exiftool does not print stays "none", so a clip without a time code can be
    // compared too and is not confused with a missing exiftool.
    std::pair<std::string, std::string> tags{"none", "none"};
    for (const QString& line : korvane::test::splitLines(korvane::test::runChild(c).out)) {
        // Both "TimeCodes: " and "FrameRate: " are 11 characters long, hence mid(11) in both
        // branches.
        if (line.startsWith("TimeCodes: "))
            tags.first = line.mid(11).toStdString();
        else if (line.startsWith("FrameRate: "))
            tags.second = line.mid(11).toStdString();
        else if (line.startsWith("Validate: "))
            EXPECT_EQ(line.toStdString(), "Validate: OK") << path;
    }
    return tags;
}

} // namespace

TEST(DngClipExport, EachFrameCarriesItsOwnTimeCodeAndTheClipRate)
{
    korvane::test::SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "0"}});
    QTemporaryDir dir;
    // The bytes run frames, seconds, minutes, hours, so this is 01:00:00:00.
    const uint8_t oneHour[8] = {0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0};
    // 0x68 is 28 in decimal digits plus the drop-frame flag 0x40. Counting on from 10:00:59;28
    // gives ;29 and then 10:01:00;02, because drop-frame counting leaves out frames 00 and 01 at
    // the start of a minute that is not a multiple of ten.
    const uint8_t dropFrame[8] = {0x68, 0x59, 0x00, 0x10, 0, 0, 0, 0}; // 10:00:59;28
    // The first four bytes, which hold the time, are all zero. The fifth is not, and the case
    // still expects no TimeCodes tag.
    const uint8_t none[8] = {0, 0, 0, 0, 0x12, 0, 0, 0};
    // The cases cover a start at frame 0, a start inside the clip (frame 2 must read .02, not
    // .00), a drop-frame minute change, and a clip without a time code that still gets its rate.
    const struct {
        const char* name;
        uint16_t nFps;
        float fFps;
        const uint8_t (&timeCode)[8];
        uint64_t start, count;
        std::vector<std::string> codes;
        // The rate is listed twice because the tag holds a fraction while exiftool prints it as a
        // decimal: 24000/1001 shows as 23.976.
        std::string rate, exiftoolRate;
    } cases[] = {
        {"C001", 24, 23.976f, oneHour, 0, 6,
         {"01:00:00.00", "01:00:00.01", "01:00:00.02", "01:00:00.03", "01:00:00.04", "01:00:00.05"},
         "24000/1001", "23.976"},
        {"C002", 24, 23.976f, oneHour, 2, 3, {"01:00:00.02", "01:00:00.03", "01:00:00.04"}, "24000/1001", "23.976"},
        {"C003", 30, 29.97f, dropFrame, 0, 4, {"10:00:59.28", "10:00:59.29", "10:01:00.02", "10:01:00.03"},
         "30000/1001", "29.97"},
        {"C004", 25, 25.0f, none, 1, 2, {"none", "none"}, "25/1", "25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> paths = exportClipRange(dir, c.name, c.nFps, c.fFps, c.timeCode, c.start, c.count);
        // Stops the test when the export failed or was short; the loop below pairs the paths with
        // c.codes by index.
        ASSERT_EQ(paths.size(), c.count);
        for (size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            EXPECT_EQ(timingTags(paths[i]), std::make_pair(c.codes[i], c.rate));
            const auto shown = exiftoolTimingTags(paths[i]);
            if (!shown.first.empty())
                EXPECT_EQ(shown, std::make_pair(c.codes[i], c.exiftoolRate));
        }
    }
}

// Frames 2..9 trimmed into a KRVC clip and exported to DNG carry the time
// codes of the source's own frames 2..9, read back as exiftool reads them.
TEST(DngClipExport, ATrimmedClipsFramesKeepTheSourcesTimeCodes)
{
    korvane::test::SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "0"}});
    QTemporaryDir dir;
    // Frame 0 reads 18:07:31:09, so frame 2, the first one exported, must read 18:07:31.11.
    const uint8_t camera[8] = {0x09, 0x31, 0x07, 0x18, 0, 0, 0, 0};    // 18:07:31:09
    // Frame 2 reads 10:00:59;29 and the next one 10:01:00;02. The minute changes inside the
    // trimmed range, so the trimmed clip must keep the drop-frame flag along with its new start
    // code.
    const uint8_t dropFrame[8] = {0x67, 0x59, 0x00, 0x10, 0, 0, 0, 0}; // 10:00:59;27
    const struct {
        const char* name;
        uint16_t nFps;
        float fFps;
        const uint8_t (&timeCode)[8];
        const char* first;
    } cases[] = {
        {"S001", 24, 24.0f, camera, "18:07:31.11"},
        {"S002", 30, 29.97f, dropFrame, "10:00:59.29"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = writeTimedClip(dir, c.name, c.nFps, c.fFps, c.timeCode);
        ASSERT_FALSE(source.empty());
        // The reference: the same source frames exported straight to DNG, without a trim between.
        const std::vector<std::string> own = exportDngRange(dir, source, std::string(c.name) + "_own", 2, 8);
        ASSERT_EQ(own.size(), 8u);

        korvane::app::KrvcExportContext trim;
        trim.item.filePath = source;
        trim.outputDir = dir.path().toStdString();
        trim.outputPath = dir.path().toStdString() + "/" + c.name + "_trim.krvc";
        trim.startFrame = 2;
        trim.frameCount = 8;
        const korvane::app::KrvcExportResult r =
            korvane::app::KrvcExporter().run(trim, 0, {}, {}, 0, 0, std::chrono::steady_clock::now());
        ASSERT_FALSE(r.failed) << r.errorText;
        // The trimmed clip begins with source frame 2, so it is read from 0. Its files are
        // numbered from 00000000 and the reference files from 00000002, which is why the two lists
        // are paired by position and not by name.
        const std::vector<std::string> trimmed =
            exportDngRange(dir, trim.outputPath, std::string(c.name) + "_trimmed", 0, 8);
        ASSERT_EQ(trimmed.size(), 8u);

        // Ties the reference to a known code. Without it the two exports could agree on a wrong
        // code, or on "none", and the loop below would pass.
        EXPECT_EQ(timingTags(own.front()).first, c.first);
        for (size_t i = 0; i < 8; ++i) {
            SCOPED_TRACE(trimmed[i]);
            EXPECT_EQ(timingTags(trimmed[i]), timingTags(own[i]));
            const auto shown = exiftoolTimingTags(trimmed[i]);
            if (!shown.first.empty())
                EXPECT_EQ(shown, exiftoolTimingTags(own[i]));
        }
    }
}
