/*
 * Decodes each sequence by hand to judge validity, but finds cut points from the continuation bits
 * alone, so cutting never checks that the text is valid.
 */
#include "common/Utf8.h"

#include <cstdint>

namespace korvane::core {

bool isValidUtf8(std::string_view text) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t cp = 0;
        uint32_t min = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
            // The smallest code point this length may encode: C0 80 decodes to 0, below 0x80, and
            // is refused as overlong.
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end is refused before its missing bytes are read.
        if (n - i < len)
            return false;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

size_t utf8PrefixLength(std::string_view text, size_t maxBytes) noexcept
{
    if (text.size() <= maxBytes)
        return text.size();
    size_t cut = maxBytes;
    // text[cut] is the first byte dropped. With E2 82 AC and maxBytes 2, cut steps from 2 to 0.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // text[cut] continues the character before it
    return cut;
}

void truncateUtf8(std::string& text, size_t maxBytes)
{
    text.resize(utf8PrefixLength(text, maxBytes));
}

} // namespace korvane::core
