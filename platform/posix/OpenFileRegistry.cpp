#include "platform/posix/OpenFileRegistry.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace korvane::platform {

namespace {

// Never destroyed: a removal at the process's end may still ask.
std::mutex& registryMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

// One entry per note; a few are open at a time, and the storage is kept, so
// that a writer of many files allocates nothing here.
using OpenFiles = std::vector<std::pair<dev_t, ino_t>>;
OpenFiles& registry()
{
    static auto* files = [] {
        auto* made = new OpenFiles;
        made->reserve(64);
        return made;
    }();
    return *files;
}

} // namespace

void noteOpenFile(const FileIdentity& identity)
{
    if (!identity.known)
        return;
    const std::lock_guard<std::mutex> lock(registryMutex());
    registry().emplace_back(identity.device, identity.inode);
}

void forgetOpenFile(const FileIdentity& identity)
{
    const std::lock_guard<std::mutex> lock(registryMutex());
    OpenFiles& files = registry();
    const auto it = std::find(files.begin(), files.end(), std::make_pair(identity.device, identity.inode));
    if (it != files.end()) {
        *it = files.back();
        files.pop_back();
    }
}

bool isNotedOpen(const FileIdentity& identity)
{
    const std::lock_guard<std::mutex> lock(registryMutex());
    const OpenFiles& files = registry();
    return identity.known
           && std::find(files.begin(), files.end(), std::make_pair(identity.device, identity.inode)) != files.end();
}

} // namespace korvane::platform
