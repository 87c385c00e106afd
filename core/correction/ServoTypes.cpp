/*
 * Supplies the default correction parameters and the float plane a solve works in. Both the
 * scratch buffer and the fallback are allocated without throwing, so a caller learns of exhausted
 * memory from a null pointer.
 */
#include "core/correction/ServoTypes.h"

#include <new>

namespace korvane::core {

void initServoParams(ServoParams* params)
{
    if (!params) {
        return;
    }
    params->enabled = 1;
    params->segments = 8;
    params->maxWindowRows = 16;
    params->fractionBits = 3;
    params->iterations = 1;
    params->blackPedestal = 32.0;
    params->clipMargin = 8.0;
    params->brightFraction = 0.9;
    params->minSignal = 6.0;
    params->sigmaFloor = 0.03125;
    params->expectedSign = -1.0;
    params->autoBypass = 1;
    params->bypassThreshold = 0.2;
}

ServoParams defaultServoParams()
{
    ServoParams params;
    initServoParams(&params);
    return params;
}

bool ServoScratch::reserve(size_t count)
{
    if (count <= capacity_) {
        return true;
    }
    std::unique_ptr<float[]> grown(new (std::nothrow) float[count]);
    if (!grown) {
        return false;
    }
    // The old plane is dropped without copying, so growth discards its contents. A failed
    // allocation has returned by now, with the old plane and capacity still in place.
    data_ = std::move(grown);
    capacity_ = count;
    return true;
}

float* servoFloatPlane(ServoScratch* scratch, size_t count, std::unique_ptr<float[]>& fallback)
{
    if (scratch && scratch->reserve(count)) {
        return scratch->data();
    }
    fallback.reset(new (std::nothrow) float[count]);
    return fallback.get();
}

} // namespace korvane::core
