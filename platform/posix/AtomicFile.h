#pragma once
// Replacing a file's content so that a reader (or the next start after a
// crash) sees either the old file or the complete new one, never a mix.

#include <string>
#include <string_view>

#include <sys/types.h>

namespace korvane::platform {

// The system calls the replacement goes through; tests swap single ones for
// failing stand-ins to interrupt a replacement at a chosen step.
struct AtomicWriteOps {
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
};

// The real system calls.
AtomicWriteOps systemWriteOps();

enum class AtomicWriteResult {
    Ok,
    OpenFailed,  // the temporary file could not be created
    WriteFailed, // writing, committing or renaming failed; the old file is untouched
};

// Writes `data` to a new temporary file beside `path`, commits it to the
// disk, and renames it over `path`. On any failure the temporary file is
// removed, `path` keeps its previous content and `error` names the failing
// step with the system's error text. A new file gets mode 0644; an existing
// file keeps its mode.
AtomicWriteResult replaceFileAtomically(const std::string& path, std::string_view data,
                                        std::string& error,
                                        const AtomicWriteOps& ops = systemWriteOps());

} // namespace korvane::platform
