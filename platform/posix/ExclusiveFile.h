#pragma once
// Creation of a new file that must not exist yet, never through a link.

#include <string>
#include <string_view>

namespace korvane::platform {

// Creates `path` for writing with O_CREAT|O_EXCL|O_NOFOLLOW and the given
// permission bits. Returns the descriptor, or -1 with errno set (EEXIST when
// anything, a link included, already has that name).
int createExclusiveFile(const std::string& path, unsigned mode = 0600);
// The same for the entry `name` of the held folder `folder`; `readToo`
// opens it for reading as well.
int createExclusiveFileAt(int folder, const std::string& name, unsigned mode, bool readToo = false);

// Writes all of `data` to `fd` (a short write continues, EINTR is retried).
// False with errno set (EIO where the system wrote nothing and said nothing).
bool writeWholeFile(int fd, std::string_view data);

// Closes a descriptor once (never retried: Linux releases it even on EINTR).
// Returns 0, or -1 with errno set.
int closeFile(int fd);

} // namespace korvane::platform
