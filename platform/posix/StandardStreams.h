#pragma once
// The run's writes to its standard output and standard error, which its
// caller may have connected to anything: a pipe whose reader stopped
// reading, a stopped terminal, a wedged log collector. None of them blocks
// for ever, and none waits long past a termination signal: neither the
// program's own lines nor what its libraries print (Mesa, x265 and the
// others that write to the C library's stderr themselves, std::cerr).

#include <string>
#include <string_view>

namespace korvane::platform {

// Settles descriptors 1 and 2 and the C and C++ standard streams for the
// whole run. A pipe, FIFO or terminal on 1 or 2 gets a description of the
// process's own that never blocks (the same pipe or terminal; the caller's
// description and its flags stay as they are): whatever writes to the
// descriptor, through stdio or not, is refused at once where it would wait
// (a socket cannot be reopened so and stays as it is). Where it cannot be
// reopened (another user's pipe: a run started as a user other than the
// pipe's maker) the caller's blocking description stays, and the streams
// write it only while poll says it has room, at most PIPE_BUF bytes at a
// time, which a pipe takes without blocking.
// The C library's stdout and stderr become streams over descriptors 1 and
// 2 whose writes wait for room at most a quarter of a second, a write that
// finds none is dropped, later ones are dropped at once while nobody reads
// the output (common::StallWatch), the first that gets through preceded by
// "[stderr] N lines dropped" ("[stdout] ..."); from a
// termination signal on, waits end half a second after the first write that
// saw it. std::cout, std::cerr and std::clog write through them, a line at
// a time. Main thread, once, before any other thread starts and before
// anything prints (right after the descriptors are noted).
void settleStandardStreams();

// Writes `text`, a result of the run (the usage text, the benchmark line),
// to standard output: waits for room as long as the reader takes it, until
// a termination signal. False with the reason when not all of it got there:
// "standard output was closed at start", the write's error ("Broken pipe"),
// "stopped by SIGTERM". Any thread.
bool writeStandardOutput(std::string_view text, std::string& error);

} // namespace korvane::platform
