#pragma once
// A held claim on a file name not written yet, so that two runs never pick
// the same free name, and the removal of a claim whose holder ended.
// Any thread; one NameClaim is used by one thread at a time.

#include "platform/posix/ExitRemovals.h"
#include "platform/posix/OpenFileRegistry.h"

#include <string>

namespace korvane::platform {

// A claim on a file name in a folder, held by this object: a hidden marker
// ".<name>.korvane.claim" (claimMarkerName) that names this process's origin,
// created exclusively and locked for the claim's life. It is written and
// locked under a temporary name and linked into place; on a file system
// without hard links (exFAT, FAT) it is created in place instead. Other
// claims of the same name fail while it is held; a marker of this origin
// whose holder ended (its lock is free) is taken over, one of another
// origin never; an empty one (its holder ended before writing it) once it
// is older than a minute or from before this boot.
class NameClaim {
public:
    NameClaim() = default;
    ~NameClaim();
    NameClaim(const NameClaim&) = delete;
    NameClaim& operator=(const NameClaim&) = delete;

    // Claims `name` in `folder`. True when this object holds it now; false
    // with errno EEXIST while another claim holds it, or another errno when
    // the marker cannot be made.
    [[nodiscard]] bool claim(const std::string& folder, const std::string& name);
    // The same in the held folder `folder` (held on by the claim).
    [[nodiscard]] bool claimIn(int folder, const std::string& name);
    // Gives the claim up and removes its marker while the marker's name
    // still stands for it: for the file the claim holds open, or, where a
    // file system shows a linked name as another file, for a marker whose
    // content names this process.
    void release();
    bool held() const { return fd_ >= 0; }

private:
    std::string markerName_;
    int folder_ = -1; // owned
    int fd_ = -1;
    // The marker, for a process that ends at once.
    ExitRemoval exitNote_;
    OpenFileNote openNote_; // the marker, held open
};

// Notes the claim marker `marker` of the held folder `folder`, open as
// `markerFd`, for a process that ends at once (ExitRemovals.h): removed
// while it is the file made, else by a content that names this process (as
// NameClaim::release does).
ExitRemoval noteClaimForExit(int folder, const std::string& marker, int markerFd);

// Removes the claim marker `marker` of the held folder `folder` when this
// host, boot and PID namespace made it and its holder ended, or when it is
// empty and older than a minute or from before this boot. True when it was
// removed.
bool removeAbandonedClaim(int folder, const char* marker);

} // namespace korvane::platform
