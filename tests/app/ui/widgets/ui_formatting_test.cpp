// The time text under the viewer, display names of paths and the small
// look-up tables of the windows.
#include <gtest/gtest.h>

#include "app/ui/widgets/UiFormatting.h"

namespace ui = korvane::app::ui;

namespace {

TEST(UiFormatting, Timecode)
{
    // Hundredths appear below one minute, or when asked for: 1499 / 25 = 59.96, while 1500 frames
    // are a plain "01:00". Hours appear from 3600 seconds on, or when forced. The rates 0 and 0.1
    // both count as 24, so 24 frames make one second.
    const struct {
        uint64_t frames;
        double fps;
        bool forceHours;
        bool withHundredths;
        const char* text;
    } cases[] = {
        {0, 24, false, false, "00:00.00"},
        {1500, 25, false, false, "01:00"},
        {1500, 25, false, true, "01:00.00"},
        {1499, 25, false, false, "00:59.96"},
        {90000, 25, false, false, "01:00:00"},
        {48, 24, true, false, "00:00:02"},
        {24, 0, false, false, "00:01.00"},
        {24, 0.1, false, false, "00:01.00"},
        {1, 24, false, false, "00:00.04"},       // 4.1666 hundredths
        {1, 200, false, false, "00:00.01"},      // a half rounds away from zero
        {9000000, 25, false, false, "100:00:00"}, // hours take the digits they need
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::formatTimecode(c.frames, c.fps, c.forceHours, c.withHundredths), c.text)
            << c.frames << " frames at " << c.fps;
}

TEST(UiFormatting, DisplayNameOfPath)
{
    EXPECT_EQ(ui::displayNameForPath(""), "<empty>");
    EXPECT_EQ(ui::displayNameForPath("/clips/take1.krvc"), "take1.krvc");
    EXPECT_EQ(ui::displayNameForPath("take2.krvc"), "take2.krvc");
    // The \xC3\xA9 pairs are UTF-8, which must come through byte for byte.
    EXPECT_EQ(ui::displayNameForPath("/clips/Prise \xC3\xA9t\xC3\xA9.krvc"), "Prise \xC3\xA9t\xC3\xA9.krvc");
    EXPECT_EQ(ui::displayNameForPath("D:\\Clips\\take1.krvc"), "D:\\Clips\\take1.krvc") << "only / splits";
    // A path ending in a slash has no last part, so the whole path is returned, with the doubled
    // slash reduced to one.
    EXPECT_EQ(ui::displayNameForPath("/clips//day1/"), "/clips/day1/");
    EXPECT_EQ(ui::displayNameForPath("/"), "/");
}

TEST(UiFormatting, Tables)
{
    // An index outside the table comes back unchanged, as 5 and -1 do.
    const int isoIndexes[] = {0, 1, 2, 3, 4, 5, -1};
    const int isoValues[] = {400, 640, 800, 1250, 1600, 5, -1};
    for (size_t i = 0; i < std::size(isoIndexes); ++i)
        EXPECT_EQ(ui::isoValueForIndex(isoIndexes[i]), isoValues[i]) << isoIndexes[i];

    // Index 7 is a real entry with rate 0; indexes beyond the table or below zero give 24.
    const double rates[] = {24, 25, 30, 50, 60, 100, 120, 0, 24, 24};
    const int rateIndexes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, -1};
    for (size_t i = 0; i < std::size(rateIndexes); ++i)
        EXPECT_EQ(ui::fpsForPresetIndex(rateIndexes[i]), rates[i]) << rateIndexes[i];
}

TEST(UiFormatting, CheckStateAndRangeEnd)
{
    // Equal counts give 0, but two zeros give 2, the same as a partial count.
    EXPECT_EQ(ui::checkStateForCount(3, 3), 0);
    EXPECT_EQ(ui::checkStateForCount(0, 0), 2);
    EXPECT_EQ(ui::checkStateForCount(1, 3), 2);

    // A true last argument reports the end even with the first one false. Otherwise 10 reaches the
    // end of 0..10 and 9 does not; a reversed range such as 10..5 is never reached.
    EXPECT_TRUE(ui::reachedRangeEnd(false, false, 0, 10, 5, true));
    EXPECT_FALSE(ui::reachedRangeEnd(false, false, 20, 0, 10, false));
    EXPECT_FALSE(ui::reachedRangeEnd(true, false, 20, 10, 5, false));
    EXPECT_TRUE(ui::reachedRangeEnd(true, false, 10, 0, 10, false));
    EXPECT_FALSE(ui::reachedRangeEnd(true, false, 9, 0, 10, false));
    // With the second argument true, the start of the range is the end to reach: 0 counts, 1 does
    // not.
    EXPECT_TRUE(ui::reachedRangeEnd(true, true, 0, 0, 10, false));
    EXPECT_FALSE(ui::reachedRangeEnd(true, true, 1, 0, 10, false));
}

} // namespace

namespace {

TEST(UiFormatting, FileSizeByBinaryUnits)
{
    // Sizes of zero or less give no text, and megabytes are the smallest unit, so 1000 bytes show
    // as 0.0MB. The unit is chosen before rounding: one byte short of a gigabyte reads 1024.0MB,
    // not 1.0GB.
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, ""},
        {-5, ""},
        {1000, "0.0MB"},
        {1048576, "1.0MB"},
        {1073741823, "1024.0MB"},
        {1073741824, "1.0GB"},
        {1610612736, "1.5GB"},
        {1099511627775LL, "1024.0GB"},
        {1099511627776LL, "1.0TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::formatFileSize(c.bytes), c.text) << c.bytes;
}

} // namespace
