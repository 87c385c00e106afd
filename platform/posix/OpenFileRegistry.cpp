#include "platform/posix/OpenFileRegistry.h"

#include <mutex>
#include <set>
#include <utility>

namespace korvane::platform {

namespace {

// Never destroyed: a removal at the process's end may still ask.
std::mutex& registryMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::multiset<std::pair<dev_t, ino_t>>& registry()
{
    static auto* files = new std::multiset<std::pair<dev_t, ino_t>>;
    return *files;
}

} // namespace

void noteOpenFile(const FileIdentity& identity)
{
    if (!identity.known)
        return;
    const std::lock_guard<std::mutex> lock(registryMutex());
    registry().emplace(identity.device, identity.inode);
}

void forgetOpenFile(const FileIdentity& identity)
{
    const std::lock_guard<std::mutex> lock(registryMutex());
    auto& files = registry();
    const auto it = files.find({identity.device, identity.inode});
    if (it != files.end())
        files.erase(it);
}

bool isNotedOpen(const FileIdentity& identity)
{
    const std::lock_guard<std::mutex> lock(registryMutex());
    return identity.known && registry().count({identity.device, identity.inode}) != 0;
}

} // namespace korvane::platform
