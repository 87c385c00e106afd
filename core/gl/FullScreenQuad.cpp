/*
 * Supplies the geometry and vertex shader for full-screen passes and frees a pass's vertex
 * objects. The attribute locations in the shader text and in uploadFullScreenQuad must stay in
 * step.
 */
#include "core/gl/FullScreenQuad.h"

#include "core/gl/GLFunctions.h"

namespace korvane::core {

namespace {

// Each vertex is x, y, u, v; the first, (-1, 1) with (0, 0), is the top left corner.
const float kQuad[24] = {
    -1, 1, 0, 0, -1, -1, 0, 1, 1, -1, 1, 1,
    -1, 1, 0, 0, 1, -1, 1, 1, 1, 1, 1, 0,
};

const char* const kVertexText = R"(#version 410 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aTexCoord;
out vec2 vTexCoord;
void main()
{
    vTexCoord = aTexCoord;
    gl_Position = vec4(aPos, 0.0, 1.0);
}
)";

} // namespace

const char* fullScreenQuadVertexText()
{
    return kVertexText;
}

void uploadFullScreenQuad(GLuint vertexArray, GLuint vertexBuffer)
{
    gl::glBindVertexArray(vertexArray);
    gl::glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    gl::glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
    gl::glEnableVertexAttribArray(0);
    gl::glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(0));
    gl::glEnableVertexAttribArray(1);
    // A vertex is four floats, 16 bytes, and the texture coordinate starts after the two position
    // floats, at byte 8.
    gl::glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
    gl::glBindVertexArray(0);
    // The attributes have already recorded their buffer, so unbinding it does not disturb the
    // vertex array.
    gl::glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void releaseVertexObjects(GLuint& vertexArray, GLuint& vertexBuffer)
{
    if (vertexArray && gl::glDeleteVertexArrays)
        gl::glDeleteVertexArrays(1, &vertexArray);
    // Zeroed even when nothing could be deleted, so a second call does nothing.
    vertexArray = 0;
    if (vertexBuffer && gl::glDeleteBuffers)
        gl::glDeleteBuffers(1, &vertexBuffer);
    vertexBuffer = 0;
}

} // namespace korvane::core
