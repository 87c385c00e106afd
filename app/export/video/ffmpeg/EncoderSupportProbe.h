#pragma once
// Process-wide registry of the video encoders that actually open on this
// machine, filled by a background probe at start-up or on demand.

#include <string>
#include <vector>

#include "app/export/model/VideoCodecType.h"

namespace korvane::core {

// Starts the background probe once per process on a detached thread; later
// calls do nothing. The registry it fills lives until the process ends.
void startEncoderSupportProbe();

// True once the background probe has probed every codec.
bool isEncoderProbeFinished();

// True when the codec's probed list is not empty; never probes itself.
bool hasSupportedEncoder(VideoCodecType codec);

// The encoders of the codec that opened, in trial order; probes the codec
// synchronously first when it has not been probed yet.
std::vector<std::string> supportedEncoderCandidates(VideoCodecType codec);

// The encoder names tried for a codec, in trial order: hardware encoders
// first, then the software encoders of this platform.
std::vector<std::string> encoderCandidatesFor(VideoCodecType codec);

// Probes the codec's candidates once and stores the result.
void probeEncoderCandidates(VideoCodecType codec);

// Tries to open one encoder on a 1920x1080 test context.
bool probeEncoderByName(const std::string& name);

// Tries the VideoToolbox ProRes encoder with the 4444 (or 4444 XQ) profile.
// False, without a log line, where that encoder does not exist.
bool probeVideoToolboxProRes4444(bool xq);

// Body of the background probe thread.
void runEncoderSupportProbe();

} // namespace korvane::core
