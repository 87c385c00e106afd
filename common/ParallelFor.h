#pragma once
// Runs the indices of a loop on a process-wide set of worker threads that is
// started once and kept; any thread may call it, also several at once.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace korvane::common {

// body(context, index) for every index in 0..count-1. At most
// `maxThreads` threads (the caller counts as one; 0 = the processors the
// process may run on) take indices, one at a time, from a shared counter; the call
// returns when all indices are done. A call allocates nothing. An exception
// thrown by body ends the process (std::terminate), so bodies must not throw.
void parallelForRaw(size_t count, unsigned maxThreads, void (*body)(void*, size_t), void* context);

template <typename F>
void parallelFor(size_t count, unsigned maxThreads, F&& f)
{
    using Fn = std::remove_reference_t<F>;
    parallelForRaw(count, maxThreads, [](void* c, size_t i) { (*static_cast<Fn*>(c))(i); },
                   const_cast<void*>(static_cast<const void*>(&f)));
}

// The number of threads the pool runs besides the callers (the processors
// the process may run on - 1, at least 1).
unsigned parallelForWorkers();

} // namespace korvane::common
