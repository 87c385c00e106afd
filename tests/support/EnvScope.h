#pragma once
// Environment for one scope, restored when it ends; the test thread only.
//
// SwitchScope puts values in front of the environment for the program's own
// switches and tuning values (everything read through common/Environment.h)
// and never touches the process environment, so it is safe while other
// threads run (the logger's thread formats times, which reads TZ).
//
// EnvScope changes the real process environment, for what the C library, Qt
// or the system read themselves (TMPDIR, HOME, XDG_*, TZ). Changing the
// environment races with every other thread that reads it, so EnvScope
// refuses (fails the test and changes nothing) once the process runs more
// than one thread: such a test runs its code in a child process with the
// environment it needs (support/ChildProcess.h).

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/Environment.h"

namespace korvane::test {

// The number of threads this process runs (entries of /proc/self/task).
inline int processThreadCount()
{
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return -1;
    int n = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] != '.')
            ++n;
    }
    ::closedir(dir);
    return n;
}

class SwitchScope {
public:
    // A null value reads as unset.
    SwitchScope(std::initializer_list<std::pair<const char*, const char*>> vars)
        : SwitchScope(std::vector<std::pair<const char*, const char*>>(vars))
    {
    }
    explicit SwitchScope(const std::vector<std::pair<const char*, const char*>>& vars)
    {
        for (const auto& [name, value] : vars) {
            auto previous = app::setEnvironmentOverride(
                name, value ? std::optional<std::string>(value) : std::nullopt);
            saved_.emplace_back(name, std::move(previous));
        }
    }
    ~SwitchScope()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            app::restoreEnvironmentOverride(it->first, std::move(it->second));
    }
    SwitchScope(const SwitchScope&) = delete;
    SwitchScope& operator=(const SwitchScope&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::optional<std::string>>>> saved_;
};

class EnvScope {
public:
    // A null value removes the variable.
    EnvScope(std::initializer_list<std::pair<const char*, const char*>> vars)
    {
        const int threads = processThreadCount();
        if (threads != 1) {
            ADD_FAILURE() << "EnvScope changes the process environment, which races with the other "
                             "threads of this process (it runs "
                          << threads << "); run the code in a child process (support/ChildProcess.h) "
                          << "or use SwitchScope for a switch";
            return;
        }
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    ~EnvScope()
    {
        if (!saved_.empty() && processThreadCount() != 1) {
            ADD_FAILURE() << "a thread started while EnvScope had changed the process environment; "
                             "the change is left in place";
            return;
        }
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace korvane::test
