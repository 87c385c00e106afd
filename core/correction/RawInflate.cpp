/*
 * Decodes a raw deflate stream held in memory, without a zlib or gzip wrapper, into a byte vector.
 * Inflater reads the block headers through a BitReader and either copies a stored block or decodes
 * symbols with a pair of HuffmanCode tables, fixed or sent in the stream. All blocks append to one
 * output vector, which also serves as the history for back references, so these can reach into
 * earlier blocks. Growth is checked against the limits before it happens. Bad input throws
 * std::runtime_error, so the caller gets the whole output or none.
 */
#include "core/correction/RawInflate.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace korvane::core {

namespace {

// The longest code deflate allows. It also sizes the per-length tables, whose index 0 stands for
// unused symbols.
constexpr int kMaxCodeLength = 15;

// Bits are taken least significant first; a byte is loaded only when a read
// needs more bits than are buffered, so at most 7 unread bits remain after a
// read, all from the byte loaded last.
class BitReader {
public:
    BitReader(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

    // A count of 0 loads nothing and returns 0, which the table entries without extra bits rely
    // on. From the byte 0xB5 (10110101), bits(3) gives 101 = 5 and a following bits(2) gives 10 =
    // 2.
    uint32_t bits(int count)
    {
        while (bitCount_ < count) {
            if (position_ >= size_)
                throw std::runtime_error("truncated deflate stream");
            // The new byte goes above the bits still unread, which keeps the stream order.
            buffer_ |= static_cast<uint64_t>(data_[position_++]) << bitCount_;
            bitCount_ += 8;
        }
        const uint32_t value = static_cast<uint32_t>(buffer_ & ((uint64_t(1) << count) - 1));
        buffer_ >>= count;
        bitCount_ -= count;
        return value;
    }

    // position_ already stands behind the byte loaded last, so dropping the buffered bits is
    // enough to continue at the next whole byte.
    void alignToByte()
    {
        buffer_ = 0;
        bitCount_ = 0;
    }

    // These three work on whole bytes past the bit buffer, so they fit the stream only after
    // alignToByte(). skipBytes() checks nothing; the caller compares with bytesLeft() first.
    uint64_t bytesLeft() const { return size_ - position_; }
    const uint8_t* current() const { return data_ + position_; }
    void skipBytes(uint64_t count) { position_ += count; }

private:
    const uint8_t* data_;
    uint64_t size_;
    uint64_t position_ = 0;
    uint64_t buffer_ = 0;
    int bitCount_ = 0;
};

// Canonical code built from code lengths. Codes of one length are handed out
// in increasing symbol order from first[len]; the lengths are not checked for
// completeness, so an over-subscribed set wraps within its length and the
// first symbol in list order wins, just as a search of the code list would.
class HuffmanCode {
public:
    // Counts the codes of each length, derives the first code and list offset per length, then
    // lists the symbols by length. Lengths {2, 1, 3, 3} give first codes 0, 2 and 6 for lengths 1
    // to 3 and the list 1, 0, 2, 3, so symbol 2 has the code 110.
    explicit HuffmanCode(const uint8_t* lengths, size_t count)
    {
        for (size_t s = 0; s < count; ++s)
            ++count_[lengths[s]];
        // Length 0 means the symbol has no code. Left in, these symbols would shift the first code
        // of length 1.
        count_[0] = 0;
        uint32_t code = 0;
        uint32_t offset = 0;
        for (int len = 1; len <= kMaxCodeLength; ++len) {
            code = (code + count_[len - 1]) << 1;
            first_[len] = code;
            offset_[len] = offset;
            offset += count_[len];
        }
        symbols_.resize(offset);
        // A working copy that advances as symbols are placed, while offset_ keeps the starts that
        // decode() needs.
        std::array<uint32_t, kMaxCodeLength + 1> next = offset_;
        for (size_t s = 0; s < count; ++s) {
            if (lengths[s] != 0)
                symbols_[next[lengths[s]]++] = static_cast<uint16_t>(s);
        }
    }

    // Huffman codes arrive with their highest bit first, so the code grows by one bit per step. In
    // the example of the constructor, the bits 1, 1, 0 match nothing at lengths 1 and 2, then give
    // code 6, index 0 and symbol 2.
    int decode(BitReader& in) const
    {
        uint32_t code = 0;
        for (int len = 1; len <= kMaxCodeLength; ++len) {
            code |= in.bits(1);
            // A code below the first one wraps to a large index and fails the comparison: 5
            // against a first code of 6 gives 7 in three bits.
            const uint32_t index = (code - first_[len]) & ((1u << len) - 1u);
            if (index < count_[len])
                return symbols_[offset_[len] + index];
            code <<= 1;
        }
        // Reached when 15 bits match no code, which is also how a table without any codes ends
        // unless the input runs out first.
        throw std::runtime_error("invalid deflate huffman code");
    }

private:
    std::array<uint32_t, kMaxCodeLength + 1> count_{};
    std::array<uint32_t, kMaxCodeLength + 1> first_{};
    std::array<uint32_t, kMaxCodeLength + 1> offset_{};
    std::vector<uint16_t> symbols_;
};

// Indexed by symbol - 257: the base length, to which the extra bits are added. Symbol 266 has
// index 9, base 13 and one extra bit, so it means 13 or 14.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                  15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol in the same way: symbol 4 covers 5 and 6, and symbol 29 reaches
// 24577 + 8191 = 32768, deflate's largest distance.
constexpr std::array<uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which a dynamic block sends the lengths of its code length code. A block may stop
// early, and the entries it leaves out stay 0.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// Built on first use and then shared. Symbols 286 and 287 take part because the canonical codes
// depend on all 288 lengths; compressedBlock() refuses them when decoded.
const HuffmanCode& fixedLiteralCode()
{
    static const HuffmanCode code = [] {
        std::array<uint8_t, 288> lengths{};
        for (int s = 0; s < 288; ++s)
            lengths[s] = s < 144 ? 8 : (s < 256 ? 9 : (s < 280 ? 7 : 8));
        return HuffmanCode(lengths.data(), lengths.size());
    }();
    return code;
}

const HuffmanCode& fixedDistanceCode()
{
    static const HuffmanCode code = [] {
        std::array<uint8_t, 32> lengths{};
        lengths.fill(5);
        return HuffmanCode(lengths.data(), lengths.size());
    }();
    return code;
}

// Good for one run, since run() moves the output away and leaves the reader at the end of the
// stream.
class Inflater {
public:
    Inflater(const uint8_t* data, uint64_t size, uint64_t expectedSize, uint64_t limit)
        : in_(data, size), expected_(expectedSize), limit_(limit)
    {
        // An expected size of 0 means unknown: nothing is reserved, the final size is not
        // compared, and the limit alone bounds the output.
        if (expected_ != 0) {
            if (expected_ > limit_)
                throw std::runtime_error("deflate output exceeds the size limit");
            // A deflate stream expands at most about 1032 times, so a header
            // that promises more than that is not taken at its word.
            const uint64_t plausible = size > (limit_ / 1032u) ? limit_ : size * 1032u + 258u;
            // The reservation just saves reallocations. An input of 100 bytes that announces
            // 1,000,000 reserves 100 * 1032 + 258 = 103,458 bytes, and the vector grows further if
            // the data really comes.
            out_.reserve(static_cast<size_t>(std::min(expected_, plausible)));
        }
    }

    std::vector<uint8_t> run()
    {
        bool final = false;
        while (!final) {
            // The flag belongs to the block that follows, so that block is still decoded before
            // the loop ends. Input after it is not looked at.
            final = in_.bits(1) != 0;
            const uint32_t type = in_.bits(2);
            if (type == 0)
                storedBlock();
            else if (type == 1)
                compressedBlock(fixedLiteralCode(), fixedDistanceCode());
            else if (type == 2)
                dynamicBlock();
            else
                throw std::runtime_error("reserved deflate block type");
            if (expected_ != 0 && out_.size() > expected_)
                throw std::runtime_error("deflate output larger than expected");
        }
        // Output that is too long was refused while growing; this catches a stream that ends too
        // early.
        if (expected_ != 0 && out_.size() != expected_)
            throw std::runtime_error("deflate output size mismatch");
        // out_ is a member, so without the move the return would copy it.
        return std::move(out_);
    }

private:
    // Refuses growth past the expected size or the limit before it happens.
    void reserveOutput(uint64_t count)
    {
        const uint64_t after = out_.size() + count;
        if (expected_ != 0 && after > expected_)
            throw std::runtime_error("deflate output larger than expected");
        if (after > limit_)
            throw std::runtime_error("deflate output exceeds the size limit");
    }

    void storedBlock()
    {
        // The length fields start at a byte boundary, so the rest of the header byte is dropped.
        in_.alignToByte();
        if (in_.bytesLeft() < 4)
            throw std::runtime_error("truncated stored deflate block");
        const uint8_t* p = in_.current();
        const uint16_t len = static_cast<uint16_t>(p[0] | (p[1] << 8));
        const uint16_t nlen = static_cast<uint16_t>(p[2] | (p[3] << 8));
        in_.skipBytes(4);
        // The second field is the complement of the first: 05 00 FA FF gives 5 and 0xFFFA. The
        // cast is needed because ~ works on an int, whose set upper bits would make the comparison
        // fail.
        if (static_cast<uint16_t>(~nlen) != len)
            throw std::runtime_error("invalid stored deflate length");
        if (in_.bytesLeft() < len)
            throw std::runtime_error("truncated stored deflate payload");
        reserveOutput(len);
        out_.insert(out_.end(), in_.current(), in_.current() + len);
        in_.skipBytes(len);
    }

    void dynamicBlock()
    {
        // The ranges are 257 to 288 literal and length codes, 1 to 32 distance codes and 4 to 19
        // code length entries.
        const uint32_t hlit = in_.bits(5) + 257;
        const uint32_t hdist = in_.bits(5) + 1;
        const uint32_t hclen = in_.bits(4) + 4;

        std::array<uint8_t, 19> codeLengthLengths{};
        for (uint32_t i = 0; i < hclen; ++i)
            codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(in_.bits(3));
        const HuffmanCode codeLengthCode(codeLengthLengths.data(), codeLengthLengths.size());

        // A last repeat may run past hlit + hdist; its surplus values count as
        // further distance lengths.
        std::vector<uint8_t> lengths;
        // 138 is the longest repeat, 11 + 127, so even one that starts on the last missing entry
        // fits without a reallocation.
        lengths.reserve(hlit + hdist + 138);
        while (lengths.size() < hlit + hdist) {
            const int symbol = codeLengthCode.decode(in_);
            if (symbol < 16) {
                lengths.push_back(static_cast<uint8_t>(symbol));
            } else if (symbol == 16) {
                if (lengths.empty())
                    throw std::runtime_error("invalid repeated code length");
                const uint8_t previous = lengths.back();
                // Repeats the previous length 3 to 6 times. Both tables are sent as one list, so a
                // repeat may run from the literal lengths into the distance lengths.
                lengths.insert(lengths.end(), 3 + in_.bits(2), previous);
            } else if (symbol == 17) {
                lengths.insert(lengths.end(), 3 + in_.bits(3), uint8_t(0));
            } else if (symbol == 18) {
                lengths.insert(lengths.end(), 11 + in_.bits(7), uint8_t(0));
            } else {
                throw std::runtime_error("invalid code length symbol");
            }
        }

        const HuffmanCode literalCode(lengths.data(), hlit);
        const HuffmanCode distanceCode(lengths.data() + hlit, lengths.size() - hlit);
        compressedBlock(literalCode, distanceCode);
    }

    void compressedBlock(const HuffmanCode& literalCode, const HuffmanCode& distanceCode)
    {
        for (;;) {
            const int symbol = literalCode.decode(in_);
            if (symbol < 256) {
                reserveOutput(1);
                out_.push_back(static_cast<uint8_t>(symbol));
                continue;
            }
            if (symbol == 256)
                return;
            // The length tables end at symbol 285, so a higher symbol would index past them.
            if (symbol > 285)
                throw std::runtime_error("invalid deflate symbol");
            const int lengthIndex = symbol - 257;
            // The stream holds the length's extra bits, then the distance symbol, then its extra
            // bits; these reads must keep that order.
            const uint32_t length = kLengthBase[lengthIndex] + in_.bits(kLengthExtra[lengthIndex]);
            const int distanceSymbol = distanceCode.decode(in_);
            if (distanceSymbol > 29)
                throw std::runtime_error("invalid deflate distance");
            const uint64_t distance =
                kDistanceBase[distanceSymbol] + in_.bits(kDistanceExtra[distanceSymbol]);
            // A distance equal to the output size starts at the first byte. A larger one would
            // make the start index below wrap around.
            if (distance == 0 || distance > out_.size())
                throw std::runtime_error("invalid deflate back reference");
            reserveOutput(length);
            // Byte by byte, so that an overlapping copy repeats the pattern.
            size_t from = out_.size() - static_cast<size_t>(distance);
            // With "ab" written, distance 2 and length 5 append "ababa". The source is kept as an
            // index because push_back may move the buffer.
            for (uint32_t i = 0; i < length; ++i) {
                const uint8_t byte = out_[from++];
                out_.push_back(byte);
            }
        }
    }

    BitReader in_;
    uint64_t expected_;
    uint64_t limit_;
    std::vector<uint8_t> out_;
};

} // namespace

std::vector<uint8_t> inflateEntry(const uint8_t* data, uint64_t size, uint64_t expectedSize,
                                  uint64_t outputLimit)
{
    Inflater inflater(data, size, expectedSize, outputLimit);
    return inflater.run();
}

} // namespace korvane::core
