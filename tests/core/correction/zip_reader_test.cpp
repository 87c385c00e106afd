/*
 * Tests the reader that turns a zip archive into a map from entry name to content, and the CRC-32
 * it checks entries with. Archives are built in memory, often damaged at a chosen byte, written to
 * a temporary file and read back. Good archives are compared by content, bad ones by the exact
 * error text where it is predictable. Together the cases pin down how the reader works: it walks
 * local headers from the first byte, checks each entry's data, then wants a directory and end
 * record that agree with what it read.
 */
#include "core/correction/ZipReader.h"

#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <stdexcept>
#include <string>

using namespace korvane::core;
using korvane::test::Bytes;
using korvane::test::ZipEntrySpec;
using korvane::test::ZipWriter;

namespace {

Bytes zipBytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

class ZipReaderTest : public ::testing::Test {
protected:
    // The counter gives each archive of a test its own path, so a later write does not replace an
    // earlier file. The directory is deleted with the fixture.
    std::string write(const Bytes& bytes)
    {
        const std::string path = dir_.filePath(QString("a%1.zip").arg(++counter_)).toStdString();
        korvane::test::writeBytesToFile(path, bytes);
        return path;
    }

    // Returns the exception text, or a marker no real message equals, so that a missing error
    // shows up as a plain string mismatch.
    std::string errorOf(const Bytes& bytes)
    {
        try {
            readZipEntries(write(bytes));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "<no error>";
    }

    QTemporaryDir dir_;
    int counter_ = 0;
};

} // namespace

TEST(Crc32Test, CheckValueAndChaining)
{
    const std::string digits = "123456789";
    const auto* p = reinterpret_cast<const uint8_t*>(digits.data());
    // 0xCBF43926 is the standard CRC-32 check value for these nine digits. The next line feeds a
    // finished CRC back in as the start value, which works only if the function undoes and redoes
    // the final inversion itself.
    EXPECT_EQ(crc32Update(0, p, 9), 0xCBF43926u);
    EXPECT_EQ(crc32Update(crc32Update(0, p, 4), p + 4, 5), 0xCBF43926u);
    EXPECT_EQ(crc32Update(0, p, 0), 0u);

    Bytes big(100000);
    // i * 131 alone would repeat every 256 bytes; the shifted term changes every 128 bytes and
    // breaks that period.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
    EXPECT_EQ(crc32Update(0, big.data(), big.size()), korvane::test::zlibCrc32(big));
}

TEST_F(ZipReaderTest, ReadsStoredAndDeflatedEntries)
{
    Bytes large;
    for (int i = 0; i < 5000; ++i)
        large.push_back(static_cast<uint8_t>(i % 251));
    ZipWriter zip;
    zip.addStored("dir/b.npy", zipBytes("stored content"));
    zip.addDeflated("a.npy", large, 9);
    zip.addDeflated("empty.npy", Bytes{}, 6);
    const ZipEntryMap entries = readZipEntries(write(zip.build(true)));

    ASSERT_EQ(entries.size(), 3u);
    auto it = entries.begin(); // byte-wise name order
    EXPECT_EQ(it->first, "a.npy");
    EXPECT_EQ(it->second, large);
    ++it;
    EXPECT_EQ(it->first, "dir/b.npy");
    EXPECT_EQ(it->second, zipBytes("stored content"));
    ++it;
    EXPECT_EQ(it->first, "empty.npy");
    EXPECT_TRUE(it->second.empty());
}

TEST_F(ZipReaderTest, HeaderLeniencies)
{
    // A stored entry whose uncompressed size disagrees is read by its CRC; a
    // deflated entry with uncompressed size 0 is decoded without size check;
    // the extra field is skipped; the first of two equal names wins.
    ZipEntrySpec stored;
    stored.name = "s";
    stored.content = zipBytes("12345");
    // The header claims 999 bytes for 5 real ones. The CRC still matches, so the 5 bytes are
    // returned.
    stored.uncompressedSize = 999;
    stored.extra = zipBytes("EXTRA-FIELD");
    ZipEntrySpec deflated;
    deflated.name = "d";
    deflated.content = zipBytes("deflated without size deflated without size");
    // Method 8 is deflate in the zip format.
    deflated.method = 8;
    deflated.uncompressedSize = 0;
    ZipWriter zip;
    zip.add(stored).add(deflated).addStored("s", zipBytes("second"));
    const ZipEntryMap entries = readZipEntries(write(zip.build()));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at("s"), zipBytes("12345"));
    EXPECT_EQ(entries.at("d"), deflated.content);
}

TEST_F(ZipReaderTest, DuplicateEntryIsStillCheckedBeforeItIsDropped)
{
    ZipEntrySpec bad;
    bad.name = "s";
    bad.content = zipBytes("second");
    // A wrong CRC on the second "s". A reader that dropped duplicates before checking them would
    // report no error here.
    bad.crc = 1;
    ZipWriter zip;
    zip.addStored("s", zipBytes("first")).add(bad);
    EXPECT_EQ(errorOf(zip.build()), "zip crc mismatch for s");
}

TEST_F(ZipReaderTest, WalkNeedsAHeaderAtTheStart)
{
    const Bytes archive = ZipWriter().addStored("x", zipBytes("payload")).build();
    EXPECT_EQ(readZipEntries(write(archive)).count("x"), 1u);
    // The file now starts with "PKPK", which matches only half of the four-byte local header
    // signature. The walk does not search ahead for the real header two bytes later, so it finds
    // nothing, and an empty result is an error.
    Bytes prefixed = zipBytes("PK");
    prefixed.insert(prefixed.end(), archive.begin(), archive.end());
    EXPECT_EQ(errorOf(prefixed), "no calibration entries found");
}

TEST_F(ZipReaderTest, EntryEndingExactlyAtTheDirectory)
{
    const Bytes entry = ZipWriter().addStored("x", zipBytes("exact")).build(false);
    const Bytes archive = ZipWriter().addStored("x", zipBytes("exact")).build();
    // Confirms the premise: the directory begins right where the entry's data ends, so the
    // reader's bounds check must accept an end equal to that position.
    ASSERT_EQ(Bytes(archive.begin(), archive.begin() + entry.size()), entry);
    EXPECT_EQ(readZipEntries(write(archive)).at("x"), zipBytes("exact"));
    // One payload byte is gone, so the fault lies within an entry and is reported differently from
    // a missing directory.
    EXPECT_EQ(errorOf(Bytes(entry.begin(), entry.end() - 1)), "truncated zip entry");
}

TEST_F(ZipReaderTest, CutArchivesAreRefused)
{
    ZipWriter zip;
    zip.addStored("a.npy", zipBytes("first")).addDeflated("b.npy", zipBytes("second second second"));
    zip.addStored("c.npy", zipBytes("third"));
    const Bytes whole = zip.build();
    const Bytes entriesOnly = zip.build(false);
    // 30 fixed header bytes, 5 for the name "a.npy" and 5 for the content "first" make 40.
    const size_t secondEntry = 30 + 5 + 5; // the first local entry ends here
    auto cut = [](const Bytes& b, size_t size) { return Bytes(b.begin(), b.begin() + size); };
    auto with = [](Bytes b, const Bytes& tail) {
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // The directory and end record of the whole archive behind fewer entries.
    const Bytes directory(whole.begin() + entriesOnly.size(), whole.end());
    Bytes endRecordCut = whole;
    // The end record is the last 22 bytes and holds the directory size at offset 12,
    // little-endian. This byte is offset 13, so the size becomes at least 0xFF00, or 65280.
    endRecordCut[endRecordCut.size() - 9] = 0xFF; // directory size larger than what precedes it

    // In each case the first entry is intact, so walking the entries alone could pass for success;
    // the directory or end record has to reveal the loss. Cutting 30 bytes removes the 22-byte end
    // record and the directory's last 8.
    const std::pair<const char*, Bytes> cases[] = {
        {"cut between two entries", cut(entriesOnly, secondEntry)},
        {"all entries, no directory", entriesOnly},
        {"cut inside the directory", cut(whole, whole.size() - 30)},
        {"cut inside the end record", cut(whole, whole.size() - 1)},
        {"directory lists an entry that is missing", with(cut(entriesOnly, secondEntry), directory)},
        {"directory lists an entry behind junk",
         with(with(cut(entriesOnly, secondEntry), zipBytes("junk")), directory)},
        {"end record claims more directory than there is", endRecordCut},
    };
    for (const auto& [why, bytes] : cases) {
        SCOPED_TRACE(why);
        EXPECT_EQ(errorOf(bytes), "calibration archive is truncated");
    }

    // A comment behind the end record and a directory that lists fewer
    // entries than were read are fine.
    Bytes commented = whole;
    // The end record closes with a two-byte little-endian comment length; this sets its low byte
    // to match "abc".
    commented[commented.size() - 2] = 3;
    commented.insert(commented.end(), {'a', 'b', 'c'});
    EXPECT_EQ(readZipEntries(write(commented)).size(), 3u);
    const Bytes single = ZipWriter().addStored("a.npy", zipBytes("first")).build();
    // The single archive starts with the same 40-byte entry, so the bytes after it are a directory
    // and end record listing just a.npy.
    const Bytes fewer = with(entriesOnly, Bytes(single.begin() + secondEntry, single.end()));
    EXPECT_EQ(readZipEntries(write(fewer)).size(), 3u);
}

TEST_F(ZipReaderTest, CorruptedDataIsCaught)
{
    Bytes content(300, 'q');
    for (size_t i = 0; i < content.size(); i += 7)
        content[i] = static_cast<uint8_t>(i);
    Bytes stored = ZipWriter().addStored("name.npy", content).build();
    // Skips the 30-byte header and 8-byte name to flip one bit of payload byte 100. Sizes stay
    // right, so only the CRC can notice.
    stored[30 + 8 + 100] ^= 0x01;
    EXPECT_EQ(errorOf(stored), "zip crc mismatch for name.npy");

    Bytes deflated = ZipWriter().addDeflated("name.npy", content, 6).build();
    deflated[30 + 8 + 5] ^= 0x10;
    // A flipped bit in the deflate stream may break decoding or surface only at a later check, so
    // no particular message is expected.
    EXPECT_NE(errorOf(deflated), "<no error>");
}
