// Refilling the query and framebuffer entries from the current context.
#include "core/gl/CoreGLEntrypoints.h"
#include "core/gl/GLFunctions.h"
#include "support/GLTestContext.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

namespace gl = korvane::gl;

TEST(CoreGLEntrypoints, WarnsAndKeepsTableWithoutContextRefillsWithOne)
{
    korvane::test::GLTestContext ctx;
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    // Kept to compare after the refill, which must resolve the same function again.
    auto* const resolvedQuery = gl::glGenQueries.get();
    ASSERT_NE(resolvedQuery, nullptr);

    ctx.doneCurrent();
    // Emptied after the context is released, so a null entry afterwards proves that the call
    // without a context filled nothing in.
    gl::glGenFramebuffers.reset();
    korvane::test::LogCheck log;
    korvane::core::InitializeCoreGLEntrypointsForCurrentContext();
    EXPECT_EQ(log.count("InitializeCoreGLEntrypointsForCurrentContext: no current GL context"), 1);
    EXPECT_EQ(gl::glGenFramebuffers.get(), nullptr);

    ASSERT_TRUE(ctx.makeCurrent());
    // Drops the expected warning from the first call, which would otherwise fail the last check.
    log.clear();
    korvane::core::InitializeCoreGLEntrypointsForCurrentContext();
    EXPECT_NE(gl::glGenFramebuffers.get(), nullptr);
    EXPECT_EQ(gl::glGenQueries.get(), resolvedQuery);
    EXPECT_FALSE(log.contains("entrypoints are missing"));
    EXPECT_FALSE(log.contains("no current GL context"));
}
