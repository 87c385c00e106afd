/*
 * Keeps the process-wide PlatformGL behind a mutex and fills the entry-point table from it.
 */
#include "core/gl/PlatformGL.h"

#include "core/gl/GLFunctions.h"

#include <mutex>

namespace korvane::core {

namespace {

std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<PlatformGL>& registered()
{
    static std::shared_ptr<PlatformGL> instance;
    return instance;
}

} // namespace

std::shared_ptr<PlatformGL> getPlatformGL()
{
    std::lock_guard<std::mutex> lock(registryMutex());
    return registered();
}

void setPlatformGL(std::shared_ptr<PlatformGL> platform)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    registered() = std::move(platform);
}

void InitializeGLEntrypointsFromPlatformGL()
{
    // The local shared_ptr keeps the platform alive through the loop even if setPlatformGL()
    // replaces it meanwhile, and the lock is not held during the lookups.
    std::shared_ptr<PlatformGL> platform = getPlatformGL();
    if (!platform)
        return;
#define KORVANE_GL_RESOLVE_ENTRY(ret, name, params) gl::name.set(platform->getProcAddress(#name));
    KORVANE_GL_ENTRYPOINTS(KORVANE_GL_RESOLVE_ENTRY)
#undef KORVANE_GL_RESOLVE_ENTRY
}

} // namespace korvane::core
