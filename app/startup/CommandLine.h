#pragma once
// The command-line parser: environment switches first, then the arguments.

#include "app/startup/LaunchOptions.h"

// Fills a LaunchOptions from KORVANE_VSYNC, KORVANE_SHOW_FPS,
// KORVANE_FALSE_COLOR, KORVANE_CONTINUOUS_RENDER and the arguments.
// A rejected keyword value logs an Error line and turns the run into a help
// run; a RAW level that is not a number ends the process with code 2.
LaunchOptions parseCommandLine(int argc, char** argv);
