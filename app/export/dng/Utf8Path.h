/*
 * Goes through char8_t strings, which std::filesystem takes as UTF-8 whatever the locale; plain
 * char strings carry no such promise.
 */
#pragma once
// UTF-8 strings to and from filesystem paths.

#include <filesystem>
#include <string>

inline std::filesystem::path pathFromUtf8(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8FromPath(const std::filesystem::path& path)
{
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}
