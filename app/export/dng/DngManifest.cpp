/*
 * Turns the result of a finished DNG sequence export into a small text manifest in the sequence's
 * folder. The text is built in memory first, then goes through a pending file that takes the final
 * name when its commit succeeds. Nothing is returned to the caller: a failed step or an exception
 * ends as a logged warning, so a missing manifest does not fail the export.
 */
#include "app/export/dng/DngWriteTask.h"

#include "app/export/dng/Utf8Path.h"

#include "app/export/dng/DngOutputFile.h"

#include "common/Logging.h"
#include "platform/posix/PendingFile.h"

#include <exception>
#include <filesystem>
#include <string>

namespace {

// A source name is one line: control bytes cannot start another.
std::string manifestLineText(std::string text)
{
    for (char& c : text) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would compare as
        // negative, fall below 0x20 and be replaced.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = '_';
    }
    return text;
}

} // namespace

void writeDngManifest(const DngExportContext& context, const DngExportResult& result, int folder)
{
    namespace fs = std::filesystem;
    const fs::path dir = pathFromUtf8(context.outputDir);
    const fs::path target = dir / "manifest.txt";
    try {
        // An empty export would give startFrame - 1, which wraps for start 0, so it reports the
        // start itself. Start 10 with 5 frames gives the range 10-14.
        const uint64_t last = context.frameCount == 0 ? context.startFrame
                                                      : context.startFrame + context.frameCount - 1;
        std::string text;
        text += "KORVANE Ruro - DNG sequence export manifest\n";
        text += "source: " + manifestLineText(context.item.fileName) + "\n";
        text += "frames: " + std::to_string(result.framesWritten) + "\n";
        text += "expected: " + std::to_string(context.frameCount) + "\n";
        text += "range: " + std::to_string(context.startFrame) + "-" + std::to_string(last) + "\n";
        text += "format: CinemaDNG\n";
        // The manifest marks a finished sequence: it must survive a power cut.
        // It is made new in the sequence's folder and replaces its name.
        korvane::platform::PendingFile file;
        std::string error;
        // The chain stops at the first failure, so an incomplete text is not committed.
        // DngOutputFile merely borrows the descriptor here; its end neither closes nor removes the
        // pending file.
        if (!file.create(folder, "manifest.txt", context.written.get())
            || !korvane::core::DngOutputFile(file.fd()).write(text.data(), text.size(), error)
            || !file.commit(korvane::platform::CommitMode::Replace))
            LogStream(LogLevel::Warn) << "DNG export: unable to write completion manifest at " << utf8FromPath(target);
    } catch (const std::exception& e) {
        LogStream(LogLevel::Warn) << "DNG export: manifest write failed: " << e.what();
    } catch (...) {
        LogStream(LogLevel::Warn) << "DNG export: manifest write failed";
    }
}
