#pragma once
// The two progress callbacks every exporter receives. A remaining time of -1
// means no frame has been counted yet.

#include <functional>
#include <string>

// (percent, label, elapsed seconds, remaining seconds) of the current item.
using ExportProgressCallback =
    std::function<void(int percent, const std::string& label, int elapsedSeconds, int remainingSeconds)>;

// (percent, file index, elapsed seconds, remaining seconds) of the whole run.
using ExportOverallProgressCallback =
    std::function<void(int percent, int fileIndex, int elapsedSeconds, int remainingSeconds)>;
