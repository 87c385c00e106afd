#pragma once
// Standard input, output and error that the process started without. Held
// on /dev/null as the very first thing main does, before any file or thread
// is opened, so that nothing the program opens takes their numbers (a log
// file on descriptor 2 would take every library's error lines, one on 1
// the frame written to /dev/stdout). And the descriptors the process was
// handed when it started, the only ones that are its caller's to name
// (/dev/fd/N). Called from the main thread only, at start, before any
// thread; the facts are read from any thread afterwards.

#include <string>

namespace korvane::platform {

// Opens /dev/null on each of descriptors 0-2 that is closed and notes it.
void holdClosedStandardDescriptors();

// Whether descriptor `fd` (0-2) was closed when the process started and so
// is held on /dev/null: output named for it has nowhere to go.
[[nodiscard]] bool standardDescriptorClosedAtStart(int fd);

// Notes every descriptor open now, with what it is open on. Called once,
// right after holdClosedStandardDescriptors and before the process opens
// anything of its own.
void noteInheritedDescriptors();

// Whether `fd` is one the process was handed: open when it started and
// still open on the same file. Without a note (a process that never made
// one) descriptors 0-2 are.
[[nodiscard]] bool isInheritedDescriptor(int fd);

// Why descriptor `fd` is not the caller's to name as an output or the log,
// empty when it is: "standard output was closed at start", "descriptor 7
// was not handed to this run".
[[nodiscard]] std::string descriptorNotHandedReason(int fd);

} // namespace korvane::platform
