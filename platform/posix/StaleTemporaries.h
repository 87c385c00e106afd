#pragma once
// The clean-up of what this program left in a folder and nobody uses: the
// temporaries and temporary folders of processes of this origin that have
// ended, and abandoned name claims.
// Any thread.

#include <string>
#include <string_view>

namespace korvane::platform {

// What a clean-up of a folder may take besides its test of each name.
struct StaleSweep {
    // The final names whose temporaries may go (every name when null).
    bool (*acceptsFinalName)(std::string_view finalName) = nullptr;
    // Whether abandoned name claims go too.
    bool claims = true;
    // Temporary folders (of the same naming, origin and ended maker) go when
    // this is set, each judged through the descriptor it is then emptied
    // through: one that carries the mark of an unfinished output
    // (UnfinishedFolderMark.h) with the regular files in it whose names
    // this accepts, the ended temporaries of such names and the private
    // folders (PrivateFolder) that ended processes of this origin left in
    // it with the entry of this user's in each, then the mark, and then
    // only when nothing else is left in it. A folder without the mark stays
    // (a finished one someone gave the temporary naming). Such a private
    // folder left in `folder` itself goes too. A private folder goes only
    // while it carries its own mark (isMarkedPrivateFolder) and holds
    // nothing but that and its entry: any other folder of its naming and
    // shape stays with what it holds.
    bool (*acceptsFolderEntry)(std::string_view name) = nullptr;
    // Asked first for each marked folder (the held parent, the folder held
    // open, its name): true keeps it as it stands.
    bool (*keepsFolder)(int parent, int folder, const char* name) = nullptr;
};

// Removes from `folder` what this program provably left there and nobody
// uses: temporaries of temporaryPathBeside's naming made by a process of
// this host, boot and PID namespace (the origin in the name) that has ended,
// and, when the sweep says so, NameClaim markers of the same origin whose
// lock is free and temporary folders; each only while it is this user's (on
// a mount that gives every file one owner, while it shows that owner).
// Every other name, another origin's, an older naming's, another user's
// entry, and anything not a regular file (or such a folder), is left alone.
// Links are not followed; a file is removed as removeOwnFileAt removes it.
// Returns how many entries were removed.
int removeStaleTemporaries(const std::string& folder, const StaleSweep& sweep = {});
// The same in the held folder `folder`.
int removeStaleTemporariesIn(int folder, const StaleSweep& sweep = {});

} // namespace korvane::platform
