// The switches' seam in front of the environment, and the test scopes that
// fill it or change the real environment.
#include "common/Environment.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/EnvScope.h"

using korvane::test::EnvScope;
using korvane::test::SwitchScope;

namespace {

// The test entry point sets it before the first thread.
constexpr char kSetByTheEntryPoint[] = "KORVANE_LOG_FILE";
// Must be absent from the real environment, so that a value seen under this name can only come
// from a scope.
constexpr char kNeverSet[] = "KORVANE_ENVIRONMENT_TEST_PROBE";

} // namespace

TEST(Environment, SwitchScopesStandInFrontOfTheEnvironmentAndNestAndRestore)
{
    // Hiding a variable proves something only if it is really set, and the string below must not
    // be built from the null that getenv gives for an unset one.
    ASSERT_NE(std::getenv(kSetByTheEntryPoint), nullptr);
    const std::string real = std::getenv(kSetByTheEntryPoint);
    ASSERT_EQ(std::getenv(kNeverSet), nullptr);
    EXPECT_EQ(korvane::app::envText(kSetByTheEntryPoint), real);
    EXPECT_FALSE(korvane::app::envIsSet(kNeverSet));
    {
        const SwitchScope outer({{kSetByTheEntryPoint, nullptr}, {kNeverSet, " 0x1F "}});
        EXPECT_FALSE(korvane::app::envIsSet(kSetByTheEntryPoint));
        EXPECT_TRUE(korvane::app::envBytes(kSetByTheEntryPoint).isEmpty());
        bool ok = false;
        // Surrounding spaces and the hex prefix are accepted: 0x1F is 16 + 15 = 31. The text
        // itself keeps its spaces, as the check after the inner scope shows.
        EXPECT_EQ(korvane::app::envIntValue(kNeverSet, &ok), 31);
        EXPECT_TRUE(ok);
        {
            const SwitchScope inner({{kNeverSet, ""}, {kSetByTheEntryPoint, "other"}});
            EXPECT_TRUE(korvane::app::envIsSet(kNeverSet)) << "set but empty is set";
            EXPECT_EQ(korvane::app::envText(kNeverSet), "");
            // ok is still true from the outer scope's read, so the check below holds only if the
            // failed parse writes false.
            EXPECT_EQ(korvane::app::envIntValue(kNeverSet, &ok), 0);
            EXPECT_FALSE(ok);
            EXPECT_EQ(korvane::app::envString(kSetByTheEntryPoint), QStringLiteral("other"));
        }
        // The end of the inner scope brings back the outer one's values, the hidden variable
        // included, not those of the real environment.
        EXPECT_EQ(korvane::app::envText(kNeverSet), " 0x1F ");
        EXPECT_FALSE(korvane::app::envIsSet(kSetByTheEntryPoint));
    }
    EXPECT_EQ(korvane::app::envText(kSetByTheEntryPoint), real);
    EXPECT_FALSE(korvane::app::envIsSet(kNeverSet));
    // The process environment was never touched.
    EXPECT_EQ(std::string(std::getenv(kSetByTheEntryPoint)), real);
    EXPECT_EQ(std::getenv(kNeverSet), nullptr);
    EXPECT_FALSE(korvane::app::envText(nullptr).has_value());
}

TEST(Environment, EnvScopeRefusesWhileAnotherThreadRuns)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false, done = false;
    std::thread other([&] {
        std::unique_lock lock(mutex);
        started = true;
        cv.notify_all();
        // Keeps this thread alive until the checks are through, so that the scope is tried with at
        // least two threads running.
        cv.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return started; });
    }
    ASSERT_GE(korvane::test::processThreadCount(), 2);
    // A lambda, because the comma inside the braces would split the macro's argument in two.
    const auto changeTheEnvironment = [] { const EnvScope env({{kNeverSet, "1"}}); };
    EXPECT_NONFATAL_FAILURE(changeTheEnvironment(), "races with the other");
    EXPECT_EQ(std::getenv(kNeverSet), nullptr) << "nothing changed";
    {
        // Set under the mutex, so that the waiting thread cannot miss it between its test of done
        // and its sleep.
        std::lock_guard lock(mutex);
        done = true;
    }
    cv.notify_all();
    other.join();
}

// Only the entry points (before the first thread) and EnvScope (which
// refuses once a second one runs) change a test process's environment.
TEST(Environment, NoTestChangesTheEnvironmentItself)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(KORVANE_SOURCE_DIR) / "tests";
    // Finds whole names followed by an opening parenthesis, in comments and strings too. This list
    // does not match itself, as each name in it is followed by a bar or a closing parenthesis.
    const std::regex change("\\b(setenv|unsetenv|putenv|clearenv|qputenv|qunsetenv)\\s*\\(");
    // Has to match the whole path below tests, so a file of the same name in another folder is not
    // exempt.
    const std::regex allowed("support/(EnvScope\\.h|TestEnvironment\\.h|[a-z_]*test_main\\.cpp)|helpers/preload/.*");
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path& p = entry.path();
        if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h"))
            continue;
        const std::string name = fs::relative(p, root).generic_string();
        if (std::regex_match(name, allowed))
            continue;
        std::ifstream in(p);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        for (std::sregex_iterator it(text.begin(), text.end(), change), end; it != end; ++it)
            found.push_back(name + ": " + (*it)[1].str());
    }
    // Comparing with an empty list makes a failure print each file and call found.
    EXPECT_EQ(found, std::vector<std::string>{});
}
