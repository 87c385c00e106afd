// FFmpegEncoder: turning one developed frame into the encoder's reusable
// frame, by direct plane copy when the layout already matches, else through
// the scaler, fitted into the output size with video-black bars.
#include "app/export/video/ffmpeg/FFmpegEncoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "app/export/video/ffmpeg/LetterboxFit.h"
#include "common/Logging.h"

namespace korvane::core {

namespace {

// Where the planes of an RGBFrame layout lie in its byte block.
struct SourcePlanes {
    // Starts as "no format"; sourcePlanes() replaces it in each branch of its switch, the default
    // one included.
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int count = 0;
    // Byte offsets from the start of the block. Entries at or beyond count stay zero and are not
    // read by the copy loops.
    size_t offset[3] = {0, 0, 0};
    // Bytes per row, not samples, so a 10-bit luma row counts two bytes for each pixel.
    int stride[3] = {0, 0, 0};
    int rows[3] = {0, 0, 0};
    // End of the last plane, which is the smallest block that holds the whole frame.
    // convertFrame() compares it with the size it was given.
    size_t bytesNeeded = 0;
};

// Describes planes that follow each other without row padding or gaps, so every offset comes from
// the dimensions alone. NV12 at 5x3 gives 15 luma bytes, then chroma at offset 15 with stride 6
// and 2 rows, 27 bytes in total.
SourcePlanes sourcePlanes(int layout, int bitDepth, int w, int h)
{
    SourcePlanes p;
    // Negative sizes become zero before the conversion to size_t, where they would otherwise wrap
    // to huge values.
    const size_t W = static_cast<size_t>(w > 0 ? w : 0);
    const size_t H = static_cast<size_t>(h > 0 ? h : 0);
    // Halved chroma dimensions round up, so the last column or row of an odd-sized frame still has
    // its chroma sample.
    const size_t cw = (W + 1) / 2;
    const size_t ch = (H + 1) / 2;
    auto plane = [&p](size_t offset, size_t stride, size_t rows) {
        p.offset[p.count] = offset;
        p.stride[p.count] = static_cast<int>(stride);
        p.rows[p.count] = static_cast<int>(rows);
        // Each call overwrites the total. This works because the planes are added in ascending
        // order, so the last one ends furthest into the block.
        p.bytesNeeded = offset + stride * rows;
        ++p.count;
    };
    switch (layout) {
    case RGBFrameNV12:
        p.format = AV_PIX_FMT_NV12;
        plane(0, W, H);
        plane(W * H, 2 * cw, ch);
        break;
    case RGBFrameI420:
        p.format = AV_PIX_FMT_YUV420P;
        plane(0, W, H);
        plane(W * H, cw, ch);
        plane(W * H + cw * ch, cw, ch);
        break;
    case RGBFrameP010:
        p.format = AV_PIX_FMT_P010LE;
        plane(0, 2 * W, H);
        // A chroma row holds cw pairs of two 16-bit samples, hence 4 * cw bytes. At 1920x1080 luma
        // takes 4,147,200 bytes and chroma 3840 * 540 = 2,073,600.
        plane(2 * W * H, 4 * cw, ch);
        break;
    case RGBFrameP210:
        p.format = AV_PIX_FMT_P210LE;
        plane(0, 2 * W, H);
        plane(2 * W * H, 4 * cw, H);
        break;
    case RGBFrameYuv422P10:
        p.format = AV_PIX_FMT_YUV422P10LE;
        plane(0, 2 * W, H);
        plane(2 * W * H, 2 * cw, H);
        plane(2 * W * H + 2 * cw * H, 2 * cw, H);
        break;
    case RGBFrameP410:
        p.format = AV_PIX_FMT_P410LE;
        plane(0, 2 * W, H);
        // Chroma is not subsampled here: one pair of 16-bit samples per pixel, in as many rows as
        // luma.
        plane(2 * W * H, 4 * W, H);
        break;
    // Every layout code not listed above is read as packed four-channel RGB, and only here does
    // bitDepth matter: up to 8 bits means 4 bytes per pixel, more means 8.
    default:
        if (bitDepth <= 8) {
            p.format = AV_PIX_FMT_RGBA;
            plane(0, 4 * W, H);
        } else {
            p.format = AV_PIX_FMT_RGBA64LE;
            plane(0, 8 * W, H);
        }
        break;
    }
    return p;
}

// Formats with chroma halved horizontally. convertFrame() derives their chroma offset from fit.x,
// which falls on a whole chroma sample only when x is even.
bool evenWidthFormat(AVPixelFormat f)
{
    return f == AV_PIX_FMT_NV12 || f == AV_PIX_FMT_P010LE || f == AV_PIX_FMT_P210LE ||
           f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_YUV420P10LE || f == AV_PIX_FMT_YUV422P10LE;
}

// Formats with chroma halved vertically as well. The 4:2:2 formats are absent because they keep a
// chroma row for every luma row.
bool evenHeightFormat(AVPixelFormat f)
{
    return f == AV_PIX_FMT_NV12 || f == AV_PIX_FMT_P010LE || f == AV_PIX_FMT_YUV420P ||
           f == AV_PIX_FMT_YUV420P10LE;
}

// True when the frame's bytes already have the encoder's sample order and need no conversion. RGB
// layouts end in the default and go through the scaler. P010 into planar 10-bit is a separate
// case, handled by splitP010().
bool directCopyMatches(int layout, AVPixelFormat enc)
{
    switch (layout) {
    case RGBFrameNV12: return enc == AV_PIX_FMT_NV12;
    case RGBFrameI420: return enc == AV_PIX_FMT_YUV420P;
    case RGBFrameP010: return enc == AV_PIX_FMT_P010LE;
    case RGBFrameP210: return enc == AV_PIX_FMT_P210LE;
    case RGBFrameYuv422P10: return enc == AV_PIX_FMT_YUV422P10LE;
    case RGBFrameP410: return enc == AV_PIX_FMT_P410LE;
    default: return false;
    }
}

// FFmpeg may pad its rows for alignment, so the two strides can differ even when the pictures have
// the same width.
void copyPlane(uint8_t* dst, int dstLinesize, const uint8_t* src, int srcStride, int rows)
{
    if (dstLinesize == srcStride) {
        std::memcpy(dst, src, static_cast<size_t>(srcStride) * rows);
        return;
    }
    // The shorter stride limits each row, so neither the source row nor the destination row is
    // overrun; what is left over is padding.
    const size_t rowBytes = static_cast<size_t>(std::min(dstLinesize, srcStride));
    for (int r = 0; r < rows; ++r)
        std::memcpy(dst + static_cast<size_t>(r) * dstLinesize,
                    src + static_cast<size_t>(r) * srcStride, rowBytes);
}

// Here count is in bytes; in fill16() it is in 16-bit samples. Both leave the padding after each
// row untouched.
void fill8(uint8_t* plane, int linesize, int count, int rows, uint8_t value)
{
    for (int r = 0; r < rows; ++r)
        std::memset(plane + static_cast<size_t>(r) * linesize, value, static_cast<size_t>(count));
}

// A loop rather than memset, which repeats a single byte and cannot produce a 16-bit value such as
// 64.
void fill16(uint8_t* plane, int linesize, int count, int rows, uint16_t value)
{
    for (int r = 0; r < rows; ++r) {
        auto* row = reinterpret_cast<uint16_t*>(plane + static_cast<size_t>(r) * linesize);
        for (int i = 0; i < count; ++i)
            row[i] = value;
    }
}

} // namespace

// Paints the whole reusable frame limited-range black; the picture is then scaled over the middle
// and the bars remain. Black is luma 16 and chroma 128 in 8 bits, 64 and 512 in 10 bits. The
// halved chroma counts cover their planes when the output size is even. A format accepted here
// also needs its offsets in convertFrame()'s switch.
bool FFmpegEncoder::fillPadding()
{
    const int W = settings_.width;
    const int H = settings_.height;
    uint8_t** d = frame_->data;
    const int* l = frame_->linesize;
    switch (codecCtx_->pix_fmt) {
    case AV_PIX_FMT_YUV420P:
        fill8(d[0], l[0], W, H, 16);
        fill8(d[1], l[1], W / 2, H / 2, 128);
        fill8(d[2], l[2], W / 2, H / 2, 128);
        return true;
    case AV_PIX_FMT_NV12:
        fill8(d[0], l[0], W, H, 16);
        // W / 2 interleaved pairs of one byte each, so the count is twice the number of pairs.
        fill8(d[1], l[1], (W / 2) * 2, H / 2, 128);
        return true;
    case AV_PIX_FMT_YUV420P10LE:
        fill16(d[0], l[0], W, H, 64);
        fill16(d[1], l[1], W / 2, H / 2, 512);
        fill16(d[2], l[2], W / 2, H / 2, 512);
        return true;
    case AV_PIX_FMT_YUV422P10LE:
        fill16(d[0], l[0], W, H, 64);
        fill16(d[1], l[1], W / 2, H, 512);
        fill16(d[2], l[2], W / 2, H, 512);
        return true;
    case AV_PIX_FMT_YUV444P10LE:
        fill16(d[0], l[0], W, H, 64);
        fill16(d[1], l[1], W, H, 512);
        fill16(d[2], l[2], W, H, 512);
        return true;
    case AV_PIX_FMT_P010LE:
        // These formats keep the 10 bits at the top of the 16-bit word, so the values are shifted
        // left by 6: 64 becomes 4096 and 512 becomes 32768.
        fill16(d[0], l[0], W, H, 4096);
        fill16(d[1], l[1], W, H / 2, 32768);
        return true;
    case AV_PIX_FMT_P210LE:
        fill16(d[0], l[0], W, H, 4096);
        fill16(d[1], l[1], W, H, 32768);
        return true;
    case AV_PIX_FMT_P410LE:
        fill16(d[0], l[0], W, H, 4096);
        // A full-width row of pairs, so two samples per pixel.
        fill16(d[1], l[1], 2 * W, H, 32768);
        return true;
    default:
        return false;
    }
}

// Separates interleaved chroma into two planes and copies luma as it is. Sample values are not
// shifted, so the input must already hold its 10 bits at the low end of each word, as the planar
// format expects. The caller has to check the source size and provide a destination of at least
// width by height.
bool FFmpegEncoder::splitP010(const uint8_t* src, int width, int height, AVFrame* dst)
{
    const SourcePlanes p = sourcePlanes(RGBFrameP010, 10, width, height);
    copyPlane(dst->data[0], dst->linesize[0], src, p.stride[0], p.rows[0]);
    const int pairs = (width + 1) / 2;
    for (int r = 0; r < p.rows[1]; ++r) {
        const auto* uv = reinterpret_cast<const uint16_t*>(src + p.offset[1] +
                                                           static_cast<size_t>(r) * p.stride[1]);
        auto* u = reinterpret_cast<uint16_t*>(dst->data[1] + static_cast<size_t>(r) * dst->linesize[1]);
        auto* v = reinterpret_cast<uint16_t*>(dst->data[2] + static_cast<size_t>(r) * dst->linesize[2]);
        for (int i = 0; i < pairs; ++i) {
            u[i] = uv[2 * i];
            v[i] = uv[2 * i + 1];
        }
    }
    return true;
}

// Fills frame_ in one of three ways: plane copy, P010 split, or scaling, the last with a staging
// copy for P010 input. The scaler is set up first, then the source is checked, and only then is
// frame_ touched.
bool FFmpegEncoder::convertFrame(const RGBFrame& frame)
{
    const AVPixelFormat encFmt = codecCtx_->pix_fmt;
    const int W = settings_.width;
    const int H = settings_.height;
    const SourcePlanes src = sourcePlanes(frame.format, frame.bitDepth, frame.width, frame.height);
    // LSB-aligned P010 for a planar 10-bit encoder: split into planes first
    // when it has to be scaled, because the scaler reads P010 MSB-aligned.
    const bool splitBeforeScale = frame.format == RGBFrameP010 && encFmt == AV_PIX_FMT_YUV420P10LE;

    const LetterboxFit fit = computeLetterboxFit(frame.width, frame.height, W, H,
                                                 settings_.displayAspect, evenWidthFormat(encFmt),
                                                 evenHeightFormat(encFmt));
    const bool sameSize = frame.width == fit.width && frame.height == fit.height;
    // Also true for P010 into planar 10-bit at equal size, since the formats differ; direct takes
    // precedence in that case and no scaler is used.
    const bool needScaler = src.format != encFmt || !sameSize || fit.bars;
    const bool direct = frame.width == W && frame.height == H && !fit.bars &&
                        (directCopyMatches(frame.format, encFmt) || splitBeforeScale);

    if (needScaler && !direct) {
        const AVPixelFormat scaleSrc = splitBeforeScale ? AV_PIX_FMT_YUV420P10LE : src.format;
        const int flags = (src.format == AV_PIX_FMT_NV12 || src.format == AV_PIX_FMT_P010LE)
                              ? SWS_FAST_BILINEAR
                              : SWS_BILINEAR;
        // Returns the existing context if all parameters match, otherwise frees it and creates
        // another. The result must therefore always replace scaler_, as the old pointer may no
        // longer be valid.
        scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height, scaleSrc, fit.width,
                                       fit.height, encFmt, flags, nullptr, nullptr, nullptr);
        if (!scaler_) {
            lastError_ = "Could not create pixel conversion context.";
            LogStream(LogLevel::Error) << lastError_;
            return false;
        }
        // RGB input is taken as full range and YUV input as limited range; the output range
        // follows the codec context.
        const bool srcFull = src.format == AV_PIX_FMT_RGBA || src.format == AV_PIX_FMT_RGBA64LE;
        const bool dstFull = codecCtx_->color_range == AVCOL_RANGE_JPEG;
        const int* coeffs = sws_getCoefficients(SWS_CS_ITU709);
        // BT.709 coefficients on both sides. Brightness 0 with contrast and saturation at 1 << 16,
        // which is 1.0 in 16.16 fixed point, leaves the picture unadjusted.
        sws_setColorspaceDetails(scaler_, coeffs, srcFull ? 1 : 0, coeffs, dstFull ? 1 : 0, 0,
                                 1 << 16, 1 << 16);
        const char* srcName = av_get_pix_fmt_name(scaleSrc);
        const char* dstName = av_get_pix_fmt_name(encFmt);
        LogStream(LogLevel::Info) << "SwsContext configured: " << (srcName ? srcName : "?") << " -> "
                                  << (dstName ? dstName : "?") << " src_range=" << (srcFull ? 1 : 0)
                                  << " dst_range=" << (dstFull ? 1 : 0);
    }

    // External memory takes precedence over the frame's own buffer when both are present.
    const uint8_t* base = frame.externalData;
    size_t available = static_cast<size_t>(frame.externalSize);
    if (!base && frame.data) {
        base = frame.data->data();
        available = frame.data->size();
    }
    if (!base) {
        LogStream(LogLevel::Error) << "FFmpegEncoder: No source data provided for frame!";
        return false;
    }
    // A block shorter than its layout would be read past its end.
    if ((frame.externalData == nullptr || frame.externalSize != 0) && available < src.bytesNeeded) {
        lastError_ = "Frame data is smaller than its layout needs: " + std::to_string(available) +
                     " of " + std::to_string(src.bytesNeeded) + " bytes.";
        LogStream(LogLevel::Error) << "FFmpegEncoder: " << lastError_;
        return false;
    }

    // The encoder may still hold a reference to the buffers of an earlier frame. This call gives
    // frame_ its own buffers if they are shared, so it has to come before any write and before the
    // plane pointers are taken below.
    if (av_frame_make_writable(frame_) < 0) {
        lastError_ = "Could not make encoder frame writable.";
        LogStream(LogLevel::Error) << lastError_;
        return false;
    }

    if (direct) {
        if (splitBeforeScale)
            return splitP010(base, frame.width, frame.height, frame_);
        for (int i = 0; i < src.count; ++i)
            copyPlane(frame_->data[i], frame_->linesize[i], base + src.offset[i], src.stride[i],
                      src.rows[i]);
        return true;
    }

    const uint8_t* srcData[4] = {nullptr, nullptr, nullptr, nullptr};
    int srcStride[4] = {0, 0, 0, 0};
    if (splitBeforeScale) {
        // The staging frame is kept between calls and only reallocated when the input size
        // changes.
        if (!staging_ || staging_->width != frame.width || staging_->height != frame.height) {
            av_frame_free(&staging_);
            staging_ = av_frame_alloc();
            if (!staging_) {
                lastError_ = "Could not allocate frame.";
                LogStream(LogLevel::Error) << lastError_;
                return false;
            }
            staging_->format = AV_PIX_FMT_YUV420P10LE;
            staging_->width = frame.width;
            staging_->height = frame.height;
            if (av_frame_get_buffer(staging_, 0) < 0) {
                // Freeing also nulls staging_. Otherwise the next frame of this size would match
                // the check above and use a frame without buffers.
                av_frame_free(&staging_);
                lastError_ = "Could not allocate frame data.";
                LogStream(LogLevel::Error) << lastError_;
                return false;
            }
        }
        splitP010(base, frame.width, frame.height, staging_);
        for (int i = 0; i < 3; ++i) {
            srcData[i] = staging_->data[i];
            srcStride[i] = staging_->linesize[i];
        }
    } else {
        for (int i = 0; i < src.count; ++i) {
            srcData[i] = base + src.offset[i];
            srcStride[i] = src.stride[i];
        }
    }

    uint8_t* dst[4] = {frame_->data[0], frame_->data[1], frame_->data[2], nullptr};
    const int* L = frame_->linesize;
    if (fit.bars) {
        // Repeated for every frame with bars, before the destination pointers are moved to the
        // picture's corner.
        if (!fillPadding()) {
            lastError_ = "Unsupported destination pixel format for letterbox/pillarbox padding.";
            LogStream(LogLevel::Error) << lastError_;
            return false;
        }
        const size_t x = static_cast<size_t>(fit.x);
        const size_t y = static_cast<size_t>(fit.y);
        // Moves each plane pointer to the picture's top-left corner, in bytes. For a 1440x1080
        // picture centred in 1920x1080, x is 240: 10-bit planar luma moves 480 bytes, and its
        // chroma moves 120 samples of 2 bytes, which is x again.
        switch (encFmt) {
        case AV_PIX_FMT_YUV420P:
            dst[0] += y * L[0] + x;
            dst[1] += (y / 2) * L[1] + x / 2;
            dst[2] += (y / 2) * L[2] + x / 2;
            break;
        case AV_PIX_FMT_NV12:
            dst[0] += y * L[0] + x;
            // x / 2 pairs of two bytes each come to x bytes.
            dst[1] += (y / 2) * L[1] + x;
            break;
        case AV_PIX_FMT_YUV420P10LE:
            dst[0] += y * L[0] + 2 * x;
            dst[1] += (y / 2) * L[1] + x;
            dst[2] += (y / 2) * L[2] + x;
            break;
        case AV_PIX_FMT_YUV422P10LE:
            dst[0] += y * L[0] + 2 * x;
            dst[1] += y * L[1] + x;
            dst[2] += y * L[2] + x;
            break;
        case AV_PIX_FMT_YUV444P10LE:
            dst[0] += y * L[0] + 2 * x;
            dst[1] += y * L[1] + 2 * x;
            dst[2] += y * L[2] + 2 * x;
            break;
        case AV_PIX_FMT_P010LE:
            dst[0] += y * L[0] + 2 * x;
            dst[1] += (y / 2) * L[1] + 2 * x;
            break;
        case AV_PIX_FMT_P210LE:
            dst[0] += y * L[0] + 2 * x;
            dst[1] += y * L[1] + 2 * x;
            break;
        case AV_PIX_FMT_P410LE:
            dst[0] += y * L[0] + 2 * x;
            // One pair of 16-bit samples per pixel, so 4 bytes for each step in x.
            dst[1] += y * L[1] + 4 * x;
            break;
        // Not reached with other formats, because fillPadding() has already refused them.
        default:
            break;
        }
    }
    // The whole input is passed as one slice, so the returned row count must equal the fitted
    // height; anything else means the picture is incomplete or the call failed.
    const int rows = sws_scale(scaler_, srcData, srcStride, 0, frame.height, dst, L);
    if (rows != fit.height) {
        lastError_ = "Pixel conversion failed: expected " + std::to_string(fit.height) +
                     " output rows, got " + std::to_string(rows) + ".";
        LogStream(LogLevel::Error) << lastError_;
        return false;
    }
    return true;
}

} // namespace korvane::core
