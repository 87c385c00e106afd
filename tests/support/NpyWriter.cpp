/*
 * Assembles NumPy files as byte vectors: the header text is made first, npyFile puts the magic,
 * version and length before it and the payload after it, and the typed helpers combine these
 * steps.
 */
#include "support/NpyWriter.h"

#include <bit>

namespace korvane::test {

std::string npyHeaderText(const std::string& descr, bool fortranOrder, const std::string& shape, int major)
{
    std::string text = "{'descr': '" + descr + "', 'fortran_order': " + (fortranOrder ? "True" : "False")
        + ", 'shape': " + shape + ", }";
    // The prefix is 6 magic bytes, 2 version bytes and a length of 2 or 4 bytes. For '<f8' and
    // shape (3,) the text has 57 characters; 10 + 57 + 1 = 68, so 60 blanks bring the total to
    // 128.
    const size_t prefix = major < 2 ? 10 : 12;
    while ((prefix + text.size() + 1) % 64 != 0)
        text.push_back(' ');
    text.push_back('\n');
    return text;
}

std::vector<uint8_t> npyFile(const std::string& headerText, const std::vector<uint8_t>& payload, int major)
{
    std::vector<uint8_t> out = {0x93, 'N', 'U', 'M', 'P', 'Y', static_cast<uint8_t>(major), 0};
    const uint32_t length = static_cast<uint32_t>(headerText.size());
    out.push_back(static_cast<uint8_t>(length));
    out.push_back(static_cast<uint8_t>(length >> 8));
    if (major >= 2) {
        out.push_back(static_cast<uint8_t>(length >> 16));
        out.push_back(static_cast<uint8_t>(length >> 24));
    }
    out.insert(out.end(), headerText.begin(), headerText.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> float64Payload(const std::vector<double>& values)
{
    std::vector<uint8_t> out;
    for (double v : values) {
        // Shifting the bit pattern writes the low byte first on any host, as '<f8' demands.
        const uint64_t bits = std::bit_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    return out;
}

std::vector<uint8_t> npyFloat64(const std::vector<double>& values, const std::string& shape)
{
    // The shape is not checked against the number of values.
    return npyFile(npyHeaderText("<f8", false, shape), float64Payload(values));
}

std::vector<uint8_t> npyFloat64(const std::vector<double>& values)
{
    // The comma makes it a one-element tuple in Python, such as (3,).
    return npyFloat64(values, "(" + std::to_string(values.size()) + ",)");
}

std::vector<uint8_t> npyInt64Scalar(int64_t value, const std::string& descr)
{
    std::vector<uint8_t> payload;
    const uint64_t bits = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        payload.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    // The shape () means a single value without dimensions.
    return npyFile(npyHeaderText(descr, false, "()"), payload);
}

} // namespace korvane::test
