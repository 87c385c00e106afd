#pragma once
// Which descriptors of this process a name the user gave may lead to
// (/dev/fd/N, /dev/stderr): only the ones its caller handed the run, never
// the run's own (its log, its signal pipe). The platform layer knows them:
// it notes them at start, before the process opens anything; main hands
// that rule over before the log is set up. Set on the main thread before
// any other thread runs; asked from any thread.

#include <string>

namespace korvane::common {

// Why descriptor `fd` may not be written by its number; empty when it may.
using HandedDescriptorRule = std::string (*)(int fd);

void setHandedDescriptorRule(HandedDescriptorRule rule);

// The rule's answer for `fd`. Without a rule only descriptors 0-2 are the
// caller's.
[[nodiscard]] std::string notHandedReason(int fd);

// Why a handed descriptor `fd` takes no output: "descriptor N is open for
// reading only" (`5<file`), also when its flags cannot be read; empty when
// it was opened for writing. Writing through /proc/self/fd/N would reopen
// the file for writing, whatever the caller handed.
[[nodiscard]] std::string notWritableReason(int fd);

} // namespace korvane::common
