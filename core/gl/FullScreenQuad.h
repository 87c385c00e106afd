#pragma once
// The two-triangle quad every full-screen pass draws: attribute 0 holds the
// clip-space position, attribute 1 the texture coordinate (v = 0 at the top).

#include <GL/glcorearb.h>

namespace korvane::core {

// "#version 410 core" vertex shader passing aPos (location 0) through and
// aTexCoord (location 1) on as vTexCoord.
const char* fullScreenQuadVertexText();

// Fills the vertex array `vertexArray` with the quad in `vertexBuffer`; both
// names must exist. Leaves no vertex array or array buffer bound.
void uploadFullScreenQuad(GLuint vertexArray, GLuint vertexBuffer);

// Deletes a pass's vertex array and vertex buffer where they exist and sets
// both names to 0.
void releaseVertexObjects(GLuint& vertexArray, GLuint& vertexBuffer);

} // namespace korvane::core
