#pragma once
// Looks into the file system that neither a file system that does not
// answer (a FUSE or network share whose server stopped) nor a termination
// signal holds up. A look runs on a thread of the process's own (started on
// demand, detached: the process's end never waits for them) and the caller
// waits for it at most a bound. A look that does not return keeps its
// thread until its file system answers.
//
// Looks are grouped by the mount they ask (the mount of the path they name,
// its links followed only as far as they stay on the mount that looks them
// up, as the clip-availability checks do): a mount runs at most
// kMaxLookThreadsPerMount looks at once, and the rest of its looks wait for
// those. A share that stops so holds a few threads of its own, never
// another mount's: a look elsewhere always gets a thread.
//
// Looks are shared by what they look at (their place and purpose, the key):
// while a look of a key is outstanding no second one is started for it, and
// once it has been outstanding for a caller's whole bound that caller does
// not wait for it at all, so a share that stays stopped costs no further
// waits however often it is asked. A key asked twice in one round gets one
// answer.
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

// The looks one mount runs at once (and so the threads a stopped share holds).
inline constexpr size_t kMaxLookThreadsPerMount = 4;
// Their name (what /proc/PID/task/TID/comm shows).
inline constexpr const char* kLookThreadName = "korvane-look";

// The first termination signal the process received, 0 when none. main sets
// it once, when the signals are taken; a wait polls it every 20 ms and ends
// when it returns a signal. Until it is set no wait ends early.
using TerminationCheck = int (*)();
void setLookTerminationCheck(TerminationCheck check);

// The look threads that exist now (idle or looking), for tests and counts.
size_t lookThreadCount();

// What a look asks about: the path whose mount it runs on (absolute; a look
// of anything else runs on a group of its own, as one mount) and what it
// asks of it. Looks of the same place and purpose share one answer.
struct LookPlace {
    std::string path;
    std::string purpose;
};

namespace look_detail {

struct Look;
using LookResult = std::shared_ptr<const void>;

// The look of `key` under way, else a new one of `work` on the mount of
// `path`; null when no thread could take it.
std::shared_ptr<Look> submit(const std::string& key, const std::string& path, std::function<LookResult()> work);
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
using LookPtr = std::shared_ptr<Look>;
// The look of `key` among those already asked, else null.
const LookPtr* askedBefore(const std::vector<LookPtr>& asked, const std::string& key);

} // namespace look_detail

template <class T>
struct LookAnswers {
    std::vector<std::optional<T>> found; // one per look, in order; nothing when it did not answer in time
    int signal = 0;                      // the termination signal that ended the wait, 0 when none
};

// Runs `looks[i]` for `places[i]`, all together, and waits for them as said
// above. A place with an empty path and purpose is not looked at (nothing
// found).
template <class T>
LookAnswers<T> lookAllWithin(const std::vector<LookPlace>& places, const std::vector<std::function<T()>>& looks,
                             std::chrono::milliseconds limit)
{
    std::vector<std::shared_ptr<look_detail::Look>> asked;
    asked.reserve(places.size());
    for (size_t i = 0; i < places.size(); ++i) {
        const LookPlace& place = places[i];
        if ((place.path.empty() && place.purpose.empty()) || i >= looks.size()) {
            asked.push_back(nullptr);
            continue;
        }
        // The type is part of the key: a look shared by two callers gives
        // both the answer they expect.
        const std::string key = std::string(typeid(T).name()) + '\n' + place.purpose + '\n' + place.path;
        // The same key twice in this round: one look, one answer.
        const look_detail::LookPtr* same = look_detail::askedBefore(asked, key);
        asked.push_back(same ? *same
                             : look_detail::submit(key, place.path, [look = looks[i]]() -> look_detail::LookResult {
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
std::optional<T> lookWithin(const LookPlace& place, std::function<T()> look, std::chrono::milliseconds limit,
                            int* signal = nullptr)
{
    LookAnswers<T> answers = lookAllWithin<T>({place}, {std::move(look)}, limit);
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

    // `path`: what it looks at, whose mount it runs on (as LookPlace).
    RepeatedLook(const std::string& path, std::function<void()> look);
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
// The stat reaches the file system (statx with AT_STATX_FORCE_SYNC): an
// answer the kernel kept from before a share stopped does not count as the
// share's.
LookAnswers<PathKind> lookAtPaths(const std::vector<std::string>& paths, std::chrono::milliseconds limit);

} // namespace korvane::common
