/*
 * Settles an item's size by precedence: the clip's own pair, then the window's choice, with (0, 0)
 * for whatever keeps the source size.
 */
#include "app/export/model/ItemOutputSize.h"

#include "app/export/model/Desqueeze.h"

std::pair<int32_t, int32_t> itemOutputSize(const FileUiParams& params, int32_t sourceWidth, int32_t sourceHeight,
                                           const ExportSizeChoice& choice)
{
    // One side alone is not enough: 1920 x 0 falls through to the window's choice.
    if (params.outputWidth > 0 && params.outputHeight > 0)
        return {params.outputWidth, params.outputHeight};
    switch (choice.kind) {
    case ExportSizeChoice::Kind::Fixed:
        if (choice.width > 0 && choice.height > 0)
            return {choice.width, choice.height};
        return {0, 0};
    case ExportSizeChoice::Kind::Desqueezed: {
        // A factor of exactly 1.0 would change nothing, so it counts as no desqueeze.
        const bool active = params.anamorphicDirection != 0 && params.anamorphicSqueezeFactor > 1.0f;
        if (!active)
            return {0, 0};
        const auto [w, h] = desqueezedOutputSize(sourceWidth, sourceHeight, params.anamorphicDirection,
                                                 params.anamorphicSqueezeFactor);
        return {w, h};
    }
    case ExportSizeChoice::Kind::Source: break;
    }
    return {0, 0};
}
