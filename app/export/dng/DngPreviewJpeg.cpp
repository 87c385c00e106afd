/*
 * Compresses packed RGB rows into a JPEG held in memory. libjpeg reports fatal errors through a
 * callback, which jumps back into the encoder, where the failure becomes a C++ exception.
 */
#include "app/export/dng/DngPreviewJpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <jpeglib.h>

namespace korvane::core {

namespace {

// base must stay the first member: onError casts libjpeg's pointer to it back to the whole struct.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr info)
{
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, err->message);
    // libjpeg requires that error_exit does not return to it.
    std::longjmp(err->jump, 1);
}

} // namespace

int previewJpegQuality(int quality)
{
    static const int kTable[13] = {10, 20, 30, 40, 50, 60, 70, 77, 84, 90, 94, 97, 100};
    // Out-of-range input is clamped, so index 0 is never used: 0 and 1 both give 20, 8 gives 84
    // and 15 gives 100.
    return kTable[std::clamp(quality, 1, 12)];
}

std::vector<uint8_t> encodePreviewJpeg(const uint8_t* rgb, uint32_t width, uint32_t height,
                                       uint64_t stride, int quality)
{
    if (!rgb || width == 0 || height == 0 || width > 65500 || height > 65500)
        throw std::runtime_error("DNG preview size is invalid for JPEG");
    // Zeroed so that jpeg_destroy_compress is harmless when jpeg_create_compress itself fails.
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    cinfo.err = jpeg_std_error(&err.base);
    // Set after jpeg_std_error, which fills in the default handler that would end the process.
    err.base.error_exit = onError;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        throw std::runtime_error(std::string("DNG preview JPEG encoding failed: ") + err.message);
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, previewJpegQuality(quality), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The 64-bit product keeps large images from overflowing; stride may exceed width * 3 when
        // rows are padded.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + uint64_t(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

} // namespace korvane::core
