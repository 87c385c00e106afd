#pragma once
// The hidden temporary names of this process beside a file (the naming of
// PendingFileNames.h with this process's origin, id and a counter), a
// hidden folder of that naming made in a held folder, and whether the
// process that made a temporary has ended.
// Any thread.

#include <string>

namespace korvane::platform {

// A hidden name beside `path` for this process:
// ".<name>.korvane-<origin>.<pid>.<n>.tmp" (see PendingFileNames.h; the
// name shortened on a character boundary so that the result stays within
// NAME_MAX). Each call gives a new name.
std::string temporaryPathBeside(const std::string& path);
// The same name written into `out`, whose storage is reused.
void assignTemporaryPathBeside(const std::string& path, std::string& out);
// The number the next temporary name of this process takes.
unsigned long long nextTemporaryNumber();

// Creates a hidden folder of temporaryPathBeside's naming in the held
// folder `folder`, beside its entry `finalName` (exclusively, mode 0777
// less the umask), and puts its name in `name`. False with errno set when
// it cannot be made.
[[nodiscard]] bool makeTemporaryFolderIn(int folder, const std::string& finalName, std::string& name);

// True when the process `pid`, of this process's origin, has ended (never
// for this process itself).
bool processEnded(long pid);

} // namespace korvane::platform
