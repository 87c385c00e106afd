// Entry point of the GL test programs: a GUI application on the X server the
// test script started (never the offscreen platform, which hands out
// compatibility contexts).
#include <QGuiApplication>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

int main(int argc, char** argv)
{
    korvane::test::setTestEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases (test discovery) needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName("KORVANE");
    QCoreApplication::setApplicationName("KORVANE Ruro");
    return RUN_ALL_TESTS();
}
