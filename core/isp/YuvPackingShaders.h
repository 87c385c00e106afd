#pragma once
// Shader texts of the YUV packing pass, held in the program.

#include <string>

namespace korvane::core {

// "#version 410 core" pass-through of aPos (location 0) and aTexCoord
// (location 1) as vTexCoord.
const char* yuvPackingVertexText();

// The common prelude followed by the body of the layout; the prelude alone
// (no main, so the link fails) for an unknown layout.
std::string yuvPackingFragmentText(int layout);

} // namespace korvane::core
