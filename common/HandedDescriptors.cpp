#include "common/HandedDescriptors.h"

#include <atomic>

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

} // namespace korvane::common
