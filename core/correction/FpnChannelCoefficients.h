#pragma once
// Checks on the per-call coefficient views of the Servo routines.

#include "core/correction/CalibrationData.h"

namespace korvane::core {

// True when all six arrays of all four channels are present.
bool fpnCoefficientsComplete(const FpnChannelCoefficients* coefficients);

} // namespace korvane::core
