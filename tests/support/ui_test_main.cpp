// Entry point of the widget test programs: a widget application on the X
// server the test script started (never the offscreen platform), with a
// temporary home and XDG folders and Qt's standard-path test mode, so that no
// test reads or writes the settings, data or export folders of the machine's
// user. The machine's session bus is kept out too: tests that need a bus
// start their own.
#include <cstdio>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

namespace {

void pointEnvironmentAt(const QString& home)
{
    const struct {
        const char* name;
        const char* folder;
    } folders[] = {
        {"XDG_CONFIG_HOME", ".config"},
        {"XDG_DATA_HOME", ".local/share"},
        {"XDG_CACHE_HOME", ".cache"},
        {"XDG_STATE_HOME", ".local/state"},
    };
    qputenv("HOME", QFile::encodeName(home));
    for (const auto& f : folders) {
        const QString path = QDir(home).filePath(QString::fromLatin1(f.folder));
        QDir().mkpath(path);
        qputenv(f.name, QFile::encodeName(path));
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(home) + "/no-session-bus");
}

} // namespace

int main(int argc, char** argv)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    korvane::test::setTestEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases (test discovery) needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    if (platform.startsWith("offscreen")) {
        std::fprintf(stderr, "widget tests run on an X server, not on the offscreen platform\n");
        return 1;
    }
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot create a temporary home folder\n");
        return 1;
    }
    pointEnvironmentAt(home.path());
    // A child that is to run without a usable temporary path gets it here,
    // after its home was made there and before the first thread.
    if (const QByteArray tmp = qgetenv("KORVANE_TEST_TMPDIR_AFTER_HOME"); !tmp.isEmpty())
        qputenv("TMPDIR", tmp);
    QStandardPaths::setTestModeEnabled(true);

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("KORVANE");
    QCoreApplication::setApplicationName("KORVANE Ruro");
    return RUN_ALL_TESTS();
}
