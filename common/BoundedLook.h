#pragma once
// Looks into the file system that neither a file system that does not
// answer (a FUSE or network share whose server stopped) nor a termination
// signal holds up. A look runs on one of a few threads of the process's own
// (at most kMaxLookThreads, started on demand, detached: the process's end
// never waits for them) and the caller waits for it at most a bound. A look
// that does not return keeps its thread until its file system answers.
//
// Looks are shared by what they look at (their key): while a look of a key
// is outstanding no second one is started for it, and once it has been
// outstanding for a caller's whole bound that caller does not wait for it at
// all, so a share that stays stopped costs one thread per thing looked at,
// however often it is asked, and no further waits. When every look thread is
// held, new looks wait for one in order; their callers wait no longer than
// their bound.
//
// A look outlives its caller's wait: it must own what it touches (capture by
// value, a descriptor of its own), never an object of the caller's. The look
// threads keep the termination signals blocked, so the kernel hands those to
// the threads that take them. A fork's child has no look threads and
// none of its parent's looks: its first look starts a thread of its own.
// Any thread may call; the process's main thread once the environment, the
// standard descriptors and the signals are settled (it starts threads).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

namespace korvane::common {

// The look threads there may be at once.
inline constexpr size_t kMaxLookThreads = 16;
// Their name (what /proc/PID/task/TID/comm shows).
inline constexpr const char* kLookThreadName = "korvane-look";

// The first termination signal the process received, 0 when none. main sets
// it once, when the signals are taken; a wait polls it every 20 ms and ends
// when it returns a signal. Until it is set no wait ends early.
using TerminationCheck = int (*)();
void setLookTerminationCheck(TerminationCheck check);

// The look threads that exist now (idle or looking), for tests and counts.
size_t lookThreadCount();

namespace look_detail {

struct Look;
using LookResult = std::shared_ptr<const void>;

// The look of `key` under way, else a new one of `work`; null when no
// thread could take it.
std::shared_ptr<Look> submit(const std::string& key, std::function<LookResult()> work);
// Waits until every look has an answer, `limit` from the call has passed
// (one already outstanding that long is not waited for), or a termination
// signal came (returned; 0 when none).
int waitFor(std::span<const std::shared_ptr<Look>> looks, std::chrono::milliseconds limit);
// Queues a repeated look again once its last ask has returned; false while
// that one is outstanding, or when no thread could take it.
bool resubmit(const std::shared_ptr<Look>& look);
bool isDone(const std::shared_ptr<Look>& look);
// The answer of a look that has one, else null.
LookResult answerOf(const std::shared_ptr<Look>& look);

} // namespace look_detail

template <class T>
struct LookAnswers {
    std::vector<std::optional<T>> found; // one per look, in order; nothing when it did not answer in time
    int signal = 0;                      // the termination signal that ended the wait, 0 when none
};

// Runs `looks[i]` for `keys[i]`, all together, and waits for them as said
// above. An empty key is not looked at (nothing found).
template <class T>
LookAnswers<T> lookAllWithin(const std::vector<std::string>& keys, const std::vector<std::function<T()>>& looks,
                          std::chrono::milliseconds limit)
{
    std::vector<std::shared_ptr<look_detail::Look>> asked;
    asked.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].empty() || i >= looks.size()) {
            asked.push_back(nullptr);
            continue;
        }
        // The type is part of the key: a look shared by two callers gives
        // both the answer they expect.
        asked.push_back(look_detail::submit(std::string(typeid(T).name()) + '\n' + keys[i],
                                            [look = looks[i]]() -> look_detail::LookResult {
                                                return std::make_shared<const T>(look());
                                            }));
    }
    LookAnswers<T> answers;
    answers.signal = look_detail::waitFor(asked, limit);
    answers.found.reserve(asked.size());
    for (const auto& look : asked) {
        const look_detail::LookResult result = look ? look_detail::answerOf(look) : nullptr;
        if (result)
            answers.found.emplace_back(*static_cast<const T*>(result.get()));
        else
            answers.found.emplace_back(std::nullopt);
    }
    return answers;
}

// One look, as lookAllWithin; nothing when it did not answer within `limit` or a signal came
// (`signal`, when given, says which).
template <class T>
std::optional<T> lookWithin(const std::string& key, std::function<T()> look, std::chrono::milliseconds limit,
                            int* signal = nullptr)
{
    LookAnswers<T> answers = lookAllWithin<T>({key}, {std::move(look)}, limit);
    if (signal)
        *signal = answers.signal;
    return std::move(answers.found.front());
}

// A look one owner asks again and again (a log's look at its file before
// every line): made once, an ask allocates nothing. It is never shared by
// key. What it is asked with and what it finds live in an object the look
// owns (a shared state): the owner writes the input only while the look is
// not outstanding, and reads what it found once an ask answered.
class RepeatedLook {
public:
    enum class End {
        Answered,   // the look returned before the deadline
        Unanswered, // still outstanding: it goes on on its thread
        NotRun,     // an earlier ask is still outstanding, or no thread could take it
    };

    explicit RepeatedLook(std::function<void()> look);
    ~RepeatedLook();
    RepeatedLook(const RepeatedLook&) = delete;
    RepeatedLook& operator=(const RepeatedLook&) = delete;

    // Whether the last ask's look has not returned yet.
    bool outstanding() const;
    // Runs the look on a look thread and waits until it returns,
    // `deadline` or a termination signal (`signal`, when given, says which).
    End ask(std::chrono::steady_clock::time_point deadline, int* signal = nullptr);

private:
    std::shared_ptr<look_detail::Look> look_;
};

// What a name leads to (stat, links followed).
enum class PathKind {
    Nothing, // leads nowhere, or cannot be looked at
    File,    // anything but a folder
    Folder,
};

// The stat of each path, as lookAllWithin; an empty path is not looked at.
LookAnswers<PathKind> lookAtPaths(const std::vector<std::string>& paths, std::chrono::milliseconds limit);

} // namespace korvane::common
