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
// remove goes with the process's end, or with the next run. The time it
// gives belongs to the stop it ran in: a stop that came after its end is
// bound as if it had never run. Work that stops making progress is given up
// on as before, and says what it leaves. Every such bound is a
// ProgressExtendedDeadline, which looks again at least every 100 ms: an
// undoing shortens it. Any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

// How often a bound that such work extends looks at it again.
inline constexpr std::chrono::milliseconds kProgressRecheck{100};

// A bound that such work extends: `limit` from its start (the stop, the
// signal), or `bound` after the latest progress of the work running, or,
// once that work has ended with its result in place, `bound` after its end,
// whichever is later. Only work that ended after the bound's start extends
// it: a move kept before a stop gives that stop nothing, so a later stop is
// bound by `limit` alone. Made, asked and waited on by one thread.
class ProgressExtendedDeadline {
public:
    using Clock = std::chrono::steady_clock;

    ProgressExtendedDeadline(std::chrono::milliseconds limit, std::chrono::milliseconds bound,
                             Clock::time_point start = Clock::now());

    // The deadline as the work stands now.
    Clock::time_point deadline() const;
    bool passed() const { return Clock::now() >= deadline(); }
    // How long to wait before looking again: the time left, at most
    // kProgressRecheck (an undoing or an end shortens the bound); zero once
    // the deadline has passed.
    std::chrono::milliseconds nextLook() const;

    // Waits on `wake` under `lock` until `ended()` holds (true) or the
    // deadline has passed (false).
    template <typename Predicate>
    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Predicate ended) const
    {
        for (;;) {
            const std::chrono::milliseconds wait = nextLook();
            if (wait.count() <= 0)
                return ended();
            if (wake.wait_for(lock, wait, ended))
                return true;
        }
    }

    // Says what a bound that has passed counted from, for the line of the
    // end it brings: "within <limit> ms of <start>" and why, as the work
    // stood (none held it; work stalled; work held it and ended).
    std::string overrun(const std::string& start) const;

private:
    std::chrono::milliseconds limit_;
    std::chrono::milliseconds bound_;
    Clock::time_point start_;
    mutable bool extended_ = false; // work held the bound past `limit`
};

// Whether such work ended (kept or undone) at or after `since` and none runs
// now: a stop bound that passed then was held by the slow steps on a file
// system that answered throughout the work, not by one that stopped.
bool progressingWorkEndedSince(std::chrono::steady_clock::time_point since);

// What the work running now leaves when the process ends under it (its
// `what`s, "; " between them); empty when none runs.
std::string progressingWorkLeft();

} // namespace korvane::common
