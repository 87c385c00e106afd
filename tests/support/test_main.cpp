// Entry point of the test programs that need no display.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

int main(int argc, char** argv)
{
    korvane::test::setTestEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("KORVANE");
    QCoreApplication::setApplicationName("KORVANE Ruro");
    return RUN_ALL_TESTS();
}
