#pragma once
// Servo correction without FPN: measures the raw 16-bit samples and applies
// the rows as whole code values, spread along each row by a per-row
// pseudo-random phase (fixed-point correction).

#include "core/correction/ServoTypes.h"

#include <cstdint>
#include <vector>

namespace korvane::core {

// 0 done, -1 rejected. Source and destination may be the same buffer.
// Throws std::bad_alloc when memory runs out (before anything is written).
int32_t runStandaloneServo(const uint16_t* source, uint16_t* destination, int32_t height, int32_t width,
                           uint16_t white, const ServoParams* params, ServoStats* stats);

// Per-row phase hash of channel row r with seed z.
uint32_t servoRowHash(uint32_t r, uint32_t z);

// Cumulative fixed-point sums of a row, quantised to 2^-fractionBits.
std::vector<double> servoFixedPointCumulative(const std::vector<double>& row, int32_t fractionBits);

// Integer increments of channel row r (seed z) from the cumulative sums.
void servoRowIncrements(const std::vector<double>& cumulative, uint32_t r, uint32_t seed, int16_t* out);

} // namespace korvane::core
