#pragma once
// Anamorphic desqueeze: the displayed size and aspect ratio of a stored size.
// direction: 0 off, 1 vertical (the height is stretched), 2 horizontal (the
// width is stretched); the factor is clamped to 1.0..2.5.

#include <utility>

double clampDesqueezeFactor(double factor);

// The stretched size, each side made even and at least 2; (0, 0) when a side
// is not positive.
std::pair<int, int> desqueezedOutputSize(int width, int height, int direction, double factor);

// Display width : height; 1.0 when the size is not positive.
double desqueezedAspectRatio(int width, int height, int direction, double factor);
