#pragma once
// Shader texts of the YUV packing pass, held in the program.

#include <string>

namespace korvane::core {

// "#version 410 core" pass-through of aPos (location 0) and aTexCoord
// (location 1) as vTexCoord.
const char* yuvPackingVertexText();

// The common prelude followed by the body of the layout; the prelude alone
// (no main, so the link fails) for an unknown layout. Packs the whole
// texture in one draw.
std::string yuvPackingFragmentText(int layout);

// True when the luma plane of the layout at this output width fills whole
// texture rows (rows 0 to height - 1), so that the luma plane and the chroma
// planes can be packed by two programs of their own, each drawn over its
// own rows: a luma texel then fetches only the columns it codes.
bool yuvLumaFillsRows(int layout, int width);
// The program of the luma rows and that of the chroma rows for an output of
// width x height (valid where yuvLumaFillsRows holds); together they write
// the bytes of the one-draw program.
std::string yuvLumaFragmentText(int layout);
std::string yuvChromaFragmentText(int layout, int width, int height);

} // namespace korvane::core
