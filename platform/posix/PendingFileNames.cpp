/*
 * Builds and reads back two kinds of hidden file name, temporaries and claim markers, and the text
 * inside a claim marker. Both carry an origin tag and a process id, so a later reader can tell
 * where the writer ran. Builders and parsers share the constants below: widening a field or
 * changing a mark changes what is recognised, including files already on disk. Parsers return
 * views into the text they were given, so that text must outlive the result. The only shared state
 * is the origin cached in processOrigin under a mutex.
 */
#include "platform/posix/PendingFileNames.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Utf8.h"

namespace korvane::platform {

namespace {

constexpr std::string_view kTemporaryMark = ".korvane-";
constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr std::string_view kClaimEnd = ".korvane.claim";
constexpr std::string_view kClaimContentMark = "korvane-claim ";
constexpr size_t kOriginDigits = 16;
// Ten digits hold 2147483647 and twenty hold 18446744073709551615. The parsers use these widths as
// upper limits as well.
constexpr size_t kMaxPidDigits = 10;
constexpr size_t kMaxCounterDigits = 20;
// The longest ".korvane-<origin>.<pid>.<n>.tmp" and the leading '.'.
constexpr size_t kTemporaryMarksBytes =
    1 + kTemporaryMark.size() + kOriginDigits + 1 + kMaxPidDigits + 1 + kMaxCounterDigits + kTemporaryEnd.size();

uint64_t fnv1a(std::string_view text, uint64_t hash = 14695981039346656037ull)
{
    // Bytes are taken as unsigned so that those from 0x80 up are not sign-extended into the hash.
    // The multiplication wraps modulo 2^64 by design.
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

std::string hex16(uint64_t value)
{
    char text[kOriginDigits + 1];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
    return text;
}

bool decimalDigits(std::string_view s, size_t maxDigits)
{
    if (s.empty() || s.size() > maxDigits)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Capitals are refused because hex16 prints lower case only.
bool lowerHexDigits(std::string_view s)
{
    if (s.size() != kOriginDigits)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool endsWithText(std::string_view s, std::string_view end)
{
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The kernel's id of this boot; empty when it cannot be read.
std::string bootId()
{
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[64];
    const ssize_t n = ::read(fd, text, sizeof(text));
    ::close(fd);
    std::string id = n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    return id;
}

// Host name, boot id and PID namespace, hashed; empty when the last two
// cannot be read.
std::string readOrigin()
{
    const std::string boot = bootId();
    struct stat ns {};
    if (boot.empty() || ::stat("/proc/self/ns/pid", &ns) != 0)
        return {};
    // One byte less than the buffer is offered, so a host name cut to fit still ends in a zero.
    // Failure leaves the host blank and the other two parts still form the tag.
    char host[256] = {};
    if (::gethostname(host, sizeof(host) - 1) != 0)
        host[0] = '\0';
    // The separators keep neighbouring parts from running together into the same key. Device and
    // inode number identify the PID namespace.
    const std::string key = std::string(host) + '\n' + boot + '\n' + std::to_string(ns.st_dev) + ':' +
                            std::to_string(ns.st_ino);
    return hex16(fnv1a(key));
}

// The longest end of a name, from its last '_', that a shortened name keeps
// whole: a frame's number and extension, or a collision suffix.
constexpr size_t kKeptNameEndBytes = 40;

// `name`, or when it is longer than `room` its start cut on a character
// boundary and its end from the last '_' kept, so that what tells one frame
// of a sequence from another survives the cut.
void appendShortenedName(std::string& out, std::string_view name, size_t room)
{
    if (name.size() <= room) {
        out.append(name);
        return;
    }
    const size_t underscore = name.rfind('_');
    std::string_view end;
    // With room for 193 bytes, a 203-byte name ending in "_000123.DNG" keeps those 11 bytes and at
    // most 182 from its start. The 40-byte limit also keeps the subtraction from room below from
    // wrapping.
    if (underscore != std::string_view::npos && underscore > 0 && name.size() - underscore <= kKeptNameEndBytes)
        end = name.substr(underscore);
    const std::string_view start = name.substr(0, name.size() - end.size());
    out.append(start.substr(0, korvane::core::utf8PrefixLength(start, room - end.size())));
    out.append(end);
}

} // namespace

std::string_view processOrigin()
{
    // Read again in a forked child: it may run in a namespace of its own.
    static std::mutex mutex;
    static pid_t readBy = 0;
    static char origin[kOriginDigits + 1];
    const pid_t self = ::getpid();
    std::lock_guard<std::mutex> lock(mutex);
    if (readBy != self) {
        const std::string text = readOrigin();
        std::snprintf(origin, sizeof(origin), "%s", text.c_str());
        // Set even when the read gave nothing, so a failure is remembered too. After this the
        // buffer is not written again in this process, which keeps views handed out earlier valid
        // once the lock is released.
        readBy = self;
    }
    return std::string_view(origin);
}

std::string temporaryFileName(std::string_view name, std::string_view origin, long pid, unsigned long long n)
{
    std::string result;
    appendTemporaryFileName(result, name, origin, pid, n);
    return result;
}

void appendTemporaryFileName(std::string& out, std::string_view name, std::string_view origin, long pid,
                             unsigned long long n)
{
    char suffix[kTemporaryMarksBytes + 8];
    std::snprintf(suffix, sizeof(suffix), ".%ld.%llu", pid, n);
    out += '.';
    appendShortenedName(out, name, kMaxNameBytes - kTemporaryMarksBytes);
    out += kTemporaryMark;
    // A missing origin is filled to full width, since the parser finds the mark by counting back
    // 16 digits.
    out += origin.size() == kOriginDigits ? origin : std::string_view("0000000000000000");
    out += suffix;
    out += kTemporaryEnd;
}

bool parseTemporaryFileName(std::string_view fileName, TemporaryNameParts& parts)
{
    if (fileName.size() < 2 || fileName[0] != '.' || !endsWithText(fileName, kTemporaryEnd))
        return false;
    std::string_view rest = fileName.substr(1, fileName.size() - 1 - kTemporaryEnd.size());
    // Fields are taken from the right because the final name may hold dots itself:
    // ".a.dng.korvane-0123456789abcdef.77.3.tmp" gives counter 3, then pid 77, then the origin,
    // and leaves "a.dng".
    const size_t counterDot = rest.rfind('.');
    if (counterDot == std::string_view::npos || !decimalDigits(rest.substr(counterDot + 1), kMaxCounterDigits))
        return false;
    rest = rest.substr(0, counterDot);
    const size_t pidDot = rest.rfind('.');
    if (pidDot == std::string_view::npos || !decimalDigits(rest.substr(pidDot + 1), kMaxPidDigits))
        return false;
    const std::string_view pidText = rest.substr(pidDot + 1);
    rest = rest.substr(0, pidDot);
    // The extra 1 demands at least one byte of final name, and the check keeps the subtractions
    // below from wrapping.
    if (rest.size() < kTemporaryMark.size() + kOriginDigits + 1)
        return false;
    const std::string_view origin = rest.substr(rest.size() - kOriginDigits);
    const std::string_view mark = rest.substr(rest.size() - kOriginDigits - kTemporaryMark.size(), kTemporaryMark.size());
    if (mark != kTemporaryMark || !lowerHexDigits(origin))
        return false;
    long pid = 0;
    for (char c : pidText)
        pid = pid * 10 + (c - '0');
    if (pid <= 0 || pid > 0x7fffffffL)
        return false;
    // Filled in only after every check has passed, so a refused name leaves parts unchanged.
    parts.finalName = rest.substr(0, rest.size() - kOriginDigits - kTemporaryMark.size());
    parts.origin = origin;
    parts.pid = pid;
    return true;
}

std::string claimMarkerName(std::string_view name)
{
    const size_t marks = 1 + kClaimEnd.size();
    // The marks take 15 bytes, so names up to 240 bytes stay whole. A longer one keeps at most 223
    // bytes, plus '~' and 16 hash digits, to reach 255.
    if (name.size() + marks <= kMaxNameBytes)
        return "." + std::string(name) + std::string(kClaimEnd);
    // FNV-1a: the same in every process.
    const std::string hash = "~" + hex16(fnv1a(name));
    const std::string_view start = name.substr(0, korvane::core::utf8PrefixLength(name, kMaxNameBytes - marks - hash.size()));
    return "." + std::string(start) + hash + std::string(kClaimEnd);
}

bool isClaimMarkerName(std::string_view fileName)
{
    return fileName.size() > 1 + kClaimEnd.size() && fileName[0] == '.' && endsWithText(fileName, kClaimEnd);
}

std::string claimMarkerContent(std::string_view origin, long pid)
{
    return std::string(kClaimContentMark) + std::string(origin) + " " + std::to_string(pid) + "\n";
}

std::string_view claimMarkerOrigin(std::string_view content)
{
    long pid = 0;
    return parseClaimMarkerContent(content, pid);
}

std::string_view parseClaimMarkerContent(std::string_view content, long& pid)
{
    pid = 0;
    if (content.substr(0, kClaimContentMark.size()) != kClaimContentMark)
        return {};
    content.remove_prefix(kClaimContentMark.size());
    const std::string_view origin = content.substr(0, kOriginDigits);
    // The shortest accepted remainder is 19 bytes: origin, space, one digit and newline. The size
    // is tested before the byte after the origin is read.
    if (!lowerHexDigits(origin) || content.size() < kOriginDigits + 3 || content[kOriginDigits] != ' '
        || content.back() != '\n')
        return {};
    // Leaves out the origin, the space and the newline: a remainder of 22 bytes holds 4 digits.
    const std::string_view digits = content.substr(kOriginDigits + 1, content.size() - kOriginDigits - 2);
    if (!decimalDigits(digits, kMaxPidDigits))
        return {};
    long value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    pid = value;
    return origin;
}

} // namespace korvane::platform
