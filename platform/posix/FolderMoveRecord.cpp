/*
 * Turns the record of a folder move into lines of text and back. Writing builds the whole text in
 * memory, fills a pending file and commits it under the record's name; reading loads the text from
 * a descriptor and hands it to a strict parser, which refuses the whole record at the first line
 * it does not know. Names are escaped on the way out, then unescaped and checked on the way in, so
 * both directions must change together.
 */
#include "platform/posix/FolderMoveRecord.h"

#include "platform/posix/ExclusiveFile.h"
#include "platform/posix/PendingFile.h"

#include <cerrno>
#include <charconv>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

constexpr std::string_view kFirstLine = "korvane folder move 1";
// 8388608 bytes, checked before the reader allocates a buffer of the file's size.
constexpr off_t kMaxRecordBytes = 8 << 20;

// A name on one line: backslash and line feed escaped.
std::string escaped(const std::string& name)
{
    // Doubling the backslash keeps the two forms apart: a name holding a backslash followed by n
    // comes back as those two characters, not as a line feed.
    std::string out;
    for (const char c : name) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

bool unescaped(std::string_view text, std::string& name)
{
    name.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            name += text[i];
            continue;
        }
        // A backslash that ends the text escapes nothing, so the name is refused.
        if (++i == text.size())
            return false;
        if (text[i] == '\\')
            name += '\\';
        else if (text[i] == 'n')
            name += '\n';
        else
            return false;
    }
    // A name in the folder itself, nothing that leads elsewhere.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
           && name.find('\0') == std::string::npos;
}

// Cuts a number and the one space after it off the front: "12 a b" gives 12 and leaves "a b". On
// failure, overflow included, `text` stays as it was.
template <typename T>
bool takeNumber(std::string_view& text, T& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data() || end == text.data() + text.size() || *end != ' ')
        return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()) + 1);
    return true;
}

bool parseRecord(std::string_view text, FolderMoveRecord& record)
{
    // A refused text can leave the record partly filled, so its contents count only when the
    // result is true.
    record = {};
    bool first = true;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return false; // every line ends with a line feed
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (first) {
            if (line != kFirstLine)
                return false;
            first = false;
        } else if (line.substr(0, 3) == "to ") {
            // An empty `to` means no such line came yet; this works because unescaped refuses
            // empty names.
            if (!record.to.empty() || !unescaped(line.substr(3), record.to))
                return false;
        } else if (line.substr(0, 5) == "made ") {
            line.remove_prefix(5);
            unsigned long long device = 0;
            unsigned long long inode = 0;
            if (record.made.known || !takeNumber(line, device))
                return false;
            const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), inode);
            if (ec != std::errc() || line.empty() || end != line.data() + line.size())
                return false;
            record.made.device = static_cast<dev_t>(device);
            record.made.inode = static_cast<ino_t>(inode);
            record.made.known = true;
        } else if (line.substr(0, 5) == "file ") {
            line.remove_prefix(5);
            FolderMoveRecord::File file;
            // The name is the rest of the line and may hold spaces. A signed size lets "-1" parse,
            // hence the check.
            if (!takeNumber(line, file.size) || file.size < 0 || !unescaped(line, file.name))
                return false;
            record.files.push_back(std::move(file));
        } else {
            return false;
        }
    }
    // An empty text never clears `first` and is refused; a record without files passes.
    return !first && !record.to.empty();
}

} // namespace

bool matchesRecordedFile(const struct stat& st, const FolderMoveRecord::File& file)
{
    return S_ISREG(st.st_mode) && st.st_size == file.size;
}

bool writeFolderMoveRecord(int folder, const FolderMoveRecord& record, FileIdentity& written, CommitMode mode)
{
    std::string text(kFirstLine);
    text += "\nto " + escaped(record.to) + "\n";
    if (record.made.known)
        text += "made " + std::to_string(static_cast<unsigned long long>(record.made.device)) + " "
                + std::to_string(static_cast<unsigned long long>(record.made.inode)) + "\n";
    for (const FolderMoveRecord::File& file : record.files)
        text += "file " + std::to_string(file.size) + " " + escaped(file.name) + "\n";
    PendingFile file;
    if (!file.create(folder, kFolderMoveRecordName))
        return false;
    if (!writeWholeFile(file.fd(), text) || !file.commit(mode, CommitSync::FileAndFolder))
        return false;
    // Set only after the commit, so a failure leaves the caller's identity untouched.
    written = file.committedFile();
    return true;
}

bool readFolderMoveRecord(int fd, FolderMoveRecord& record)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxRecordBytes) {
        errno = EINVAL;
        return false;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    // If the file shrank after fstat, this drops the unread zero bytes at the end.
    text.resize(got);
    if (!parseRecord(text, record)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

} // namespace korvane::platform
