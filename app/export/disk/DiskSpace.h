#pragma once
// The free-space check of an export's target volume against an estimated
// need, with one log vocabulary and the user messages for a shortfall.
// Reason tags ("startup-minimum-reserve", "runtime-observed-growth", ...)
// name why a check runs and choose the message.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

// Asks the volume of a path for its capacity, free and available bytes.
using SpaceProbe =
    std::function<std::filesystem::space_info(const std::filesystem::path&, std::error_code&)>;

// The file system's own answer (std::filesystem::space).
SpaceProbe systemSpaceProbe();

// True when the volume of path has at least estimatedNeedBytes available to
// the caller (error cleared); false with the message in error when space is
// short or cannot be queried.
bool EnsureSpaceAvailable(const std::filesystem::path& path, uint64_t estimatedNeedBytes,
                          const std::string& context, const std::string& reason,
                          std::string& error);
// The same with a given probe.
bool EnsureSpaceAvailable(const std::filesystem::path& path, uint64_t estimatedNeedBytes,
                          const std::string& context, const std::string& reason,
                          std::string& error, const SpaceProbe& probe);

// EnsureSpaceAvailable that throws std::runtime_error with the message.
void requireSpaceAvailable(const std::filesystem::path& path, uint64_t estimatedNeedBytes,
                           const std::string& context, const std::string& reason);
void requireSpaceAvailable(const std::filesystem::path& path, uint64_t estimatedNeedBytes,
                           const std::string& context, const std::string& reason,
                           const SpaceProbe& probe);

std::string spaceShortfallMessage(uint64_t needBytes, uint64_t availableBytes,
                                  const std::string& reason);
std::string reserveShortfallMessage(uint64_t reserveBytes, uint64_t availableBytes,
                                    const std::string& reason);
