/*
 * Checks a lossless JPEG encoder by decoding its streams with a separate test decoder and
 * comparing the samples, and in one case by comparing header and scan bytes directly. The first
 * tests work on one tile through encodeLosslessJpegTile; the last two go through
 * encodeLosslessJpegTiles, which crops a frame, cuts it into tiles and encodes them on several
 * threads. The difference categories and Huffman tables are steered by choosing the samples, so
 * those values aren't arbitrary. Random input comes from fixed seeds, so a failure can be
 * repeated.
 */
#include "krv_dng_writer/source/Lib/LosslessJpegEncoder.h"
#include "krv_dng_writer/source/Lib/LosslessJpegTiles.h"
#include "support/LosslessJpegDecoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>

namespace {

// Gives the exception text, or an empty string when f doesn't throw, so that a call that wrongly
// succeeds fails the comparison with the expected message.
template <typename F>
std::string ljpegErrorOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Uses EXPECT, since ASSERT can't be used in a function that returns a value. After a failed
// decode the caller still gets an image, and its own checks run on that. In a JPEG scan a data
// byte 0xFF must be followed by 0x00, or a reader would take it for a marker.
LosslessJpegImage decodeOrFail(const std::vector<uint8_t>& stream)
{
    LosslessJpegImage img;
    std::string error;
    EXPECT_TRUE(decodeLosslessJpeg(stream.data(), stream.size(), img, error)) << error;
    EXPECT_TRUE(img.stuffingOk) << "unstuffed 0xFF inside the scan";
    return img;
}

// A CFA tile as the DNG writer encodes it: two components per line.
std::vector<uint8_t> encodeCfaTile(const std::vector<uint16_t>& tile, uint32_t w, uint32_t h,
                                   uint32_t precision)
{
    // Even columns become component 0 and odd columns component 1, so a sample is predicted from a
    // neighbour of its own colour. A tile of 256 columns is coded as 128 columns of two
    // components, which is why w must be even.
    return encodeLosslessJpegTile(tile.data(), h, w / 2, 2, precision, w, 2);
}

} // namespace

// The first sample of each component is predicted as 512, half the 10 bit range, so its difference
// is -512, in category 10. All later differences are 0. Each table therefore holds two codes: one
// bit for category 0 and two bits for category 10.
TEST(LosslessJpegEncoder, ZeroTileGivesTheExactStream)
{
    const std::vector<uint16_t> tile(256 * 256, 0);
    const std::vector<uint8_t> s = encodeCfaTile(tile, 256, 256, 10);
    ASSERT_EQ(s.size(), 8274u);

    std::vector<uint8_t> head = {0xFF, 0xD8,
                                 0xFF, 0xC3, 0x00, 0x0E, 0x0A, 0x01, 0x00, 0x00, 0x80, 0x02,
                                 0x00, 0x11, 0x00, 0x01, 0x11, 0x00};
    // The two components get identical tables that differ only in their id.
    for (uint8_t id : {0, 1}) {
        const std::vector<uint8_t> dht = {0xFF, 0xC4, 0x00, 0x15, id, 0x01, 0x01, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x0A};
        head.insert(head.end(), dht.begin(), dht.end());
    }
    const std::vector<uint8_t> sos = {0xFF, 0xDA, 0x00, 0x0A, 0x02, 0x00, 0x00, 0x01, 0x10,
                                      0x01, 0x00, 0x00};
    head.insert(head.end(), sos.begin(), sos.end());
    ASSERT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + head.size()), head);

    const size_t scan = head.size();
    // The two first samples take 12 bits each and the other 65534 one bit each: 65558 bits, or
    // 8195 bytes once padded. One stuffed zero byte makes 8196.
    EXPECT_EQ(s.size() - 2 - scan, 8196u);
    // Code 10 followed by the ten bits 0111111111, written twice, gives 9F F9 FF. The 00 is the
    // stuffing after FF.
    EXPECT_EQ(std::vector<uint8_t>(s.begin() + scan, s.begin() + scan + 4),
              (std::vector<uint8_t>{0x9F, 0xF9, 0xFF, 0x00}));
    // The last byte has six zero bits of data and is filled up with ones, hence 0x03.
    EXPECT_EQ(s[s.size() - 3], 0x03);
    EXPECT_EQ(s[s.size() - 2], 0xFF);
    EXPECT_EQ(s[s.size() - 1], 0xD9);

    const auto img = decodeOrFail(s);
    EXPECT_EQ(img.samples, tile);
}

// Differences wrap modulo 65536, so a step from 0 to 65535 is just -1. A step of 32768 is the one
// value in category 16, which has no extra bits. The patterns use x / 2 so that both components of
// a pixel step together. The single pixel case has no neighbours at all: 1 and 4095 are both coded
// against the start value 2048.
TEST(LosslessJpegEncoder, RoundTripsExtremeAndRandomData)
{
    struct Case {
        const char* name;
        uint32_t precision;
        uint32_t width;
        uint32_t height;
        std::function<uint16_t(uint32_t x, uint32_t y, std::mt19937&)> sample;
    };
    const Case cases[] = {
        {"zeros p16", 16, 64, 16, [](uint32_t, uint32_t, std::mt19937&) { return uint16_t{0}; }},
        {"max p16", 16, 64, 16, [](uint32_t, uint32_t, std::mt19937&) { return uint16_t{65535}; }},
        {"alternating columns p16", 16, 64, 16,
         [](uint32_t x, uint32_t, std::mt19937&) { return uint16_t((x / 2) % 2 ? 65535 : 0); }},
        {"checkerboard p16", 16, 64, 16,
         [](uint32_t x, uint32_t y, std::mt19937&) { return uint16_t(((x / 2) + y) % 2 ? 65535 : 0); }},
        {"half steps p16", 16, 64, 16,
         [](uint32_t x, uint32_t, std::mt19937&) { return uint16_t((x / 2) % 2 ? 32768 : 0); }},
        {"random p16", 16, 256, 64,
         [](uint32_t, uint32_t, std::mt19937& r) { return uint16_t(r()); }},
        {"random p10", 10, 256, 256,
         [](uint32_t, uint32_t, std::mt19937& r) { return uint16_t(r() & 1023); }},
        {"random p2", 2, 32, 8, [](uint32_t, uint32_t, std::mt19937& r) { return uint16_t(r() & 3); }},
        {"single pixel p12", 12, 2, 1, [](uint32_t x, uint32_t, std::mt19937&) { return uint16_t(x ? 4095 : 1); }},
    };
    for (const Case& c : cases) {
        // Restarted for each case, so the data of a case doesn't depend on those before it.
        std::mt19937 rng(1234);
        std::vector<uint16_t> tile(size_t(c.width) * c.height);
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x)
                tile[size_t(y) * c.width + x] = c.sample(x, y, rng);
        const auto stream = encodeCfaTile(tile, c.width, c.height, c.precision);
        const auto img = decodeOrFail(stream);
        EXPECT_EQ(img.precision, c.precision) << c.name;
        EXPECT_EQ(img.components, 2u) << c.name;
        EXPECT_TRUE(img.samples == tile) << c.name;
    }
}

TEST(LosslessJpegEncoder, OtherComponentCountsAndStridedSources)
{
    // Three components at a pixel step of 4 (one unused sample per pixel)
    // and a row step longer than the line.
    std::mt19937 rng(7);
    // The row step is 154 samples for 148 used by the pixels, so an encoder that took lines as
    // contiguous would drift by 6 samples per row.
    const uint32_t X = 37, Y = 9, rowStep = 4 * X + 6;
    for (uint32_t nf : {1u, 3u, 4u}) {
        std::vector<uint16_t> src(size_t(rowStep) * Y);
        // The gaps get random values too, so reading a skipped sample by mistake shows up as a
        // mismatch.
        for (auto& v : src)
            v = uint16_t(rng() & 0x3FFF);
        const auto stream = encodeLosslessJpegTile(src.data(), Y, X, nf, 14, rowStep, 4);
        const auto img = decodeOrFail(stream);
        ASSERT_EQ(img.components, nf);
        for (uint32_t y = 0; y < Y; ++y)
            for (uint32_t x = 0; x < X; ++x)
                for (uint32_t k = 0; k < nf; ++k)
                    ASSERT_EQ(img.samples[(size_t(y) * X + x) * nf + k], src[size_t(y) * rowStep + x * 4 + k])
                        << "nf=" << nf << " x=" << x << " y=" << y << " k=" << k;
    }
}

TEST(LosslessJpegEncoder, FallsBackToTheFlatTableWhenCodesWouldExceedSixteenBits)
{
    // Component 0 gets category counts in Fibonacci proportion, whose optimal
    // code needs 17 bits; component 1 stays constant.
    std::vector<uint32_t> cats;
    // The counts run 1, 2, 3, 5, 8 and so on for the 17 categories, 6763 pixels in all. Together
    // with the reserved code of weight 1, each merge of the two smallest weights adds a level, so
    // the rarest codes reach 17 bits.
    uint32_t a = 1, b = 2;
    for (uint32_t cat = 0; cat <= 16; ++cat) {
        for (uint32_t i = 0; i < a; ++i)
            cats.push_back(cat);
        const uint32_t n = a + b;
        a = b;
        b = n;
    }
    const auto X = static_cast<uint32_t>(cats.size());
    ASSERT_LE(X, 65535u);
    std::vector<uint16_t> line(size_t(X) * 2);
    // Equals the start prediction for 16 bits, so the first difference is 0 as cats[0] asks, and
    // the constant component never leaves category 0.
    uint16_t prev = 32768;
    for (uint32_t i = 0; i < X; ++i) {
        const uint32_t cat = cats[i];
        // Takes the smallest positive value of each category, for example 4 for category 3. The
        // sum below may wrap, as the decoder adds modulo 65536 as well.
        const uint16_t diff = cat == 0 ? 0 : cat == 16 ? 32768 : uint16_t(1u << (cat - 1));
        prev = uint16_t(prev + diff);
        line[2 * i] = prev;
        line[2 * i + 1] = 32768;
    }
    const auto stream = encodeLosslessJpegTile(line.data(), 1, X, 2, 16, 2 * X, 2);
    const auto img = decodeOrFail(stream);
    EXPECT_EQ(img.samples, line);

    // The index is the code length. Fourteen codes of 4 bits and three of 5 bits cover the 17
    // categories and leave one 5 bit code free, the all-ones code that JPEG forbids.
    std::array<uint8_t, 17> flatBits{};
    flatBits[4] = 14;
    flatBits[5] = 3;
    EXPECT_EQ(img.bits[0], flatBits);
    std::vector<uint8_t> flatValues;
    for (uint8_t v = 0; v <= 16; ++v)
        flatValues.push_back(v);
    EXPECT_EQ(img.huffval[0], flatValues);
    std::array<uint8_t, 17> constantBits{};
    constantBits[1] = 1; // category 0 alone, next to the reserved code
    // The fallback is decided per component: component 1 keeps its own short table.
    EXPECT_EQ(img.bits[1], constantBits);
    EXPECT_EQ(img.huffval[1], std::vector<uint8_t>{0});
}

// Each row changes one argument of a valid call, mostly to the first value outside its range, so
// the message names that argument alone.
TEST(LosslessJpegEncoder, RejectsInvalidParameters)
{
    const std::vector<uint16_t> s(64, 0);
    const struct {
        const uint16_t* src;
        uint32_t Y, X, nf, p;
        ptrdiff_t rowStep, pixelStep;
        const char* message;
    } cases[] = {
        {nullptr, 4, 4, 2, 10, 8, 2, "lossless JPEG source data is null"},
        {s.data(), 0, 4, 2, 10, 8, 2, "lossless JPEG dimensions must be positive"},
        {s.data(), 4, 0, 2, 10, 8, 2, "lossless JPEG dimensions must be positive"},
        {s.data(), 65536, 4, 2, 10, 8, 2, "lossless JPEG tile dimensions must fit in 16 bits"},
        {s.data(), 4, 4, 0, 10, 8, 2, "lossless JPEG channel count must be in range 1..4"},
        {s.data(), 4, 4, 5, 10, 8, 2, "lossless JPEG channel count must be in range 1..4"},
        {s.data(), 4, 4, 2, 1, 8, 2, "lossless JPEG bit depth must be in range 2..16"},
        {s.data(), 4, 4, 2, 17, 8, 2, "lossless JPEG bit depth must be in range 2..16"},
        {s.data(), 4, 4, 2, 10, 0, 2, "lossless JPEG source steps must be positive"},
        {s.data(), 4, 4, 2, 10, 8, -2, "lossless JPEG source steps must be positive"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ljpegErrorOf([&] { encodeLosslessJpegTile(c.src, c.Y, c.X, c.nf, c.p, c.rowStep, c.pixelStep); }),
                  c.message);
}

TEST(LosslessJpegTiles, CentredCropIsTiledWithZeroPaddedEdges)
{
    // 300 x 200 crop centred in a 311 x 207 frame: left 5, top 3.
    const uint32_t W = 311, H = 207, CW = 300, CH = 200;
    std::vector<uint16_t> frame(size_t(W) * H);
    std::mt19937 rng(99);
    for (auto& v : frame)
        v = uint16_t(rng() & 1023);
    const auto set = encodeLosslessJpegTiles(frame, W, H, CW, CH, 10, 256, 256, 2);
    ASSERT_EQ(set.tilesAcross, 2u);
    ASSERT_EQ(set.tilesDown, 1u);
    ASSERT_EQ(set.tiles.size(), 2u);
    for (uint32_t c = 0; c < 2; ++c) {
        const auto img = decodeOrFail(set.tiles[c]);
        ASSERT_EQ(img.samples.size(), 256u * 256u);
        for (uint32_t y = 0; y < 256; ++y)
            for (uint32_t x = 0; x < 256; ++x) {
                const uint32_t cx = c * 256 + x;
                // The second tile starts at crop column 256, so only its first 44 columns hold
                // image data. The rest, and the rows from 200 on in both tiles, must be zero.
                const uint16_t expected = (cx < CW && y < CH) ? frame[size_t(3 + y) * W + 5 + cx] : 0;
                ASSERT_EQ(img.samples[size_t(y) * 256 + x], expected) << "tile " << c << " x=" << x << " y=" << y;
            }
    }

    // Any thread count gives the same streams.
    const auto single = encodeLosslessJpegTiles(frame, W, H, CW, CH, 10, 64, 32, 1);
    const auto many = encodeLosslessJpegTiles(frame, W, H, CW, CH, 10, 64, 32, 0);
    // 300 / 64 and 200 / 32 are both rounded up, to 5 and 7.
    ASSERT_EQ(single.tiles.size(), 5u * 7u);
    EXPECT_TRUE(single.tiles == many.tiles);
}

// Zero is an even number, so a tile width of 0 gets past the divisibility rule and needs the size
// check. With 33 rows the frame would need 2112 samples but has 2048.
TEST(LosslessJpegTiles, RejectsBadGeometryAndPassesWorkerErrorsOn)
{
    const std::vector<uint16_t> frame(64 * 32, 0);
    EXPECT_EQ(ljpegErrorOf([&] { encodeLosslessJpegTiles(frame, 64, 32, 64, 32, 10, 255, 256, 1); }),
              "lossless JPEG CFA tile width must be divisible by 2");
    EXPECT_EQ(ljpegErrorOf([&] { encodeLosslessJpegTiles(frame, 64, 32, 64, 32, 10, 0, 256, 1); }),
              "lossless JPEG tile size must be positive");
    EXPECT_EQ(ljpegErrorOf([&] { encodeLosslessJpegTiles(frame, 64, 33, 64, 32, 10, 256, 256, 1); }),
              "lossless JPEG pixel count does not match width * height");
    EXPECT_EQ(ljpegErrorOf([&] { encodeLosslessJpegTiles({}, 0, 32, 0, 32, 10, 256, 256, 1); }),
              "lossless JPEG image dimensions must be positive");
    EXPECT_EQ(ljpegErrorOf([&] { encodeLosslessJpegTiles(frame, 64, 32, 66, 32, 10, 256, 256, 1); }),
              "lossless JPEG crop must lie inside the image");
    // A failure inside the workers reaches the caller once, whatever the
    // number of failing workers.
    EXPECT_EQ(ljpegErrorOf([&] { encodeLosslessJpegTiles(frame, 64, 32, 64, 32, 17, 16, 16, 4); }),
              "lossless JPEG bit depth must be in range 2..16");
    // An empty crop has no tiles.
    EXPECT_TRUE(encodeLosslessJpegTiles(frame, 64, 32, 0, 32, 10, 16, 16, 4).tiles.empty());
}
