#pragma once
// Machine facts for the start-up log, read from the usual Linux sources.
// Every reader gives nothing when its source is missing or holds no value.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace korvane::platform {

// Key/value pairs of an os-release file: KEY=value lines, values optionally
// in single or double quotes; in double quotes a backslash escapes the next
// character. Comments, blank and malformed lines are skipped.
std::map<std::string, std::string> parseOsRelease(const std::string& text);

// "PRETTY_NAME (Kernel <release>)": the name is PRETTY_NAME, else NAME with
// VERSION; either part may be missing. Nothing when both are.
std::optional<std::string> osVersionText(const std::optional<std::string>& osReleaseText,
                                         const std::optional<std::string>& kernelRelease);

// The first "model name" of a /proc/cpuinfo text, trimmed.
std::optional<std::string> cpuModelFromCpuinfo(const std::string& text);

// Whole contents of a small text file; nothing when it cannot be read.
std::optional<std::string> readSmallTextFile(const std::string& path, size_t maxBytes = 1 << 20);

// The readers over this machine.
std::optional<std::string> operatingSystemVersion(); // /etc/os-release (else /usr/lib/os-release) and uname
std::optional<std::string> machineModel();           // /sys/class/dmi/id/product_name
std::optional<std::string> processorName();          // /proc/cpuinfo
std::optional<uint64_t> totalPhysicalMemoryBytes();  // sysinfo

} // namespace korvane::platform
