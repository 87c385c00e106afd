#pragma once
// Puts a written file's data on the disk, with one rule for every output: a
// file system that cannot flush files (fsync fails with EINVAL, ENOTSUP or
// ENOSYS, as some FUSE, network and special file systems do) is no failure,
// since the data is as safe as that file system keeps it; any other error
// (EIO, ENOSPC, EDQUOT) is one. Any thread.

#include <unistd.h>

namespace korvane::platform {

// True for an fsync error that says the file system cannot flush files.
bool isFlushUnsupported(int err);

// fsync(fd) through `sync` (tests put a failing stand-in there), repeated
// when a signal interrupts it: 0 when the data is on the disk or the file
// system cannot flush it, else the error, which errno holds too.
int flushToDisk(int fd, int (*sync)(int) = &::fsync);

} // namespace korvane::platform
