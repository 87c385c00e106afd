#include "app/files/FolderAnswers.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace korvane::app {

namespace {

struct FolderAsk {
    std::chrono::steady_clock::time_point started;
    bool done = false;
    bool isFolder = false;
};

// One lock and one wake-up for every ask: an answer wakes every waiter, who
// looks at its own asks.
struct AskBoard {
    std::mutex mutex;
    std::condition_variable answered;
    std::unordered_map<std::string, std::shared_ptr<FolderAsk>> outstanding;
};

// Never destroyed: a thread left behind may answer during the process's end.
AskBoard& board()
{
    static auto* shared = new AskBoard;
    return *shared;
}

void answer(const std::string& path, const std::shared_ptr<FolderAsk>& ask)
{
    std::error_code error;
    const bool isFolder = std::filesystem::is_directory(path, error);
    AskBoard& asks = board();
    {
        const std::lock_guard lock(asks.mutex);
        ask->done = true;
        ask->isFolder = isFolder && !error;
        const auto found = asks.outstanding.find(path);
        if (found != asks.outstanding.end() && found->second == ask)
            asks.outstanding.erase(found);
    }
    asks.answered.notify_all();
}

// The ask under way for `path`, else a new one on a thread of its own;
// null when no thread could be started. Called with the board locked.
std::shared_ptr<FolderAsk> askOf(AskBoard& asks, const std::string& path)
{
    if (const auto found = asks.outstanding.find(path); found != asks.outstanding.end())
        return found->second;
    auto ask = std::make_shared<FolderAsk>();
    ask->started = std::chrono::steady_clock::now();
    try {
        std::thread(answer, path, ask).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    asks.outstanding.emplace(path, ask);
    return ask;
}

} // namespace

std::vector<std::optional<bool>> askFolders(const QStringList& paths, int boundMs)
{
    const auto now = std::chrono::steady_clock::now();
    const auto bound = std::chrono::milliseconds(boundMs);
    AskBoard& asks = board();
    std::unique_lock lock(asks.mutex);
    std::vector<std::shared_ptr<FolderAsk>> pending;
    pending.reserve(paths.size());
    for (const QString& path : paths)
        pending.push_back(path.isEmpty() ? nullptr : askOf(asks, QFile::encodeName(path).toStdString()));
    // An ask left unanswered for a whole bound already is not waited for
    // again: a share that stays stopped costs later callers nothing.
    asks.answered.wait_until(lock, now + bound, [&] {
        for (const std::shared_ptr<FolderAsk>& ask : pending) {
            if (ask && !ask->done && ask->started + bound > now)
                return false;
        }
        return true;
    });
    std::vector<std::optional<bool>> found;
    found.reserve(pending.size());
    for (const std::shared_ptr<FolderAsk>& ask : pending) {
        if (ask && ask->done)
            found.emplace_back(ask->isFolder);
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
