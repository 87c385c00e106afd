/*
 * Checks how the crash dump folder is chosen from two environment variables and what happens when
 * a name in them is not valid UTF-8. Each case sets the variables through a SwitchScope, then asks
 * `crashDumpDirectory` and compares both the path and the refusal text of the result. The second
 * test carries the refusal on through the settings into the handler start, and checks that it is
 * logged and that the disk stays untouched.
 */
#include "app/crash/CrashDumpDirectory.h"
#include "app/crash/CrashHandler.h"
#include "app/crash/CrashHandlerSettings.h"
#include "support/EnvScope.h"
#include "support/LogSince.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

using korvane::test::SwitchScope;
using korvane::test::LogSince;

TEST(CrashDumpDirectory, ChoosesTheFolder)
{
    // Taken from Qt at run time, since the per-user data folder depends on the account and the
    // application name.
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
        {false, "/h\xe9", "/g", "/g"}, // a bad headless name outside headless runs is not read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        SwitchScope env({{"KORVANE_HEADLESS_CRASH_DUMP_DIR", c.headlessDir},
                         {"KORVANE_CRASH_DUMP_DIR", c.dir}});
        const CrashDumpFolder folder = crashDumpDirectory(c.headless);
        EXPECT_EQ(folder.path, c.expected);
        // A bad name in a variable that does not apply must not cause a refusal either, as the
        // last row checks.
        EXPECT_TRUE(folder.refusal.isEmpty()) << folder.refusal.toStdString();
    }
    EXPECT_TRUE(fallback.startsWith('/')) << "per-user data folder is absolute";
}

// A name that is not UTF-8 would become another folder (U+FFFD in place of
// each bad byte): it is refused by name, and no folder is made anywhere.
TEST(CrashDumpDirectory, NamesThatAreNotUtf8AreRefusedAndNoFolderIsMade)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // A lone byte E9 opens a multi-byte sequence that never continues, so the name is not UTF-8.
    // `shown` is the same path with that byte spelled out as the four characters \xE9, the form
    // expected in messages.
    const std::string bad = tmp.path().toStdString() + "/caf\xe9";
    const std::string shown = tmp.path().toStdString() + "/caf\\xE9";
    struct Case {
        const char* variable;
        bool headless;
    } cases[] = {{"KORVANE_CRASH_DUMP_DIR", false},
                 {"KORVANE_CRASH_DUMP_DIR", true},
                 {"KORVANE_HEADLESS_CRASH_DUMP_DIR", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + (c.headless ? " headless" : " window"));
        // The general variable first gets a usable folder, and the inner scope then sets the bad
        // name. In the third case the good folder is still set, so the refusal shows that a bad
        // headless name does not fall back to it.
        SwitchScope env({{"KORVANE_HEADLESS_CRASH_DUMP_DIR", nullptr},
                         {"KORVANE_CRASH_DUMP_DIR", tmp.filePath("good").toUtf8().constData()}});
        SwitchScope badOne({{c.variable, bad.c_str()}});
        const std::string refusal =
            "File or folder name is not valid UTF-8 (rename it; names are read as UTF-8): " + shown + " ("
            + c.variable + ")";
        const CrashDumpFolder folder = crashDumpDirectory(c.headless);
        EXPECT_TRUE(folder.path.isEmpty()) << folder.path.toStdString();
        EXPECT_EQ(folder.refusal.toStdString(), refusal);

        LogSince log;
        // The start has to fail because of the refused name, so the log is searched for the same
        // text that `crashDumpDirectory` returned.
        EXPECT_FALSE(initCrashHandlerWith(readCrashHandlerSettings(c.headless), tmp.filePath("no-handler")));
        EXPECT_TRUE(log.contains(refusal));
        EXPECT_TRUE(log.contains("Failed to initialize crash handler."));
        // Hidden entries are listed too, so a folder made under any name in `tmp` would show up.
        EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{})
            << "no folder of another name";
    }
}
