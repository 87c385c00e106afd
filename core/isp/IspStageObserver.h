#pragma once
// Marks the end of each stage of one frame's development, for the per-stage
// breakdown of a benchmark. RawISPProcessorGL calls it on its GL thread, after
// the stage's GL commands were issued; normal runs install no observer.

namespace korvane::core {

enum class IspStage : int {
    Upload,      // raw samples into the integer texture
    Calibration, // calibration and Servo pass
    BadPixels,   // the three bad-pixel passes
    Develop,     // demosaic and colour into the developed texture
    Output,      // output geometry and YUV packing
    Count
};

class IspStageObserver {
public:
    virtual ~IspStageObserver() = default;
    // Called only for stages that ran for this frame.
    virtual void stageEnded(IspStage stage) = 0;
};

} // namespace korvane::core
