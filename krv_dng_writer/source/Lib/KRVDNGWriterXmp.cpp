// The TimeCodes value and the XMP packet of the writer.

#include "krv_dng_writer/source/Lib/KRVDNGWriter.h"

#include <cctype>
#include <limits>
#include <stdexcept>

namespace {

// Reads a field like stoul in base 10 into 32 bits: leading blanks, one
// optional sign (a minus negates modulo 2^32), digits up to the first other
// character.
uint32_t parseTimecodeField(const std::string& field)
{
    size_t i = 0;
    while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i])))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    // Remembered so that a field without digits can be told apart from one that reads as zero.
    const size_t digitsStart = i;
    uint64_t value = 0;
    bool overflow = false;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9') {
        value = value * 10 + static_cast<uint64_t>(field[i] - '0');
        if (value > std::numeric_limits<uint32_t>::max()) {
            overflow = true;
            // Holding the value at the 32-bit maximum keeps the next multiplication by ten well
            // inside 64 bits, however many digits follow.
            value = std::numeric_limits<uint32_t>::max();
        }
        ++i;
    }
    // Also reached for an empty field, such as the middle one in "01::02".
    if (i == digitsStart)
        throw std::invalid_argument("invalid stoul argument");
    if (overflow)
        throw std::out_of_range("stoul argument out of range");
    const auto v = static_cast<uint32_t>(value);
    // "-5" gives 4294967291, which bcd then refuses as too large, while "-0" is plain zero.
    return negative ? static_cast<uint32_t>(0u - v) : v;
}

// Packs two decimal digits into one byte, tens in the high half: 59 becomes 5 * 16 + 9 = 89, which
// is 0x59.
uint8_t bcd(uint32_t v)
{
    if (v > 99)
        throw std::runtime_error("timecode component out of BCD range");
    return static_cast<uint8_t>((v / 10) * 16 + v % 10);
}

constexpr const char* kKrvcNamespace = "http://ns.korvane.com/krvc/1.0/";

// Writes a language alternative with a single default entry, the form XMP uses for rights and
// usage terms. Only the text is escaped; element goes in as it stands and must be a valid XML
// name.
void appendAltText(std::string& body, const char* element, const std::string& text)
{
    body += "    <";
    body += element;
    body += ">\n     <rdf:Alt>\n      <rdf:li xml:lang=\"x-default\">";
    body += escapeXmlText(text);
    body += "</rdf:li>\n     </rdf:Alt>\n    </";
    body += element;
    body += ">\n";
}

} // namespace

// Stores the fields in reverse, frames first: "01:02:03:04" becomes the bytes 04 03 02 01 followed
// by four zeros. Throws if a field does not parse, if there are not exactly four, or if one
// exceeds 99.
std::array<uint8_t, 8> KRVDNGWriter::encodeTimecode(const std::string& text)
{
    std::string copy = text;
    for (char& c : copy)
        if (c == ';')
            c = ':';
    std::vector<uint32_t> fields;
    size_t start = 0;
    for (;;) {
        const size_t colon = copy.find(':', start);
        // For the last field colon is npos, so the length is huge and substr stops at the end of
        // the string. A trailing colon yields an empty field, which parseTimecodeField rejects
        // before the count is checked.
        fields.push_back(parseTimecodeField(copy.substr(start, colon - start)));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (fields.size() != 4)
        throw std::runtime_error("timecode must use HH:MM:SS:FF");
    std::array<uint8_t, 8> out{};
    out[0] = bcd(fields[3]);
    out[1] = bcd(fields[2]);
    out[2] = bcd(fields[1]);
    out[3] = bcd(fields[0]);
    return out;
}

std::string escapeXmlText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // With a signed char, the bytes of UTF-8 sequences would be negative and fall under the
        // control character test below; as unsigned values they pass through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // XML 1.0 has no place for C0 controls other than tab, line feed
            // and carriage return; a carriage return would be read back as a
            // line feed, so it goes as well.
            if (c < 0x20 && c != '\t' && c != '\n')
                break;
            out += ch;
        }
    }
    return out;
}

// An absent value adds nothing, whereas a present but empty one adds an empty element. The name is
// not escaped.
void appendXmpProperty(std::string& body, const std::optional<std::string>& value,
                       const char* name)
{
    if (!value)
        return;
    body += "    <";
    body += name;
    body += ">";
    body += escapeXmlText(*value);
    body += "</";
    body += name;
    body += ">\n";
}

// The namespace prefixes declared in the opening element must cover every prefix used in the
// properties below, or the packet is not well-formed for a namespace-aware parser.
std::vector<uint8_t> KRVDNGWriter::buildXmpPacket(const Metadata& m)
{
    std::string p;
    p += "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    p += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n";
    p += " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    p += "  <rdf:Description rdf:about=\"\" xmlns:krvc=\"";
    p += kKrvcNamespace;
    p += "\" xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\""
         " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
         " xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\">\n";

    appendXmpProperty(p, m.recordMode, "krvc:RecordMode");
    appendXmpProperty(p, m.xmpClipName, "krvc:ClipName");
    // The creator goes into an ordered list, as XMP defines it, here with one item.
    if (m.creator) {
        p += "    <dc:creator>\n     <rdf:Seq>\n      <rdf:li>";
        p += escapeXmlText(*m.creator);
        p += "</rdf:li>\n     </rdf:Seq>\n    </dc:creator>\n";
    }
    if (m.rights)
        appendAltText(p, "dc:rights", *m.rights);
    if (m.usageTerms)
        appendAltText(p, "xmpRights:UsageTerms", *m.usageTerms);
    // The free text wins, and the version fills in when there is none; the version is also written
    // under its own name on the next line.
    appendXmpProperty(p, m.firmwareText ? m.firmwareText : m.firmwareVersion, "aux:Firmware");
    appendXmpProperty(p, m.firmwareVersion, "krvc:FirmwareVersion");
    appendXmpProperty(p, m.sensorId, "krvc:SensorID");
    // A frame rate given as text takes precedence over the rational one, so the property appears
    // at most once.
    if (m.shootingFrameRate)
        appendXmpProperty(p, m.shootingFrameRate, "krvc:ShootingFrameRate");
    else if (m.frameRate)
        appendXmpProperty(p, rationalText(*m.frameRate), "krvc:ShootingFrameRate");
    appendXmpProperty(p, m.whiteBalanceCct, "krvc:WhiteBalanceCCT");
    appendXmpProperty(p, m.focalUnits, "krvc:FocalUnits");

    p += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>\n";
    // The tag receives the characters alone, with no terminating zero.
    return std::vector<uint8_t>(p.begin(), p.end());
}
