// The embedded preview developed by the GL ISP on the renderer's own
// offscreen context, while the GUI thread runs its event loop.
#include <gtest/gtest.h>

#include "app/export/dng/DngExporter.h"
#include "app/export/dng/DngPreviewRenderer.h"
#include "support/EnvScope.h"
#include "support/FakeDngExportSource.h"
#include "support/GLTestContext.h"
#include "support/TiffFileReader.h"

#include <libraw/libraw.h>
#include <jpeglib.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

// Runs body on a worker thread while this (GUI) thread serves queued calls.
template <typename Body>
void runOffGuiThread(Body body)
{
    // Atomic because the worker sets it while this thread polls it. It is set only after body
    // returns, so leaving the loop means its results are complete.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        body();
        done = true;
    });
    // Joining straight away would block the event loop, and a worker waiting for a call queued to
    // this thread would then never finish. The 10 ms cap bounds each pass, so the flag is soon
    // checked again.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
}

// Decodes the JPEG stream at the given offset into one mean per row over all three channels, top
// row first, so a flipped picture shows as values in the wrong order. Offset and length must lie
// inside bytes.
std::vector<int> jpegRowMeans(const std::vector<uint8_t>& bytes, uint32_t offset, uint32_t length, uint32_t& width,
                              uint32_t& height)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The error handler must be in place before jpeg_create_decompress, which can already report
    // errors through it.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data() + offset, length);
    jpeg_read_header(&cinfo, TRUE);
    // Set after the header is read, which fills in defaults, and before decompression starts. RGB
    // output makes three bytes per pixel, which the row buffer relies on.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    width = cinfo.output_width;
    height = cinfo.output_height;
    std::vector<uint8_t> row(width * 3);
    std::vector<int> means;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&cinfo, &p, 1);
        long sum = 0;
        for (uint8_t v : row)
            sum += v;
        means.push_back(static_cast<int>(sum / long(row.size())));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return means;
}

} // namespace

TEST(DngPreviewGL, ExportEmbedsAnUprightPreviewOfTheFrame)
{
    korvane::test::registerQtPlatformGL();
    korvane::test::SwitchScope env({{"KORVANE_DNG_RURO_PREVIEW", "1"}});
    QTemporaryDir dir;
    auto source = std::make_shared<korvane::test::FakeDngExportSource>();
    source->width = 128;
    source->height = 64;
    source->stride = 128;
    source->frames = 2;
    // Bright only in the top eight rows.
    source->sample = [](int64_t, int, int y) { return static_cast<uint16_t>(y < 8 ? 4000 : 80); };
    DngExporterServices services;
    services.isSupportedSource = [](const std::string&) { return true; };
    services.createSource = [&](const std::string&) { return source; };
    // Reports 2^40 bytes for capacity, free and available space, so the outcome does not depend on
    // the disk of the test machine.
    services.spaceProbe = [](const std::filesystem::path&, std::error_code& ec) {
        ec.clear();
        return std::filesystem::space_info{uint64_t(1) << 40, uint64_t(1) << 40, uint64_t(1) << 40};
    };
    DngExportContext context;
    context.item.filePath = "/clips/B002.krvc";
    context.item.fileName = "B002.krvc";
    context.outputDir = dir.path().toStdString();
    context.frameCount = 2;
    DngExportResult result;
    // Capturing by reference works because the helper joins the worker before it returns, so
    // result is also ready to read without a lock.
    runOffGuiThread([&] {
        result = DngExporter(services).run(context, 0, {}, {}, 0, 0, std::chrono::steady_clock::now());
    });
    ASSERT_FALSE(result.failed) << result.error;
    ASSERT_EQ(result.framesWritten, 2u);

    const std::string path = dir.path().toStdString() + "/B002_00000001.DNG";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readFileBytes(path, bytes));
    TiffFileDirectory ifd0;
    std::string error;
    ASSERT_TRUE(readTiffDirectory(bytes, 0, ifd0, error)) << error;
    // Tag 254 is NewSubfileType; the value 1 marks a reduced-resolution image, so the first
    // directory describes the preview and not the raw data.
    ASSERT_EQ(ifd0.at(254).uintAt(0), 1u);
    EXPECT_FALSE(ifd0.has(50829)); // with a preview the crop patch is not made
    uint32_t w = 0, h = 0;
    // Tags 273 and 279 are StripOffsets and StripByteCounts; the first strip is decoded as a whole
    // JPEG stream.
    const auto means = jpegRowMeans(bytes, ifd0.at(273).uintAt(0), ifd0.at(279).uintAt(0), w, h);
    EXPECT_EQ(w, 128u);
    EXPECT_EQ(h, 64u);
    ASSERT_EQ(means.size(), 64u);
    // Row 2 lies in the bright band, row 40 in the dark part. Upside down, the band would fill
    // rows 56 to 63, leaving both rows dark and the margin of 60 unmet.
    EXPECT_GT(means[2], means[40] + 60) << "top " << means[2] << " bottom " << means[40];

    LibRaw raw;
    ASSERT_EQ(raw.open_file(path.c_str()), LIBRAW_SUCCESS);
    ASSERT_EQ(raw.unpack(), LIBRAW_SUCCESS);
    ASSERT_EQ(raw.imgdata.sizes.raw_width, 128);
    // LibRaw gives raw_pitch in bytes, while raw_image is indexed in 16-bit samples.
    const int pitch = raw.imgdata.sizes.raw_pitch / 2;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x)
            ASSERT_EQ(raw.imgdata.rawdata.raw_image[y * pitch + x], y < 8 ? 4000 : 80);
}

TEST(DngPreviewGL, RendererDownscalesAndReleasesTwice)
{
    korvane::test::registerQtPlatformGL();
    korvane::core::RawFrame frame;
    frame.width = 1100;
    frame.height = 550;
    frame.stride = 1100;
    frame.bitDepth = 12;
    frame.whiteLevel = 4095.0f;
    frame.cfaPattern = korvane::core::CfaRGGB;
    frame.samples = std::make_shared<std::vector<uint16_t>>(size_t(1100) * 550, 2000);
    bool initOk = false, renderOk = false;
    DngPreviewBuffer buffer;
    std::string initError, renderError;
    runOffGuiThread([&] {
        DngPreviewRenderer renderer;
        initOk = renderer.initPreviewGL(dngPreviewSettings(frame), frame.width, frame.height, initError);
        // Rendering needs a successful init, but the release calls below run either way, and the
        // second one checks that releasing again is harmless.
        if (initOk)
            renderOk = renderer.renderPreview(frame, buffer, renderError);
        renderer.releasePreviewGL();
        renderer.releasePreviewGL();
    });
    // Checked here and not in the lambda, where a failing ASSERT would leave only the lambda.
    ASSERT_TRUE(initOk) << initError;
    ASSERT_TRUE(renderOk) << renderError;
    // The longer side is brought to 1024 and the 2:1 shape is kept: 550 * 1024 / 1100 = 512.
    EXPECT_EQ(buffer.width, 1024u);
    EXPECT_EQ(buffer.height, 512u);
    ASSERT_TRUE(buffer.pixels);
    EXPECT_EQ(buffer.pixels->size(), size_t(1024) * 512 * 3);
}
