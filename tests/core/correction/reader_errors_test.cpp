// Every reachable failure of the zip, deflate and .npy readers, each produced
// by the smallest input that shows it.

#include "core/correction/NpyReader.h"
#include "core/correction/RawInflate.h"
#include "core/correction/ZipReader.h"

#include "support/DeflateBitWriter.h"
#include "support/NpyWriter.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace korvane::core;
using korvane::test::Bytes;
using korvane::test::DeflateBitWriter;
using korvane::test::npyFile;
using korvane::test::npyHeaderText;
using korvane::test::ZipEntrySpec;
using korvane::test::ZipWriter;

namespace {

// A stream that claims size bytes but delivers only available of them.
class ShortReadBuf : public std::streambuf {
public:
    ShortReadBuf(std::streamoff size, std::streamsize available) : size_(size), available_(available) {}

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        // An end-relative seek counts from the claimed size_, so seeking to the end and asking for
        // the position yields the claimed length, for example 100 when 10 bytes can be read. Any
        // direction other than beg and end counts as relative to pos_.
        pos_ = dir == std::ios_base::beg ? off : (dir == std::ios_base::end ? size_ + off : pos_ + off);
        return pos_;
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override { return pos_ = pos; }
    // Bulk reads come through here and draw down available_, whatever pos_ is; once it reaches 0
    // they return 0, which the stream reports as a failed read. With available 10, a read of 100
    // gets 10 bytes and the rest of the buffer stays as it was.
    std::streamsize xsgetn(char* s, std::streamsize n) override
    {
        const std::streamsize got = std::min(n, available_);
        std::fill(s, s + got, 'P');
        available_ -= got;
        return got;
    }
    int_type underflow() override { return traits_type::eof(); }

private:
    std::streamoff size_;
    std::streamsize available_;
    std::streamoff pos_ = 0;
};

// Turns a failure into text, so that a missing exception shows up as a mismatch against the marker
// below. Exceptions not derived from std::exception pass through to the test framework.
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

Bytes readerBytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

struct Row {
    std::string expected;
    std::function<void(const std::string& dir)> action;
};

void zipFile(const std::string& dir, const Bytes& bytes)
{
    const std::string path = dir + "/t.zip";
    korvane::test::writeBytesToFile(path, bytes);
    readZipEntries(path);
}

ZipEntrySpec storedEntry()
{
    ZipEntrySpec e;
    e.name = "a.bin";
    e.content = readerBytes("content");
    return e;
}

void zipOf(const std::string& dir, const ZipEntrySpec& e)
{
    zipFile(dir, ZipWriter().add(e).build(false));
}

// An expected size of 0 puts no demand on the output length: the rows that decode 'a' before an
// error rely on that to reach the later message.
void inflateBytes(const Bytes& stream, uint64_t expected = 0)
{
    inflateEntry(stream.data(), stream.size(), expected);
}

// The map key carries the .npy suffix while the reader is asked for plain k, and the messages name
// k without the suffix.
void npyArray(const Bytes& entry)
{
    ZipEntryMap entries;
    entries["k.npy"] = entry;
    readNpyFloat64Array(entries, "k");
}

void npyScalar(const Bytes& entry)
{
    ZipEntryMap entries;
    entries["k.npy"] = entry;
    readNpyScalar(entries, "k");
}

// The default payload of 8 zero bytes holds one <f8 or <i8 value, or the two <f4 values of the
// (2,) row, so the type rows do not fail for lack of data. The truncation rows pass one byte less
// than needed: 23 for three doubles, 7 for one <i8.
Bytes npyWithHeader(const std::string& header, const Bytes& payload = Bytes(8, 0))
{
    return npyFile(header, payload);
}

// A fixed-code block holding the given symbols, then a distance code.
Bytes fixedBlock(std::initializer_list<int> symbols, int distanceCode = -1)
{
    DeflateBitWriter w;
    w.bits(1, 1).bits(1, 2);
    for (int s : symbols)
        w.fixedSymbol(s);
    // Fixed distance codes are plain 5-bit numbers, so 30 can be written although deflate gives it
    // no meaning; a negative value leaves the distance out for blocks without a length symbol.
    if (distanceCode >= 0)
        w.code(distanceCode, 5);
    // Zero padding keeps the reader from running out of input just after the symbol under test,
    // which would give the truncation message instead.
    w.bits(0, 16);
    return w.finish();
}

} // namespace

// Compares the whole message, so an input that trips an earlier check than intended fails its row.
// Changing the order of checks in a reader can therefore change the message expected here.
TEST(CalibrationReaderErrors, EachMessageFromMinimalInput)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string d = dir.path().toStdString();
    const std::vector<Row> rows = {
        // file and zip container, named with the reason
        {"failed to open calibration file: " + d + "/missing/none.zip: No such file or directory",
         [](const std::string& dir) { readZipEntries(dir + "/missing/none.zip"); }},
        {"failed to open calibration file: " + d + ": Is a directory",
         [](const std::string& dir) { readZipEntries(dir); }},
        {"failed to open calibration file: " + d + "/loop: Too many levels of symbolic links (a loop of links, or "
                                                   "more than 40 in a row)",
         [](const std::string& dir) {
             // The link target is relative and names the link itself, so following it never ends
             // and the open fails with ELOOP.
             ASSERT_EQ(::symlink("loop", (dir + "/loop").c_str()), 0);
             readZipEntries(dir + "/loop");
         }},
        // A FIFO without a writer would block the load for ever.
        {"calibration file is not a regular file",
         [](const std::string& dir) {
             const std::string fifo = dir + "/calib.fifo";
             ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             readZipEntries(fifo);
         }},
        {"calibration file is not a regular file", [](const std::string&) { readZipEntries("/dev/zero"); }},
        {"empty calibration file", [](const std::string& dir) { zipFile(dir, {}); }},
        {"failed to read calibration file",
         [](const std::string&) {
             ShortReadBuf buf(100, 10);
             std::istream in(&buf);
             readCalibrationStream(in);
         }},
        {"calibration file is larger than 512 MiB",
         [](const std::string&) {
             // One byte over the limit with nothing to deliver: the size must be refused before
             // the read, or the row would get the read failure message.
             ShortReadBuf buf(std::streamoff(kCalibrationArchiveByteLimit) + 1, 0);
             std::istream in(&buf);
             readCalibrationStream(in);
         }},
        {"zip data descriptor is unsupported",
         [](const std::string& dir) {
             ZipEntrySpec e = storedEntry();
             // Bit 3 of the flags says that the sizes and CRC follow the data in a descriptor
             // instead of standing in the local header.
             e.flags = 0x0008;
             zipOf(dir, e);
         }},
        {"truncated zip entry",
         [](const std::string& dir) {
             ZipEntrySpec e = storedEntry();
             e.compressedSize = 8; // one more than the 7 data bytes
             zipOf(dir, e);
         }},
        {"unsupported zip compression method",
         [](const std::string& dir) {
             ZipEntrySpec e = storedEntry();
             e.method = 12;
             zipOf(dir, e);
         }},
        {"zip crc mismatch for a.bin",
         [](const std::string& dir) {
             ZipEntrySpec e = storedEntry();
             e.crc = 0x12345678;
             zipOf(dir, e);
         }},
        {"no calibration entries found", [](const std::string& dir) { zipFile(dir, readerBytes("not a zip archive at all")); }},
        {"calibration archive is larger than 512 MiB uncompressed",
         [](const std::string& dir) {
             ZipEntrySpec e = storedEntry();
             e.method = 8;
             // The size exists in the header field alone, as no data of that length is written;
             // 512 MiB plus one, 536870913, still fits the 32-bit field.
             e.uncompressedSize = static_cast<uint32_t>(kCalibrationArchiveByteLimit + 1);
             zipOf(dir, e);
         }},
        // deflate
        {"truncated deflate stream", [](const std::string&) { inflateBytes({}); }},
        {"reserved deflate block type", [](const std::string&) { inflateBytes({0x07}); }},
        {"truncated stored deflate block", [](const std::string&) { inflateBytes({0x01, 0x00, 0x00, 0xFF}); }},
        {"invalid stored deflate length", [](const std::string&) { inflateBytes({0x01, 0x05, 0x00, 0x00, 0x00}); }},
        {"truncated stored deflate payload",
         [](const std::string&) { inflateBytes({0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}); }},
        {"invalid deflate huffman code",
         // dynamic block whose code-length code has no codes at all
         [](const std::string&) { inflateBytes({0x05, 0, 0, 0, 0, 0, 0}); }},
        {"invalid repeated code length",
         [](const std::string&) {
             DeflateBitWriter w;
             // A final dynamic block with the three counts at their minimum: 257 literal codes, 1
             // distance code and 4 code-length codes.
             w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4);
             w.bits(1, 3).bits(1, 3).bits(0, 3).bits(0, 3); // 16 -> 0, 17 -> 1
             // Symbol 16 repeats the previous length, but it comes first and there is none; the
             // zeros supply its 2 extra bits and some padding.
             w.code(0, 1).bits(0, 8);
             inflateBytes(w.finish());
         }},
        {"invalid deflate symbol", [](const std::string&) { inflateBytes(fixedBlock({'a', 286})); }},
        {"invalid deflate distance", [](const std::string&) { inflateBytes(fixedBlock({'a', 257}, 30)); }},
        {"invalid deflate back reference", [](const std::string&) { inflateBytes(fixedBlock({257}, 0)); }},
        {"deflate output larger than expected",
         [](const std::string&) { inflateBytes({0x01, 0x02, 0x00, 0xFD, 0xFF, 'a', 'b'}, 1); }},
        {"deflate output size mismatch",
         [](const std::string&) { inflateBytes({0x01, 0x02, 0x00, 0xFD, 0xFF, 'a', 'b'}, 3); }},
        {"deflate output exceeds the size limit",
         [](const std::string&) {
             const Bytes stream = {0x01, 0x02, 0x00, 0xFD, 0xFF, 'a', 'b'};
             // Two bytes of output against a limit of 1, with the expected size left at 0 so that
             // the limit and not the size check stops it.
             inflateEntry(stream.data(), stream.size(), 0, 1);
         }},
        // .npy
        {"invalid npy magic", [](const std::string&) { npyArray({0x93, 'N', 'U', 'M', 'P', 'X', 1, 0, 2, 0, '{', '}'}); }},
        {"truncated npy header", [](const std::string&) { npyArray({0x93, 'N', 'U', 'M', 'P', 'Y', 2, 0, 4, 0}); }},
        {"truncated npy payload",
         [](const std::string&) { npyArray({0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0, 100, 0, '{', '}'}); }},
        {"missing npy key descr",
         [](const std::string&) { npyArray(npyWithHeader("{'fortran_order': False, 'shape': (1,), }")); }},
        {"invalid npy header", [](const std::string&) { npyArray(npyWithHeader("{'descr'}")); }},
        {"missing npy key fortran_order",
         [](const std::string&) { npyArray(npyWithHeader("{'descr': '<f8', 'shape': (1,), }")); }},
        {"missing npy shape",
         [](const std::string&) { npyArray(npyWithHeader("{'descr': '<f8', 'fortran_order': False}")); }},
        {"invalid npy shape",
         [](const std::string&) { npyArray(npyWithHeader("{'descr': '<f8', 'fortran_order': False, 'shape': 1}")); }},
        {"fortran npy arrays are unsupported",
         [](const std::string&) { npyArray(npyWithHeader(npyHeaderText("<f8", true, "(1,)"))); }},
        {"missing calibration key k", [](const std::string&) { readNpyScalar(ZipEntryMap{}, "k"); }},
        {"expected float64 for k",
         [](const std::string&) { npyArray(npyWithHeader(npyHeaderText("<f4", false, "(2,)"))); }},
        {"expected float64 for k",
         [](const std::string&) { npyArray(npyWithHeader(npyHeaderText(">f8", false, "(1,)"))); }},
        {"truncated npy data for k",
         [](const std::string&) { npyArray(npyWithHeader(npyHeaderText("<f8", false, "(3,)"), Bytes(23, 0))); }},
        {"npy shape too large for k",
         [](const std::string&) {
             // The product is 2^64, which wraps to 0 in 64 bits and would look like an empty
             // array. The next row covers the other overflow: 2^61 elements fit, but at 8 bytes
             // each they again come to 2^64.
             npyArray(npyWithHeader(npyHeaderText("<f8", false, "(4294967296, 4294967296)")));
         }},
        {"npy shape too large for k",
         [](const std::string&) { npyArray(npyWithHeader(npyHeaderText("<f8", false, "(2305843009213693952,)"))); }},
        {"empty scalar for k", [](const std::string&) { npyScalar(npyWithHeader(npyHeaderText("<i8", false, "(0,)"))); }},
        {"unsupported integer scalar type for k",
         [](const std::string&) { npyScalar(npyWithHeader(npyHeaderText("<i4", false, "()"))); }},
        {"truncated npy scalar for k",
         [](const std::string&) { npyScalar(npyWithHeader(npyHeaderText("<i8", false, "()"), Bytes(7, 0))); }},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        // An ASSERT that fails inside an action returns from that action alone, so errorOf gives
        // the no-error marker and the loop goes on to the next row.
        EXPECT_EQ(errorOf([&] { row.action(d); }), row.expected);
    }
}
