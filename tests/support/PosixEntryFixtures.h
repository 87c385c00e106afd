#pragma once
// Small fixtures that the tests of the platform's file layer share: a
// file's content, the id of a process that has ended, an origin that is not
// this host's, the hidden entries below a folder, and a bindfs view whose
// owner or mode bits are fixed. Test threads only.

#include "support/BindfsMount.h"

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace korvane::test {

// What the file `path` holds; empty when it cannot be read.
inline std::string fileContent(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The id of a process that has ended.
inline pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// An origin (host, boot and PID namespace) that is not this process's.
inline constexpr std::string_view kOtherOrigin = "0123456789abcdef";

// The hidden entries under `folder`, at any depth, relative to it.
inline std::vector<std::string> hiddenEntryPaths(const std::string& folder)
{
    std::vector<std::string> hidden;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename().string().front() == '.')
            hidden.push_back(entry.path().lexically_relative(folder).string());
    return hidden;
}

// A bindfs view of a folder of its own with `options`; whyNot says why
// there is none (a test skips with it).
struct FixedMount {
    QTemporaryDir dir;
    std::string source;
    std::string view;
    std::unique_ptr<BindfsMount> mount;
    std::string whyNot;

    explicit FixedMount(const std::string& options)
    {
        whyNot = BindfsMount::whyNot();
        if (!whyNot.empty())
            return;
        source = dir.filePath("source").toStdString();
        view = dir.filePath("view").toStdString();
        mount = std::make_unique<BindfsMount>(source, view, options);
        if (!mount->mounted())
            whyNot = "bindfs could not mount with " + options;
    }
};

} // namespace korvane::test
