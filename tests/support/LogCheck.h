#pragma once
// Per-test view of the captured log: starts empty, counts and lists the
// lines logged since it was made (or last cleared). The capture itself is
// installed before the tests start.

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::test {

class LogCheck {
public:
    LogCheck() { clear(); }

    // Every line logged before the call, as message texts.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (const CapturedLine& l : LogCapture::drain())
            out.push_back(l.text);
        return out;
    }
    int count(const std::string& text)
    {
        int n = 0;
        for (const std::string& l : lines())
            n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    bool contains(const std::string& text) { return count(text) > 0; }
    void clear() { LogCapture::reset(); }
};

namespace detail {
class LogCaptureEnvironment : public ::testing::Environment {
public:
    void SetUp() override { LogCapture::install(); }
};
inline ::testing::Environment* const kLogCaptureEnvironment =
    ::testing::AddGlobalTestEnvironment(new LogCaptureEnvironment);
} // namespace detail

} // namespace korvane::test
