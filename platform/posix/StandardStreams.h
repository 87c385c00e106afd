#pragma once
// The run's writes to its standard output and standard error, which its
// caller may have connected to anything: a pipe whose reader stopped
// reading, a stopped terminal. None of them waits past a termination
// signal. Any thread.

#include <string>
#include <string_view>

namespace korvane::platform {

// Writes `text`, a result of the run (the usage text, the benchmark line),
// to standard output: waits for room as long as the reader takes it, until
// a termination signal. False with the reason when not all of it got there:
// "standard output was closed at start", the write's error ("Broken pipe"),
// "stopped by SIGTERM".
bool writeStandardOutput(std::string_view text, std::string& error);

} // namespace korvane::platform
