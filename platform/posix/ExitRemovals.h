#pragma once
// What the process has made and neither given its final name nor removed
// yet (an output's temporary, a sequence's hidden folder, a name claim),
// noted where it is made, for a process that must end at once while a
// thread of its own may still wait on a file system that does not answer
// (a termination signal's bound, a shutdown that gave up on a run). Each
// entry is removed as its maker would remove it, compared with what was
// made right before the act, relative to its folder held open by the note;
// each device's entries on a thread of their own that the process's end
// waits for while they make progress, up to an overall bound, so that a
// folder that does not answer keeps what it holds (for a later run's sweep)
// and holds nothing else up, while a slow one is still emptied.
// Any thread.

#include "platform/posix/OwnEntries.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace korvane::platform {

// The note of one entry, held by its maker: dropped (forget, or the
// destructor) once the entry took its final name or was removed. Movable.
class ExitRemoval {
public:
    ExitRemoval() = default;
    ~ExitRemoval() { forget(); }
    ExitRemoval(ExitRemoval&& other) noexcept : id_(other.id_) { other.id_ = 0; }
    ExitRemoval& operator=(ExitRemoval&& other) noexcept;
    ExitRemoval(const ExitRemoval&) = delete;
    ExitRemoval& operator=(const ExitRemoval&) = delete;

    // Made by the note functions below.
    explicit ExitRemoval(uint64_t id) : id_(id) {}

    void forget();
    bool noted() const { return id_ != 0; }

private:
    uint64_t id_ = 0;
};

// When an entry is removed among those of its device.
enum class ExitOrder { File = 0, Folder = 1, Claim = 2 };

// An entry on `device` that `remove` removes (it keeps what it needs, such
// as its own descriptor of the folder, until the note is dropped; it is
// destroyed outside any lock). Callers that cannot note (no memory) get an
// empty note.
ExitRemoval noteForExit(dev_t device, ExitOrder order, std::function<OwnRemoval()> remove);
// The same for a removal that calls `progressed` as it goes (a file of a
// folder looked at or removed, or another's removal of the same entry that
// it waits for), so that a slow one is waited for.
ExitRemoval noteProgressingForExit(dev_t device, ExitOrder order,
                                   std::function<OwnRemoval(const std::function<void()>& progressed)> remove);
// The file `name` of the held folder `folder`, made as `identity`.
ExitRemoval noteFileForExit(int folder, const std::string& name, const FileIdentity& identity);
// The folder `name` of the held folder `folder`, made as `identity`, with
// the files recorded in `written` (removeOwnFolderAt).
ExitRemoval noteFolderForExit(int folder, const std::string& name, const FileIdentity& identity,
                              std::shared_ptr<const WrittenFiles> written);
// A claim's marker: noteClaimForExit (NameClaim.h).

// What removeForExit did.
struct ExitRemovalReport {
    int removed = 0;    // entries gone (removed, or no longer there)
    int left = 0;       // entries kept: not the process's own any more, refused
    int unanswered = 0; // entries whose folder stopped answering (no progress within the stall bound)
    int unfinished = 0; // entries whose folder still answered when the overall bound passed
};

// How long removeForExit waits.
struct ExitRemovalBounds {
    // A device whose removals have made no progress (an entry removed, a
    // file of a folder looked at or removed) for this long is given up on:
    // its folders do not answer.
    std::chrono::milliseconds stall;
    // The longest the removals take in all, however they progress.
    std::chrono::milliseconds overall;
};

// Removes every noted entry, files first, then folders, then claims, each
// device on a thread of its own; returns once all are done, or every device
// left has stalled, or the overall bound has passed: a slow device that
// keeps progressing is waited for, one that stopped is not. For the
// process's last steps before _exit only: the entries are taken from the
// notes, and threads still waiting are left to the end.
ExitRemovalReport removeForExit(const ExitRemovalBounds& bounds);

} // namespace korvane::platform
