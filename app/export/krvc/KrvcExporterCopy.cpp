// One copy pass of the clip trim: same-file guard, frame size and total,
// range, the header area with the trim's start time code, and the byte copy
// of the frames.

#include "app/export/krvc/KrvcExporter.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <vector>

#include <ext/stdio_filebuf.h>
#include <fcntl.h>

#include "app/export/disk/DiskFullText.h"
#include "app/export/disk/ExportFolder.h"
#include "app/export/krvc/KrvcDecoderFrameCount.h"
#include "app/export/krvc/KrvcTrimHeader.h"
#include "app/export/model/ExportTargetPath.h"
#include "common/Logging.h"
#include "platform/posix/PendingFile.h"

namespace fs = std::filesystem;

namespace korvane::app {

namespace {

// Returns false so that a caller can set the message and leave in one statement.
bool failWith(std::string& message, const char* text)
{
    message = text;
    return false;
}

// Fails with text and the system's cause (`err`, a full disk marked as
// such); with text alone when there is none.
bool failWithCause(std::string& message, const char* text, int err)
{
    message = err != 0 ? withSystemCause(text, err) : text;
    return false;
}

// The clip's bytes go through the descriptor of the file made for them.
using DescriptorBuffer = __gnu_cxx::stdio_filebuf<char>;

// The error of the write that failed `out`, 0 when it did not fail.
int writeErrnoOf(const std::ostream& out)
{
    // Must be called before anything else can change errno. As an argument of abandonTarget it is
    // evaluated before that function closes the buffer.
    return out ? 0 : errno;
}

// Closes and deletes a partly written clip, then fails with text and the
// cause of the write that failed (`writeErrno`, 0 for none): a full disk, a
// share or card whose file system went away.
bool abandonTarget(DescriptorBuffer& buffer, korvane::platform::PendingFile& pending, std::string& message,
                   const char* text, int writeErrno)
{
    // The stream's descriptor is closed before the temporary file is discarded. Closing may change
    // errno, which is why the cause comes in as a value.
    buffer.close();
    pending.discard();
    return failWithCause(message, text, writeErrno);
}

// The source's header area, its time code moved to the trim's first frame.
bool copyHeaderArea(std::ifstream& in, std::ostream& out, uint64_t startFrame)
{
    // The area is changed in memory between the read and the write, so the source stays as it is.
    // A source that ends inside the area fails the read and nothing is written.
    std::vector<char> header(kKrvcHeaderAreaBytes);
    in.seekg(0);
    if (!in || !in.read(header.data(), static_cast<std::streamsize>(header.size())))
        return false;
    moveTimeCodeToFrame(header, startFrame);
    return static_cast<bool>(out.write(header.data(), static_cast<std::streamsize>(header.size())));
}

} // namespace

KrvcExporter::KrvcExporter() : KrvcExporter(systemSpaceProbe()) {}

// The two shorter constructors delegate step by step to the one below, which alone sets the
// members.
KrvcExporter::KrvcExporter(SpaceProbe spaceProbe)
    : KrvcExporter(KrvcReaderFrameCount(&legacyReaderFrameCount), std::move(spaceProbe))
{
}

KrvcExporter::KrvcExporter(KrvcReaderFrameCount readerFrameCount, SpaceProbe spaceProbe)
    : readerFrameCount_(std::move(readerFrameCount)), spaceProbe_(std::move(spaceProbe))
{
}

std::string KrvcExporter::frameCountModeName(int rule)
{
    return rule == kRuleDecoder ? "decoder" : "file-derived";
}

// Goes from the plain comparison of text to questions for the file system. A test that cannot be
// carried out counts as no match, so an output that does not exist yet is not refused.
std::string KrvcExporter::sameFileRefusal(const std::string& source, const std::string& target)
{
    // An empty path names no file to compare.
    if (source.empty() || target.empty())
        return {};
    const fs::path sourcePath(source);
    const fs::path targetPath(target);
    // Works on the text alone: "/clips/a/../b.krvc" and "/clips/b.krvc" become equal without
    // touching the disk.
    if (sourcePath.lexically_normal() == targetPath.lexically_normal())
        return "KRVC trim target matches source file; refusing to overwrite input";
    std::error_code sourceError;
    std::error_code targetError;
    // weakly_canonical resolves links in the part of the path that exists and accepts a missing
    // end, which a new clip's path has.
    const fs::path sourceResolved = fs::weakly_canonical(sourcePath, sourceError);
    const fs::path targetResolved = fs::weakly_canonical(targetPath, targetError);
    if (!sourceError && !targetError && sourceResolved == targetResolved)
        return "KRVC trim target resolves to source file; refusing to overwrite input";
    // Another name of the same file (a hard link) resolves to a different path.
    std::error_code sameError;
    if (fs::equivalent(sourcePath, targetPath, sameError) && !sameError)
        return "KRVC trim target resolves to source file; refusing to overwrite input";
    return {};
}

// Turns a missing reader and any exception into 0, which copyFrameRange takes as "no count known".
uint64_t KrvcExporter::readerFrameCount(const std::string& path) const
{
    if (!readerFrameCount_)
        return 0;
    try {
        return readerFrameCount_(path);
    } catch (...) {
        return 0;
    }
}

// Both sizes are 0 after a failure, since they are set only once all 8 bytes have been read.
bool KrvcExporter::readSourceDimensions(const std::string& path, uint32_t& width,
                                        uint32_t& height, std::string& message)
{
    width = 0;
    height = 0;
    std::ifstream in(fs::path(path), std::ios::binary);
    if (!in)
        return failWith(message, "Failed to open KRVC source file");
    unsigned char bytes[8] = {};
    in.read(reinterpret_cast<char*>(bytes), sizeof(bytes));
    if (in.gcount() < static_cast<std::streamsize>(sizeof(bytes)))
        return failWith(message, "KRVC file too small to read width/height");
    // Puts the bytes together from the lowest up, whatever the byte order of the machine: 80 07 00
    // 00 gives 128 + 7 * 256 = 1920. The cast before each shift keeps a high top byte out of a
    // sign bit.
    auto le32 = [&](int at) {
        return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8
               | static_cast<uint32_t>(bytes[at + 2]) << 16
               | static_cast<uint32_t>(bytes[at + 3]) << 24;
    };
    width = le32(0);
    height = le32(4);
    return true;
}

// Works in three stages: settle the clip's frame total, turn the wanted range into byte offsets,
// then write a temporary file and commit it. Failures before the temporary file is made simply
// return; those after it must discard it.
bool KrvcExporter::copyFrameRange(const KrvcExportContext& ctx, int rule, uint64_t& frameBytes,
                                  uint64_t& frames, std::string& message,
                                  const CopyChunkCallback& onChunk, std::string* writingPath,
                                  korvane::platform::FileIdentity* written) const
{
    const std::string& source = ctx.item.filePath;
    const std::string& target = ctx.outputPath;
    frames = 0;

    // Repeated for each pass, because the comparison pass writes to a path that TrimRun::start has
    // not compared with the source.
    message = sameFileRefusal(source, target);
    if (!message.empty())
        return false;

    std::error_code ec;
    const uint64_t fileBytes = fs::file_size(fs::path(source), ec);
    if (ec)
        return failWith(message, "Failed to stat KRVC source file");
    // Also keeps the payload subtraction below from wrapping around.
    if (fileBytes < kKrvcHeaderAreaBytes)
        return failWith(message, "KRVC source file smaller than 0x1000 header");

    uint32_t width = 0;
    uint32_t height = 0;
    if (!readSourceDimensions(source, width, height, message))
        return false;
    frameBytes = krvcFrameBytes(width, height);
    // A frame size of 0 must stop here, as it is the divisor in the next steps.
    if (frameBytes == 0)
        return failWith(message, "Failed to derive KRVC frame size from header");

    // With frames of 1000000 bytes, a file of 10004096 bytes has a payload of 10000000, which is
    // 10 frames with remainder 0.
    const uint64_t payload = fileBytes - kKrvcHeaderAreaBytes;
    const uint64_t derived = payload / frameBytes;
    const uint64_t remainder = payload % frameBytes;
    // Asked under both rules: the decoder rule takes this count as the total, the file-derived
    // rule checks its own count against it.
    const uint64_t reader = readerFrameCount(source);
    const int mode = ctx.frameCountMode;

    uint64_t total = 0;
    if (rule == kRuleDecoder) {
        LogStream(LogLevel::Info) << "KrvcExporter: using decoder-reported frame count source="
                                  << source << " decoderTotal=" << reader;
        if (reader == 0)
            return failWith(message, "KRVC decoder-reported frame count unavailable");
        total = reader;
    } else if (remainder != 0) {
        // A payload that ends inside a frame gives no exact count. Only mode 0 may use the
        // reader's total instead, and only when there is one.
        if (reader == 0 || mode != 0) {
            message = "KRVC payload is not divisible by derived frame size: payload="
                      + std::to_string(payload) + " frameSize=" + std::to_string(frameBytes)
                      + " remainder=" + std::to_string(remainder);
            return false;
        }
        LogStream(LogLevel::Warn)
            << "KrvcExporter: file-derived frame count misaligned; falling back to "
               "decoder-reported total source="
            << source << " payload=" << payload << " frameSize=" << frameBytes
            << " remainder=" << remainder << " decoderTotal=" << reader;
        total = reader;
    } else if (reader == 0 || derived == reader) {
        LogStream(LogLevel::Info) << "KrvcExporter: using file-derived frame count source="
                                  << source << " derivedTotal=" << derived
                                  << " decoderTotal=" << reader << " frameSize=" << frameBytes;
        total = derived;
    } else if (mode == 0) {
        // Derived 100 against 98 from the reader: mode 0 goes on with 98, while modes 1 and 3 fail
        // below.
        LogStream(LogLevel::Warn)
            << "KrvcExporter: file-derived frame count mismatches decoder-reported total; "
               "falling back to decoder source="
            << source << " derivedTotal=" << derived << " decoderTotal=" << reader;
        total = reader;
    } else {
        message = "Derived KRVC frame count does not match decoder: derived="
                  + std::to_string(derived) + " decoder=" + std::to_string(reader);
        return false;
    }
    // Set before the range checks, so a caller sees the total even when the range is refused.
    frames = total;
    if (total == 0)
        return failWith(message, "KRVC total frame count resolved to 0");
    // Leaves at least one frame for the subtraction below.
    if (ctx.startFrame >= total) {
        message = "Trim start frame out of range: start=" + std::to_string(ctx.startFrame)
                  + " total=" + std::to_string(total);
        return false;
    }
    // A request past the end is shortened: with a total of 100, a start of 90 and 20 frames
    // wanted, 10 are copied.
    uint64_t count = total - ctx.startFrame;
    if (ctx.frameCount != 0 && ctx.frameCount < count)
        count = ctx.frameCount;
    if (count == 0)
        return failWith(message, "Trim count resolved to 0");

    // A reader's total may claim more frames than the file holds; keep the
    // offsets in range so that such a range ends in a short read.
    uint64_t startOffset = 0;
    uint64_t payloadBytes = 0;
    // The chain stops at the first overflow and may leave payloadBytes at 0, so the offsets may be
    // used only once offsetsFit has been tested. Start 10 with frames of 1000000 bytes gives
    // offset 10004096.
    const bool offsetsFit =
        !__builtin_mul_overflow(ctx.startFrame, frameBytes, &startOffset)
        && !__builtin_add_overflow(startOffset, kKrvcHeaderAreaBytes, &startOffset)
        && !__builtin_mul_overflow(count, frameBytes, &payloadBytes);

    // Opened before the target is made, so an unreadable source leaves no temporary file to clean
    // up.
    std::ifstream in(fs::path(source), std::ios::binary);
    if (!in)
        return failWith(message, "Failed to open KRVC source for reading");
    // Made new in the folder the run checked, and written through its
    // descriptor only.
    const OutputPlace place = outputPlaceOf(ctx.outputFolder, target);
    // Declared before the stream buffer and so destroyed after it: on every way out the stream's
    // descriptor is closed first.
    korvane::platform::PendingFile pending;
    if (!place.folder)
        return failWith(message, "Failed to open KRVC target for writing");
    if (!pending.create(place.folder->fd(), place.name))
        return failWithCause(message, "Failed to open KRVC target for writing", errno);
    // The stream buffer closes the descriptor it is given. It gets a duplicate, so that pending
    // keeps its own open for the commit; close-on-exec keeps the duplicate out of programs started
    // meanwhile.
    const int copy = ::fcntl(pending.fd(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return failWithCause(message, "Failed to open KRVC target for writing", errno);
    DescriptorBuffer buffer(copy, std::ios::out | std::ios::binary);
    std::ostream out(&buffer);
    // Clears the caller's name on every return. After the commit this turns the disk guard from
    // the temporary name to the final one.
    struct WritingName {
        std::string* name;
        ~WritingName()
        {
            if (name)
                name->clear();
        }
    } writing{writingPath};
    // The temporary name is put in the folder of the target's path, to give a path the disk guard
    // can measure.
    if (writingPath)
        *writingPath = fs::path(target).replace_filename(pending.tempPath()).string();

    uint64_t copied = 0;
    if (!copyHeaderArea(in, out, ctx.startFrame))
        return abandonTarget(buffer, pending, message, "Failed to copy KRVC header", writeErrnoOf(out));
    // Seeking past the end of a file does not fail by itself, so the offset is compared with the
    // size. If the reader claims 120 frames, the file holds 100 and the trim starts at 110, it
    // ends here.
    if (!offsetsFit || startOffset >= fileBytes)
        return abandonTarget(buffer, pending, message, "Failed to seek KRVC source to trim start", 0);
    in.seekg(static_cast<std::streamoff>(startOffset));
    if (!in)
        return abandonTarget(buffer, pending, message, "Failed to seek KRVC source to trim start", 0);
    // A callback that returns false for a cancel also ends here as a failed copy;
    // TrimRun::failPass then tells the two apart.
    if (!copyStreamBytes(in, out, payloadBytes, copied, onChunk))
        return abandonTarget(buffer, pending, message, "Failed to copy KRVC frame payload", writeErrnoOf(out));
    // The stream may still hold bytes, and a write error can appear as late as the flush or the
    // close. Both are checked before the commit, so the final name is not given to a clip that
    // failed to reach the file.
    out.flush();
    if (!out)
        return abandonTarget(buffer, pending, message, "Failed to flush KRVC target file", writeErrnoOf(out));
    if (!buffer.close())
        return abandonTarget(buffer, pending, message, "Failed to flush KRVC target file", errno);
    // Never over a file that someone else made under the name meanwhile.
    if (!pending.commit(korvane::platform::CommitMode::NoReplace)) {
        // Saved first, since discarding may change errno and the choice of message depends on it.
        const int renameErrno = errno;
        pending.discard();
        if (renameErrno == EEXIST)
            message = outputNameTakenText(target);
        else
            message = withSystemCause("Failed to move KRVC target into place", renameErrno);
        return false;
    }
    // Filled only after the commit succeeded, so a failed pass never names a clip that belongs to
    // someone else.
    if (written)
        *written = pending.committedFile();
    // Until here frames held the clip's total; now it becomes the number of frames in the new
    // clip.
    frames = count;
    message.clear();
    return true;
}

} // namespace korvane::app
