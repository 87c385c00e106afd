#pragma once
// When an H.265 export chosen as Main10 is written with 8-bit samples
// (Main): on an Intel renderer, and above 4096 x 2304 on any renderer but
// Apple's. The video exporter sets up its encoder by this rule; the dialogs
// and rows say before an export what it will write. Pure functions; any
// thread may call them.

#include <string>

#include "app/export/model/ExportItem.h"

// An encoded size above 4096 x 2304 (wider than 4096 or taller than 2304).
bool exceedsHevcTenBitSize(int width, int height);

// Whether H.265 "main10" of that encoded size is written 8-bit on the GPU
// renderer named (GL_RENDERER text).
bool hevcForcedToEightBit(int width, int height, const std::string& renderer);

// The H.265 profile word an item is written with wherever the renderer is
// not an Intel one: "main" for a "main10" item whose encoded size (its own
// output size when both sides are set, else the source size, each made
// even) is above 4K; else the item's own profile word.
std::string writtenHevcProfile(const ExportItem& item);
