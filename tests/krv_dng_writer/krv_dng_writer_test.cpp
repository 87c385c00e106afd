/*
 * Drives a DNG writer through its public calls and compares the results with values worked out by
 * hand. Where a writer is needed, a test takes a config from makeWriterConfig, changes a few
 * fields and constructs it; the checks then read metadata(), which holds the derived fields, or
 * ifd0(), which holds the encoded TIFF entries. The timecode and XMP packet functions are static
 * and run without a writer. Error texts are matched in full, so rewording an exception breaks a
 * test. One test narrows the CPU affinity for a while; apart from that the tests share no changing
 * state.
 */
#include "krv_dng_writer/source/Lib/KRVDNGWriter.h"
#include "support/CpuAffinityScope.h"
#include "support/DngWriterFixtures.h"

#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

namespace {

// Runs f and gives back the text of the exception it throws, copied into a std::string before the
// exception object dies. A call that doesn't throw gives an empty string, which matches none of
// the expected messages, so a missing error fails the comparison too.
template <typename F>
std::string writerErrorOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

std::string packetText(const KRVDNGWriter::Metadata& m)
{
    const auto bytes = KRVDNGWriter::buildXmpPacket(m);
    return std::string(bytes.begin(), bytes.end());
}

// Switches the packet on but sets no field, so a test sees just the elements caused by the fields
// it adds.
KRVDNGWriter::Metadata emptyXmpMetadata()
{
    KRVDNGWriter::Metadata m;
    m.xmpEnabled = true;
    return m;
}

// Builds the i-th 32 bit value of an entry from little-endian bytes, whatever the byte order of
// the host. A missing tag gives 0xFFFFFFFF, so the comparison fails instead of a null entry being
// read. The caller keeps i below the entry's count, as the bytes are picked by position alone.
uint32_t longValue(const TiffIfd& ifd, uint16_t tag, size_t i = 0)
{
    const TiffEntry* e = ifd.findEntry(tag);
    if (!e)
        return 0xFFFFFFFF;
    const uint8_t* p = e->value.data() + 4 * i;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Packets are compared byte for byte, so indentation, attribute order and line ends are part of
// the expected result. The namespaces are all declared up front, even for a packet that uses just
// one of them.
const std::string kHeader =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\" xmlns:krvc=\"http://ns.korvane.com/krvc/1.0/\""
    " xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\">\n";
const std::string kTrailer = "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>\n";

} // namespace

// The crop is centred, so its offsets are half the size difference: 4096 x 2160 in 4608 x 2592
// gives left 256 and top 216. An odd offset moves the colour pattern: GRBG becomes RGGB one column
// on, BGGR one row on and GBRG with both. Tiles are 256 x 256 and partial ones count, so 2592 rows
// need 11 tiles, not 10.
TEST(KRVDNGWriter, CentredCropGeometryAndCfaOrder)
{
    const struct {
        uint32_t activeWidth, activeHeight;
        KRVDNGWriter::ActiveArea area;
        const char* cfa;
        uint64_t tiles;
    } cases[] = {
        {4096, 2160, {216, 256, 2376, 4352}, "GRBG", 144},
        {4606, 2592, {0, 1, 2592, 4607}, "RGGB", 18 * 11},
        {4606, 2590, {1, 1, 2591, 4607}, "GBRG", 18 * 11},
        {4608, 2590, {1, 0, 2591, 4608}, "BGGR", 18 * 11},
        {4608, 2592, {0, 0, 2592, 4608}, "GRBG", 18 * 11},
    };
    for (const auto& c : cases) {
        const KRVDNGWriter w(makeWriterConfig(4608, 2592, c.activeWidth, c.activeHeight));
        const auto& m = w.metadata();
        SCOPED_TRACE(c.cfa);
        EXPECT_EQ(*m.activeArea, c.area);
        EXPECT_EQ(m.cfaOrder, c.cfa);
        EXPECT_EQ(w.tileCount(), c.tiles);
        // The tags describe the stored crop, while activeArea above uses frame coordinates. In the
        // first case the metadata has bottom 2376 and right 4352, but the tag has 2160 and 4096.
        EXPECT_EQ(longValue(w.ifd0(), 256), c.activeWidth);
        EXPECT_EQ(longValue(w.ifd0(), 257), c.activeHeight);
        EXPECT_EQ(w.ifd0().findEntry(324)->count, c.tiles);
        EXPECT_EQ(w.ifd0().findEntry(325)->count, c.tiles);
        EXPECT_EQ(longValue(w.ifd0(), 50829, 2), c.activeHeight); // ActiveArea bottom
        EXPECT_EQ(longValue(w.ifd0(), 50829, 3), c.activeWidth);
        const auto cfa = encodeCfaPattern(c.cfa);
        EXPECT_EQ(w.ifd0().findEntry(33422)->value, std::vector<uint8_t>(cfa.begin(), cfa.end()));
    }
}

// The tile coder runs on as many threads as the process has CPUs, not the
// machine's count (taskset, a container's CPU set).
TEST(KRVDNGWriter, DefaultTileThreadsFollowTheAffinityMask)
{
    // Taken before the mask is narrowed, so it also serves as the expected value once the full
    // mask is back.
    const unsigned all = korvane::test::affinityCpuCount();
    if (all < 2)
        GTEST_SKIP() << "one CPU: no mask to narrow";
    for (const unsigned k : {1u, 2u}) {
        SCOPED_TRACE(k);
        korvane::test::CpuAffinityScope narrow(k);
        ASSERT_TRUE(narrow.active());
        KRVDNGWriter::Metadata m;
        KRVDNGWriter::setDefaultMetadata(m);
        EXPECT_EQ(m.tileThreads, k);
    }
    // The scope object ended with the loop body, so this call must see the full mask again. It
    // fails if the count was cached during a narrowed pass.
    KRVDNGWriter::Metadata m;
    KRVDNGWriter::setDefaultMetadata(m);
    EXPECT_EQ(m.tileThreads, all);
}

// Each case breaks one field of a valid config. An exposure of 0.0000001 s is positive, but over
// the denominator 1000000 it is 0.1 and rounds to 0, so the check has to look at the rational and
// not at the float. NaN compares false with every number, so a plain "less than zero" test would
// let it through.
TEST(KRVDNGWriter, ConstructionErrorsLeaveNoWriter)
{
    const struct {
        const char* name;
        std::function<void(KRVDNGWriterConfig&)> change;
        const char* message;
    } cases[] = {
        {"active width 0", [](KRVDNGWriterConfig& c) { c.activeWidth = 0; },
         "desired active area dimensions must be positive"},
        {"active wider than frame", [](KRVDNGWriterConfig& c) { c.activeWidth = c.width + 1; },
         "desired active area size must fit inside the base activeArea"},
        {"negative exposure", [](KRVDNGWriterConfig& c) { c.exposureTime = -0.01f; },
         "unsigned rational value must be non-negative"},
        {"exposure rounds to 0", [](KRVDNGWriterConfig& c) { c.exposureTime = 0.0000001f; },
         "exposure time must be positive"},
        {"zero neutral", [](KRVDNGWriterConfig& c) { c.asShotNeutral[2] = 0.0f; },
         "asShotNeutral values must be positive"},
        {"NaN f-number", [](KRVDNGWriterConfig& c) { c.fNumber = std::numeric_limits<float>::quiet_NaN(); },
         "unsigned rational value must be non-negative"},
    };
    for (const auto& c : cases) {
        KRVDNGWriterConfig config = makeWriterConfig(64, 32, 64, 32);
        c.change(config);
        std::unique_ptr<KRVDNGWriter> w;
        EXPECT_EQ(writerErrorOf([&] { makeKRVDNGWriter(w, config); }), c.message) << c.name;
        // The owner must stay empty after a throw, so a caller can test the pointer without
        // tracking the error.
        EXPECT_FALSE(w) << c.name;
    }
}

TEST(KRVDNGWriter, MetadataFromTheClipHeader)
{
    KRVDNGWriterConfig config = makeWriterConfig(64, 32, 64, 32);
    config.fps = 25;
    config.asShotKelvin = 6500;
    // Has a bit above the low 16 set; the metadata is expected to keep just the low 16 bits, which
    // is 800.
    config.iso = 0x10000 + 800;
    std::unique_ptr<KRVDNGWriter> w;
    makeKRVDNGWriter(w, config);
    ASSERT_TRUE(w);
    const auto& m = w->metadata();
    EXPECT_EQ(m.uniqueCameraModel, "Korvane Torix SN42");
    EXPECT_EQ(*m.sensorId, "SN42");
    EXPECT_EQ(*m.cameraSerialNumber, "SN42");
    EXPECT_EQ(*m.dateTimeOriginal, "2025:09:17 00:00:00");
    EXPECT_EQ(*m.dateTimeDigitized, "2025:09:17 00:00:00");
    EXPECT_EQ(*m.shootingFrameRate, "25");
    EXPECT_EQ(*m.whiteBalanceCct, "6500");
    EXPECT_EQ(*m.iso, 800);
    // Rationals keep the fixed denominator 1000000 and aren't reduced: 400/1000000 is 0.0004 s,
    // and a focal length of 45 is stored as 45000000/1000000.
    EXPECT_EQ(*m.exposureTime, (UnsignedRational{400, 1000000}));
    EXPECT_EQ(*m.maxApertureValue, (UnsignedRational{1373100, 1000000}));
    EXPECT_EQ(*m.lensMinFNumber, *m.maxApertureValue);
    EXPECT_EQ(*m.focalLength, (UnsignedRational{45000000, 1000000}));
    EXPECT_EQ(*m.lensModel, "Prime 35mm");
    EXPECT_EQ(*m.firmwareText, "FW1.2");
    EXPECT_EQ(*m.firmwareVersion, "FW1.2");
    EXPECT_EQ(*m.creator, "");
    EXPECT_EQ(*m.rights, "Copyright 2026 ");
    EXPECT_EQ(m.bitsPerSample, 10);
    EXPECT_FALSE(w->ifd0().findEntry(51111)) << "NewRawImageDigest must not be written";
    EXPECT_TRUE(w->ifd0().findEntry(50781));
    EXPECT_EQ(w->ifd0().findEntry(34665)->count, 1u);
    EXPECT_EQ(longValue(w->ifd0(), 34665), w->exifIfdOffset());
    // TIFF wants IFDs and values to start on even offsets.
    EXPECT_EQ(w->exifIfdOffset() % 2, 0u);
    EXPECT_EQ(w->dataOffset() % 2, 0u);
    destroyKRVDNGWriter(w);
    EXPECT_FALSE(w);
    destroyKRVDNGWriter(w); // empty: nothing happens

    // An unterminated serial field ends at its last byte.
    std::memset(config.cameraSerialNumber, 'S', sizeof(config.cameraSerialNumber));
    setConfigText(config.clipName, "");
    const KRVDNGWriter full(config);
    EXPECT_EQ(full.metadata().cameraSerialNumber->size(), 32u);
    // The text ends at the first zero byte, so the serial is empty although 'S' still fills the
    // rest of the field. The model name then keeps its trailing space.
    config.cameraSerialNumber[0] = 0;
    const KRVDNGWriter empty(config);
    EXPECT_EQ(empty.metadata().uniqueCameraModel, "Korvane Torix ");
}

// The folder part goes first, with either kind of slash, then the extension; the rest is split at
// underscores. The first part is the reel and the second the clip, and later parts are ignored.
// With no second part, as in "take1.krvc", the clip falls back to "C002". clipFileName keeps the
// whole text, folders included.
TEST(KRVDNGWriter, ReelAndClipFromTheClipName)
{
    const struct {
        const char* clipName;
        const char* reel;
        const char* clip;
    } cases[] = {
        {"D:\\clips\\A003_C007_20240101_101010.krvc", "A003", "C007"},
        {"/media/card/B001_C012.krvc", "B001", "C012"},
        {"take1.krvc", "take1", "C002"},
        {"R1_C2_x_y", "R1", "C2"},
        {"", "A002", "C002"},
    };
    for (const auto& c : cases) {
        KRVDNGWriterConfig config = makeWriterConfig(64, 32, 64, 32);
        setConfigText(config.clipName, c.clipName);
        const KRVDNGWriter w(config);
        EXPECT_EQ(*w.metadata().clipFileName, c.clipName);
        EXPECT_EQ(*w.metadata().reelName, c.reel) << c.clipName;
        EXPECT_EQ(*w.metadata().xmpClipName, c.clip) << c.clipName;
    }
}

// 4608 x 2592 samples of two bytes take 23887872 bytes, and the image is 8192 bytes larger than
// that. The bytes checked below belong to the TIFF header: little-endian mark, magic number 42 and
// a first IFD at offset 8.
TEST(KRVDNGWriter, FileImageIsSizedForAnUncompressedFrame)
{
    KRVDNGWriterConfig config = makeWriterConfig(4608, 2592, 4608, 2592);
    config.bitDepth = 16;
    const KRVDNGWriter w(config);
    EXPECT_EQ(w.fileImage().size(), 23896064u);
    EXPECT_EQ(w.fileImage()[0], 'I');
    EXPECT_EQ(w.fileImage()[2], 42);
    EXPECT_EQ(w.fileImage()[4], 8);
}

// Bytes run from frames to hours, each with the tens digit in the high half, so 15 becomes 0x15;
// the last four stay zero. Only the BCD limit of 99 is enforced, not clock limits, so 99:99:99:99
// passes. Parsing is as lenient as std::stoul: leading space, a plus sign and trailing letters are
// accepted.
TEST(KRVDNGWriterTimecode, EncodesBcdAndRejectsMalformedText)
{
    using Bytes = std::array<uint8_t, 8>;
    const struct {
        const char* text;
        Bytes bytes;
    } good[] = {
        {"01:00:00:00", {0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0}},
        {"10:20:30:15", {0x15, 0x30, 0x20, 0x10, 0, 0, 0, 0}},
        {"10:20:30;15", {0x15, 0x30, 0x20, 0x10, 0, 0, 0, 0}},
        {"1:2:3:4", {0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0}},
        {"23:59:59:99", {0x99, 0x59, 0x59, 0x23, 0, 0, 0, 0}},
        {"99:99:99:99", {0x99, 0x99, 0x99, 0x99, 0, 0, 0, 0}},
        {" 1:+2:3x:4", {0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0}},
    };
    for (const auto& c : good)
        EXPECT_EQ(KRVDNGWriter::encodeTimecode(c.text), c.bytes) << c.text;

    // The exact stoul texts matter because standard libraries word them differently. 99999999999
    // would fit a 64 bit unsigned long but must still be reported as out of range, so the limit
    // can't be left to the platform.
    const struct {
        const char* text;
        const char* message;
    } bad[] = {
        {"01:00:00", "timecode must use HH:MM:SS:FF"},
        {"01:00:00:00:00", "timecode must use HH:MM:SS:FF"},
        {"01:00:00:100", "timecode component out of BCD range"},
        {"-1:00:00:00", "timecode component out of BCD range"},
        {"01::00:00", "invalid stoul argument"},
        {"", "invalid stoul argument"},
        {"01:00:00:99999999999", "stoul argument out of range"},
    };
    for (const auto& c : bad)
        EXPECT_EQ(writerErrorOf([&] { KRVDNGWriter::encodeTimecode(c.text); }), c.message) << c.text;
}

// One source field can feed two elements, as firmwareVersion does, and elements keep a fixed
// order.
TEST(KRVDNGWriterXmp, PacketLayoutAndSources)
{
    auto m = emptyXmpMetadata();
    m.xmpClipName = "C002";
    EXPECT_EQ(packetText(m), kHeader + "    <krvc:ClipName>C002</krvc:ClipName>\n" + kTrailer);

    m = emptyXmpMetadata();
    m.firmwareVersion = "FW9";
    EXPECT_EQ(packetText(m), kHeader + "    <aux:Firmware>FW9</aux:Firmware>\n" +
                                 "    <krvc:FirmwareVersion>FW9</krvc:FirmwareVersion>\n" + kTrailer);

    m = emptyXmpMetadata();
    m.frameRate = UnsignedRational{24000, 1001};
    EXPECT_EQ(packetText(m), kHeader + "    <krvc:ShootingFrameRate>24000/1001</krvc:ShootingFrameRate>\n" + kTrailer);
    // The text wins over the rational, which is used only while shootingFrameRate is unset.
    m.shootingFrameRate = "25";
    EXPECT_EQ(packetText(m), kHeader + "    <krvc:ShootingFrameRate>25</krvc:ShootingFrameRate>\n" + kTrailer);

    m = emptyXmpMetadata();
    m.creator = "Tom & <Jerry>";
    m.rights = "\"Quoted\" it's";
    // A field that is set but empty still gives its element; only an unset one is left out.
    m.usageTerms = "";
    EXPECT_EQ(packetText(m), kHeader +
                                 "    <dc:creator>\n     <rdf:Seq>\n      <rdf:li>Tom &amp; &lt;Jerry&gt;</rdf:li>\n"
                                 "     </rdf:Seq>\n    </dc:creator>\n"
                                 "    <dc:rights>\n     <rdf:Alt>\n"
                                 "      <rdf:li xml:lang=\"x-default\">&quot;Quoted&quot; it&apos;s</rdf:li>\n"
                                 "     </rdf:Alt>\n    </dc:rights>\n"
                                 "    <xmpRights:UsageTerms>\n     <rdf:Alt>\n"
                                 "      <rdf:li xml:lang=\"x-default\"></rdf:li>\n"
                                 "     </rdf:Alt>\n    </xmpRights:UsageTerms>\n" +
                                 kTrailer);

    // A packet is wanted only when it is enabled and at least one field would appear in it.
    EXPECT_FALSE(KRVDNGWriter::xmpWanted(emptyXmpMetadata()));
    m = emptyXmpMetadata();
    m.focalUnits = "mm";
    EXPECT_TRUE(KRVDNGWriter::xmpWanted(m));
    m.xmpEnabled = false;
    EXPECT_FALSE(KRVDNGWriter::xmpWanted(m));
}

TEST(KRVDNGWriterXmp, ControlCharactersAreLeftOutSoThePacketStaysXml)
{
    // Tab, line feed and 0x7F stay, while the carriage return goes with the other control
    // characters. The literals are split because a hex escape would swallow a following b or f as
    // another digit, and the length is passed so that an embedded zero byte counts.
    EXPECT_EQ(escapeXmlText(std::string("a\x01" "b\tc\nd\re\x1f" "f\x7f", 12)), "ab\tc\nde" "f\x7f");
    EXPECT_EQ(escapeXmlText(std::string("x\0y", 3)), "xy");
    EXPECT_EQ(escapeXmlText("caf\xC3\xA9"), "caf\xC3\xA9");

    // A writer whose clip header texts hold control characters still gives a
    // packet that an XML parser reads to the end.
    KRVDNGWriterConfig config = makeWriterConfig(64, 32, 64, 32);
    // Only the control bytes go: the "[1m" after the escape byte is ordinary text and must
    // survive.
    setConfigText(config.firmware, "FW\x02\x1b[1m&<1>");
    setConfigText(config.cameraSerialNumber, "S\x07N");
    const KRVDNGWriter w(config);
    const TiffEntry* xmp = w.ifd0().findEntry(700);
    ASSERT_TRUE(xmp);
    QXmlStreamReader reader(QByteArray(reinterpret_cast<const char*>(xmp->value.data()),
                                       static_cast<qsizetype>(xmp->value.size())));
    QStringList texts;
    // atEnd() also turns true on a parse error, so hasError() after the loop tells a full read
    // from a broken one.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isCharacters() && !reader.isWhitespace())
            texts << reader.text().toString();
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_TRUE(texts.contains("FW[1m&<1>"));
    EXPECT_TRUE(texts.contains("SN"));
    EXPECT_TRUE(texts.contains("KRVC"));
}
