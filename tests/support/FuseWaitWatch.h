#pragma once
// Watches one thread of the test process from a thread of its own: whether
// that thread was ever seen waiting inside a FUSE file system (its kernel
// stack in a FUSE request, as a call on a share whose server is stopped
// stays). Unlike the time between two turns of the event loop, this tells a
// wait on the share from a slow software renderer or a loaded machine. The
// stack is sampled every millisecond between start() and stop(); the first
// stack seen inside FUSE is kept for the failure message. Reading another
// thread's kernel stack needs root: `usable()` is false where it cannot be
// read. Start and stop it on one thread (the test's).

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

namespace korvane::test {

class FuseWaitWatch {
public:
    // The thread to watch; by default the calling one.
    explicit FuseWaitWatch(pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid)))
        : stackFile_("/proc/self/task/" + std::to_string(tid) + "/stack")
    {
    }
    ~FuseWaitWatch() { stop(); }
    FuseWaitWatch(const FuseWaitWatch&) = delete;
    FuseWaitWatch& operator=(const FuseWaitWatch&) = delete;

    bool usable() const { return !readStack().empty(); }

    void start()
    {
        stop();
        running_ = true;
        sampler_ = std::thread([this] {
            while (running_) {
                const std::string stack = readStack();
                ++samples_;
                if (insideFuse(stack)) {
                    if (hits_++ == 0) {
                        const std::lock_guard lock(mutex_);
                        firstStack_ = stack;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void stop()
    {
        running_ = false;
        if (sampler_.joinable())
            sampler_.join();
    }
    // Samples taken, and those that found the thread inside FUSE.
    int samples() const { return samples_; }
    int hits() const { return hits_; }
    std::string firstStack() const
    {
        const std::lock_guard lock(mutex_);
        return firstStack_;
    }

    // A kernel stack inside a FUSE request on its way to the server or
    // waiting for its answer.
    static bool insideFuse(const std::string& stack)
    {
        return stack.find("request_wait_answer") != std::string::npos || stack.find(" fuse_") != std::string::npos;
    }

private:
    std::string readStack() const
    {
        std::ifstream in(stackFile_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string stackFile_;
    std::thread sampler_;
    std::atomic<bool> running_{false};
    std::atomic<int> samples_{0};
    std::atomic<int> hits_{0};
    mutable std::mutex mutex_;
    std::string firstStack_;
};

} // namespace korvane::test
