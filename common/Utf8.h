#pragma once
// UTF-8 validity of byte strings (paths and texts that go into JSON files).

#include <string_view>

namespace korvane::core {

// True when `text` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) noexcept;

} // namespace korvane::core
