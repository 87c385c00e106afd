#pragma once
// Work that a stop lets finish while it makes progress: a sequence's files
// moving one by one into their final folder, where ending the process in
// between would leave part of the sequence under its name. The bounds of a
// stop (the let-go of a cancelled export, the shutdown's wait for stopped
// runs and its deadline) count from the last progress of such work, not
// from the stop, while it runs. Once it has ended with its result in place
// (the sequence kept), the steps right after it (the claim's release, the
// line saying what the run kept) get the same bound from its end; work
// undone (the files moved back) gives nothing after it: what is left to
// remove goes with the process's end, or with the next run. Work that stops
// making progress is given up on as before, and says what it leaves. Bounds
// that use it look again at least every 100 ms: an undoing shortens them.
// Any thread.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace korvane::common {

// Registered from construction to destruction; one thread reports its
// progress.
class ProgressingWork {
public:
    // `what` says what a stop that gives up on the work leaves ("NAME stays
    // half moved ...").
    explicit ProgressingWork(std::string what);
    ~ProgressingWork();
    ProgressingWork(const ProgressingWork&) = delete;
    ProgressingWork& operator=(const ProgressingWork&) = delete;

    // One more step done (a file moved).
    void progressed();
    // The work ends by undoing what it did: nothing after it is waited for.
    void undoing() { undoing_ = true; }

    std::chrono::steady_clock::time_point lastProgress() const;
    const std::string& what() const { return what_; }

private:
    std::string what_;
    std::atomic<std::chrono::steady_clock::rep> last_;
    bool undoing_ = false;
};

// While such work runs: `bound` after the latest progress of any of it (its
// start counts); once all of it has ended, `bound` after the end of the last
// that was not undone. nullopt when there is neither.
std::optional<std::chrono::steady_clock::time_point> progressingWorkBound(std::chrono::milliseconds bound);

// How often a bound that such work extends looks at it again.
inline constexpr std::chrono::milliseconds kProgressRecheck{100};

// The later of `deadline` and progressingWorkBound(bound).
std::chrono::steady_clock::time_point extendedByProgressingWork(std::chrono::steady_clock::time_point deadline,
                                                                std::chrono::milliseconds bound);

// What the work running now leaves when the process ends under it (its
// `what`s, "; " between them); empty when none runs.
std::string progressingWorkLeft();

} // namespace korvane::common
