#pragma once
// A local folder seen through a FUSE mount (bindfs) whose server can be
// stopped: a stand-in for a network share or a drive that stops answering.
// While it is stopped every call that reaches the mount waits. A watchdog
// lets the server go on after a time limit, so that code which wrongly waits
// on the share ends up failing its test instead of hanging the suite; the
// destructor always lets the server go on and unmounts (lazily), so that no
// stopped mount is left behind. Needs /dev/fuse, bindfs and the right to
// mount; a test skips with `problem()` when `mounted()` is false. Test
// threads only (the watchdog is a thread of its own).

#include <signal.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace korvane::test {

class StoppableShare {
public:
    // What the kernel keeps of the server's answers.
    enum class KernelCache {
        None,    // every stat, lookup and open asks the server
        Answers, // a name or attributes the server gave (a missing name too) are kept for minutes: a stat
                 // answered before the stop is answered again from the cache, whatever makes or opens a
                 // file waits
    };
    explicit StoppableShare(const std::string& name, KernelCache cache = KernelCache::None)
        : base_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid())))
    {
        std::error_code ec;
        std::filesystem::create_directories(source() , ec);
        std::filesystem::create_directories(mountPoint(), ec);
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            problem_ = "no usable /dev/fuse";
            return;
        }
        if (::access("/usr/bin/bindfs", X_OK) != 0) {
            problem_ = "bindfs is not installed";
            return;
        }
        server_ = ::fork();
        if (server_ == 0) {
            // -f: the server stays in the foreground, so this pid is the one
            // that answers the mount's requests. By default nothing is
            // cached by the kernel, as on a share whose cache has run out.
            const char* timeouts = cache == KernelCache::Answers
                                       ? "attr_timeout=600,entry_timeout=600,negative_timeout=600"
                                       : "attr_timeout=0,entry_timeout=0,negative_timeout=0";
            ::execl("/usr/bin/bindfs", "bindfs", "-f", "-o", timeouts, source().c_str(), mountPoint().c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (server_ < 0) {
            problem_ = "fork failed";
            return;
        }
        for (int i = 0; i < 200 && !mounted_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            mounted_ = listedAsMount();
            int status = 0;
            if (!mounted_ && ::waitpid(server_, &status, WNOHANG) == server_) {
                server_ = -1;
                break;
            }
        }
        if (!mounted_)
            problem_ = "bindfs could not mount (no FUSE rights here?)";
    }
    ~StoppableShare()
    {
        cancelWatchdog();
        resume();
        if (mounted_)
            ::umount2(mountPoint().c_str(), MNT_DETACH);
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            ::waitpid(server_, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(source(), ec);
        std::filesystem::remove(mountPoint(), ec);
        std::filesystem::remove(base_, ec);
    }
    StoppableShare(const StoppableShare&) = delete;
    StoppableShare& operator=(const StoppableShare&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& problem() const { return problem_; }
    // Files are written here, on the local disk, and seen under mountPoint().
    std::filesystem::path source() const { return base_ / "source"; }
    std::filesystem::path mountPoint() const { return base_ / "share"; }

    // The server stops answering; after `limitMs` the watchdog lets it go on
    // and `watchdogFired()` tells the test that something waited that long.
    void stop(int limitMs)
    {
        cancelWatchdog();
        ::kill(server_, SIGSTOP);
        stopped_ = true;
        cancelled_ = false;
        watchdog_ = std::thread([this, limitMs] {
            std::unique_lock lock(mutex_);
            if (!wake_.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return cancelled_; })) {
                fired_ = true;
                ::kill(server_, SIGCONT);
            }
        });
    }
    void resume()
    {
        cancelWatchdog();
        if (server_ > 0 && stopped_)
            ::kill(server_, SIGCONT);
        stopped_ = false;
    }
    bool watchdogFired() const { return fired_; }

private:
    bool listedAsMount() const
    {
        std::ifstream in("/proc/self/mountinfo");
        std::string line;
        const std::string wanted = " " + mountPoint().string() + " ";
        while (std::getline(in, line)) {
            if (line.find(wanted) != std::string::npos)
                return true;
        }
        return false;
    }
    void cancelWatchdog()
    {
        {
            const std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        wake_.notify_all();
        if (watchdog_.joinable())
            watchdog_.join();
    }

    std::filesystem::path base_;
    pid_t server_ = -1;
    bool mounted_ = false;
    bool stopped_ = false;
    std::string problem_;
    std::thread watchdog_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    std::atomic<bool> fired_{false};
};

} // namespace korvane::test
