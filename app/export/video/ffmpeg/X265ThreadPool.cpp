/*
 * Reads the encoder's private x265-params dictionary, sets one entry and stores it back. The steps
 * are chained through ret: once one fails the rest are skipped, and the first error is what gets
 * logged.
 */
#include "app/export/video/ffmpeg/X265ThreadPool.h"

#include "common/Logging.h"

#include <algorithm>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

namespace korvane::core {

bool limitX265ThreadPool(AVCodecContext* ctx, unsigned cpus)
{
    AVDictionary* params = nullptr;
    // A copy of what is set (nothing yet, or another part's parameters).
    int ret = av_opt_get_dict_val(ctx->priv_data, "x265-params", 0, &params);
    // A count of 0 is raised to 1.
    const std::string pools = std::to_string(std::max(1u, cpus));
    // Without flags this replaces a pools entry that is already there.
    if (ret >= 0)
        ret = av_dict_set(&params, "pools", pools.c_str(), 0);
    if (ret >= 0)
        ret = av_opt_set_dict_val(ctx->priv_data, "x265-params", params, 0);
    // The option keeps its own copy, so the local dictionary is freed on success and failure
    // alike.
    av_dict_free(&params);
    if (ret < 0) {
        LogStream(LogLevel::Warn) << "FFmpegEncoder: x265 thread pool not limited (" << ret << ")";
        return false;
    }
    LogStream(LogLevel::Info) << "FFmpegEncoder: libx265 pools=" << pools;
    return true;
}

} // namespace korvane::core
