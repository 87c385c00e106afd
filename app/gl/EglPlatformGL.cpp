#include "app/gl/EglPlatformGL.h"

#include "app/gl/EglContext.h"

namespace korvane::app {

namespace {

// The entry point of the current context, or null without one. EGL hands
// out addresses that serve every context of the process.
template <typename Fn>
Fn currentEntry(const char* name)
{
    return eglContextCurrent() ? reinterpret_cast<Fn>(eglEntryPoint(name)) : nullptr;
}

} // namespace

void EglPlatformGL::initializeFunctions()
{
    if (!eglContextCurrent())
        return;
    korvane::core::InitializeGLEntrypointsFromPlatformGL();
}

void EglPlatformGL::bindImageTexture(GLuint unit, GLuint texture, GLint level, GLboolean layered, GLint layer,
                                     GLenum access, GLenum format)
{
    if (auto f = currentEntry<PFNGLBINDIMAGETEXTUREPROC>("glBindImageTexture"))
        f(unit, texture, level, layered, layer, access, format);
}

void EglPlatformGL::dispatchCompute(GLuint x, GLuint y, GLuint z)
{
    if (auto f = currentEntry<PFNGLDISPATCHCOMPUTEPROC>("glDispatchCompute"))
        f(x, y, z);
}

void EglPlatformGL::memoryBarrier(GLbitfield barriers)
{
    if (auto f = currentEntry<PFNGLMEMORYBARRIERPROC>("glMemoryBarrier"))
        f(barriers);
}

void (*EglPlatformGL::getProcAddress(const char* name))()
{
    return eglContextCurrent() ? eglEntryPoint(name) : nullptr;
}

} // namespace korvane::app
