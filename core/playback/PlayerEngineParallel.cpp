// Parallel decode of PlayerEngine: the shared map of frames decoded by
// worker threads. Workers run only with a source that supports several
// decoder instances; none does yet, so configuration keeps the serial path.

#include "core/playback/PlayerEngine.h"

#include "common/Logging.h"
#include "common/ThreadPolicy.h"

namespace korvane::core {

void PlayerEngine::configureParallelDecode()
{
    setRunMode(RunModeGuiPreview);
    if (parallelDecodeEnabled_.exchange(false))
        LogStream(LogLevel::Info) << "[PlayerEngine] Disabling parallel decode";
    if (!parallelWorkers_.empty()) {
        framePoolMax_ = framePoolMaxSerial_;
        stopParallelDecode();
    }
}

void PlayerEngine::resetParallelDecode(int64_t startIndex)
{
    parallelFrames_.clear();
    parallelConsumeIndex_ = startIndex;
    parallelDispatchIndex_.store(startIndex);
    parallelGeneration_.fetch_add(1);
}

} // namespace korvane::core
