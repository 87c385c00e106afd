#pragma once
// An exclusive, non-blocking lock on a file, held for as long as the object
// lives (flock on a descriptor that child processes do not inherit).

#include <string>

namespace korvane::platform {

class InstanceLock {
public:
    enum class State {
        Acquired,    // this process holds the lock
        HeldElsewhere, // another open of the file holds it
        Unavailable, // the file could not be opened or locked, or is not an own file
    };

    explicit InstanceLock(const std::string& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const { return state_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    State state_ = State::Unavailable;
};

} // namespace korvane::platform
