// The EGL platform GL interface: entry points only for a current context,
// and that context a 4.1 core one made without any display server.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/gl/EglContext.h"
#include "app/gl/EglPlatformGL.h"
#include "core/gl/GLFunctions.h"
#include "core/gl/PlatformGL.h"

namespace gl = korvane::gl;

namespace {

// Its address is a marker: the test compares the table entry with it to see whether
// initializeFunctions has replaced the entry.
const GLubyte* APIENTRY fakeGetString(GLenum)
{
    return reinterpret_cast<const GLubyte*>("fake");
}

TEST(EglPlatformGL, ResolvesOnlyForACurrentCoreContext)
{
    // The registered platform is shared by the whole process, so it is kept here and put back at
    // the end for the tests that follow.
    const auto previous = korvane::core::getPlatformGL();
    auto platform = std::make_shared<korvane::app::EglPlatformGL>();
    korvane::core::setPlatformGL(platform);

    // No context current: nothing resolves and the table keeps its entries.
    EXPECT_FALSE(korvane::app::eglContextCurrent());
    EXPECT_EQ(platform->getProcAddress("glGetString"), nullptr);
    gl::glGetString.set(reinterpret_cast<void (*)()>(&fakeGetString));
    platform->initializeFunctions();
    EXPECT_EQ(gl::glGetString.get(), &fakeGetString);

    std::string reason;
    auto context = korvane::app::EglContext::create(&reason);
    ASSERT_TRUE(context) << reason;
    ASSERT_TRUE(context->makeCurrent());
    EXPECT_NE(platform->getProcAddress("glGetString"), nullptr);
    // A null name gives null even while a context is current.
    EXPECT_EQ(platform->getProcAddress(nullptr), nullptr);
    platform->initializeFunctions();
    // This must hold before the calls below, which go through the table and need real entries.
    ASSERT_NE(gl::glGetString.get(), &fakeGetString);
    ASSERT_TRUE(gl::glGetIntegerv);
    GLint major = 0, minor = 0, profile = 0;
    gl::glGetIntegerv(GL_MAJOR_VERSION, &major);
    gl::glGetIntegerv(GL_MINOR_VERSION, &minor);
    gl::glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // Version 4.1 gives 41 and 4.6 gives 46, while 3.3 gives 33 and fails.
    EXPECT_GE(major * 10 + minor, 41);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));

    context->doneCurrent();
    EXPECT_FALSE(korvane::app::eglContextCurrent());
    // The lookup depends on the context being current at the time of the call, not on an earlier
    // success.
    EXPECT_EQ(platform->getProcAddress("glGetString"), nullptr);
    context.reset();
    korvane::core::setPlatformGL(previous);
}

} // namespace
