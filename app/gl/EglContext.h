#pragma once
// OpenGL 4.1 core contexts made through EGL on Mesa's surfaceless platform:
// no window system and no surface, so every pass draws into framebuffer
// objects. Any thread may make one; it is current on one thread at a time.

#include <memory>
#include <string>

namespace korvane::app {

class EglContext {
public:
    // A new context on the process's surfaceless display (opened on the
    // first call); null with a one-line reason ("no OpenGL: ...") naming what
    // is missing when the platform, a device or the context is not to be had.
    static std::unique_ptr<EglContext> create(std::string* reason);

    // Releases the context when it is current on the calling thread.
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // Makes the context current on the calling thread, without a surface.
    [[nodiscard]] bool makeCurrent();
    void doneCurrent();

private:
    EglContext(void* display, void* context) : display_(display), context_(context) {}

    void* display_;
    void* context_;
};

// True when an EGL context is current on the calling thread.
bool eglContextCurrent();

// An OpenGL or EGL entry point by name (null for a null name).
void (*eglEntryPoint(const char* name))();

} // namespace korvane::app
