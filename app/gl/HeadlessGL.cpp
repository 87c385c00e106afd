#include "app/gl/HeadlessGL.h"

#include "app/gl/EglContext.h"
#include "app/gl/EglPlatformGL.h"
#include "core/gl/GLFunctions.h"
#include "core/gl/PlatformGL.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <memory>

namespace korvane::app {

namespace {

std::atomic<bool> enabled{false};

} // namespace

OffscreenPlatform::OffscreenPlatform(int argc, char** argv)
{
    // Qt's offscreen platform would otherwise reach for an X server when
    // anything asks it for GL; it reads this from the environment only.
    // Main makes this object before any thread runs (no thread may read the
    // environment while it changes).
    qputenv("QT_QPA_OFFSCREEN_NO_GLX", QByteArrayLiteral("1"));
    argv_.assign(argv, argv + std::max(argc, 0));
    // Last, so that it wins over a "-platform" among the program's own.
    argv_.push_back(platformOption_);
    argv_.push_back(platformName_);
    argc_ = static_cast<int>(argv_.size());
    argv_.push_back(nullptr);
}

bool enableHeadlessGL(std::string* reason)
{
    std::unique_ptr<EglContext> probe = EglContext::create(reason);
    if (!probe)
        return false;
    if (!probe->makeCurrent()) {
        if (reason)
            *reason = "no OpenGL: the EGL OpenGL 4.1 core context cannot be made current";
        return false;
    }
    auto platform = std::make_shared<EglPlatformGL>();
    korvane::core::setPlatformGL(platform);
    platform->initializeFunctions();
    const bool drawable = korvane::gl::glGetString && korvane::gl::glGetString(GL_VERSION) != nullptr;
    probe.reset();
    if (!drawable) {
        korvane::core::setPlatformGL(nullptr);
        if (reason)
            *reason = "no OpenGL: the EGL OpenGL 4.1 core context does not answer";
        return false;
    }
    enabled = true;
    return true;
}

bool headlessGLEnabled()
{
    return enabled;
}

} // namespace korvane::app
