#pragma once
// The names this program gives its hidden temporaries and name-claim
// markers, the tag of the host, boot and PID namespace a process runs in,
// and the reading of those names back. Pure functions apart from the tag,
// which is read once per process; any thread.

#include <string>
#include <string_view>

#include <sys/types.h>

namespace korvane::platform {

// The longest file name, in bytes, of the file systems written to.
inline constexpr size_t kMaxNameBytes = 255;

// A tag of where this process runs: 16 hex digits of a hash of the host
// name, the kernel's boot id and the PID namespace. Two processes share it
// only when a process id means the same process to both, so only then may
// one judge the other ended by asking the kernel. Empty when it cannot be
// read (no /proc): then nothing is ever judged ended. The text stays valid
// for the life of the process.
std::string_view processOrigin();

// ".<name>.korvane-<origin>.<pid>.<n>.tmp" with `name` shortened so that
// the result fits kMaxNameBytes: its start is cut on a UTF-8 character
// boundary, and its end from the last '_' (when that is short) stays, so
// that a frame's "_<number>.DNG" is kept.
std::string temporaryFileName(std::string_view name, std::string_view origin, long pid, unsigned long long n);
// The same name appended to `out` (whose storage a caller may reuse).
void appendTemporaryFileName(std::string& out, std::string_view name, std::string_view origin, long pid,
                             unsigned long long n);

// What a temporary's name tells, when it is one of this program's.
struct TemporaryNameParts {
    std::string_view finalName; // as written: shortened for a long name
    std::string_view origin;
    long pid = 0;
};
// False for any name temporaryFileName does not make.
bool parseTemporaryFileName(std::string_view fileName, TemporaryNameParts& parts);

// ".<name>.korvane.claim"; a name too long for that keeps its start (cut on
// a character boundary) and a hash of the whole, so that the marker fits
// kMaxNameBytes and still belongs to one name only.
std::string claimMarkerName(std::string_view name);
// True for the names claimMarkerName makes.
bool isClaimMarkerName(std::string_view fileName);
// The content of a claim marker: "korvane-claim <origin> <pid>\n".
std::string claimMarkerContent(std::string_view origin, long pid);
// The origin in a marker's content; empty when it is not of that form.
std::string_view claimMarkerOrigin(std::string_view content);
// The same, with the holder's process id in `pid` (0 when not of that form).
std::string_view parseClaimMarkerContent(std::string_view content, long& pid);

} // namespace korvane::platform
