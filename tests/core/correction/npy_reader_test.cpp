/*
 * Builds .npy entries in memory and checks what the reader makes of their headers, float64 arrays,
 * integer scalars and malformed shapes. Header parsing is tested directly on the bytes. The other
 * tests go through a map of entries, whose keys carry the .npy suffix that the lookup names omit.
 */
#include "core/correction/NpyReader.h"

#include "support/NpyWriter.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace korvane::core;
using korvane::test::npyFile;
using korvane::test::npyHeaderText;

TEST(NpyReaderTest, HeaderAsNumpyWritesIt)
{
    const std::vector<uint8_t> entry = npyFile(npyHeaderText("<f8", false, "(1024,)"),
                                               std::vector<uint8_t>(8 * 1024, 0));
    ASSERT_EQ(entry.size() % 64, 0u);
    const NpyHeader h = parseNpyHeader(entry);
    EXPECT_EQ(h.descr, "<f8");
    EXPECT_FALSE(h.fortranOrder);
    EXPECT_EQ(h.shape, std::vector<uint64_t>{1024});
    EXPECT_EQ(h.dataSize, 8u * 1024u);
    // The header points into the entry instead of holding a copy, so the entry has to outlive it.
    EXPECT_EQ(h.data, entry.data() + 128);
}

TEST(NpyReaderTest, ArraysInFileOrderForBothVersions)
{
    const std::vector<double> values = {1.5, -2.25, 3e300, 0.0, -0.0, 6.0};
    const auto payload = korvane::test::float64Payload(values);
    for (int major : {1, 2, 3}) {
        SCOPED_TRACE(major);
        ZipEntryMap entries;
        entries["m.npy"] = npyFile(npyHeaderText("<f8", false, "(2, 3)", major), payload, major);
        entries["b.npy"] = npyFile(npyHeaderText("|f8", false, "(6,)", major), payload, major);
        EXPECT_EQ(readNpyFloat64Array(entries, "m"), values);
        EXPECT_EQ(readNpyFloat64Array(entries, "b"), values);
    }
}

TEST(NpyReaderTest, ShapesAndPayloadSizes)
{
    ZipEntryMap entries;
    entries["empty.npy"] = korvane::test::npyFloat64({}, "(0,)");
    std::vector<uint8_t> surplus = korvane::test::float64Payload({7.0, 8.0, 9.0});
    // The shape decides how much is read, not the payload: (2,) takes 16 of these 24 bytes. For
    // the scalar below, () is an empty product and means one element.
    entries["surplus.npy"] = npyFile(npyHeaderText("<f8", false, "(2,)"), surplus);
    entries["scalar.npy"] = korvane::test::npyFloat64({4.0}, "()");
    EXPECT_TRUE(readNpyFloat64Array(entries, "empty").empty());
    EXPECT_EQ(readNpyFloat64Array(entries, "surplus"), (std::vector<double>{7.0, 8.0}));
    EXPECT_EQ(readNpyFloat64Array(entries, "scalar"), std::vector<double>{4.0});
}

TEST(NpyReaderTest, IntegerScalars)
{
    ZipEntryMap entries;
    entries["i.npy"] = korvane::test::npyInt64Scalar(768);
    entries["n.npy"] = korvane::test::npyInt64Scalar(-5);
    // This is 2^32 + 7, so dropping the upper half leaves exactly 7. For -5 the low 32 bits are
    // still -5 as a signed value.
    entries["u.npy"] = korvane::test::npyInt64Scalar(0x100000007ll, "<u8");
    EXPECT_EQ(readNpyScalar(entries, "i"), 768);
    EXPECT_EQ(readNpyScalar(entries, "n"), -5);
    EXPECT_EQ(readNpyScalar(entries, "u"), 7); // low 32 bits
}

TEST(NpyReaderTest, MalformedShapeItemsRaiseConversionErrors)
{
    ZipEntryMap entries;
    // One item has no digits and the other has 23, more than the 20 of the largest 64-bit value.
    // Each failure keeps its own exception type.
    entries["a.npy"] = npyFile(npyHeaderText("<f8", false, "(abc,)"), {});
    entries["o.npy"] = npyFile(npyHeaderText("<f8", false, "(99999999999999999999999,)"), {});
    EXPECT_THROW(readNpyFloat64Array(entries, "a"), std::invalid_argument);
    EXPECT_THROW(readNpyFloat64Array(entries, "o"), std::out_of_range);
}
