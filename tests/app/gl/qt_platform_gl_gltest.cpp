// The Qt platform GL interface resolves the whole GL table from the current
// 4.1 core context and nothing without one.
#include "app/gl/QtPlatformGL.h"
#include "core/gl/GLFunctions.h"
#include "core/gl/PlatformGL.h"
#include "support/GLTestContext.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace gl = korvane::gl;
using korvane::core::getPlatformGL;
using korvane::core::setPlatformGL;

namespace {

std::map<std::string, void (*)()> snapshotTable()
{
    std::map<std::string, void (*)()> table;
    gl::forEachEntryPoint([&](const char* name, void (*address)()) { table[name] = address; });
    return table;
}

} // namespace

// One test, because the order matters: the table must be checked before any
// context has ever resolved it.
TEST(QtPlatformGL, ResolvesWholeTableOnlyWithCurrentContext)
{
    ASSERT_EQ(QOpenGLContext::currentContext(), nullptr);
    auto platform = std::make_shared<korvane::app::QtPlatformGL>();
    setPlatformGL(platform);
    EXPECT_EQ(getPlatformGL(), platform);

    // Without a current context nothing is resolved.
    platform->initializeFunctions();
    EXPECT_EQ(platform->getProcAddress("glGenBuffers"), nullptr);
    for (const auto& [name, address] : snapshotTable())
        EXPECT_EQ(address, nullptr) << name;

    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(4, 1);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QOpenGLContext context;
    context.setFormat(format);
    ASSERT_TRUE(context.create());
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    ASSERT_TRUE(context.makeCurrent(&surface));

    getPlatformGL()->initializeFunctions();
    const auto resolved = snapshotTable();
    EXPECT_GE(resolved.size(), 69u);
    for (const auto& [name, address] : resolved)
        EXPECT_NE(address, nullptr) << name << " was not resolved";

    GLint mask = 0;
    gl::glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    EXPECT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);
    GLint major = 0, minor = 0;
    gl::glGetIntegerv(GL_MAJOR_VERSION, &major);
    gl::glGetIntegerv(GL_MINOR_VERSION, &minor);
    EXPECT_GE(major * 10 + minor, 41);
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // The table really calls into the context.
    GLuint buffer = 0;
    gl::glGenBuffers(1, &buffer);
    EXPECT_NE(buffer, 0u);
    gl::glDeleteBuffers(1, &buffer);

    // An empty registry leaves the table as it was.
    setPlatformGL(nullptr);
    EXPECT_EQ(getPlatformGL(), nullptr);
    korvane::core::InitializeGLEntrypointsFromPlatformGL();
    EXPECT_EQ(snapshotTable(), resolved);
    setPlatformGL(platform);

    // Releasing the context: a further initialisation changes nothing.
    context.doneCurrent();
    platform->initializeFunctions();
    EXPECT_EQ(snapshotTable(), resolved);
    EXPECT_EQ(platform->getProcAddress("glGenBuffers"), nullptr);
}

// Forwarded compute calls reach the current context; without one they are
// harmless no-ops.
TEST(QtPlatformGL, ForwardsComputeCallsToCurrentContext)
{
    korvane::app::QtPlatformGL platform;
    platform.memoryBarrier(GL_ALL_BARRIER_BITS); // no context: nothing happens
    platform.dispatchCompute(1, 1, 1);

    korvane::test::GLTestContext ctx;
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    platform.memoryBarrier(GL_ALL_BARRIER_BITS);
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
