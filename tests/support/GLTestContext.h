#pragma once
// A 4.1 core OpenGL context on an offscreen surface of the running X server,
// made current on the calling thread, with the Qt platform GL interface
// registered and the GL entry points resolved.

#include <memory>
#include <string>

class QOpenGLContext;
class QOffscreenSurface;

namespace korvane::test {

class GLTestContext {
public:
    GLTestContext();
    ~GLTestContext();
    GLTestContext(const GLTestContext&) = delete;
    GLTestContext& operator=(const GLTestContext&) = delete;

    // True when the context was created, is current and has the core profile.
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    QOpenGLContext* context() const { return context_.get(); }
    bool makeCurrent();
    void doneCurrent();

private:
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<QOpenGLContext> context_;
    bool ok_ = false;
    std::string error_;
};

// Registers a QtPlatformGL unless an instance is registered already.
void registerQtPlatformGL();

} // namespace korvane::test
