/*
 * Compares the bytes an export needs with what the target volume offers, and turns a shortfall
 * into log lines and a user message. The overloads without a probe pass in the real file system
 * query and join those that take one, so each check runs through the same body.
 * requireSpaceAvailable turns a false result into an exception with the same text. Nothing is
 * reserved on the disk, so an answer holds only for the moment of the query.
 */
#include "app/export/disk/DiskSpace.h"

#include <stdexcept>

#include "app/export/disk/DiskEstimates.h"
#include "common/Logging.h"

namespace {

// The fallback is static because a reference to it is returned; otherwise the result refers to the
// caller's own string and lives no longer than that.
const std::string& reasonText(const std::string& reason)
{
    static const std::string kUnspecified = "unspecified";
    return reason.empty() ? kUnspecified : reason;
}

// The exact count stays beside the rounded size because close values look alike there: 1048577 and
// 1048576 both read "1.00 MB".
std::string sized(uint64_t bytes)
{
    return std::to_string(bytes) + " (" + formatByteSize(bytes) + ")";
}

} // namespace

SpaceProbe systemSpaceProbe()
{
    return [](const std::filesystem::path& p, std::error_code& ec) {
        // The error_code overload reports a failed query through ec instead of throwing, which the
        // check relies on.
        return std::filesystem::space(p, ec);
    };
}

bool EnsureSpaceAvailable(const std::filesystem::path& path, uint64_t estimatedNeedBytes,
                          const std::string& context, const std::string& reason,
                          std::string& error)
{
    return EnsureSpaceAvailable(path, estimatedNeedBytes, context, reason, error,
                                systemSpaceProbe());
}

bool EnsureSpaceAvailable(const std::filesystem::path& path, uint64_t estimatedNeedBytes,
                          const std::string& context, const std::string& reason,
                          std::string& error, const SpaceProbe& probe)
{
    std::error_code ec;
    std::filesystem::space_info info{};
    // Calling an empty std::function would throw, so a missing probe becomes an error code and
    // takes the same path as a failed query.
    if (probe)
        info = probe(path, ec);
    else
        ec = std::make_error_code(std::errc::function_not_supported);
    const std::string pathText = path.string();
    // Must come before the figures are used: std::filesystem::space sets them to the largest value
    // on failure, which would pass as ample space.
    if (ec) {
        LogStream(LogLevel::Warn) << "EnsureSpaceAvailable: fs::space failed path=" << pathText
                                  << " reason=" << reasonText(reason) << " error=" << ec.message()
                                  << " estimatedNeedBytes=" << sized(estimatedNeedBytes);
        error = "Failed to query disk space for export path: " + pathText + " (" + ec.message() + ")";
        return false;
    }
    // The decision uses available, not free, since free can include blocks that an unprivileged
    // process may not use.
    const uint64_t available = static_cast<uint64_t>(info.available);
    LogStream(LogLevel::Info) << "EnsureSpaceAvailable: probe path=" << pathText
                              << " reason=" << reasonText(reason)
                              << " estimatedNeedBytes=" << sized(estimatedNeedBytes)
                              << " available=" << sized(available)
                              << " free=" << sized(static_cast<uint64_t>(info.free))
                              << " capacity=" << sized(static_cast<uint64_t>(info.capacity));
    // An exact fit passes, and so does a need of 0. No margin is added here, so the estimate must
    // already include one.
    if (available >= estimatedNeedBytes) {
        error.clear();
        return true;
    }
    if (!context.empty())
        LogStream(LogLevel::Info) << context << " estimatedNeedBytes=" << estimatedNeedBytes;
    LogStream(LogLevel::Warn) << "EnsureSpaceAvailable: insufficient space path=" << pathText
                              << " reason=" << reasonText(reason)
                              << " estimatedNeedBytes=" << estimatedNeedBytes
                              << " availableBytes=" << available;
    // The tag goes in unchanged, so an empty one gets the general wording.
    error = spaceShortfallMessage(estimatedNeedBytes, available, reason);
    return false;
}

void requireSpaceAvailable(const std::filesystem::path& path, uint64_t estimatedNeedBytes,
                           const std::string& context, const std::string& reason)
{
    requireSpaceAvailable(path, estimatedNeedBytes, context, reason, systemSpaceProbe());
}

void requireSpaceAvailable(const std::filesystem::path& path, uint64_t estimatedNeedBytes,
                           const std::string& context, const std::string& reason,
                           const SpaceProbe& probe)
{
    std::string error;
    if (!EnsureSpaceAvailable(path, estimatedNeedBytes, context, reason, error, probe))
        throw std::runtime_error(error);
}

std::string spaceShortfallMessage(uint64_t needBytes, uint64_t availableBytes,
                                  const std::string& reason)
{
    const std::string need = formatByteSize(needBytes);
    const std::string available = formatByteSize(availableBytes);
    // Tags are matched exactly; an unknown one falls through to the last message.
    if (reason == "runtime-observed-growth")
        return "Export stopped: need about " + need + " more, available " + available + ".";
    if (reason == "sampler-first-chunk-estimate")
        return "Export may exceed free space: need " + need + ", available " + available + ".";
    return "Not enough free space: need " + need + ", available " + available + ".";
}

// Only words the result: comparing the reserve with the available space is left to the caller.
std::string reserveShortfallMessage(uint64_t reserveBytes, uint64_t availableBytes,
                                    const std::string& reason)
{
    const std::string reserve = formatByteSize(reserveBytes);
    const std::string available = formatByteSize(availableBytes);
    if (reason == "stalled-write-minimum-reserve")
        return "Export stalled and the remaining free disk space dropped below the safety reserve: "
               "available " + available + ", required reserve " + reserve + ".";
    if (reason == "startup-minimum-reserve")
        return "Not enough free disk space to start export safely: available " + available +
               ", minimum reserve required before export is " + reserve + ".";
    return "Not enough free disk space to continue safely: available " + available +
           ", required reserve " + reserve + ".";
}
