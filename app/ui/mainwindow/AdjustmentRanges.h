#pragma once
// The ranges of the window's adjustment, speed and custom-size inputs: the
// one source of the boxes' limits, their sliders' positions, the clamps of
// stored values and the numbers the hints name. Constants; any thread.

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvane::app::ui {

struct DecimalRange {
    double minimum;
    double maximum;
    double step;
    int decimals;
    // A value of the range as the hints write it ("-5.00", "16.0").
    QString text(double value) const { return QString::number(value, 'f', decimals); }
    QString minimumText() const { return text(minimum); }
    QString maximumText() const { return text(maximum); }
    QString stepText() const { return text(step); }
    // Slider positions: one per step, position 0 at value 0.
    int stepsPerUnit() const { return static_cast<int>(std::lround(1.0 / step)); }
    int minimumPosition() const { return static_cast<int>(std::lround(minimum * stepsPerUnit())); }
    int maximumPosition() const { return static_cast<int>(std::lround(maximum * stepsPerUnit())); }
};

struct IntegerRange {
    int minimum;
    int maximum;
    int step;
    QString minimumText() const { return QString::number(minimum); }
    QString maximumText() const { return QString::number(maximum); }
    QString stepText() const { return QString::number(step); }
    // Digits of the widest value that can be typed.
    int digits() const
    {
        return static_cast<int>(QString::number(std::max(std::abs(minimum), std::abs(maximum))).size());
    }
    int minimumPosition() const { return minimum / step; }
    int maximumPosition() const { return maximum / step; }
};

inline constexpr DecimalRange kExposureRange{-5.0, 12.0, 0.05, 2};  // EV
inline constexpr IntegerRange kLightnessRange{-100, 100, 1};
inline constexpr IntegerRange kWhiteBalanceRange{2000, 11000, 100};  // kelvin
inline constexpr DecimalRange kTintRange{-16.0, 16.0, 0.1, 1};       // CC
inline constexpr IntegerRange kContrastRange{-100, 100, 1};
inline constexpr IntegerRange kSaturationRange{-100, 100, 1};
inline constexpr DecimalRange kPlaybackSpeedRange{1.0, 16.0, 0.1, 1}; // factor
inline constexpr IntegerRange kCustomWidthRange{1280, 4608, 2};      // pixels
inline constexpr IntegerRange kCustomHeightRange{720, 3072, 2};

} // namespace korvane::app::ui
