#pragma once
// Whether folders answer, asked off the calling thread with a bound
// (common/BoundedLook.h): a file chooser opened at a folder on a share that
// stopped answering would hold the GUI thread until the share answers. A
// folder whose ask is still outstanding is not asked again, so a share that
// stays stopped costs no more than its own mount's look threads however
// often it is asked, and no wait once its ask has gone unanswered for a
// bound.
// Any thread may call; the caller waits at most the bound.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace korvane::app {

// How long a chooser's opening waits for the folders it asks about.
constexpr int kFolderAnswerMs = 250;

// What the caller will do with a folder it asks about: "it answers" is said
// only from calls that reached the file system (the kernel keeps a share's
// attributes a while after its server stopped) and that stand for the calls
// the caller goes on with.
enum class FolderUse {
    Looked, // its attributes are read (a place a chooser shows)
    Listed, // it is opened and listed too (where a chooser opens or goes first)
};

struct FolderAsk {
    QString path;
    FolderUse use = FolderUse::Looked;
};

// For each path: whether it is a folder (links followed), or nothing when it
// did not answer within `boundMs` (all together, from the call; at once for
// one whose earlier ask has been unanswered that long). A folder to be
// listed answers once its access check, its opening and the first read of
// its entries did.
std::vector<std::optional<bool>> askFolders(const std::vector<FolderAsk>& asks, int boundMs = kFolderAnswerMs);
// Every path looked at (FolderUse::Looked).
std::vector<std::optional<bool>> askFolders(const QStringList& paths, int boundMs = kFolderAnswerMs);

// `remembered` (clean, absolute) and its ancestors, nearest first, "/" last;
// empty for an empty or relative path.
QStringList folderAndAncestors(const QString& remembered);

struct AnsweringFolder {
    QString folder;       // where to open: see answeringFolder()
    QString notAnswering; // the nearest folder of the chain that did not answer; empty when none
};

// The nearest folder of `chain` (folderAndAncestors) that answered as a
// folder, passing over the parent of one that did not answer: its listing
// holds the stopped folder, and a chooser listing it would wait on it.
// `home` when no folder of the chain will do, "/" when home did not answer
// either. `answers` are askFolders' for `chain` followed by `home`.
AnsweringFolder answeringFolder(const QStringList& chain, const QString& home,
                                const std::vector<std::optional<bool>>& answers);

} // namespace korvane::app
