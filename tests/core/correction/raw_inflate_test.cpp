#include "core/correction/RawInflate.h"

#include "support/DeflateBitWriter.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <stdexcept>
#include <string>

using namespace korvane::core;
using korvane::test::Bytes;
using korvane::test::DeflateBitWriter;

namespace {

std::string inflateErrorOf(const Bytes& stream, uint64_t expected, uint64_t limit = kInflateOutputLimit)
{
    try {
        inflateEntry(stream.data(), stream.size(), expected, limit);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

Bytes inflate(const Bytes& stream, uint64_t expected = 0)
{
    return inflateEntry(stream.data(), stream.size(), expected);
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Random, repetitive, long-distance and float-like data, so that zlib uses
// literals, short and long matches, far distances and several blocks.
Bytes mixedData()
{
    std::mt19937 rng(7);
    Bytes out;
    for (int i = 0; i < 20000; ++i)
        out.push_back(static_cast<uint8_t>(rng()));
    const std::string phrase = "corr_v12__2__G1__c0t fixed pattern noise ";
    for (int i = 0; i < 800; ++i)
        out.insert(out.end(), phrase.begin(), phrase.begin() + (i % phrase.size()) + 1);
    out.insert(out.end(), 70000, 0);
    for (int i = 0; i < 6000; ++i) {
        const double v = 32.0 + 0.001 * i + (rng() % 1000) * 1e-7;
        const auto* b = reinterpret_cast<const uint8_t*>(&v);
        out.insert(out.end(), b, b + 8);
    }
    const Bytes head(out.begin(), out.begin() + 30000);
    out.insert(out.end(), head.begin(), head.end()); // a copy ~200 KB back
    return out;
}

} // namespace

TEST(RawInflateTest, MatchesZlibAtEveryLevelAndStrategy)
{
    const Bytes data = mixedData();
    struct Setting {
        int level;
        int strategy;
        int memLevel;
    };
    std::vector<Setting> settings;
    for (int level = 0; level <= 9; ++level)
        settings.push_back({level, Z_DEFAULT_STRATEGY, 8});
    settings.push_back({6, Z_FIXED, 8});
    settings.push_back({6, Z_HUFFMAN_ONLY, 8});
    settings.push_back({6, Z_RLE, 8});
    settings.push_back({6, Z_FILTERED, 8});
    settings.push_back({9, Z_DEFAULT_STRATEGY, 1}); // many small blocks
    for (const Setting& s : settings) {
        SCOPED_TRACE("level " + std::to_string(s.level) + " strategy " + std::to_string(s.strategy)
                     + " memLevel " + std::to_string(s.memLevel));
        const Bytes stream = korvane::test::zlibRawDeflate(data, s.level, s.strategy, s.memLevel);
        EXPECT_EQ(inflate(stream, data.size()), data);
        EXPECT_EQ(inflate(stream, 0), data);
    }
}

TEST(RawInflateTest, BackReferences)
{
    // One literal, then length 258 at distance 1: 259 equal bytes.
    DeflateBitWriter run;
    run.bits(1, 1).bits(1, 2).fixedSymbol('x').fixedSymbol(285).code(0, 5).fixedSymbol(256);
    EXPECT_EQ(inflate(run.finish(), 259), Bytes(259, 'x'));

    // A reference in the second block that reaches into the first block.
    auto twoBlocks = [](int distanceCode) {
        DeflateBitWriter w;
        w.bits(0, 1).bits(1, 2).fixedSymbol('a').fixedSymbol('b').fixedSymbol('c').fixedSymbol(256);
        w.bits(1, 1).bits(1, 2).fixedSymbol(257).code(distanceCode, 5).fixedSymbol(256);
        return w.finish();
    };
    EXPECT_EQ(inflate(twoBlocks(2)), text("abcabc"));
    EXPECT_EQ(inflateErrorOf(twoBlocks(3), 0), "invalid deflate back reference");
}

TEST(RawInflateTest, StoredBlockAfterCompressedBlockStartsAtNextByte)
{
    DeflateBitWriter w;
    w.bits(0, 1).bits(1, 2).fixedSymbol('a').fixedSymbol(256); // 18 bits, ends mid-byte
    w.bits(1, 1).bits(0, 2).byte(2).byte(0).byte(0xFD).byte(0xFF).byte('x').byte('y');
    EXPECT_EQ(inflate(w.finish(), 3), text("axy"));
}

TEST(RawInflateTest, DynamicBlockWithOvershootingRunAndIncompleteDistanceCode)
{
    // Literal code: 'A' length 1, 256 and 257 length 2. The code-length code
    // gives symbols 1, 2, 16 and 18 two bits each.
    auto header = [](DeflateBitWriter& w, int hclenEntries) {
        w.bits(1, 1).bits(2, 2).bits(1, 5).bits(0, 5).bits(hclenEntries - 4, 4);
        // order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
        const int lengths[18] = {2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
        for (int i = 0; i < hclenEntries; ++i)
            w.bits(lengths[i], 3);
        // code-length codes: 1 -> 00, 2 -> 01, 16 -> 10, 18 -> 11
        w.code(3, 2).bits(54, 7);  // 65 zeros
        w.code(0, 2);              // 'A': 1
        w.code(3, 2).bits(127, 7); // 138 zeros
        w.code(3, 2).bits(41, 7);  // 52 zeros
        w.code(1, 2).code(1, 2);   // 256, 257: 2
    };

    // HDIST 1, but the last run repeats length 2 three times: distance
    // symbols 0, 1 and 2 all get codes (00, 01, 10).
    DeflateBitWriter over;
    header(over, 18);
    over.code(2, 2).bits(0, 2);
    over.code(0, 1).code(0, 1).code(0, 1); // AAA
    over.code(3, 2).code(2, 2);            // length 3, distance symbol 2 = distance 3
    over.code(2, 2);                       // end of block
    EXPECT_EQ(inflate(over.finish(), 6), text("AAAAAA"));

    // A single distance code of length 1 (an incomplete code) decodes.
    DeflateBitWriter single;
    header(single, 18);
    single.code(0, 2);                      // distance symbol 0: length 1
    single.code(0, 1);                      // A
    single.code(3, 2).code(0, 1);           // length 3, distance 1
    single.code(2, 2);
    EXPECT_EQ(inflate(single.finish(), 4), text("AAAA"));
}

TEST(RawInflateTest, ExpectedSizeAndTrailingBytes)
{
    const Bytes empty = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    EXPECT_TRUE(inflate(empty, 0).empty());
    EXPECT_EQ(inflateErrorOf(empty, 5), "deflate output size mismatch");

    auto stored = [](bool final, const Bytes& payload) {
        DeflateBitWriter w;
        w.bits(final ? 1 : 0, 1).bits(0, 2);
        const uint16_t len = static_cast<uint16_t>(payload.size());
        w.byte(len & 0xFF).byte(len >> 8).byte(~len & 0xFF).byte((~len >> 8) & 0xFF);
        for (uint8_t b : payload)
            w.byte(b);
        return w.finish();
    };
    // 12 bytes in a non-final block followed by a block that would fail
    // differently: the size check comes first.
    Bytes first = stored(false, Bytes(12, 'z'));
    first.push_back(0x07); // reserved block type
    EXPECT_EQ(inflateErrorOf(first, 10), "deflate output larger than expected");
    EXPECT_EQ(inflateErrorOf(stored(true, Bytes(12, 'z')), 10), "deflate output larger than expected");
    EXPECT_EQ(inflateErrorOf(stored(true, Bytes(8, 'z')), 10), "deflate output size mismatch");

    const Bytes data = text("trailing bytes after the final block are ignored");
    Bytes stream = korvane::test::zlibRawDeflate(data, 9);
    stream.insert(stream.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x07});
    EXPECT_EQ(inflate(stream, data.size()), data);
}

TEST(RawInflateTest, OutputIsBounded)
{
    const Bytes zeros(100000, 0);
    const Bytes stream = korvane::test::zlibRawDeflate(zeros, 9);
    ASSERT_LT(stream.size(), 1000u);
    // Without an expected size the limit stops the stream as soon as it is hit.
    EXPECT_EQ(inflateErrorOf(stream, 0, 99999), "deflate output exceeds the size limit");
    EXPECT_EQ(inflateEntry(stream.data(), stream.size(), 0, 100000), zeros);
    // Growth past the expected size fails inside the block, not after it.
    EXPECT_EQ(inflateErrorOf(stream, 5000), "deflate output larger than expected");
    // A promised size beyond the limit is refused before anything is decoded;
    // a large but allowed promise on a tiny stream is not reserved blindly
    // and ends in a size mismatch.
    EXPECT_EQ(inflateErrorOf(stream, kInflateOutputLimit + 1), "deflate output exceeds the size limit");
    EXPECT_EQ(inflateErrorOf(stream, kInflateOutputLimit), "deflate output size mismatch");
}
