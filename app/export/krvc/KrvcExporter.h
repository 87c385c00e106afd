#pragma once
// Trims a KRVC clip: the source's 4096-byte header area followed by a
// contiguous run of its fixed-size frames, copied byte for byte. Nothing is
// decoded; the only header field that changes is the start time code, which
// becomes that of the trim's first frame (clip readers derive the frame
// count from the file size).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/export/disk/DiskSpace.h"
#include "app/export/model/ExportProgress.h"
#include "app/export/krvc/KrvcExportContext.h"
#include "app/export/krvc/KrvcStreamCopy.h"

namespace korvane::app {

// Frame count a clip reader reports for the clip at a UTF-8 path; 0 when the
// reader has none. It may throw: the trim counts any exception as 0.
using KrvcReaderFrameCount = std::function<uint64_t(const std::string& path)>;

class KrvcExporter {
public:
    // Frame-count rules.
    static constexpr int kRuleDecoder = 0;
    static constexpr int kRuleFileDerived = 1;

    // The volume's own free space; the reader's count from the legacy clip
    // reader.
    KrvcExporter();
    // Free space from spaceProbe; the reader's count from the legacy reader.
    explicit KrvcExporter(SpaceProbe spaceProbe);
    // An empty probe makes every disk check fail; an empty reader reads as 0.
    KrvcExporter(KrvcReaderFrameCount readerFrameCount, SpaceProbe spaceProbe);

    // Exports one item on the calling thread; throws nothing.
    KrvcExportResult run(const KrvcExportContext& ctx, int fileIndex,
                         ExportProgressCallback progress, ExportOverallProgressCallback overall,
                         uint64_t framesDoneBefore, uint64_t framesTotalAll,
                         std::chrono::steady_clock::time_point exportStart) const;

    // One copy pass from ctx.item.filePath to ctx.outputPath with the given
    // rule. frameBytes is set as soon as the frame size is known; frames holds
    // the resolved total and, on success, the frames copied. The clip is
    // written under a hidden temporary name beside ctx.outputPath (named in
    // *writingPath, when given, while the copy runs) and takes its final name
    // only once complete, never replacing a file of that name (*written, when
    // given, then names the clip); a failed pass leaves nothing behind.
    [[nodiscard]] bool copyFrameRange(const KrvcExportContext& ctx, int rule, uint64_t& frameBytes,
                        uint64_t& frames, std::string& message,
                        const CopyChunkCallback& onChunk, std::string* writingPath = nullptr,
                        korvane::platform::FileIdentity* written = nullptr) const;

    // Width and height from the first 8 bytes of the clip.
    [[nodiscard]] static bool readSourceDimensions(const std::string& path, uint32_t& width, uint32_t& height,
                                     std::string& message);

    // "decoder" for rule 0, "file-derived" for any other value.
    static std::string frameCountModeName(int rule);

    // The refusal text when writing target would overwrite source: the same
    // path, the same resolved path, or the same file under another name (a
    // hard link). Empty when the target is a different file.
    static std::string sameFileRefusal(const std::string& source, const std::string& target);

private:
    uint64_t readerFrameCount(const std::string& path) const;

    KrvcReaderFrameCount readerFrameCount_;
    SpaceProbe spaceProbe_;
};

} // namespace korvane::app
