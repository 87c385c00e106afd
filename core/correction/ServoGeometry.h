#pragma once
// Geometry shared by every Servo operation: channel layout of a GRBG frame,
// seam rows, the line-fit window, the reference offsets and the column
// segments.

#include <cstdint>
#include <vector>

namespace korvane::core {

// Channel order everywhere in the Servo code: G1, R, B, G2.
enum ServoChannel : int { ServoG1 = 0, ServoR = 1, ServoB = 2, ServoG2 = 3 };

constexpr int servoRowOffset(int channel) { return channel >= 2 ? 1 : 0; }
constexpr int servoColumnOffset(int channel) { return (channel & 1) ? 1 : 0; }
// +1 for G1 and R (even pixel rows), -1 for B and G2.
constexpr int servoParity(int channel) { return channel >= 2 ? -1 : 1; }

struct ServoGeometry {
    int32_t channelRows = 0;   // R = H / 2
    int32_t middleRow = 0;     // q = R / 2
    int32_t windowRows = 0;    // w
    std::vector<int32_t> referenceOffsets;
};

// Geometry for a frame of `channelRows` channel rows.
ServoGeometry buildServoGeometry(int32_t channelRows, int32_t maxWindowRows);

// The fit window alone (same formula as buildServoGeometry).
int32_t servoWindowRows(int32_t middleRow, int32_t maxWindowRows);

// First channel column of segment k of `segments` over `columns` columns.
inline int32_t servoSegmentBegin(int32_t k, int32_t columns, int32_t segments)
{
    return static_cast<int32_t>(static_cast<int64_t>(k) * columns / segments);
}

// Running sums of a straight-line fit v(t), evaluated at t = 0.
struct ServoLineFit {
    double n = 0.0;
    double sumV = 0.0;
    double sumVT = 0.0;
    double sumT = 0.0;
    double sumTT = 0.0;

    void add(double v, double t)
    {
        n += 1.0;
        sumV += v;
        sumVT += v * t;
        sumT += t;
        sumTT += t * t;
    }

    // The fitted value at t = 0; false with fewer than minCount points or a
    // degenerate spread of t.
    bool valueAtZero(double minCount, double* value) const;
};

} // namespace korvane::core
