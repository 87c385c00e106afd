/*
 * Checks the plain decimal text that toStdString gives for integers.
 */
#include "common/ToStdString.h"

#include <gtest/gtest.h>

#include <limits>

TEST(ToStdString, DecimalTextWithoutGroupingOrLeadingZeros)
{
    EXPECT_EQ(korvane::app::toStdString(0), "0");
    EXPECT_EQ(korvane::app::toStdString(6500), "6500");
    EXPECT_EQ(korvane::app::toStdString(1234567), "1234567");
    EXPECT_EQ(korvane::app::toStdString(-25), "-25");
    // The minimum has no positive counterpart in 32 bits, so negating it before taking digits
    // would overflow.
    EXPECT_EQ(korvane::app::toStdString(std::numeric_limits<int32_t>::min()), "-2147483648");
    EXPECT_EQ(korvane::app::toStdString(std::numeric_limits<int32_t>::max()), "2147483647");
}
