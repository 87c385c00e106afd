#include "app/files/FolderAnswers.h"

#include <QDir>
#include <QFile>

#include "common/BoundedLook.h"

#include <chrono>
#include <string>

namespace korvane::app {

std::vector<std::optional<bool>> askFolders(const QStringList& paths, int boundMs)
{
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const QString& path : paths)
        names.push_back(path.isEmpty() ? std::string() : QFile::encodeName(path).toStdString());
    const common::LookAnswers<common::PathKind> looks = common::lookAtPaths(names, std::chrono::milliseconds(boundMs));
    std::vector<std::optional<bool>> found;
    found.reserve(looks.found.size());
    for (const std::optional<common::PathKind>& look : looks.found) {
        if (look)
            found.emplace_back(*look == common::PathKind::Folder);
        else
            found.emplace_back(std::nullopt);
    }
    return found;
}

QStringList folderAndAncestors(const QString& remembered)
{
    QStringList chain;
    if (remembered.isEmpty() || QDir::isRelativePath(remembered))
        return chain;
    QString folder = QDir::cleanPath(remembered);
    while (true) {
        chain << folder;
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
    const auto answerAt = [&](qsizetype i) { return i < qsizetype(answers.size()) ? answers[i] : std::nullopt; };
    for (qsizetype i = 0; i < chain.size(); ++i) {
        const std::optional<bool> here = answerAt(i);
        if (!here) {
            if (found.notAnswering.isEmpty())
                found.notAnswering = chain[i];
            continue;
        }
        if (*here && (i == 0 || answerAt(i - 1))) {
            found.folder = chain[i];
            return found;
        }
    }
    found.folder = answerAt(chain.size()).value_or(false) ? home : QStringLiteral("/");
    return found;
}

} // namespace korvane::app
