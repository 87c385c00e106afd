#pragma once
// Where a source picture lands inside the output frame when the shapes
// differ: the fitted size, its top-left corner and whether bars are needed.

namespace korvane::core {

struct LetterboxFit {
    int width = 0;  // fitted picture size
    int height = 0;
    int x = 0;      // top-left corner inside the output frame
    int y = 0;
    bool bars = false; // the fitted size differs from the output size
};

// Fits a frameWidth x frameHeight picture (displayed at displayAspect when
// positive) into outWidth x outHeight. evenWidth / evenHeight keep size and
// offset even for chroma-subsampled formats.
LetterboxFit computeLetterboxFit(int frameWidth, int frameHeight, int outWidth, int outHeight,
                                 double displayAspect, bool evenWidth, bool evenHeight);

} // namespace korvane::core
