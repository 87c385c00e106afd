/*
 * Makes an offscreen 4.1 core context current, registers the platform interface and has it resolve
 * the GL entry points, in that order. A failed creation, makeCurrent or profile check stores a
 * reason and returns early, leaving ok_ false.
 */
#include "support/GLTestContext.h"

#include "app/gl/QtPlatformGL.h"
#include "core/gl/GLFunctions.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

namespace korvane::test {

void registerQtPlatformGL()
{
    if (!korvane::core::getPlatformGL())
        korvane::core::setPlatformGL(std::make_shared<korvane::app::QtPlatformGL>());
}

GLTestContext::GLTestContext()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(4, 1);
    format.setProfile(QSurfaceFormat::CoreProfile);

    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(format);
    if (!context_->create()) {
        error_ = "could not create a 4.1 core OpenGL context";
        return;
    }
    surface_ = std::make_unique<QOffscreenSurface>();
    // The surface takes the format the context really got, which can differ from the one
    // requested, so that the two are compatible in makeCurrent.
    surface_->setFormat(context_->format());
    surface_->create();
    if (!makeCurrent()) {
        error_ = "could not make the OpenGL context current";
        return;
    }
    registerQtPlatformGL();
    korvane::core::getPlatformGL()->initializeFunctions();
    // Stays 0 when glGetIntegerv was not resolved, so the profile check fails instead of calling a
    // null pointer.
    GLint mask = 0;
    if (korvane::gl::glGetIntegerv)
        korvane::gl::glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    if (!(mask & GL_CONTEXT_CORE_PROFILE_BIT)) {
        error_ = "the OpenGL context is not a core profile context";
        return;
    }
    ok_ = true;
}

GLTestContext::~GLTestContext()
{
    // A different context made current in the meantime is left alone.
    if (context_ && QOpenGLContext::currentContext() == context_.get())
        context_->doneCurrent();
}

bool GLTestContext::makeCurrent()
{
    return context_ && surface_ && context_->makeCurrent(surface_.get());
}

void GLTestContext::doneCurrent()
{
    if (context_)
        context_->doneCurrent();
}

} // namespace korvane::test
