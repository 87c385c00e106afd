#pragma once
// The header area of a trimmed clip: the source's, with the start time code
// moved to the trim's first frame. Pure function; any thread may call it.

#include <cstdint>
#include <vector>

namespace korvane::app {

// Rewrites the time code of a clip header area (at least the 600-byte header
// image) so that it is the code of source frame `startFrame`, counted at the
// clip's own rate with its drop-frame rule, as each exported DNG frame of the
// source is labelled. A header without a time code keeps none; a trim from
// frame 0 keeps every byte.
void moveTimeCodeToFrame(std::vector<char>& headerArea, uint64_t startFrame);

} // namespace korvane::app
