/*
 * Gathers facts about a Linux host: operating system, machine model, processor and memory. The
 * parsers work only on text passed to them, while the readers at the end fetch that text through
 * one size-bounded file read and hand it on. A fact that cannot be had travels to the caller as
 * nullopt, not as an error. Nothing is kept between calls, so each reader asks the system anew.
 */
#include "platform/posix/SystemInfoSources.h"

#include <fstream>
#include <sstream>

#include <sys/sysinfo.h>
#include <sys/utsname.h>

namespace korvane::platform {

namespace {

std::string trimmed(const std::string& s)
{
    const char* ws = " \t\r\n\f\v";
    const size_t b = s.find_first_not_of(ws);
    // Empty or all-blank text stops here: substr would throw if it started at npos.
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

std::optional<std::string> nonEmpty(const std::string& s)
{
    std::string t = trimmed(s);
    if (t.empty())
        return std::nullopt;
    return t;
}

bool validKey(const std::string& key)
{
    // The whole key is refused on one bad character, so "NAME =x" is skipped because its key is
    // "NAME " with the blank.
    if (key.empty())
        return false;
    for (char c : key) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

// The value part of an os-release line; false when a quote is not closed.
bool unquote(const std::string& raw, std::string& out)
{
    out.clear();
    if (raw.empty())
        return true;
    const char q = raw.front();
    if (q != '"' && q != '\'') {
        out = raw;
        return true;
    }
    for (size_t i = 1; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == q) {
            // Only blanks may follow the closing quote; "a" b makes the whole line malformed.
            return trimmed(raw.substr(i + 1)).empty();
        }
        // Stepping over the escaped character keeps \" from ending the value. In single quotes the
        // backslash is an ordinary character.
        if (q == '"' && c == '\\' && i + 1 < raw.size()) {
            out.push_back(raw[++i]);
            continue;
        }
        out.push_back(c);
    }
    return false;
}

} // namespace

std::map<std::string, std::string> parseOsRelease(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // The split is at the first '=', so the value may hold further ones.
        const std::string key = line.substr(0, eq);
        std::string value;
        if (!validKey(key) || !unquote(line.substr(eq + 1), value))
            continue;
        // A key given twice keeps its last value.
        values[key] = value;
    }
    return values;
}

std::optional<std::string> osVersionText(const std::optional<std::string>& osReleaseText,
                                         const std::optional<std::string>& kernelRelease)
{
    std::string name;
    if (osReleaseText) {
        const auto values = parseOsRelease(*osReleaseText);
        // A missing key and a blank value both come back empty, so a blank PRETTY_NAME also falls
        // back to NAME.
        auto get = [&](const char* key) {
            const auto it = values.find(key);
            return it == values.end() ? std::string() : trimmed(it->second);
        };
        name = get("PRETTY_NAME");
        if (name.empty()) {
            name = get("NAME");
            const std::string version = get("VERSION");
            if (!name.empty() && !version.empty())
                name += " " + version;
        }
    }
    const std::string kernel = kernelRelease ? trimmed(*kernelRelease) : std::string();
    if (name.empty() && kernel.empty())
        return std::nullopt;
    if (kernel.empty())
        return name;
    if (name.empty())
        return "Linux (Kernel " + kernel + ")";
    return name + " (Kernel " + kernel + ")";
}

std::optional<std::string> cpuModelFromCpuinfo(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (trimmed(line.substr(0, colon)) == "model name")
            return nonEmpty(line.substr(colon + 1));
    }
    return std::nullopt;
}

std::optional<std::string> readSmallTextFile(const std::string& path, size_t maxBytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string data;
    char buf[4096];
    // Read in chunks until nothing comes, since files under /proc report no usable size. The last
    // chunk may overshoot: with maxBytes 5000, two full chunks give 8192 bytes, cut to 5000 below.
    while (data.size() < maxBytes) {
        in.read(buf, sizeof(buf));
        // A short last read sets the stream's fail state yet still delivers bytes, so the count
        // decides and not the stream.
        if (in.gcount() <= 0)
            break;
        data.append(buf, static_cast<size_t>(in.gcount()));
    }
    if (in.bad())
        return std::nullopt;
    if (data.size() > maxBytes)
        data.resize(maxBytes);
    return data;
}

std::optional<std::string> operatingSystemVersion()
{
    std::optional<std::string> osRelease = readSmallTextFile("/etc/os-release", 64 * 1024);
    // The second path is tried only when the first cannot be read, not when it is merely empty.
    if (!osRelease)
        osRelease = readSmallTextFile("/usr/lib/os-release", 64 * 1024);
    std::optional<std::string> kernel;
    struct utsname u {};
    if (uname(&u) == 0)
        kernel = std::string(u.release);
    return osVersionText(osRelease, kernel);
}

std::optional<std::string> machineModel()
{
    const auto text = readSmallTextFile("/sys/class/dmi/id/product_name", 4096);
    return text ? nonEmpty(*text) : std::nullopt;
}

std::optional<std::string> processorName()
{
    const auto text = readSmallTextFile("/proc/cpuinfo", 4 << 20);
    return text ? cpuModelFromCpuinfo(*text) : std::nullopt;
}

std::optional<uint64_t> totalPhysicalMemoryBytes()
{
    struct sysinfo si {};
    if (sysinfo(&si) != 0)
        return std::nullopt;
    // totalram counts units of mem_unit bytes; it is widened before the multiplication so that a
    // 32-bit count cannot overflow.
    const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    return static_cast<uint64_t>(si.totalram) * unit;
}

} // namespace korvane::platform
