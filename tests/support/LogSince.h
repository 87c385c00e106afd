#pragma once
// The texts logged from a point on, read through the shared log capture
// (which must be installed, see LogCapture::install).

#include <string>
#include <vector>

#include "support/LogCapture.h"

namespace korvane::test {

class LogSince {
public:
    // Starts afresh: lines logged before are dropped.
    LogSince() { LogCapture::reset(); }

    // Every text logged since construction, in order.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const CapturedLine& l : LogCapture::drain())
            out.push_back(l.text);
        return out;
    }
    bool contains(const std::string& text) const { return count(text) > 0; }
    int count(const std::string& text) const
    {
        int n = 0;
        for (const std::string& l : lines())
            n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
};

} // namespace korvane::test
