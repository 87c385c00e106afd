// `--help` names every environment switch the program reads: the sources'
// names are held against the usage text's list and the list printed after
// it, so that a new switch cannot go unlisted.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/startup/Usage.h"
#include "support/ChildProcess.h"

namespace fs = std::filesystem;

namespace {

// Calls `read` with the path and text of every file of the program's sources.
template <typename Read>
void forEachSourceFile(Read read)
{
    const fs::path root = KORVANE_SOURCE_DIR;
    for (const char* dir : {"app", "common", "platform", "core", "krv_dng_writer"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
            const fs::path& p = entry.path();
            if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h"))
                continue;
            std::ifstream in(p);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            read(fs::relative(p, root).generic_string(), text);
        }
    }
}

// Every "KORVANE_..." name written as a string of its own in the program's
// sources (the usage text's file, which only names them, left out).
std::set<std::string> namesTheSourcesRead()
{
    const std::regex quoted("\"(KORVANE_[A-Z0-9_]+)\"");
    std::set<std::string> names;
    forEachSourceFile([&](const std::string& path, const std::string& text) {
        if (path == "app/startup/Usage.cpp")
            return;
        for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it)
            names.insert((*it)[1]);
    });
    return names;
}

} // namespace

TEST(EnvironmentSwitches, EverySwitchTheSourcesReadIsListedOnce)
{
    const std::set<std::string> read = namesTheSourcesRead();
    ASSERT_GT(read.size(), 40u) << "the sources were found";
    const std::vector<std::string> usage = environmentSwitchNames(EnvironmentSwitchList::UsageText);
    const std::vector<std::string> more = environmentSwitchNames(EnvironmentSwitchList::More);

    std::multiset<std::string> listed(usage.begin(), usage.end());
    listed.insert(more.begin(), more.end());
    for (const std::string& name : read)
        EXPECT_EQ(listed.count(name), 1u) << name << " is read but listed " << listed.count(name) << " times";
    for (const std::string& name : more)
        EXPECT_TRUE(read.count(name)) << name << " is listed but no longer read";
    // The usage text is kept as it stands; of its names only the DNG input
    // switch is read nowhere (DNG input is off).
    std::vector<std::string> unread;
    for (const std::string& name : usage)
        if (!read.count(name))
            unread.push_back(name);
    EXPECT_EQ(unread, std::vector<std::string>{"KORVANE_ENABLE_DNG"});
}

// A switch read past common/Environment could only be tested by changing the
// process environment, which is never safe once a second thread runs.
TEST(EnvironmentSwitches, EverySwitchIsReadThroughTheSeamTestsFill)
{
    const std::regex direct("\\b(getenv|secure_getenv|qgetenv|qEnvironmentVariable[A-Za-z]*)\\s*\\(\\s*\"(KORVANE_[A-Z0-9_]+)\"");
    std::vector<std::string> past;
    forEachSourceFile([&](const std::string& path, const std::string& text) {
        for (std::sregex_iterator it(text.begin(), text.end(), direct), end; it != end; ++it)
            past.push_back(path + ": " + (*it)[1].str() + " " + (*it)[2].str());
    });
    EXPECT_EQ(past, std::vector<std::string>{});
}

TEST(EnvironmentSwitches, HelpPrintsTheUsageTextAndThenEverySwitch)
{
    korvane::test::ChildCommand command;
    command.program = QStringLiteral(KORVANE_RURO_BIN);
    command.args = {"--help"};
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    command.env = {{"KORVANE_LOG_FILE", dir.filePath("help.log")}};
    const korvane::test::ChildResult r = korvane::test::runChild(command);
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const std::string out = r.out.toStdString();
    const size_t files = out.find("\nFiles:\n  You can pass one or more .krvc files as arguments.\n");
    const size_t more = out.find("\nMore environment switches (tuning and diagnosis):\n");
    ASSERT_NE(files, std::string::npos) << out;
    ASSERT_NE(more, std::string::npos) << out;
    EXPECT_LT(files, more) << "the usage text comes first, whole";
    for (const auto list : {EnvironmentSwitchList::UsageText, EnvironmentSwitchList::More})
        for (const std::string& name : environmentSwitchNames(list))
            EXPECT_NE(out.find("\n  " + name + "="), std::string::npos) << name;
}
