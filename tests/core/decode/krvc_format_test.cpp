// The KRVC sample coding and frame layout against the format's own worked
// examples, and the decoder's tables against the test writer's independent
// reference.

#include "core/decode/KrvcCodingTables.h"
#include "core/decode/KrvcFormat.h"
#include "core/decode/KrvcFrameLayout.h"
#include "core/decode/KrvcLevelTable.h"
#include "support/KrvcClipWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using korvane::core::KrvcFrameLayout;
namespace krvc = korvane::core::krvc;

TEST(KrvcCoding, TellingRowsAndRoundTrip)
{
    const uint16_t* q = krvc::compressionTable();
    const uint16_t* e = krvc::expansionTable();
    const std::pair<int, int> qRows[] = {{0, 0},       {1, 17},      {16, 269},    {127, 2131},
                                         {128, 2148},  {255, 2767},  {256, 2772},  {511, 3425},
                                         {512, 3428},  {1000, 4061}, {1023, 4091}};
    for (auto [i, v] : qRows)
        EXPECT_EQ(q[i], v) << "Q[" << i << "]";
    const std::pair<int, int> eRows[] = {{8, 0},      {9, 1},      {100, 6},    {2148, 128},
                                         {2500, 200}, {3000, 345}, {3500, 568}, {4000, 953},
                                         {4091, 1023}, {4092, 1023}, {4095, 1023}};
    for (auto [i, v] : eRows)
        EXPECT_EQ(e[i], v) << "E[" << i << "]";

    for (uint32_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(e[q[i]], i) << "E[Q[" << i << "]]";
        ASSERT_EQ(q[i], korvane::test::krvcReferenceQ(i)) << i;
    }
    for (uint32_t v = 0; v < 4096; ++v)
        ASSERT_EQ(e[v], korvane::test::krvcReferenceE(v)) << v;
}

TEST(KrvcCoding, UnitLevels)
{
    struct Case {
        uint32_t max, min;
        std::array<uint16_t, 8> levels;
        int d, step;
    };
    const Case cases[] = {
        {600, 100, {100, 129, 158, 187, 216, 285, 410, 600}, 3397, 485},
        {140, 130, {130, 131, 133, 134, 136, 137, 139, 140}, 168, 24},
        {1023, 0, {0, 35, 70, 104, 167, 314, 571, 1023}, 4091, 584},
        {50, 50, {50, 50, 50, 50, 50, 50, 50, 50}, 0, 1},
        // max < min lies outside the format; the levels are still computed
        // from (max - min) mod 1024 and are not clamped to 10 bits.
        {0, 1, {1, 36, 71, 105, 168, 315, 572, 0}, 4091, 584},
        {10, 1020, {1020, 1022, 1024, 1026, 1028, 1030, 1032, 10}, 235, 34},
    };
    for (const Case& c : cases) {
        uint16_t got[8];
        krvc::unitLevels(c.max, c.min, got);
        const auto ref = korvane::test::krvcReferenceLevels(c.max, c.min);
        const uint16_t* entry = krvc::levelTable() + krvc::kLevelEntryWidth * ((c.max - c.min) & 1023u);
        EXPECT_EQ(entry[0], c.d) << c.max << "/" << c.min;
        EXPECT_EQ(entry[1], c.step) << c.max << "/" << c.min;
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(got[k], c.levels[k]) << c.max << "/" << c.min << " code " << k;
            EXPECT_EQ(ref[k], c.levels[k]) << c.max << "/" << c.min << " code " << k;
        }
    }
}

TEST(KrvcLayout, SmallAndFullSizeGeometry)
{
    KrvcFrameLayout small;
    ASSERT_TRUE(small.setGeometry(16, 16));
    small.buildTables();
    EXPECT_EQ(small.rowBytes(), 64u);
    EXPECT_EQ(small.frameBytes(), 256u);
    EXPECT_EQ(small.bands(), 2u);
    ASSERT_EQ(small.passes().size(), 4u);
    ASSERT_EQ(small.blocks().size(), 4u);
    ASSERT_EQ(small.paddings().size(), 4u);
    for (size_t p = 0; p < 4; ++p) {
        EXPECT_EQ(small.passes()[p].bitOffset, p * 512);
        EXPECT_EQ(small.blocks()[p].unitCount, 4);
        EXPECT_EQ(small.paddings()[p].bits, 240);
    }
    // Top band even rows, bottom band odd rows bottom-up, top band odd rows,
    // bottom band even rows bottom-up.
    const uint32_t firstRows[] = {0, 15, 1, 14};
    const uint32_t lastRows[] = {6, 9, 7, 8};
    for (size_t p = 0; p < 4; ++p) {
        EXPECT_EQ(small.passes()[p].rowOffset[0], firstRows[p] * 16) << p;
        EXPECT_EQ(small.passes()[p].rowOffset[3], lastRows[p] * 16) << p;
    }

    KrvcFrameLayout full;
    ASSERT_TRUE(full.setGeometry(4608, 3072));
    full.buildTables();
    EXPECT_EQ(full.rowBytes(), 10560u);
    EXPECT_EQ(full.frameBytes(), 8110080u);
    EXPECT_EQ(full.passes().size(), 768u);
    EXPECT_EQ(full.blocks().size(), 126720u);
    EXPECT_EQ(full.units().size(), 768u * 1152u);
    EXPECT_EQ(full.usedBits(), full.frameBytes() * 8);
}

TEST(KrvcLayout, OddBandCountVisitsTheMiddleBandOnce)
{
    KrvcFrameLayout layout;
    ASSERT_TRUE(layout.setGeometry(16, 24));
    layout.buildTables();
    const uint32_t firstRows[] = {0, 23, 1, 22, 8, 9};
    ASSERT_EQ(layout.passes().size(), 6u);
    for (size_t p = 0; p < 6; ++p)
        EXPECT_EQ(layout.passes()[p].rowOffset[0], firstRows[p] * 16) << p;
}

TEST(KrvcLayout, PassPlacementForEveryWidth)
{
    // Passes start at multiples of rowBytes exactly when W mod 8 is not 4..6
    // and W mod 28 is not 1..3; otherwise the walk packs them tighter, never
    // past the frame's size.
    for (uint32_t w = 4; w <= 200; ++w) {
        KrvcFrameLayout layout;
        ASSERT_TRUE(layout.setGeometry(w, 16)) << w;
        layout.buildTables();
        ASSERT_LE(layout.usedBits(), layout.frameBytes() * 8) << w;
        const bool aligned = !(w % 8 >= 4 && w % 8 <= 6) && !(w % 28 >= 1 && w % 28 <= 3);
        bool allAligned = true;
        for (size_t p = 0; p < layout.passes().size(); ++p)
            allAligned = allAligned && layout.passes()[p].bitOffset == p * layout.rowBytes() * 8;
        EXPECT_EQ(allAligned, aligned) << "width " << w;

        // Columns covered: every unit's last column lies inside the image.
        for (const auto& u : layout.units())
            ASSERT_LT(u.x + 6u, w);
    }
}

TEST(KrvcLayout, RefusedGeometries)
{
    KrvcFrameLayout layout;
    EXPECT_FALSE(layout.setGeometry(0, 16));
    EXPECT_FALSE(layout.setGeometry(16, 0));
    EXPECT_FALSE(layout.setGeometry(3, 16)); // no unit column
    EXPECT_FALSE(layout.setGeometry(65536, 16));
    EXPECT_FALSE(layout.setGeometry(16, 65536));
    EXPECT_TRUE(layout.setGeometry(65535, 65535));
    EXPECT_TRUE(layout.setGeometry(16, 7)); // no whole band: nothing to decode
    layout.buildTables();
    EXPECT_TRUE(layout.units().empty());
}
