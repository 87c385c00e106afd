#pragma once
// Collects the lines the program logs, for tests that check log output.
// Install once before anything is logged concurrently (for example from a
// global test environment); lines arrive through the asynchronous logger, so
// waitFor() polls until a line shows up.

#include <chrono>
#include <string>
#include <vector>

namespace korvane::test {

struct CapturedLine {
    int level = 0; // LogLevel value
    std::string text;
};

class LogCapture {
public:
    // Attaches the capture to the file logger (once per process).
    static void install();

    // Lines captured since the last clear().
    static std::vector<CapturedLine> lines();
    static void clear();
    // drain() then clear(): a fresh start with no late lines of earlier work.
    static void reset();

    // Waits until a line containing `needle` arrived; false on time-out.
    static bool waitFor(const std::string& needle,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

    // Logs a unique marker and waits for it, so that every line logged
    // before the call has arrived. Returns the lines before the marker.
    static std::vector<CapturedLine> drain();

    // Lines containing `needle`.
    static std::vector<CapturedLine> matching(const std::string& needle);
};

} // namespace korvane::test
