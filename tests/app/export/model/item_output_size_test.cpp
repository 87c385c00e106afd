/*
 * Checks which output size an item gets from its clip's own parameters, the source size and the
 * size choice of the export window. The answer (0, 0) leaves the source size in force.
 */
#include <gtest/gtest.h>

#include "app/export/model/ItemOutputSize.h"

namespace {

// Direction 2 stretches the width, 1 the height, and 0 turns desqueezing off whatever the factor
// is.
FileUiParams framed(int width, int height, int direction = 0, float factor = 1.0f)
{
    FileUiParams p;
    p.outputWidth = width;
    p.outputHeight = height;
    p.anamorphicDirection = direction;
    p.anamorphicSqueezeFactor = factor;
    return p;
}

using Kind = ExportSizeChoice::Kind;

// The clip's own size wins when both sides are set; otherwise the export
// resolution choice decides, and (0, 0) means the source size.
TEST(ItemOutputSize, TheClipsSizeElseTheWindowsChoice)
{
    struct Case {
        const char* name;
        FileUiParams params;
        ExportSizeChoice choice;
        std::pair<int32_t, int32_t> expected;
    };
    // The source is 64x32, so a factor of 2 across gives 128x32 and 1.5 down gives 64x48. A clip
    // size with one side missing counts as none, and so does a fixed choice without a width.
    const Case cases[] = {
        {"clip size over a fixed choice", framed(1280, 720), {Kind::Fixed, 3840, 2160}, {1280, 720}},
        {"clip size over the source", framed(1920, 1080), {}, {1920, 1080}},
        {"clip size over desqueezed", framed(1280, 720, 2, 2.0f), {Kind::Desqueezed}, {1280, 720}},
        {"one side only: the choice", framed(1280, 0), {Kind::Fixed, 1920, 1080}, {1920, 1080}},
        {"no clip size, fixed choice", framed(0, 0), {Kind::Fixed, 4096, 2160}, {4096, 2160}},
        {"no clip size, source", framed(0, 0), {}, {0, 0}},
        {"fixed choice without a size", framed(0, 0), {Kind::Fixed, 0, 1080}, {0, 0}},
        {"desqueezed horizontally", framed(0, 0, 2, 2.0f), {Kind::Desqueezed}, {128, 32}},
        {"desqueezed vertically", framed(0, 0, 1, 1.5f), {Kind::Desqueezed}, {64, 48}},
        {"desqueezed while off", framed(0, 0, 0, 2.0f), {Kind::Desqueezed}, {0, 0}},
        {"desqueezed at ratio 1", framed(0, 0, 2, 1.0f), {Kind::Desqueezed}, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(itemOutputSize(c.params, 64, 32, c.choice), c.expected) << c.name;
    // Without a source size there is nothing to stretch.
    EXPECT_EQ(itemOutputSize(framed(0, 0, 2, 2.0f), 0, 0, {Kind::Desqueezed}), (std::pair<int32_t, int32_t>{0, 0}));
}

} // namespace
