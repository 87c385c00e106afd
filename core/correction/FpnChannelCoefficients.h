#pragma once
// View of one Bayer channel's FPN coefficients for one correction call.
// Element j of every array belongs to channel column j of the frame (the
// caller has already advanced the pointers by its crop offset). Always
// handed over as four, in the order G1, R, B, G2.

namespace korvane::core {

struct FpnChannelCoefficients {
    const double* c0t = nullptr;
    const double* c0b = nullptr;
    const double* c1t = nullptr;
    const double* c1b = nullptr;
    const double* c2t = nullptr;
    const double* c2b = nullptr;
    double mu = 0.0;
};

// True when all six arrays of all four channels are present.
bool fpnCoefficientsComplete(const FpnChannelCoefficients* coefficients);

} // namespace korvane::core
