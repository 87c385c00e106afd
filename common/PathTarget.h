#pragma once
// Where a path a user named for writing leads: walked once, one step at a
// time, each folder held by a descriptor from the moment it was looked at,
// noting who owns each link on the way, whether a link led into /dev or
// /proc, and whether the last step is an entry of a descriptor folder
// (/proc/<pid>/fd/N, reached by /dev/stdout or /dev/fd/N). The writers of
// outputs and of the log decide from it what may be written, and write
// relative to the folders it holds, so that what was checked is what is
// written even while someone swaps folders and links on the way.
// Any thread; it only reads the file system (and makes missing folders
// where asked).

#include <string>

#include <sys/stat.h>

namespace korvane::common {

// A folder held open for *at() calls (O_PATH); closed with the object.
class HeldFolder {
public:
    HeldFolder() = default;
    explicit HeldFolder(int fd) : fd_(fd) {}
    ~HeldFolder();
    HeldFolder(HeldFolder&& other) noexcept : fd_(other.release()) {}
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

struct PathTarget {
    // The path with every link and "." or ".." resolved; for a descriptor
    // entry the entry itself, since what it is open on has no usable name.
    std::string resolved;
    bool exists = false;
    struct stat status {}; // of what `resolved` finally names, when it exists
    // A link owned by neither this process's user nor root was followed:
    // someone else could have pointed it anywhere. (The kernel's links in
    // /proc count as root's, as do, in a user namespace, the unmapped
    // owner's links in the system's own /dev.)
    bool foreignLink = false;
    // Such a link was followed before the path's own last name was reached:
    // the folder that name stands in was chosen by someone else.
    bool foreignLinkToFolder = false;
    // A link led to a name under /dev or /proc.
    bool linkIntoSystemFolder = false;
    // N when the last step is a descriptor folder's entry N (open or not),
    // else -1.
    int descriptorEntry = -1;
    // That descriptor folder is this process's own (/proc/self/fd).
    bool ownDescriptorFolder = false;
    // The error that stopped the walk (a loop of links, a folder that cannot
    // be searched, a missing folder); 0 when it reached the end.
    int error = 0;

    // The folder the path's own last name stands in, and that name (a link
    // under it not followed): what a replacement takes the place of.
    HeldFolder nameFolder;
    std::string name;
    // The folder what `resolved` names stands in, and its name there.
    HeldFolder targetFolder;
    std::string targetName;
};

enum class MissingFolders {
    Fail, // a missing folder on the way stops the walk (ENOENT)
    // Missing folders are made (0777 less the umask), each inside the held
    // one before it, but only when no link of another user led there.
    Make,
};

[[nodiscard]] PathTarget resolvePathTarget(const std::string& path, MissingFolders missing = MissingFolders::Fail);

// Whether the text of `path` names a folder whatever stands there: it ends
// in a slash, or its last name is "." or "..". A file output refuses such
// a name, as the system's calls do.
[[nodiscard]] bool namesAFolder(const std::string& path);
// The reason such a name is refused for a file output.
[[nodiscard]] std::string folderNameRefusal(const std::string& path);

// Why the walk of `target` stopped (its error), for a message that names
// `named` already: "<where it stopped>: <the system's text>", or the
// system's text alone where it stopped at `named` itself.
[[nodiscard]] std::string walkStopText(const PathTarget& target, const std::string& named);
// The system's text for `error`, a loop of links named as such.
[[nodiscard]] std::string pathErrorText(int error);
// ": <that text>" when `path` cannot be reached for a loop of links (or
// too many in a row), else empty: for the messages of inputs, which say
// so after their own text.
[[nodiscard]] std::string loopOfLinksNote(const std::string& path);

// The descriptor of this process that `target` names, matched by what both
// are open on (device and inode), not by the process number in the path
// (which another PID namespace numbers differently); -1 when none.
[[nodiscard]] int ownDescriptorOf(const PathTarget& target);

// A node that is written in place: a device, a FIFO or a socket.
[[nodiscard]] inline bool isStreamNode(const struct stat& st)
{
    return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

} // namespace korvane::common
