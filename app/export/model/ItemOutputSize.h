#pragma once
// The output size of an export item built from the window: the clip's own
// output size when both sides are set, else the window's export resolution
// choice. Pure function; any thread may call it.

#include <cstdint>
#include <utility>

#include "app/files/FileUiParams.h"

// What the export resolution selector offers: the source size, a fixed
// size, or the source size after the clip's desqueeze.
struct ExportSizeChoice {
    enum class Kind { Source, Fixed, Desqueezed };
    Kind kind = Kind::Source;
    int32_t width = 0;  // Fixed only
    int32_t height = 0;
};

// The item's output width and height; (0, 0) stands for the source size. A
// fixed choice with a side below 1 counts as the source size, and so does a
// desqueezed choice while the clip has no desqueeze or no known size.
std::pair<int32_t, int32_t> itemOutputSize(const FileUiParams& params, int32_t sourceWidth, int32_t sourceHeight,
                                           const ExportSizeChoice& choice);
