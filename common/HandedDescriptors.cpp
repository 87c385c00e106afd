/*
 * Keeps one process-wide rule in an atomic pointer, read without a lock, and words the reasons for
 * refusing a descriptor.
 */
#include "common/HandedDescriptors.h"

#include <atomic>

#include <fcntl.h>

namespace korvane::common {

namespace {

std::atomic<HandedDescriptorRule> g_rule{nullptr};

} // namespace

void setHandedDescriptorRule(HandedDescriptorRule rule)
{
    g_rule.store(rule, std::memory_order_release);
}

std::string notHandedReason(int fd)
{
    if (const HandedDescriptorRule rule = g_rule.load(std::memory_order_acquire))
        return rule(fd);
    if (fd >= 0 && fd <= 2)
        return {};
    return "descriptor " + std::to_string(fd) + " was not handed to this run";
}

std::string notWritableReason(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    // O_RDONLY is zero, not a bit to test for, so the access mode is masked out and compared.
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        return "descriptor " + std::to_string(fd) + " is open for reading only";
    return {};
}

} // namespace korvane::common
