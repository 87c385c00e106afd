// Writes a short synthetic KRVC clip through the test clip writer: colour
// bands over a grey ramp, with a white bar that moves from frame to frame.
//
//   krvc_sample_clip [--] PATH [FRAMES [WIDTH HEIGHT]]
//   krvc_sample_clip --help
//
// FRAMES defaults to 6, the size to the camera's 4608 x 3072. The width must
// be a multiple of 8 and the height a multiple of 8. An argument that starts
// with "-" is an option: --help (-h) prints the usage, any other is refused;
// after "--" every argument is taken as it stands.

#include "support/KrvcClipWriter.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rgb {
    double r, g, b;
};

// Linear scene colour at (x, y) of frame f, each channel 0..1.
Rgb sceneAt(uint32_t x, uint32_t y, uint32_t f, uint32_t frames, uint32_t w, uint32_t h)
{
    const double u = double(x) / double(w);
    const double v = double(y) / double(h);
    const double barCentre = (double(f) + 0.5) / double(std::max<uint32_t>(frames, 1));
    if (std::abs(u - barCentre) < 0.02)
        return {0.9, 0.9, 0.9};
    if (v < 0.6) {
        // Six colour bands, darker towards the top.
        static const Rgb bands[] = {{0.8, 0.15, 0.1}, {0.8, 0.6, 0.1}, {0.2, 0.7, 0.15},
                                    {0.1, 0.6, 0.7},  {0.15, 0.2, 0.8}, {0.7, 0.15, 0.7}};
        const Rgb c = bands[std::min<int>(int(u * 6.0), 5)];
        const double k = 0.35 + 0.65 * v / 0.6;
        return {c.r * k, c.g * k, c.b * k};
    }
    const double grey = 0.02 + 0.8 * u;
    return {grey, grey, grey};
}

constexpr int kUsageError = 64;

void printUsage(std::FILE* to, const char* program)
{
    std::fprintf(to,
                 "usage: %s [--] PATH [FRAMES [WIDTH HEIGHT]]\n"
                 "Writes a synthetic KRVC clip of FRAMES frames (default 6) of WIDTH x HEIGHT\n"
                 "(default 4608 x 3072; multiples of 8 up to 16384) to PATH.\n"
                 "  -h, --help  print this text and exit\n",
                 program);
}

// A whole decimal number; false for anything else ("6x", "", " 6").
bool parseWhole(const char* text, long& out)
{
    if (!*text || !(*text >= '0' && *text <= '9'))
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0';
}

} // namespace

int main(int argc, char** argv)
{
    const char* program = argv[0];
    std::vector<const char*> operands;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
            printUsage(stdout, program);
            return 0;
        } else if (options && arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "%s: unknown option %s\n", program, arg);
            printUsage(stderr, program);
            return kUsageError;
        } else {
            operands.push_back(arg);
        }
    }
    if (operands.empty() || operands.size() == 3 || operands.size() > 4) {
        printUsage(stderr, program);
        return kUsageError;
    }
    const std::string path = operands[0];
    long frames = 6, width = 4608, height = 3072;
    const bool numbers = (operands.size() < 2 || parseWhole(operands[1], frames))
                         && (operands.size() < 4 || (parseWhole(operands[2], width) && parseWhole(operands[3], height)));
    if (!numbers || frames < 1 || frames > 10000 || width < 8 || height < 8 || width > 16384 || height > 16384
        || width % 8 != 0 || height % 8 != 0) {
        std::fprintf(stderr, "%s: frames 1..10000, width and height multiples of 8 up to 16384\n", program);
        return kUsageError;
    }

    const uint32_t w = uint32_t(width);
    const uint32_t h = uint32_t(height);
    korvane::test::KrvcClipWriter writer(w, h);
    const CINEMADNG_HEADER& header = writer.header();
    const double black = header.nBlackLevel;
    const double range = double(header.nWhiteLevel) - black;
    // The camera's white gives these raw ratios of red and blue to green.
    const double gainR = header.fNeutralR;
    const double gainB = header.fNeutralB;

    std::vector<korvane::test::KrvcFrame> clip;
    std::vector<uint16_t> image(size_t(w) * h);
    for (uint32_t f = 0; f < uint32_t(frames); ++f) {
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const Rgb c = sceneAt(x, y, f, uint32_t(frames), w, h);
                // Phase 0 is GRBG: red on even rows and odd columns, blue on
                // odd rows and even columns.
                double value = c.g;
                if (y % 2 == 0 && x % 2 == 1)
                    value = c.r * gainR;
                else if (y % 2 == 1 && x % 2 == 0)
                    value = c.b * gainB;
                image[size_t(y) * w + x] = uint16_t(std::lround(black + range * std::clamp(value, 0.0, 1.0)));
            }
        }
        clip.push_back(writer.frameFromImage(image));
    }
    if (!writer.writeClip(path, clip)) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, path.c_str());
        return 1;
    }
    std::printf("%s: %ld frames of %ux%u\n", path.c_str(), frames, w, h);
    return 0;
}
