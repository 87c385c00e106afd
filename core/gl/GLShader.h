#pragma once
// Compiling and linking GLSL through the GL entry-point table. The callers
// word their own messages from the returned info log.

#include <GL/glcorearb.h>

#include <string>

namespace korvane::core {

// Compiled shader name, or 0 with up to logLimit bytes of the info log (the
// failed shader is deleted).
GLuint compileGLShader(GLenum type, const std::string& source, int logLimit, std::string& infoLog);

// Linked program of the two shaders, or 0 with up to logLimit bytes of the
// program log (the failed program is deleted). Both shaders are deleted
// in either case (the program keeps them while it lives).
GLuint linkGLProgram(GLuint vertexShader, GLuint fragmentShader, int logLimit, std::string& infoLog);

} // namespace korvane::core
