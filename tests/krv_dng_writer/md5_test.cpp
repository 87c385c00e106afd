/*
 * Checks md5Digest against known digests by comparing lower-case hex text. One test feeds it short
 * strings through md5Hex, the other passes vectors of the letter 'a' whose lengths sit around
 * block edges. Both end in hex, so a mistake there would fail both tests.
 */
#include "krv_dng_writer/source/Lib/Md5Digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const std::array<uint8_t, 16>& d)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        // The high nibble goes first, so 0xd4 becomes "d4"; b is unsigned, which keeps both
        // indexes within 0 to 15.
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string md5Hex(const std::string& text)
{
    // The length is passed explicitly, so the terminating NUL is not hashed and "" gives zero
    // bytes.
    return hex(md5Digest(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

} // namespace

TEST(Md5Digest, Rfc1321TestSuite)
{
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md5Hex(c.input), c.digest) << '"' << c.input << '"';
}

TEST(Md5Digest, PaddingBoundariesAndLongInput)
{
    // Lengths around the 56-byte point where the length field moves into an
    // extra block, and a long multi-block input.
    const struct {
        // Padding adds one marker byte and an 8-byte length: 55 + 1 + 8 = 64 fills one block
        // exactly, while 56 needs a second.
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
        {1000000, "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> data(c.length, 'a');
        EXPECT_EQ(hex(md5Digest(data)), c.digest) << c.length;
    }
}
