#pragma once
// The raw-correction test and benchmark mode (--raw-correct-test).

#include "app/startup/LaunchOptions.h"

// Corrects one raw16 frame file with a calibration archive and writes the
// result; reads only the rawCorrectTest block. True when the frame was written.
[[nodiscard]] bool runRawCorrectTest(const LaunchOptions& options);
