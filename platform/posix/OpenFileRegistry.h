#pragma once
// The record of the files this process holds open that its own removals may
// meet while they are open: a temporary being written (PendingFile), a
// claim's marker (NameClaim). A removal on a FUSE mount asks it whether the
// file it removes is one of them, rather than asking the file system of
// every open descriptor (one on a share that does not answer would hold the
// removal as long).
// Any thread.

#include "platform/posix/OwnEntries.h"

namespace korvane::platform {

// Notes that the file `identity` names is open here (once per descriptor).
void noteOpenFile(const FileIdentity& identity);
// Drops one note of it (its descriptor closed).
void forgetOpenFile(const FileIdentity& identity);
// Whether a note of the file stands.
bool isNotedOpen(const FileIdentity& identity);

// A note for one scope: made, and dropped at its end.
class OpenFileNote {
public:
    OpenFileNote() = default;
    explicit OpenFileNote(const FileIdentity& identity) { note(identity); }
    ~OpenFileNote() { clear(); }
    OpenFileNote(const OpenFileNote&) = delete;
    OpenFileNote& operator=(const OpenFileNote&) = delete;

    // Notes `identity` in place of the file noted before (if any).
    void note(const FileIdentity& identity)
    {
        clear();
        if (identity.known)
            noteOpenFile(identity);
        identity_ = identity;
    }
    void clear()
    {
        if (identity_.known)
            forgetOpenFile(identity_);
        identity_ = {};
    }

private:
    FileIdentity identity_;
};

} // namespace korvane::platform
