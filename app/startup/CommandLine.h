#pragma once
// The command-line parser: environment switches first, then the arguments.

#include "app/startup/BoundedPathLook.h"
#include "app/startup/LaunchOptions.h"

#include <map>
#include <string>
#include <string_view>

// What the look at each positional argument's file found, by the argument
// as given.
using PositionalLooks = std::map<std::string, korvane::app::PathLook>;

// Fills a LaunchOptions from KORVANE_VSYNC, KORVANE_SHOW_FPS,
// KORVANE_FALSE_COLOR, KORVANE_CONTINUOUS_RENDER and the arguments.
// A rejected keyword value logs an Error line and turns the run into a help
// run; a RAW level that is not a number ends the process with code 2.
// Without `looks` no file is asked: the positional arguments are listed in
// `positionalArguments`, none accepted; with them, each is taken by what
// its look found (files that did not answer in `filesUnanswered` too).
LaunchOptions parseCommandLine(int argc, char** argv, const PositionalLooks* looks = nullptr);

// Looks at the files of `options`' positional arguments with a bound
// (lookAtPaths, kStartPathLookLimit) and reads the command line again with
// what was found (the caller logs what was taken).
// Returns the termination signal that came meanwhile, `options` then
// unchanged; else 0. Main thread, where lookAtPaths may run.
int acceptPositionalArguments(int argc, char** argv, LaunchOptions& options);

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

// For the window, which opens only the files whose file system answered the
// look: filesToOpen and positionalFileArgs keep those alone
// (filesUnanswered still names the others).
void keepOnlyAnsweredFiles(LaunchOptions& options);

// The failure of files not opened because their file system did not answer
// the look (LaunchOptions::filesUnanswered), naming each; empty when every
// file answered.
std::string unansweredPathMessage(const LaunchOptions& options);
