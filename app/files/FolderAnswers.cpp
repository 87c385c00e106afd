/*
 * Asks the file system about folders through time-bounded looks and picks from the answers where a
 * chooser can open. A chain from folderAndAncestors goes with the home folder after it through
 * askFolders, and answeringFolder then pairs the answers with the chain by position. Only
 * askFolders reaches the disk; the other two work on strings and given answers.
 */
#include "app/files/FolderAnswers.h"

#include <QDir>
#include <QFile>

#include "common/BoundedLook.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>

namespace korvane::app {

namespace {

// The calls a chooser makes of a folder it opens: its access check, its
// opening and the first read of its entries. A refusal answered too; only
// that they returned matters.
common::PathKind kindOfAListedFolder(const std::string& path)
{
    const common::PathKind kind = common::pathKindOf(path);
    if (kind != common::PathKind::Folder)
        return kind;
    (void)::access(path.c_str(), R_OK | X_OK);
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        char entries[4096];
        (void)::getdents64(folder, entries, sizeof entries);
        ::close(folder);
    }
    return kind;
}

} // namespace

std::vector<std::optional<bool>> askFolders(const std::vector<FolderAsk>& asks, int boundMs)
{
    // A path asked both ways in one round is asked once, as one to list.
    std::set<std::string> toList;
    // The set is completed before any look is built, because a Looked ask may come before the
    // Listed ask for the same path; both then get the same place and the fuller look.
    for (const FolderAsk& ask : asks) {
        if (ask.use == FolderUse::Listed)
            toList.insert(QFile::encodeName(ask.path).toStdString());
    }
    std::vector<common::LookPlace> places;
    std::vector<std::function<common::PathKind()>> looks;
    places.reserve(asks.size());
    looks.reserve(asks.size());
    for (const FolderAsk& ask : asks) {
        const std::string name = QFile::encodeName(ask.path).toStdString();
        const bool listed = toList.count(name) != 0;
        places.push_back(name.empty() ? common::LookPlace{}
                                      : common::LookPlace{name, listed ? "folder listing" : "folder stat"});
        // Captured by copy, since a look that misses the bound may still be running after this
        // function has returned.
        looks.emplace_back([name, listed] { return listed ? kindOfAListedFolder(name) : common::pathKindOf(name); });
    }
    const common::LookAnswers<common::PathKind> answers =
        common::lookAllWithin<common::PathKind>(places, looks, std::chrono::milliseconds(boundMs));
    std::vector<std::optional<bool>> found;
    found.reserve(answers.found.size());
    // No answer stays nullopt, apart from false, which means the path answered but is no folder;
    // answeringFolder treats the two differently.
    for (const std::optional<common::PathKind>& answer : answers.found) {
        if (answer)
            found.emplace_back(*answer == common::PathKind::Folder);
        else
            found.emplace_back(std::nullopt);
    }
    return found;
}

std::vector<std::optional<bool>> askFolders(const QStringList& paths, int boundMs)
{
    std::vector<FolderAsk> asks;
    asks.reserve(paths.size());
    for (const QString& path : paths)
        asks.push_back({path, FolderUse::Looked});
    return askFolders(asks, boundMs);
}

QStringList folderAndAncestors(const QString& remembered)
{
    QStringList chain;
    if (remembered.isEmpty() || QDir::isRelativePath(remembered))
        return chain;
    QString folder = QDir::cleanPath(remembered);
    while (true) {
        chain << folder;
        // "/a/b" gives "/a/b", "/a", "/". A cut at index 0 would leave an empty string, so the
        // root is put in by name and ends the loop on the next pass.
        const int cut = folder.lastIndexOf(QLatin1Char('/'));
        if (folder == QLatin1String("/") || cut < 0)
            break;
        folder = cut == 0 ? QStringLiteral("/") : folder.left(cut);
    }
    return chain;
}

AnsweringFolder answeringFolder(const QStringList& chain, const QString& home,
                                const std::vector<std::optional<bool>>& answers)
{
    AnsweringFolder found;
    // Positions past the end of a short answer list read as no answer; index chain.size() is
    // home's.
    const auto answerAt = [&](qsizetype i) { return i < qsizetype(answers.size()) ? answers[i] : std::nullopt; };
    for (qsizetype i = 0; i < chain.size(); ++i) {
        const std::optional<bool> here = answerAt(i);
        if (!here) {
            if (found.notAnswering.isEmpty())
                found.notAnswering = chain[i];
            continue;
        }
        // The second test asks whether the child answered at all, not whether it is a folder. With
        // "/a/b/c" silent, "/a/b" is passed over and "/a" taken; had "/a/b/c" answered false,
        // "/a/b" would do.
        if (*here && (i == 0 || answerAt(i - 1))) {
            found.folder = chain[i];
            return found;
        }
    }
    found.folder = answerAt(chain.size()).value_or(false) ? home : QStringLiteral("/");
    return found;
}

} // namespace korvane::app
