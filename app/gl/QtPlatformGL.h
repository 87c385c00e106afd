#pragma once
// The platform GL interface on top of Qt's current OpenGL context.

#include "core/gl/PlatformGL.h"

namespace korvane::app {

class QtPlatformGL : public korvane::core::PlatformGL {
public:
    void initializeFunctions() override;
    void bindImageTexture(GLuint unit, GLuint texture, GLint level, GLboolean layered, GLint layer,
                          GLenum access, GLenum format) override;
    void dispatchCompute(GLuint x, GLuint y, GLuint z) override;
    void memoryBarrier(GLbitfield barriers) override;
    void (*getProcAddress(const char* name))() override;
};

} // namespace korvane::app
