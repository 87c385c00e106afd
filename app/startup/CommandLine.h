#pragma once
// The command-line parser: environment switches first, then the arguments.

#include "app/startup/LaunchOptions.h"

#include <string>
#include <string_view>

// Fills a LaunchOptions from KORVANE_VSYNC, KORVANE_SHOW_FPS,
// KORVANE_FALSE_COLOR, KORVANE_CONTINUOUS_RENDER and the arguments.
// A rejected keyword value logs an Error line and turns the run into a help
// run; a RAW level that is not a number ends the process with code 2.
LaunchOptions parseCommandLine(int argc, char** argv);

// The bytes with every byte that is not part of well-formed UTF-8 written as
// \xNN (upper-case hex), so that a name can be shown as it is on disk.
std::string escapeInvalidUtf8(std::string_view bytes);

// The refusal of a run given paths that are not UTF-8 (LaunchOptions::
// nonUtf8Paths), naming each; empty when there are none.
std::string nonUtf8PathMessage(const LaunchOptions& options);

// The same refusal for names already written by escapeInvalidUtf8, joined
// with "; ".
std::string nonUtf8NamesMessage(const std::string& escapedNames);

// The refusal of a run given relative paths while its working folder is gone
// (LaunchOptions::relativePathRefusals), naming each; empty when there are
// none.
std::string relativePathMessage(const LaunchOptions& options);
