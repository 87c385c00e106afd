// The FFmpeg functions the program calls, each forwarding to the FFmpeg
// library that holds it, which is loaded on the first call (any thread). A
// process that never encodes a video nor asks for the library versions so
// never maps the FFmpeg libraries and their more than a hundred dependencies,
// which made up most of the start-up time of every process before.
//
// Each definition below has the signature of the FFmpeg header's declaration
// (the compiler rejects any that differs). The program does not link the
// FFmpeg libraries: a function FFmpeg has and the program calls for the first
// time gets its line here.

#include <QLibrary>
#include <QString>
#include <QtGlobal>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// One FFmpeg library, loaded once by the version its headers were built for.
QLibrary& libavLibrary(const char* name, int majorVersion)
{
    // The FFmpeg libraries are never unloaded: their functions may be running
    // on other threads until the process ends.
    auto* library = new QLibrary(QString::fromLatin1(name), majorVersion);
    // QLibrary adds the platform's prefix and suffix to the bare name, on Linux "lib" and ".so."
    // with the major version. A failed load ends the process in qFatal, so callers need no error
    // path. Code added here must not call a forwarded function of the library being loaded: that
    // would enter the accessor's static again while it is still being initialised.
    if (!library->load())
        qFatal("cannot load the FFmpeg library %s: %s", name, qPrintable(library->errorString()));
    // The object is allocated on the heap and never deleted, so the reference stays valid even for
    // calls made while static objects are destroyed at exit.
    return *library;
}

// The accessors are handed to the forwarding macro by name and called inside a forwarder's static
// initialiser. Having one for each library means that a library is opened when one of its own
// functions is first needed, or earlier as a dependency of another.
QLibrary& avutilLibrary()
{
    // C++ lets one thread run the initialiser of a local static while others wait, so concurrent
    // first calls still load the library once. The major version comes from the headers the
    // program was compiled with: FFmpeg may change structure layouts and signatures between major
    // versions, and a different one must not be picked up.
    static QLibrary& library = libavLibrary("avutil", LIBAVUTIL_VERSION_MAJOR);
    return library;
}

// Serves the codec and the packet functions, as av_packet_* lives in libavcodec and not in
// libavutil. libavcodec depends on libavutil, so opening it maps that one too; the forwarders for
// libavutil still go through their own accessor.
QLibrary& avcodecLibrary()
{
    // The FFmpeg libraries number their major versions separately, so each accessor has to pass
    // the macro of its own library.
    static QLibrary& library = libavLibrary("avcodec", LIBAVCODEC_VERSION_MAJOR);
    return library;
}

// Serves the muxer and the avio functions. libavformat depends on libavcodec and libavutil, so the
// first call into it brings in the largest share of the dependencies.
QLibrary& avformatLibrary()
{
    static QLibrary& library = libavLibrary("avformat", LIBAVFORMAT_VERSION_MAJOR);
    return library;
}

// Serves pixel format conversion and scaling. It needs libavutil but not the codec or muxer
// library, so using it alone does not load those.
QLibrary& swscaleLibrary()
{
    static QLibrary& library = libavLibrary("swscale", LIBSWSCALE_VERSION_MAJOR);
    return library;
}

// Finds one function by name and gives it the type from FFmpeg's header. Function appears only in
// the return type and cannot be deduced, so the macro spells it out with decltype. Each forwarder
// keeps the result in a static: the first av_packet_alloc call opens libavcodec, looks the name up
// and stores the pointer, and later calls go straight through that pointer.
template <typename Function>
Function libavFunction(QLibrary& library, const char* name)
{
    // The look-up goes through this library's handle. The program defines a function of the same
    // name, the forwarder itself, and finding that one instead would make it call itself without
    // end. The plain name is enough because FFmpeg exports C functions, whose names are not
    // mangled.
    const QFunctionPointer found = library.resolve(name);
    // Ends the process with the library's file name and the function's name, where a null pointer
    // would otherwise be called. As look-up is lazy, a function missing from the installed library
    // shows at its first call and not at start-up.
    if (!found)
        qFatal("the FFmpeg library %s has no function %s", qPrintable(library.fileName()), name);
    // resolve returns a generic function pointer. Calling through the converted one is valid only
    // if the type is the function's real type, which rests on the header and the loaded library
    // having the same major version.
    return reinterpret_cast<Function>(found);
}

} // namespace

// Defines FFmpeg's function `name` (parameters `params`) as a call of the
// library's own, passing `args`.
#define KORVANE_LIBAV_FORWARD(library, ret, name, params, args)                       \
    extern "C" ret name params                                                          \
    {                                                                                   \
        static const auto function = libavFunction<decltype(&::name)>(library(), #name); \
        return function args;                                                           \
    }

// libavutil
KORVANE_LIBAV_FORWARD(avutilLibrary, unsigned, avutil_version, (void), ())
KORVANE_LIBAV_FORWARD(avutilLibrary, const char*, av_version_info, (void), ())
KORVANE_LIBAV_FORWARD(avutilLibrary, AVRational, av_d2q, (double d, int max), (d, max))
KORVANE_LIBAV_FORWARD(avutilLibrary, void*, av_malloc, (size_t size), (size))
KORVANE_LIBAV_FORWARD(avutilLibrary, void, av_freep, (void* ptr), (ptr))
KORVANE_LIBAV_FORWARD(avutilLibrary, int, av_strerror, (int errnum, char* errbuf, size_t errbuf_size),
                      (errnum, errbuf, errbuf_size))
KORVANE_LIBAV_FORWARD(avutilLibrary, void, av_log_set_callback,
                      (void (*callback)(void*, int, const char*, va_list)), (callback))
KORVANE_LIBAV_FORWARD(avutilLibrary, int, av_dict_set,
                      (AVDictionary * *pm, const char* key, const char* value, int flags),
                      (pm, key, value, flags))
KORVANE_LIBAV_FORWARD(avutilLibrary, void, av_dict_free, (AVDictionary * *m), (m))
KORVANE_LIBAV_FORWARD(avutilLibrary, int, av_opt_set, (void* obj, const char* name, const char* val, int search_flags),
                      (obj, name, val, search_flags))
KORVANE_LIBAV_FORWARD(avutilLibrary, int, av_opt_set_int, (void* obj, const char* name, int64_t val, int search_flags),
                      (obj, name, val, search_flags))
KORVANE_LIBAV_FORWARD(avutilLibrary, int, av_opt_get_dict_val,
                      (void* obj, const char* name, int search_flags, AVDictionary** out_val),
                      (obj, name, search_flags, out_val))
KORVANE_LIBAV_FORWARD(avutilLibrary, int, av_opt_set_dict_val,
                      (void* obj, const char* name, const AVDictionary* val, int search_flags),
                      (obj, name, val, search_flags))
KORVANE_LIBAV_FORWARD(avutilLibrary, AVFrame*, av_frame_alloc, (void), ())
KORVANE_LIBAV_FORWARD(avutilLibrary, void, av_frame_free, (AVFrame * *frame), (frame))
KORVANE_LIBAV_FORWARD(avutilLibrary, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
KORVANE_LIBAV_FORWARD(avutilLibrary, int, av_frame_make_writable, (AVFrame * frame), (frame))
KORVANE_LIBAV_FORWARD(avutilLibrary, const char*, av_get_pix_fmt_name, (enum AVPixelFormat pix_fmt), (pix_fmt))

// libavcodec
KORVANE_LIBAV_FORWARD(avcodecLibrary, unsigned, avcodec_version, (void), ())
KORVANE_LIBAV_FORWARD(avcodecLibrary, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name))
KORVANE_LIBAV_FORWARD(avcodecLibrary, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
KORVANE_LIBAV_FORWARD(avcodecLibrary, void, avcodec_free_context, (AVCodecContext * *avctx), (avctx))
KORVANE_LIBAV_FORWARD(avcodecLibrary, int, avcodec_open2,
                      (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
                      (avctx, codec, options))
KORVANE_LIBAV_FORWARD(avcodecLibrary, int, avcodec_parameters_from_context,
                      (AVCodecParameters * par, const AVCodecContext* codec), (par, codec))
KORVANE_LIBAV_FORWARD(avcodecLibrary, int, avcodec_send_frame, (AVCodecContext * avctx, const AVFrame* frame),
                      (avctx, frame))
KORVANE_LIBAV_FORWARD(avcodecLibrary, int, avcodec_receive_packet, (AVCodecContext * avctx, AVPacket* avpkt),
                      (avctx, avpkt))
KORVANE_LIBAV_FORWARD(avcodecLibrary, AVPacket*, av_packet_alloc, (void), ())
KORVANE_LIBAV_FORWARD(avcodecLibrary, AVPacket*, av_packet_clone, (const AVPacket* src), (src))
KORVANE_LIBAV_FORWARD(avcodecLibrary, void, av_packet_free, (AVPacket * *pkt), (pkt))
KORVANE_LIBAV_FORWARD(avcodecLibrary, void, av_packet_unref, (AVPacket * pkt), (pkt))
KORVANE_LIBAV_FORWARD(avcodecLibrary, void, av_packet_rescale_ts, (AVPacket * pkt, AVRational tb_src, AVRational tb_dst),
                      (pkt, tb_src, tb_dst))

// libavformat
KORVANE_LIBAV_FORWARD(avformatLibrary, unsigned, avformat_version, (void), ())
KORVANE_LIBAV_FORWARD(avformatLibrary, int, avformat_alloc_output_context2,
                      (AVFormatContext * *ctx, const AVOutputFormat* oformat, const char* format_name,
                       const char* filename),
                      (ctx, oformat, format_name, filename))
KORVANE_LIBAV_FORWARD(avformatLibrary, void, avformat_free_context, (AVFormatContext * s), (s))
KORVANE_LIBAV_FORWARD(avformatLibrary, AVStream*, avformat_new_stream, (AVFormatContext * s, const AVCodec* c), (s, c))
KORVANE_LIBAV_FORWARD(avformatLibrary, int, avformat_write_header, (AVFormatContext * s, AVDictionary** options),
                      (s, options))
KORVANE_LIBAV_FORWARD(avformatLibrary, int, av_write_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
KORVANE_LIBAV_FORWARD(avformatLibrary, int, av_write_trailer, (AVFormatContext * s), (s))
KORVANE_LIBAV_FORWARD(avformatLibrary, int, avio_open, (AVIOContext * *s, const char* url, int flags), (s, url, flags))
KORVANE_LIBAV_FORWARD(avformatLibrary, int, avio_closep, (AVIOContext * *s), (s))
KORVANE_LIBAV_FORWARD(avformatLibrary, void, avio_flush, (AVIOContext * s), (s))
KORVANE_LIBAV_FORWARD(avformatLibrary, AVIOContext*, avio_alloc_context,
                      (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                       int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
                       int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
                       int64_t (*seek)(void* opaque, int64_t offset, int whence)),
                      (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek))
KORVANE_LIBAV_FORWARD(avformatLibrary, void, avio_context_free, (AVIOContext * *s), (s))

// libswscale
KORVANE_LIBAV_FORWARD(swscaleLibrary, SwsContext*, sws_getCachedContext,
                      (SwsContext * context, int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW,
                       int dstH, enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter,
                       SwsFilter* dstFilter, const double* param),
                      (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
KORVANE_LIBAV_FORWARD(swscaleLibrary, void, sws_freeContext, (SwsContext * swsContext), (swsContext))
KORVANE_LIBAV_FORWARD(swscaleLibrary, const int*, sws_getCoefficients, (int colorspace), (colorspace))
KORVANE_LIBAV_FORWARD(swscaleLibrary, int, sws_setColorspaceDetails,
                      (SwsContext * c, const int inv_table[4], int srcRange, const int table[4], int dstRange,
                       int brightness, int contrast, int saturation),
                      (c, inv_table, srcRange, table, dstRange, brightness, contrast, saturation))
KORVANE_LIBAV_FORWARD(swscaleLibrary, int, sws_scale,
                      (SwsContext * c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
                       int srcSliceH, uint8_t* const dst[], const int dstStride[]),
                      (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride))

#undef KORVANE_LIBAV_FORWARD
