#pragma once
// Metadata values a DNG frame derives from its clip header: levels, camera
// neutral, camera model name, colour matrices and texts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/decode/CinemaDngHeader.h"

namespace korvane::core {

// XYZ to camera matrices used when the header carries no usable matrix.
extern const std::array<float, 9> kFallbackColorMatrix1;
extern const std::array<float, 9> kFallbackColorMatrix2;

// whiteLevel when non-zero, else 2^bitDepth - 1 (65535 for 16 bits).
uint32_t dngWhiteLevel(const CINEMADNG_HEADER& header);
// override when non-zero, else the header's level; never above white.
uint32_t dngBlackLevel(const CINEMADNG_HEADER& header, uint16_t blackOverride, uint32_t white);

// The neutral normalised to its largest entry and rounded to 1e-6; none when
// an entry is not a positive finite number.
std::optional<std::array<double, 3>> dngCameraNeutral(float red, float green, float blue);

// All nine values finite and at least one above 1e-6 in magnitude.
bool usableColorMatrix(const float (&m)[9]);

// uniqueCameraModel, else "make model" (model "Unknown" when empty), else
// model, else "Unknown".
std::string dngUniqueCameraModel(const CINEMADNG_HEADER& header);

// A 32-byte (or 64-byte) header text up to its zero, bytes above 127 as '?'.
std::string headerText(const char* field, size_t size);

// The orientation code 1..8, else 1.
uint32_t dngOrientation(const CINEMADNG_HEADER& header);

// CFA colour codes (0 red, 1 green, 2 blue) of the 2x2 cell for the header's
// phase (low two bits): 0 G R / B G, 1 R G / G B, 2 B G / G R, 3 G B / R G.
std::array<uint8_t, 4> dngCfaColors(uint8_t cfaPhase);

} // namespace korvane::core
