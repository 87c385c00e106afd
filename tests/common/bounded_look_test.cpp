// Bounded looks into the file system: a look that never returns holds its
// caller no longer than the bound, is shared by everyone who asks the same,
// costs at most the capped threads however many distinct things hang, and
// keeps the termination signals off its thread.
#include <gtest/gtest.h>

#include "common/BoundedLook.h"
#include "support/StoppableShare.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>

using korvane::common::kMaxLookThreadsPerMount;
using korvane::common::lookAtPaths;
using korvane::common::lookThreadCount;
using korvane::common::lookWithin;
using korvane::common::PathKind;
using namespace std::chrono_literals;
using LookAnswersOfPaths = korvane::common::LookAnswers<PathKind>;

namespace {

using Clock = std::chrono::steady_clock;

// Holds every look that waits on it until released: a share that stopped.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> entered{0};

    void wait()
    {
        ++entered;
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void release()
    {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

int processThreads()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

long msSinceAsked(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::atomic<int> g_fakeSignal{0};
int fakeSignal()
{
    return g_fakeSignal.load();
}

} // namespace

TEST(BoundedLook, AHungLookIsSharedByItsKeyAndHeldThreadsStayWithinTheCap)
{
    const auto gate = std::make_shared<Gate>();
    const std::string tag = "hung-" + std::to_string(::getpid()) + "-";

    // The first caller waits its bound; the look is left to its thread.
    const auto first = Clock::now();
    EXPECT_FALSE(lookWithin<int>({"", tag + "one"}, [gate] { gate->wait(); return 1; }, 150ms));
    EXPECT_GE(msSinceAsked(first), 140);
    EXPECT_LT(msSinceAsked(first), 1000);

    // The same key asked again and again: no new look, no second thread, no
    // wait once the outstanding look is older than the bound.
    const int threadsBefore = processThreads();
    const auto again = Clock::now();
    for (int i = 0; i < 200; ++i)
        EXPECT_FALSE(lookWithin<int>({"", tag + "one"}, [gate] { gate->wait(); return 2; }, 100ms));
    EXPECT_LT(msSinceAsked(again), 500);
    EXPECT_EQ(gate->entered.load(), 1);
    EXPECT_LE(processThreads(), threadsBefore + 1);

    // 200 distinct things that hang on one mount: they hold no more than
    // its threads, and one look there that answers still answers once a
    // thread is free.
    for (int i = 0; i < 200; ++i)
        lookWithin<int>({"", tag + std::to_string(i)}, [gate] { gate->wait(); return 3; }, 1ms);
    EXPECT_LE(gate->entered.load(), static_cast<int>(kMaxLookThreadsPerMount));
    EXPECT_LE(processThreads(), threadsBefore + static_cast<int>(kMaxLookThreadsPerMount));

    gate->release();
    std::optional<int> answered;
    for (int i = 0; i < 100 && !answered; ++i)
        answered = lookWithin<int>({"", tag + "after"}, [] { return 7; }, 100ms);
    EXPECT_EQ(answered, 7);
    // Once answered, a key is looked at anew (until then its caller gets
    // the answer of the look under way).
    std::optional<int> anew;
    for (int i = 0; i < 100 && anew != 8; ++i) {
        anew = lookWithin<int>({"", tag + "one"}, [] { return 8; }, 1000ms);
        EXPECT_TRUE(anew == 1 || anew == 8) << anew.value_or(-1);
    }
    EXPECT_EQ(anew, 8);
}

TEST(BoundedLook, ASignalEndsTheWaitAndNeverReachesALookThread)
{
    const auto gate = std::make_shared<Gate>();
    korvane::common::setLookTerminationCheck(&fakeSignal);
    std::thread signaller([] {
        std::this_thread::sleep_for(100ms);
        g_fakeSignal = SIGTERM;
    });
    int signal = 0;
    const auto start = Clock::now();
    EXPECT_FALSE(lookWithin<int>({"", "signal-" + std::to_string(::getpid())}, [gate] { gate->wait(); return 1; }, 10s,
                                 &signal));
    const long waited = msSinceAsked(start);
    signaller.join();
    EXPECT_EQ(signal, SIGTERM);
    EXPECT_GE(waited, 90);
    EXPECT_LT(waited, 1000);
    g_fakeSignal = 0;
    korvane::common::setLookTerminationCheck(nullptr);
    gate->release();

    const std::optional<bool> blocked = lookWithin<bool>(
        {"", "mask"}, [] {
            sigset_t mask;
            ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            return sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1
                   && sigismember(&mask, SIGHUP) == 1;
        },
        2s);
    EXPECT_EQ(blocked, true);
}

TEST(BoundedLook, PathsAreLookedAtTogetherAndAStoppedShareIsPassedOver)
{
    korvane::test::StoppableShare share("korvane_bounded_look");
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
    std::filesystem::create_directories(share.source() / "clips");
    const std::filesystem::path local = share.source().parent_path();
    std::ofstream(local / "file").put('x');
    const std::string stopped = (share.mountPoint() / "clips").string();
    const std::vector<std::string> paths{stopped, local.string(), (local / "file").string(),
                                         (local / "gone").string(), ""};
    using Found = std::vector<std::optional<PathKind>>;
    EXPECT_EQ(lookAtPaths(paths, 2s).found,
              (Found{PathKind::Folder, PathKind::Folder, PathKind::File, PathKind::Nothing, std::nullopt}));

    share.stop(10000);
    const auto start = Clock::now();
    EXPECT_EQ(lookAtPaths(paths, 250ms).found,
              (Found{std::nullopt, PathKind::Folder, PathKind::File, PathKind::Nothing, std::nullopt}));
    EXPECT_LT(msSinceAsked(start), 1000);
    EXPECT_FALSE(share.watchdogFired());
    share.resume();
}

// A stopped share holds threads of its own only: looks of other mounts,
// asked after or among any number of its looks, answer within their bound,
// also when the share is reached through links on the local disk.
TEST(BoundedLook, LooksOnAStoppedShareCostOnlyItsOwnThreads)
{
    korvane::test::StoppableShare share("korvane_look_mounts");
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
    const std::filesystem::path local = share.source().parent_path() / "local";
    std::filesystem::create_directories(local / "links");
    std::ofstream(local / "file").put('x');
    std::vector<std::string> stopped;
    std::vector<std::string> linked;
    for (int i = 0; i < 24; ++i) {
        std::filesystem::create_directories(share.source() / ("d" + std::to_string(i)));
        stopped.push_back((share.mountPoint() / ("d" + std::to_string(i)) / "clip.krvc").string());
        const std::filesystem::path link = local / "links" / ("l" + std::to_string(i));
        std::filesystem::create_directory_symlink(share.mountPoint() / ("d" + std::to_string(i)), link);
        linked.push_back(link.string() + "/other.krvc");
    }
    const size_t threadsBefore = lookThreadCount();

    share.stop(10000);
    for (const auto& paths : {stopped, linked}) {
        const auto asked = Clock::now();
        for (const std::optional<PathKind>& found : lookAtPaths(paths, 5ms).found)
            EXPECT_FALSE(found.has_value());
        EXPECT_LT(msSinceAsked(asked), 500);
    }

    using Found = std::vector<std::optional<PathKind>>;
    const std::string localFolder = local.string();
    const auto start = Clock::now();
    EXPECT_EQ(lookAtPaths({localFolder, "/", "/etc/passwd", (local / "file").string()}, 500ms).found,
              (Found{PathKind::Folder, PathKind::Folder, PathKind::File, PathKind::File}));
    EXPECT_LT(msSinceAsked(start), 500);

    // One round: a local folder, more stopped paths, the same local folder.
    std::vector<std::string> round{localFolder};
    for (int i = 0; i < 20; ++i)
        round.push_back((share.mountPoint() / ("d" + std::to_string(i)) / ("r" + std::to_string(i))).string());
    round.push_back(localFolder);
    const LookAnswersOfPaths answers = lookAtPaths(round, 250ms);
    EXPECT_EQ(answers.found.front(), PathKind::Folder);
    EXPECT_EQ(answers.found.back(), PathKind::Folder);

    // The share holds its mount's threads and no more; the rest are the
    // local looks', idle by now.
    EXPECT_LE(lookThreadCount(), threadsBefore + 2 * kMaxLookThreadsPerMount);
    EXPECT_FALSE(share.watchdogFired());
    share.resume();
}

// What the kernel kept of a share's answers from before it stopped is no
// answer of the share: a chooser that trusted it would wait on the share
// with its next call.
TEST(BoundedLook, AStatTheKernelKeptIsNoAnswerFromAStoppedShare)
{
    korvane::test::StoppableShare share("korvane_look_cached", korvane::test::StoppableShare::KernelCache::Answers);
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
    std::filesystem::create_directories(share.source() / "clips");
    std::ofstream(share.source() / "clips" / "a.krvc").put('x');
    const std::string folder = (share.mountPoint() / "clips").string();
    const std::string clip = (share.mountPoint() / "clips" / "a.krvc").string();
    using Found = std::vector<std::optional<PathKind>>;
    EXPECT_EQ(lookAtPaths({folder, clip}, 2s).found, (Found{PathKind::Folder, PathKind::File}));

    share.stop(10000);
    struct stat kept {};
    ASSERT_EQ(::stat(folder.c_str(), &kept), 0) << "the kernel keeps the share's attributes";
    const auto start = Clock::now();
    EXPECT_EQ(lookAtPaths({folder, clip}, 250ms).found, (Found{std::nullopt, std::nullopt}));
    EXPECT_LT(msSinceAsked(start), 1000);
    EXPECT_FALSE(share.watchdogFired());
    share.resume();
}

TEST(BoundedLook, ARepeatedLookAnswersEachAskAndIsNotAskedAgainWhileOutstanding)
{
    struct State {
        std::atomic<int> input{0};
        std::atomic<int> found{0};
        Gate gate;
        std::atomic<bool> hold{false};
    };
    const auto state = std::make_shared<State>();
    korvane::common::RepeatedLook look("", [state] {
        if (state->hold)
            state->gate.wait();
        state->found = state->input * 2;
    });
    using End = korvane::common::RepeatedLook::End;
    for (int i = 1; i <= 50; ++i) {
        state->input = i;
        ASSERT_EQ(look.ask(Clock::now() + 1s), End::Answered);
        EXPECT_EQ(state->found.load(), 2 * i);
    }

    // A look that hangs: its ask gives up at its deadline, and the next ask
    // neither starts a second look nor waits.
    state->hold = true;
    const auto start = Clock::now();
    EXPECT_EQ(look.ask(Clock::now() + 100ms), End::Unanswered);
    EXPECT_GE(msSinceAsked(start), 90);
    EXPECT_TRUE(look.outstanding());
    const auto again = Clock::now();
    EXPECT_EQ(look.ask(Clock::now() + 1s), End::NotRun);
    EXPECT_LT(msSinceAsked(again), 50);
    EXPECT_EQ(state->gate.entered.load(), 1);

    // Once it returned, it is asked anew.
    state->hold = false;
    state->gate.release();
    for (int i = 0; i < 100 && look.outstanding(); ++i)
        std::this_thread::sleep_for(10ms);
    state->input = 21;
    EXPECT_EQ(look.ask(Clock::now() + 1s), End::Answered);
    EXPECT_EQ(state->found.load(), 42);
}
