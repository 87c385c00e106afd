#pragma once
// UTF-8 validity of byte strings (paths and texts that go into JSON files)
// and cutting them without splitting a character. Any thread.

#include <string>
#include <string_view>

namespace korvane::core {

// True when `text` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) noexcept;

// The length of the longest start of `text` of at most maxBytes bytes that
// does not split a UTF-8 character.
size_t utf8PrefixLength(std::string_view text, size_t maxBytes) noexcept;
// Cuts `text` to at most maxBytes bytes without splitting a UTF-8 character.
void truncateUtf8(std::string& text, size_t maxBytes);

} // namespace korvane::core
