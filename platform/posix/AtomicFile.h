#pragma once
// Replacing a file's content so that a reader (or the next start after a
// crash) sees either the old file or the complete new one, never a mix.
// Any thread; concurrent replacements of one path leave one of them.

#include "common/PathTarget.h"

#include <cstdio> // ::rename, ::renameat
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
    // The rename of a replacement, made in the folder it holds.
    int (*renameat)(int fromFolder, const char* from, int toFolder, const char* to) = &::renameat;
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
    // The mode of a regular file of this user that stands under the name
    // (set-id bits dropped); else 0644 less the umask, also when the name is
    // a link or another user's file.
    KeepOr0644,
    // As KeepOr0644, but a file that keeps no mode gets 0666 less the umask,
    // like any newly created file: the outputs a user names.
    FromUmask,
};

enum class AtomicWriteResult {
    Ok,
    OpenFailed,  // the temporary file could not be created
    WriteFailed, // writing, committing or renaming failed; the old file is untouched
    FolderNotMade, // a missing folder of the path could not be made (MissingFolders::Make)
};

// Commits the folder entry of `path` (after a rename into it) to the disk. A
// failure loses nothing the rename has not already made visible, so it is
// not reported.
void syncParentFolder(const std::string& path);
// The same for the entries of the held folder `folder`.
void syncHeldFolder(int folder);

// Writes `data` to a new hidden temporary file beside `path` (".name.<pid>.
// <n>.tmp"), commits it as `durability` says, and renames it over `path`.
// On any failure the temporary file is removed, `path` keeps its previous
// content, `error` names the failing step with the system's error text and
// errno holds that error.
[[nodiscard]] AtomicWriteResult replaceFileAtomically(const std::string& path, std::string_view data,
                                                      Durability durability, std::string& error,
                                                      const AtomicWriteOps& ops = systemWriteOps(),
                                                      ReplaceMode mode = ReplaceMode::KeepOr0644);

// An output file the user named. The path is walked once, a link at a
// time, each folder held as it is reached, and all that follows happens in
// the folders that walk holds: what was checked is what is written.
// Written in place, every byte checked, and never replaced: a device, FIFO
// or socket it leads to (opened as found, never created, without blocking:
// a FIFO without a reader and a stream that takes no more are waited for in
// poll, which a termination signal ends with WriteFailed or OpenFailed and
// errno ECANCELED), and a descriptor the process was handed (/dev/stdout,
// /proc/self/fd/N, a link to them; matched by what it is open on), written
// as it stands: its offset, its append mode (`> file`, `>> file`, `| cat`,
// a terminal). Refused (OpenFailed, `error` says why): a folder reached
// through a link owned by neither the user nor root, such a link leading
// to a stream, a descriptor of this process it was not handed, one open
// for reading only, a standard descriptor that was closed when the
// process started, and a name that ends in a slash (a folder, EISDIR). Anything else (a regular file, under /dev/shm too, a
// link to one, a new name) is replaced as replaceFileAtomically does,
// which replaces a link by the new file. `missing` Make makes missing
// folders, once the path up to them is judged (FolderNotMade when one
// cannot be). A failure leaves `error` and errno as there.
[[nodiscard]] AtomicWriteResult writeNamedOutputFile(const std::string& path, std::string_view data,
                                                     Durability durability, std::string& error,
                                                     const AtomicWriteOps& ops = systemWriteOps(),
                                                     ReplaceMode mode = ReplaceMode::KeepOr0644,
                                                     common::MissingFolders missing = common::MissingFolders::Fail);

} // namespace korvane::platform
