#pragma once
// The interface through which the core image code reaches OpenGL: it resolves
// the entry-point table (GLFunctions.h) for the context current on the calling
// thread and forwards the few calls the table does not route itself. One
// instance is registered process-wide before any GL work.

#include <memory>

#include <GL/glcorearb.h>

namespace korvane::core {

class PlatformGL {
public:
    virtual ~PlatformGL() = default;

    // Prepares GL access for the current context (resolves the entry points).
    virtual void initializeFunctions() = 0;
    virtual void bindImageTexture(GLuint unit, GLuint texture, GLint level, GLboolean layered,
                                  GLint layer, GLenum access, GLenum format) = 0;
    virtual void dispatchCompute(GLuint x, GLuint y, GLuint z) = 0;
    virtual void memoryBarrier(GLbitfield barriers) = 0;
    // Address of a GL entry point in the current context, null when unknown
    // or when no context is current.
    virtual void (*getProcAddress(const char* name))() = 0;
};

// The registered instance (empty when none), copied under the registry lock.
std::shared_ptr<PlatformGL> getPlatformGL();
// Replaces the registered instance; the previous one is released under the lock.
void setPlatformGL(std::shared_ptr<PlatformGL> platform);

// Resolves the whole entry-point table through the registered instance. With
// nothing registered the table is left as it is; a name the current context
// cannot resolve becomes null.
void InitializeGLEntrypointsFromPlatformGL();

} // namespace korvane::core
