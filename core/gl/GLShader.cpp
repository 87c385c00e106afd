/*
 * Takes GLSL text to a linked program in two steps: compile each shader, then link the pair.
 * linkGLProgram() consumes the shaders it is given, but when the second compile fails the caller
 * still owns the first shader and must delete it.
 */
#include "core/gl/GLShader.h"

#include "core/gl/GLFunctions.h"

#include <vector>

namespace korvane::core {

GLuint compileGLShader(GLenum type, const std::string& source, int logLimit, std::string& infoLog)
{
    infoLog.clear();
    const GLuint shader = gl::glCreateShader(type);
    if (shader == 0) {
        infoLog = "glCreateShader failed";
        return 0;
    }
    const GLchar* text = source.c_str();
    // With an explicit length GL does not look for a terminator.
    const GLint length = static_cast<GLint>(source.size());
    gl::glShaderSource(shader, 1, &text, &length);
    gl::glCompileShader(shader);
    GLint ok = GL_FALSE;
    gl::glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        // GL counts the terminator within logLimit but not in written, so a limit of 1024 yields
        // at most 1023 characters.
        std::vector<GLchar> buffer(static_cast<size_t>(logLimit) + 1, 0);
        GLsizei written = 0;
        gl::glGetShaderInfoLog(shader, logLimit, &written, buffer.data());
        infoLog.assign(buffer.data(), static_cast<size_t>(written > 0 ? written : 0));
        gl::glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint linkGLProgram(GLuint vertexShader, GLuint fragmentShader, int logLimit, std::string& infoLog)
{
    infoLog.clear();
    const GLuint program = gl::glCreateProgram();
    if (program != 0) {
        gl::glAttachShader(program, vertexShader);
        gl::glAttachShader(program, fragmentShader);
        gl::glLinkProgram(program);
    }
    // GL defers deleting an attached shader until its program goes; doing it before the zero check
    // also frees both when no program was created.
    gl::glDeleteShader(vertexShader);
    gl::glDeleteShader(fragmentShader);
    if (program == 0) {
        infoLog = "glCreateProgram failed";
        return 0;
    }
    GLint ok = GL_FALSE;
    gl::glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        std::vector<GLchar> buffer(static_cast<size_t>(logLimit) + 1, 0);
        GLsizei written = 0;
        gl::glGetProgramInfoLog(program, logLimit, &written, buffer.data());
        infoLog.assign(buffer.data(), static_cast<size_t>(written > 0 ? written : 0));
        gl::glDeleteProgram(program);
        return 0;
    }
    return program;
}

} // namespace korvane::core
