// Entry point of the GL test programs: a GUI application on the X server the
// test script started (never the offscreen platform, which hands out
// compatibility contexts).
#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName("KORVANE");
    QCoreApplication::setApplicationName("KORVANE Ruro");
    return RUN_ALL_TESTS();
}
