#include "app/crash/CrashDumpDirectory.h"
#include "support/EnvScope.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

using korvane::test::EnvScope;

TEST(CrashDumpDirectory, ChoosesTheFolder)
{
    const QString fallback =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/crashes";
    struct Case {
        bool headless;
        const char* headlessDir; // KORVANE_HEADLESS_CRASH_DUMP_DIR; null: unset
        const char* dir;         // KORVANE_CRASH_DUMP_DIR; null: unset
        QString expected;
    };
    const Case cases[] = {
        {true, "/h", "/g", "/h"},
        {false, "/h", "/g", "/g"},   // the headless folder is ignored outside headless runs
        {true, "   ", "/g", "/g"},   // blank counts as unset
        {true, nullptr, " /g ", " /g "}, // used untrimmed
        {false, nullptr, "  ", fallback},
        {true, nullptr, nullptr, fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EnvScope env({{"KORVANE_HEADLESS_CRASH_DUMP_DIR", c.headlessDir},
                      {"KORVANE_CRASH_DUMP_DIR", c.dir}});
        EXPECT_EQ(crashDumpDirectory(c.headless), c.expected);
    }
    EXPECT_TRUE(fallback.startsWith('/')) << "per-user data folder is absolute";
}
