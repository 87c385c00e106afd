#pragma once
// Where the file-instances file lives.

#include <string>

namespace korvane::app {

// The writable per-user application data folder (XDG data home below
// "KORVANE/KORVANE Ruro").
std::string fileInstancesConfigDir();

// The older per-user folder that may still hold a file-instances file:
// "Korvane Technology Co.,Ltd/ruro" below the XDG data home. Empty when no
// data home is known.
std::string legacyFileInstancesConfigDir();

} // namespace korvane::app
