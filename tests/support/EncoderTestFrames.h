#pragma once
// Synthetic developed frames in the packed layouts the encoder takes, and a
// small reader of what ffprobe and ffmpeg make of an encoded file.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "core/isp/RGBFrame.h"
#include "support/ChildProcess.h"

namespace korvane::test {

// Fills a frame of the layout code with a horizontal 10-bit luma ramp from
// 64 to 940 (or 16 to 235 for 8-bit layouts) and neutral chroma; 10-bit
// samples LSB-aligned unless msb is set.
inline core::RGBFrame makeRampFrame(int layout, int w, int h, bool msb = false, int lumaOffset = 0)
{
    core::RGBFrame f;
    f.width = w;
    f.height = h;
    f.format = layout;
    const bool eightBit = layout == core::RGBFrameNV12 || layout == core::RGBFrameI420;
    f.bitDepth = eightBit ? 8 : 10;
    const size_t W = w, H = h;
    auto lumaAt = [&](size_t x) {
        const int lo = eightBit ? 16 : 64, hi = eightBit ? 235 : 940;
        int v = lo + static_cast<int>((hi - lo) * x / (W > 1 ? W - 1 : 1)) + lumaOffset;
        return std::min(std::max(v, lo), hi);
    };
    const uint16_t shift = msb ? 6 : 0;
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    auto put16 = [&](size_t at, uint16_t v) {
        v = static_cast<uint16_t>(v << shift);
        std::memcpy(bytes->data() + at, &v, 2);
    };
    switch (layout) {
    case core::RGBFrameNV12:
    case core::RGBFrameI420:
        bytes->assign(W * H * 3 / 2, 128);
        for (size_t y = 0; y < H; ++y)
            for (size_t x = 0; x < W; ++x)
                (*bytes)[y * W + x] = static_cast<uint8_t>(lumaAt(x));
        break;
    case core::RGBFrameP010:
    case core::RGBFrameP210:
    case core::RGBFrameYuv422P10:
    case core::RGBFrameP410: {
        const size_t chromaWords = layout == core::RGBFrameP010 ? W * H / 2
                                   : layout == core::RGBFrameP410 ? 2 * W * H
                                                                  : W * H;
        bytes->assign(2 * W * H + 2 * chromaWords, 0);
        for (size_t y = 0; y < H; ++y)
            for (size_t x = 0; x < W; ++x)
                put16(2 * (y * W + x), static_cast<uint16_t>(lumaAt(x)));
        for (size_t i = 0; i < chromaWords; ++i)
            put16(2 * W * H + 2 * i, 512);
        break;
    }
    default:
        break;
    }
    f.data = bytes;
    return f;
}

// A flat 8-bit I420 frame.
inline core::RGBFrame makeFlatI420(int w, int h, uint8_t luma)
{
    core::RGBFrame f;
    f.width = w;
    f.height = h;
    f.format = core::RGBFrameI420;
    f.bitDepth = 8;
    auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w) * h * 3 / 2, 128);
    std::memset(bytes->data(), luma, static_cast<size_t>(w) * h);
    f.data = bytes;
    return f;
}

inline std::string tempVideoPath(const std::string& name)
{
    // One folder per process: two test runs at once must not share files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("korvane_encoder_tests_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// ffprobe's view of the first video stream and the container tags.
inline nlohmann::json probeFile(const std::string& path)
{
    ChildCommand cmd;
    cmd.program = "ffprobe";
    cmd.args = QStringList{"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_streams",
                           "-show_format", "-of", "json", QString::fromStdString(path)};
    const ChildResult r = runChild(cmd);
    if (r.exitCode != 0)
        return nlohmann::json::object();
    return nlohmann::json::parse(r.out.toStdString(), nullptr, false);
}

// Decodes the first frame into raw planar samples of pixFmt.
inline std::vector<uint8_t> decodeFirstFrame(const std::string& path, const char* pixFmt)
{
    const std::string raw = path + ".raw";
    ChildCommand cmd;
    cmd.program = "ffmpeg";
    cmd.args = QStringList{"-v", "error", "-y", "-i", QString::fromStdString(path), "-frames:v", "1",
                           "-f", "rawvideo", "-pix_fmt", pixFmt, QString::fromStdString(raw)};
    const ChildResult r = runChild(cmd);
    if (r.exitCode != 0)
        return {};
    const QByteArray bytes = readFileBytes(QString::fromStdString(raw));
    std::filesystem::remove(raw);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline uint16_t word(const std::vector<uint8_t>& b, size_t index)
{
    uint16_t v = 0;
    std::memcpy(&v, b.data() + 2 * index, 2);
    return v;
}

} // namespace korvane::test
