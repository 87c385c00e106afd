/*
 * Forwards compute and image calls to the Qt context current on the calling thread. The context is
 * looked up anew on each call and never stored, so one object can serve several threads and
 * contexts, and no pointer outlives its context. Without a current context the calls do nothing
 * and getProcAddress gives null.
 */
#include "app/gl/QtPlatformGL.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

namespace korvane::app {

namespace {

QOpenGLExtraFunctions* currentExtraFunctions()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    // The returned object belongs to the context, so callers use it at once and do not delete it.
    return context ? context->extraFunctions() : nullptr;
}

} // namespace

void QtPlatformGL::initializeFunctions()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context)
        return;
    if (QOpenGLExtraFunctions* extra = context->extraFunctions())
        extra->initializeOpenGLFunctions();
    korvane::core::InitializeGLEntrypointsFromPlatformGL();
}

void QtPlatformGL::bindImageTexture(GLuint unit, GLuint texture, GLint level, GLboolean layered,
                                    GLint layer, GLenum access, GLenum format)
{
    if (QOpenGLExtraFunctions* extra = currentExtraFunctions())
        extra->glBindImageTexture(unit, texture, level, layered, layer, access, format);
}

void QtPlatformGL::dispatchCompute(GLuint x, GLuint y, GLuint z)
{
    if (QOpenGLExtraFunctions* extra = currentExtraFunctions())
        extra->glDispatchCompute(x, y, z);
}

void QtPlatformGL::memoryBarrier(GLbitfield barriers)
{
    if (QOpenGLExtraFunctions* extra = currentExtraFunctions())
        extra->glMemoryBarrier(barriers);
}

void (*QtPlatformGL::getProcAddress(const char* name))()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context || !name)
        return nullptr;
    return reinterpret_cast<void (*)()>(context->getProcAddress(name));
}

} // namespace korvane::app
