#include "app/export/dng/DngWriteTask.h"

#include "app/export/dng/Utf8Path.h"

#include "app/export/disk/DiskFullText.h"
#include "app/export/dng/DngFileFixups.h"
#include "app/export/dng/DngFrameWriter.h"
#include "common/Logging.h"
#include "platform/posix/PendingFile.h"

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <system_error>

namespace {

// A frame file that could not be made or named: the system's reason, but
// for a name taken meanwhile, which the text says as it stands.
std::string createFailureText(int err)
{
    const std::string text = "Unable to create DNG output file";
    return err == EEXIST ? text : korvane::app::withSystemCause(text, err);
}

DngWriteResult writeFrame(DngWriteJob& job)
{
    const CINEMADNG_HEADER& header = job.header;
    const std::shared_ptr<std::vector<uint16_t>>& samples = job.samples;
    const DngPreviewBuffer& preview = job.preview;
    DngWriteResult result{job.frameIndex, false, {}};
    if (!samples || samples->empty()) {
        result.error = "Decoded RAW frame is empty";
        return result;
    }
    korvane::core::DngWriteRequest request;
    request.header = &header;
    request.timeCodeFrames = job.frameIndex;
    request.blackLevel = 0;
    request.samples = samples->data();
    request.sampleCount = samples->size();
    request.compressRaw = true;
    request.sampleBitsKnown = job.sampleBitsKnown;
    request.sampleBits = job.sampleBits;
    if (preview.pixels && !preview.pixels->empty()) {
        request.previewPixels = preview.pixels->data();
        request.previewBytes = preview.pixels->size();
    }
    request.previewWidth = preview.width;
    request.previewHeight = preview.height;
    request.previewStride = uint64_t(preview.width) * 3;
    request.previewQuality = 7;
    // The frame is written, patched and checked under a temporary name and
    // takes its final name only when whole; that name is never replaced.
    korvane::platform::PendingFile& pending = job.file;
    if (!pending.create(job.folder, job.name, job.written)) {
        result.error = createFailureText(errno);
        return result;
    }
    const int written = pending.fd();
    const korvane::core::DngWriteStatus status = korvane::core::writeDngFrame(request, written);
    if (!status.ok) {
        result.error = status.error.empty() ? std::string("Failed to save DNG frame") : status.error;
        if (korvane::app::isDiskFullErrno(status.errorCode))
            result.error = "[FATAL_DISK] " + result.error;
        return result;
    }

    // The fix-ups work on the file made, through its descriptor; a failed
    // one leaves the file to the discard.
    std::string error;
    const bool hasPreview = preview.pixels && !preview.pixels->empty() && preview.width != 0 && preview.height != 0;
    if (!hasPreview) {
        const DngCropGeometry geometry{header.nWidth, header.nHeight, header.nActiveWidth, header.nActiveHeight};
        if (!patchDngCropMetadata(written, job.path, geometry, error)) {
            result.error = error.empty() ? std::string("Failed to patch DNG crop metadata") : error;
            return result;
        }
    }
    if (!validateDngTileTables(written, error)) {
        result.error = error.empty() ? std::string("DNG tile integrity validation failed") : error;
        LogStream(LogLevel::Error) << "DNG tile integrity validation failed frame=" << job.frameIndex << " path=" << job.path
                                   << " error=" << result.error;
        return result;
    }
    // The writer flushed the frame; the sequence's folder is flushed with its
    // manifest.
    if (!pending.commit(korvane::platform::CommitMode::NoReplace, korvane::platform::CommitSync::WriterFlushes)) {
        result.error = createFailureText(errno);
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace

DngWriteResult writeDngFrameTask(DngWriteJob& job)
{
    // An uncommitted temporary is removed however the write ended.
    struct Discard {
        korvane::platform::PendingFile& file;
        ~Discard() { file.discard(); }
    } discard{job.file};
    return writeFrame(job);
}
