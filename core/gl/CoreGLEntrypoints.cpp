/*
 * Looks up a fixed set of query and framebuffer functions in the current OpenGL context and stores
 * them in the shared gl table. A context must be current on the calling thread, otherwise the
 * table is left as it was. Missing functions are only logged, so users of the table must test an
 * entry before calling it.
 */
#include "core/gl/CoreGLEntrypoints.h"

#include "common/Logging.h"
#include "core/gl/GLFunctions.h"

#include <QOpenGLContext>

namespace korvane::core {

void InitializeCoreGLEntrypointsForCurrentContext()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context) {
        LogStream(LogLevel::Warn) << "InitializeCoreGLEntrypointsForCurrentContext: no current GL context";
        return;
    }
    // Generic because each table entry has its own function type; set takes the untyped pointer.
    auto resolve = [context](auto& entry, const char* name) {
        // getProcAddress returns null for an unknown name, and that null replaces whatever the
        // entry held before.
        entry.set(reinterpret_cast<void (*)()>(context->getProcAddress(name)));
    };
    resolve(gl::glGenQueries, "glGenQueries");
    resolve(gl::glDeleteQueries, "glDeleteQueries");
    resolve(gl::glBeginQuery, "glBeginQuery");
    resolve(gl::glEndQuery, "glEndQuery");
    resolve(gl::glGetQueryObjectuiv, "glGetQueryObjectuiv");
    resolve(gl::glGetQueryObjectui64v, "glGetQueryObjectui64v");
    resolve(gl::glGenFramebuffers, "glGenFramebuffers");
    resolve(gl::glDeleteFramebuffers, "glDeleteFramebuffers");
    resolve(gl::glBindFramebuffer, "glBindFramebuffer");
    resolve(gl::glFramebufferTexture2D, "glFramebufferTexture2D");

    if (!gl::glGenQueries || !gl::glDeleteQueries || !gl::glBeginQuery || !gl::glEndQuery)
        LogStream(LogLevel::Warn) << "Some timer query entrypoints are missing after initialization";
    if (!gl::glGenFramebuffers || !gl::glBindFramebuffer || !gl::glFramebufferTexture2D)
        LogStream(LogLevel::Warn) << "Some framebuffer entrypoints are missing after initialization";
}

} // namespace korvane::core
