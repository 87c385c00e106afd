/*
 * Lets a test act as a second user by forking a child that changes its ids before it runs the
 * given body. Root can change ids directly; otherwise the child enters a user namespace and waits
 * on a pipe while the parent maps the ids from outside. The helpers for links, folders and files
 * run their work in such a child and learn the outcome from its exit code. The loops instead run
 * until killed and report through a counter in shared memory.
 */
#include "support/OtherUser.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::test {

namespace {

// The first subordinate id of the test's user in `file` (/etc/subuid or
// /etc/subgid), -1 when it has none.
long subordinateStart(const char* file, uid_t user)
{
    // Lines have the form name:start:count, and the first field may also be the numeric id. The
    // line test:100000:65536 gives 100000 for the user test.
    const passwd* entry = ::getpwuid(user);
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, start, count;
        if (!std::getline(fields, name, ':') || !std::getline(fields, start, ':') || !std::getline(fields, count))
            continue;
        if ((entry && name == entry->pw_name) || name == std::to_string(user))
            return std::stol(start);
    }
    return -1;
}

bool hasNewIdMap()
{
    return ::access("/usr/bin/newuidmap", X_OK) == 0 && ::access("/usr/bin/newgidmap", X_OK) == 0;
}

// Maps, in the user namespace of process `pid`, 0 to the test's user and
// kOtherUser to its first subordinate id.
bool mapSubordinate(pid_t pid)
{
    // Each group of three numbers is id inside, id outside and length. For process 4321, user 1000
    // and start 100000 the command ends in "4321 0 1000 1 1234 100000 1".
    const auto map = [&](const char* tool, const char* file, unsigned own) {
        const long start = subordinateStart(file, ::getuid());
        const std::string command = std::string(tool) + " " + std::to_string(pid) + " 0 " + std::to_string(own)
                                    + " 1 " + std::to_string(kOtherUser) + " " + std::to_string(start) + " 1";
        // The test of start comes first, so that a missing entry never reaches the command line as
        // -1.
        return start >= 0 && std::system(command.c_str()) == 0;
    };
    return map("/usr/bin/newuidmap", "/etc/subuid", ::getuid()) && map("/usr/bin/newgidmap", "/etc/subgid", ::getgid());
}

} // namespace

std::string whyNoOtherUser()
{
    // Root is asked about first because startAsOtherUser then needs neither the tools nor the
    // subordinate ids.
    if (::geteuid() == 0)
        return {};
    if (!hasNewIdMap())
        return "acting as another user needs root or newuidmap (a user namespace of one's own maps no one else)";
    if (subordinateStart("/etc/subuid", ::getuid()) < 0 || subordinateStart("/etc/subgid", ::getuid()) < 0)
        return "acting as another user needs root or subordinate ids of this user (/etc/subuid, /etc/subgid)";
    return {};
}

// The body works on the child's copy of the test's memory. What it changes in variables is lost to
// the test; only its exit code, files and shared mappings come back.
pid_t startAsOtherUser(const std::function<int()>& body)
{
    const bool root = ::geteuid() == 0;
    int ready[2];
    int mapped[2];
    if (::pipe(ready) != 0)
        return -1;
    if (::pipe(mapped) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return -1;
    }
    // Two pipes carry the handshake: the child writes 'u' once its namespace exists, and the
    // parent answers 'm' when the ids are mapped or 'x' when that failed. With root neither is
    // used, and a failed change of ids shows only as exit code 97.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(mapped[1]);
        char byte = 0;
        if (!root) {
            // The parent maps the new namespace's ids from outside.
            if (::unshare(CLONE_NEWUSER) != 0)
                ::_exit(97);
            (void)!::write(ready[1], "u", 1);
            if (::read(mapped[0], &byte, 1) != 1 || byte != 'm')
                ::_exit(97);
        }
        // Drops the supplementary groups. Only root must succeed here; in a user namespace the
        // call may be denied, and the child goes on.
        if (::setgroups(0, nullptr) != 0 && root)
            ::_exit(97);
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
            ::_exit(97);
        ::umask(0);
        ::_exit(body());
    }
    ::close(ready[1]);
    ::close(mapped[0]);
    bool ok = child > 0;
    if (ok && !root) {
        char byte = 0;
        // If the child exits before writing, read returns 0, since the parent has closed its own
        // copy of the write end. With that copy open it would wait forever.
        ok = ::read(ready[0], &byte, 1) == 1 && mapSubordinate(child);
        (void)!::write(mapped[1], ok ? "m" : "x", 1);
    }
    ::close(ready[0]);
    ::close(mapped[1]);
    // The child is reaped here because the caller gets only -1 and no process id to wait for.
    if (!ok && child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

int waitForChild(pid_t child)
{
    int status = 0;
    if (child <= 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    // A child ended by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int waitForChild(pid_t child, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // waitpid has no time limit of its own, so the child is polled every 10 ms. With a timeout of
    // 0 it is killed without a first look.
    while (child > 0 && std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return -1;
}

int runAsOtherUser(const std::function<int()>& body)
{
    return waitForChild(startAsOtherUser(body));
}

bool symlinksAsOtherUser(const std::vector<std::pair<std::string, std::string>>& links)
{
    // Stops at the first link that fails; those made before it stay.
    return runAsOtherUser([&] {
               for (const auto& [target, link] : links)
                   if (::symlink(target.c_str(), link.c_str()) != 0)
                       return 1;
               return 0;
           })
           == 0;
}

void removeAsOtherUser(const std::string& path)
{
    // The test's own files and folders in it first (they may be closed to
    // the other user), then the rest as that user.
    std::error_code own;
    std::filesystem::remove_all(path, own);
    runAsOtherUser([&] {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        return 0;
    });
}

bool makeSharedFolder(const std::string& parent, const std::string& path)
{
    // The umask cuts the mode given to mkdir, 0777 becoming 0755 under 022, so chmod sets it
    // again. A folder that already exists is accepted.
    return ::chmod(parent.c_str(), 0755) == 0 && (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST)
           && ::chmod(path.c_str(), 0777) == 0;
}

OtherUsersFile::OtherUsersFile(const std::string& path, const std::string& content) : content_(content)
{
    // The temporary stream is closed at the end of the return statement, so the content is written
    // out before the child leaves through _exit, which flushes nothing. The open descriptor then
    // keeps hold of this very file, even when it is renamed or its name is removed.
    if (runAsOtherUser([&] { return (std::ofstream(path) << content) ? 0 : 1; }) == 0)
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

OtherUsersFile::~OtherUsersFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool OtherUsersFile::untouched() const
{
    struct stat st {};
    // One byte more than the content, so that growth is noticed: for 5 bytes of content, a longer
    // file makes pread return 6 and a shortened one less than 5. A link count of 0 means that the
    // last name is gone.
    std::string now(content_.size() + 1, '\0');
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink >= 1
           && ::pread(fd_, now.data(), now.size(), 0) == static_cast<ssize_t>(content_.size())
           && now.compare(0, content_.size(), content_) == 0;
}

OtherUserLoop::~OtherUserLoop()
{
    // Comes before the unmapping, because stop() reads the counter at its end.
    stop();
    if (count_)
        ::munmap(count_, sizeof(long));
}

void OtherUserLoop::start(const std::function<void(long* count)>& body)
{
    // Mapped before the fork and shared, so that parent and child see the same counter; an
    // ordinary variable would be copied. If this fails no child is started, and count() stays 0.
    void* shared = ::mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return;
    count_ = static_cast<long*>(shared);
    *count_ = 0;
    long* counter = count_;
    child_ = startAsOtherUser([body, counter] {
        body(counter);
        return 0;
    });
}

long OtherUserLoop::count() const
{
    return count_ ? __atomic_load_n(count_, __ATOMIC_RELAXED) : 0;
}

long OtherUserLoop::stop()
{
    // Setting child_ to -1 makes a second call harmless, as when the destructor follows an
    // explicit stop(). The counter stays mapped and readable.
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
        child_ = -1;
    }
    return count();
}

ExchangeLoop::ExchangeLoop(const std::string& a, const std::string& b)
{
    start([a, b](long* count) {
        for (;;) {
            // The exchange is atomic, so neither name is missing in between. A failed one is not
            // counted and simply tried again.
            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
                __atomic_add_fetch(count, 1, __ATOMIC_RELAXED);
        }
    });
}

TemporarySwap::TemporarySwap(const std::string& folder, const std::string& prefix, const std::string& theirs)
    : TemporarySwap(
          folder, [prefix](const std::string& name) { return name.compare(0, prefix.size(), prefix) == 0; }, theirs)
{
}

TemporarySwap::TemporarySwap(const std::string& folder, const std::function<bool(const std::string& name)>& picks,
                             const std::string& theirs)
{
    start([folder, picks, theirs](long* count) {
        // The folder is opened once and entries are addressed relative to it, so the loop stays
        // with this folder even if its path changes.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        // Takes what follows the last slash. Without a slash, npos + 1 wraps to 0 and the whole
        // string is used.
        const std::string own = theirs.substr(theirs.find_last_of('/') + 1);
        for (;;) {
            // The first entry it picks, other than its own.
            std::string found;
            // closedir also closes the descriptor it was given, so each scan works on a copy and
            // fd stays open for renameat2.
            DIR* dir = ::fdopendir(::dup(fd));
            if (!dir)
                return;
            ::rewinddir(dir); // the copy shares the last scan's offset
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != own && picks(name)) {
                    found = name;
                    break;
                }
            }
            ::closedir(dir);
            if (found.empty())
                continue;
            // Both names survive an exchange, so the same pair can be swapped again and again. The
            // first failure, for example because the entry is gone, leads back to a new scan.
            while (::renameat2(fd, found.c_str(), fd, own.c_str(), RENAME_EXCHANGE) == 0)
                __atomic_add_fetch(count, 1, __ATOMIC_RELAXED);
        }
    });
}

} // namespace korvane::test
