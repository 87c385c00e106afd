#pragma once
// Replacing a file's content so that a reader (or the next start after a
// crash) sees either the old file or the complete new one, never a mix.
// Any thread; concurrent replacements of one path leave one of them.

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

// What the replacement waits for before it returns. Each caller states it.
enum class Durability {
    // The data and then the rename are committed to the disk: files that
    // must survive a power cut once saved (settings, lists, manifests).
    Flushed,
    // Left to the system's write-back: one file of many (a sequence of
    // frames), where a flush per file would cost more than it saves.
    Unflushed,
};

// The mode of the file that takes the path's place.
enum class ReplaceMode {
    KeepOr0644, // an existing file's mode, 0644 for a new one (umask ignored)
    FromUmask,  // 0666 less the umask, like any newly created file
};

enum class AtomicWriteResult {
    Ok,
    OpenFailed,  // the temporary file could not be created
    WriteFailed, // writing, committing or renaming failed; the old file is untouched
};

// Commits the folder entry of `path` (after a rename into it) to the disk. A
// failure loses nothing the rename has not already made visible, so it is
// not reported.
void syncParentFolder(const std::string& path);

// Writes `data` to a new hidden temporary file beside `path` (".name.<pid>.
// <n>.tmp"), commits it as `durability` says, and renames it over `path`.
// On any failure the temporary file is removed, `path` keeps its previous
// content, `error` names the failing step with the system's error text and
// errno holds that error.
[[nodiscard]] AtomicWriteResult replaceFileAtomically(const std::string& path, std::string_view data,
                                                      Durability durability, std::string& error,
                                                      const AtomicWriteOps& ops = systemWriteOps(),
                                                      ReplaceMode mode = ReplaceMode::KeepOr0644);

// An output file the user named. The path is followed a link at a time.
// Written in place, every byte checked, and never replaced: a device, FIFO
// or socket it leads to (opened as found, never created), and a descriptor
// of this process (/dev/stdout, /proc/self/fd/N, a link to them; matched by
// what it is open on), written as it stands: its offset, its append mode
// (`> file`, `>> file`, `| cat`, a terminal). Refused (OpenFailed, `error`
// says why): such a target reached through a link owned by neither the
// user nor root, a descriptor open for reading only, and a standard
// descriptor that was closed when the process started. Anything else (a
// regular file, under /dev/shm too, a link to one, a new name) goes through
// replaceFileAtomically, which replaces a link by the new file. A failure
// leaves `error` and errno as there.
[[nodiscard]] AtomicWriteResult writeNamedOutputFile(const std::string& path, std::string_view data,
                                                     Durability durability, std::string& error,
                                                     const AtomicWriteOps& ops = systemWriteOps(),
                                                     ReplaceMode mode = ReplaceMode::KeepOr0644);

} // namespace korvane::platform
