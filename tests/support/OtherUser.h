#pragma once
// Acting as another user of the machine in a test: making that user's
// folders and links, and a child of that user that keeps swapping a folder
// and a link while the test writes. Another owner needs root, or a user
// namespace that maps a second user (subordinate ids of the test's user and
// newuidmap); a namespace made without them maps only the user that made
// it, so everything made in it is that user's own. Test threads only.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace korvane::test {

// The other user, as the child made by runAsOtherUser sees itself.
inline constexpr uid_t kOtherUser = 1234;

// Empty when runAsOtherUser can act as another user here, else why not (a
// test skips with it).
std::string whyNoOtherUser();

// Starts `body` in a child process acting as another user (its umask 0);
// -1 when it cannot be started.
pid_t startAsOtherUser(const std::function<int()>& body);
// Waits for a child; its exit code, 128 + the signal that ended it.
int waitForChild(pid_t child);
// The same, but a child still running after `timeoutMs` is killed: -1.
int waitForChild(pid_t child, int timeoutMs);
// startAsOtherUser and waitForChild.
int runAsOtherUser(const std::function<int()>& body);

// Makes, as the other user, each link of `links` (the link's target, then
// its name); false when one cannot be made.
bool symlinksAsOtherUser(const std::vector<std::pair<std::string, std::string>>& links);

// Removes `path`, a folder of the other user, with all in it: what the
// test's user made there as that user, the rest as the other user.
void removeAsOtherUser(const std::string& path);

// A folder `path` that everyone may write to, without the sticky bit (a
// team's shared folder), in `parent`, which is opened to all for search;
// false when it cannot be made.
bool makeSharedFolder(const std::string& parent, const std::string& path);

// A file the other user makes at `path` with `content`, held open by the
// test so that it can tell afterwards whether the file was removed or
// changed, whatever names it had meanwhile.
class OtherUsersFile {
public:
    OtherUsersFile(const std::string& path, const std::string& content);
    ~OtherUsersFile();
    OtherUsersFile(const OtherUsersFile&) = delete;
    OtherUsersFile& operator=(const OtherUsersFile&) = delete;

    bool made() const { return fd_ >= 0; }
    // Still under a name, with its content.
    bool untouched() const;

private:
    std::string content_;
    int fd_ = -1;
};

// A child of the other user that runs an attack in a loop from its start to
// stop(), counting what it did.
class OtherUserLoop {
public:
    ~OtherUserLoop();
    OtherUserLoop(const OtherUserLoop&) = delete;
    OtherUserLoop& operator=(const OtherUserLoop&) = delete;

    bool running() const { return child_ > 0; }
    // The acts counted so far.
    long count() const;
    // Ends the child; the acts it counted.
    long stop();

protected:
    OtherUserLoop() = default;
    // Starts `body` as the other user with the shared counter.
    void start(const std::function<void(long* count)>& body);

private:
    pid_t child_ = -1;
    long* count_ = nullptr;
};

// Swaps `a` and `b` (renameat2 with RENAME_EXCHANGE) as fast as it can;
// counts the exchanges.
class ExchangeLoop : public OtherUserLoop {
public:
    ExchangeLoop(const std::string& a, const std::string& b);
};

// Attacks a run's temporary in `folder`: from the moment an entry whose
// name `picks` takes appears there, swaps that entry with `theirs` (a file
// of its own in the same folder; renameat2 with RENAME_EXCHANGE) as fast as
// it can, and goes on with the next such entry once one is gone; counts the
// exchanges.
class TemporarySwap : public OtherUserLoop {
public:
    TemporarySwap(const std::string& folder, const std::function<bool(const std::string& name)>& picks,
                  const std::string& theirs);
    // The entries whose names start with `prefix`.
    TemporarySwap(const std::string& folder, const std::string& prefix, const std::string& theirs);
};

} // namespace korvane::test
