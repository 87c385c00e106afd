// A DNG sequence export of a real KRVC test clip through the decoder reader:
// frames 100 to 102 come out bit for bit with the clip header's levels.
#include <gtest/gtest.h>

#include "app/export/dng/DecoderExportSource.h"
#include "app/export/dng/DngExporter.h"
#include "core/decode/KrvcDecoderBase.h"
#include "core/decode/KrvcRebuiltDecoder.h"
#include "support/EnvScope.h"
#include "support/KrvcClipWriter.h"

#include <libraw/libraw.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

namespace {

// A KRVC decoder over the current clip reader, as the decoder factory makes.
class ClipDecoder : public korvane::core::KrvcDecoderBase {
public:
    bool open(const std::string& path) override
    {
        reader_ = std::make_unique<korvane::core::KrvcRebuiltDecoder>();
        path_ = path;
        return reader_->open(path);
    }
    void close() override { reader_.reset(); }
    bool decodeNextFrame(korvane::core::RawFrame& out) override
    {
        if (!reader_ || reader_->decodeFrame() != korvane::core::KrvcRebuiltDecoder::kDecoded)
            return false;
        out.samples = reader_->currentBuffer();
        out.width = static_cast<int>(reader_->width());
        out.height = static_cast<int>(reader_->height());
        out.stride = out.width;
        out.whiteLevel = reader_->header().nWhiteLevel;
        out.cfaPattern = korvane::core::CfaGRBG;
        return true;
    }
    bool seek(int64_t frameIndex) override { return reader_ && reader_->seek(uint64_t(frameIndex), 0); }
    int width() const override { return reader_ ? int(reader_->width()) : 0; }
    int height() const override { return reader_ ? int(reader_->height()) : 0; }
    int bitDepth() const override { return 10; }
    int64_t frameCount() const override { return reader_ ? int64_t(reader_->frameCount()) : 0; }
    double fps() const override { return 24.0; }
    bool reservedFlag() const override { return false; }
    CINEMADNG_HEADER cinemaDngHeader() const override { return reader_ ? reader_->header() : CINEMADNG_HEADER(); }
    const std::string& filePath() const override { return path_; }
    const char* backendName() const override { return "rebuilt"; }
    int lastError() const override { return 0; }
    void clearError() override {}

private:
    std::unique_ptr<korvane::core::KrvcRebuiltDecoder> reader_;
    std::string path_;
};

} // namespace

TEST(DngClipExport, ThreeFramesFromFrame100OfATestClip)
{
    korvane::test::EnvScope env({{"KORVANE_DNG_RURO_PREVIEW", "0"}});
    QTemporaryDir dir;
    const std::string clip = dir.path().toStdString() + "/C007.krvc";
    korvane::test::KrvcClipWriter writer(64, 32);
    writer.header().nBlackLevel = 48;
    writer.header().nWhiteLevel = 1023;
    writer.header().nCfaPhase = 0;
    std::strcpy(writer.header().szMake, "KORVANE");
    std::strcpy(writer.header().szModel, "TORIX");
    std::vector<korvane::test::KrvcFrame> frames;
    for (uint32_t i = 0; i < 4; ++i)
        frames.push_back(writer.randomFrame(40 + i));
    ASSERT_TRUE(writer.writeClip(clip, frames, 0, 26)); // 104 frames

    const std::string out = dir.path().toStdString() + "/out";
    std::filesystem::create_directory(out);
    DngExporterServices services;
    services.createSource = decoderExportSourceFactory(
        [](const std::string&) { return std::make_shared<ClipDecoder>(); });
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
    EXPECT_EQ(labels.back(), "3/3");

    for (int n = 100; n <= 102; ++n) {
        char name[64];
        std::snprintf(name, sizeof(name), "/C007_%08d.DNG", n);
        const std::string path = out + name;
        LibRaw raw;
        ASSERT_EQ(raw.open_file(path.c_str()), LIBRAW_SUCCESS) << path;
        ASSERT_EQ(raw.unpack(), LIBRAW_SUCCESS);
        const auto& expected = frames[size_t(n) % 4].expected;
        const int pitch = raw.imgdata.sizes.raw_pitch / 2;
        ASSERT_EQ(raw.imgdata.sizes.raw_width, 64);
        ASSERT_EQ(raw.imgdata.sizes.raw_height, 32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(raw.imgdata.rawdata.raw_image[y * pitch + x], expected[size_t(y) * 64 + x])
                    << "frame " << n << " x=" << x << " y=" << y;
        EXPECT_EQ(raw.imgdata.color.maximum, 1023u);
        EXPECT_EQ(raw.imgdata.color.black + raw.imgdata.color.cblack[6], 48u);
        EXPECT_EQ(raw.COLOR(0, 0), 1); // G R / B G
        EXPECT_EQ(raw.COLOR(0, 1), 0);
        EXPECT_EQ(raw.COLOR(1, 0), 2);
        EXPECT_STREQ(raw.imgdata.idata.make, "KORVANE");
    }
    std::ifstream manifest(out + "/manifest.txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(manifest, l);)
        lines.push_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{"KORVANE Ruro - DNG sequence export manifest", "source: C007.krvc",
                                               "frames: 3", "expected: 3", "range: 100-102", "format: CinemaDNG"}));
}
